#include "AppGlobals.h"

CIniFile g_IniFile;
