#pragma once
// The program's command line: "--help" and "--version" print and end the program. "--server" and
// its options are the headless server's (ServerOptions.h); the desktop program ignores every
// other argument (it takes its settings from talvane.ini only).

#include <cstdio>

// The exit code when the arguments ask for a text printed to pOut, or -1 when the program runs.
int HandleCommandLine(int argc, const char* const* argv, std::FILE* pOut);
