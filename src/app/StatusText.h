#pragma once
// The status panel's text for a session snapshot, in the program's source words (CP932); the
// window puts each line into the user's language (LocalStatusText).
//
// Thread rules: a pure function, any thread.

#include <string>

#include "MainWindowLink.h"

// At most 1023 bytes, as the panel has always been.
std::string StatusTextOf(const SStatusSnapshot& status);
