// "--help" and "--version" are answered before any global object of the program is built: the
// playback device opens its output during static construction, so main() would be too late.
// glibc passes argc and argv to the functions of the executable's init array, and a function
// with a priority runs before every static constructor without one.

#include <cstdio>
#include <cstdlib>

#include "CommandLine.h"
#include "DataFolder.h"
#include "DeviceSettings.h"
#include "ServerOptions.h"

namespace {

__attribute__((constructor(101))) void AnswerCommandLine(int argc, char** argv, char** /*env*/) {
    const int nExitCode = HandleCommandLine(argc, argv, stdout);
    if (nExitCode >= 0) {
        std::fflush(stdout);
        std::_Exit(nExitCode);  // nothing was built, so nothing needs tearing down
    }
    const int nServerExit = PrepareHeadlessServer(argc, argv, stderr);
    if (nServerExit >= 0) {
        std::_Exit(nServerExit);
    }
}

// Started from the desktop menu, every file the program opens (the playback device's, too)
// lives in the per-user folder. The saved sound devices are chosen before the playback device
// opens.
__attribute__((constructor(102))) void EnterFolderOfLauncher() {
    if (HeadlessServerOptions() != nullptr) {
        return;  // the server works in its state folder and opens no sound device
    }
    EnterDataFolder();
    ApplySavedDevicesEarly();
}

}  // namespace
