#pragma once
// Raises the calling thread above normal threads where the system permits it (a lower nice
// value for this thread); failure is ignored, as a device thread works at normal priority too.
void RaiseThreadPriority();
// Names the calling thread (at most 15 characters are kept), as ps, top and /proc show it.
void NameThisThread(const char* pszName);
