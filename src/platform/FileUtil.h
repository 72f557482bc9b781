#pragma once
// File jobs done one way everywhere: writing every byte, and replacing a file so that a crash
// or a full disk never leaves a torn or empty file behind.

#include <cstddef>
#include <string>
#include <string_view>

#include "Result.h"

// Writes all nLength bytes, retrying after a signal and after a partial write. A failure on any
// other error (a full disk, code errno): how much was written is then unknown.
CResult WriteAll(int fd, const void* pData, size_t nLength);

// Who may read a replaced file. Private: the owner alone (group and other bits cleared), for
// files that hold a secret; Shared: what the file had, or for a new one what the umask allows.
enum class EFileAccess { Shared, Private };

// Replaces szPath with data: writes a temporary file in the same folder, flushes it to disk,
// renames it over the target and flushes the folder. The target's permission bits are kept; a
// new file gets 0666 less the umask, as any program's new file does. Private clears the group
// and other bits in either case, and the secret is never readable by others on the way. A
// failure (the step, errno) leaves the target untouched and no temporary behind.
CResult ReplaceFileAtomically(const std::string& szPath, std::string_view data,
                              EFileAccess eAccess = EFileAccess::Shared);
