#pragma once
// A talvane.ini in the current folder with the given lines under the program's section, opened
// as the settings store and loaded, as at a start.

#include <string>

#include "AppGlobals.h"
#include "Cp932.h"
#include "Settings.h"
#include "TempDir.h"

inline void WriteSettings(const char* pszBody) {
    WriteFileBytes("talvane.ini", Utf8ToCp932(std::string("[たるばね]\n") + pszBody));
    g_IniFile.Init("talvane.ini", Utf8ToCp932("たるばね").c_str());
    g_Settings = LoadSettings(g_IniFile);
}
