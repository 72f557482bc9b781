#pragma once
// The server without a window: a QCoreApplication (no GUI platform plugin is loaded), the
// session's own clock, the core's window link writing to the log, and the settings
// from the command line over those of talvane.ini in the state folder. SIGTERM and SIGINT end
// it; it then saves its state (talvane.ini) as the window's close would.
//
// Thread rules: GUI (main) thread; runs the event loop until the end.

class IAppCore;
struct SServerOptions;

// Returns the exit code: 0 after a signal, 1 when the port could not be bound.
int RunHeadlessServer(int argc, char** argv, IAppCore& core, const SServerOptions& opts);
