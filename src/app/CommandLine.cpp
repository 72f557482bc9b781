/*
 * Answers --help and --version before the program starts; any other argument list is left for the
 * caller to run.
 */
#include "CommandLine.h"

#include <cstring>

#ifndef TALVANE_VERSION
// Used when the build gives no version.
#define TALVANE_VERSION "unknown"
#endif

namespace {

constexpr const char* HELP_TEXT =
    "Usage: talvane [--help | --version]\n"
    "       talvane --server [--port N] [--secure-code N] [--passphrase-file FILE]\n"
    "                        [--name NAME] [--codec adpcm|mp3|opus] [--state-dir DIR]\n"
    "A push-to-talk voice intercom over UDP.\n"
    "\n"
    "The settings are read from talvane.ini in the working directory; the desktop program takes\n"
    "no other arguments. Started from the desktop menu (TALVANE_IN_DATA_HOME=1) it works in\n"
    "$XDG_DATA_HOME/talvane (~/.local/share/talvane) instead.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Headless server (no window, no display, no sound device; logs to standard output):\n"
    "  --server                run as the server (the role) without a window\n"
    "  --port N                UDP port to serve on, 0..65535 (0: any free port, logged);\n"
    "                          default RemotePort of talvane.ini, else 9013\n"
    "  --secure-code N         the PIN every datagram carries (default SecureCode, else 0)\n"
    "  --passphrase-file FILE  secure mode: the passphrase is the file's first line\n"
    "                          (default Passphrase of talvane.ini, else secure mode off)\n"
    "  --name NAME             the server's name in the roster, at most 16 bytes in\n"
    "                          Shift-JIS (default Username, else \"unnamed\")\n"
    "  --codec CODEC           adpcm, mp3 or opus (default Codec of talvane.ini, else adpcm)\n"
    "  --state-dir DIR         keep talvane.ini in DIR (made when missing) instead of the\n"
    "                          working directory\n"
    "Options take their value as \"--port 9013\" or \"--port=9013\". SIGTERM or SIGINT stops\n"
    "the server; it then writes its settings to talvane.ini (the passphrase excepted).\n";

// argv[0] is skipped, and the scan stops at the first null entry. Only an exact match counts, so
// "--help=x" is not treated as --help.
bool HasArgument(int argc, const char* const* argv, const char* pszWanted) {
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (std::strcmp(argv[i], pszWanted) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The two flags are found anywhere in the arguments, even after --server. When both are given,
// --help wins.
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
