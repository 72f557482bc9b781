#pragma once
// Run-time loading of shared libraries, the stand-in of LoadLibrary/GetProcAddress/FreeLibrary.
//
// Thread rules: any thread (the dynamic linker serialises).

// Loads a library. A name with a '/' is opened as that file. A bare name is looked for in the
// program's own directory first (found through /proc/self/exe), then on the program's RUNPATH and
// the system's library path. A file is checked before it is mapped (CheckLibraryFile); a refused
// or unloadable library is logged with the reason (the loader's own text). Returns the handle,
// or null.
void* LoadProgramLibrary(const char* szName);

// Null when the file is a shared library for this machine whose every mapped byte lies inside
// the file; otherwise why not ("not an ELF file", "truncated ..."). A truncated library would be
// mapped past its end and crash the program (SIGBUS) when touched.
const char* CheckLibraryFile(const char* szPath);

// The entry point of that name, or null.
void* GetLibraryProc(void* hLibrary, const char* szName);

// Drops one reference; the library is unloaded with its last reference.
void FreeProgramLibrary(void* hLibrary);

// The directory that holds the running program, without a trailing '/'; empty if unknown.
const char* ProgramDirectory();
