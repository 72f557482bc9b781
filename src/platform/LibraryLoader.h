#pragma once
// Run-time loading of shared libraries, the stand-in of LoadLibrary/GetProcAddress/FreeLibrary.
//
// Thread rules: any thread (the dynamic linker serialises).

// Loads a library. A name with a '/' is opened as that file. A bare name is looked for in the
// program's own directory first (found through /proc/self/exe), then on the system's library
// path. Returns the handle, or null.
void* LoadProgramLibrary(const char* szName);

// The entry point of that name, or null.
void* GetLibraryProc(void* hLibrary, const char* szName);

// Drops one reference; the library is unloaded with its last reference.
void FreeProgramLibrary(void* hLibrary);

// The directory that holds the running program, without a trailing '/'; empty if unknown.
const char* ProgramDirectory();
