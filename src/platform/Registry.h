#pragma once
// The per-user registry: a small text file that stands in for the current user's registry hive.
// Only what the encoder lookup needs: typed string values under key paths.
//
// File: $XDG_CONFIG_HOME/talvane/registry (default ~/.config/talvane/registry), for example
//
//   [Software\MarineCat\GOGO_DLL]
//   INSTPATH=REG_SZ:/opt/gogo/libgogo.so
//   OTHER=REG_EXPAND_SZ:$HOME/lib/libgogo.so
//
// Key paths and value names compare case-insensitively, as the registry's do. Lines that are
// empty, start with ';' or '#', or do not parse are skipped. Values are byte strings (CP932),
// kept as written; expandable strings are never expanded here.
//
// The program only reads it (the user or an installer writes it).
//
// Thread rules: any thread; every call reads the whole file.

#include <string>
#include <string_view>

enum class ERegType {
    String,        // REG_SZ: a plain string
    ExpandString,  // REG_EXPAND_SZ: a string with environment references
};

struct SRegValue {
    ERegType eType = ERegType::String;
    std::string szData;
};

// The registry file's path from the environment (XDG_CONFIG_HOME, else HOME, else the user's
// home directory from the password database).
std::string RegistryFilePath();

// Reads a value. False when the file, the key or the value does not exist, or when the text
// needs more than nMaxBytes bytes with its terminating NUL (the reader's buffer is too small).
bool RegQueryValue(std::string_view szKey, std::string_view szName, SRegValue& value,
                   size_t nMaxBytes = 4096);
