#pragma once
// One copy of the program per folder: two copies started in one folder would share one
// talvane.ini, and the last to exit would overwrite what the other saved. The first copy holds
// an advisory lock on the folder (flock on the folder itself) until it ends; the lock goes with
// the process, however it ends.
//
// Thread rules: main thread, once, before the window exists.

#include <string>

// True when this copy now holds the lock of the current folder, or the lock cannot be taken
// there at all (a file system without locks: logged, not refused). False when another copy
// holds it; szFolder is the folder's path either way.
bool LockWorkingFolder(std::string& szFolder);
