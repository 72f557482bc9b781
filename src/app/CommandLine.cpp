#include "CommandLine.h"

#include <cstring>

#ifndef TALVANE_VERSION
#define TALVANE_VERSION "unknown"
#endif

namespace {

constexpr const char* HELP_TEXT =
    "Usage: talvane [--help | --version]\n"
    "A push-to-talk voice intercom over UDP.\n"
    "\n"
    "The settings are read from talvane.ini in the working directory; the program takes no\n"
    "other arguments. Started from the desktop menu (TALVANE_IN_DATA_HOME=1) it works in\n"
    "$XDG_DATA_HOME/talvane (~/.local/share/talvane) instead.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

bool HasArgument(int argc, const char* const* argv, const char* pszWanted) {
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (std::strcmp(argv[i], pszWanted) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int HandleCommandLine(int argc, const char* const* argv, std::FILE* pOut) {
    if (HasArgument(argc, argv, "--help")) {
        std::fputs(HELP_TEXT, pOut);
        return 0;
    }
    if (HasArgument(argc, argv, "--version")) {
        std::fputs("talvane " TALVANE_VERSION "\n", pOut);
        return 0;
    }
    return -1;
}
