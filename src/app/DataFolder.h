#pragma once
// Where the program keeps talvane.ini and its recordings: the working directory, as always when
// started from a terminal. The desktop menu's launcher sets TALVANE_IN_DATA_HOME=1 instead, and
// the program then works in the per-user folder $XDG_DATA_HOME/talvane (~/.local/share/talvane
// when XDG_DATA_HOME is unset or not absolute), created on first start.
//
// Thread rules: runs once, before any other thread or global object exists.

inline constexpr const char* ENV_IN_DATA_HOME = "TALVANE_IN_DATA_HOME";

// The per-user folder; empty when neither XDG_DATA_HOME nor HOME gives one.
const char* DataFolderPath(char* pszOut, unsigned nOutSize);
// Changes into the per-user folder when the launcher asked for it: 0 done, 1 not asked, -1 the
// folder could not be made or entered (the working directory stays).
int EnterDataFolder();
