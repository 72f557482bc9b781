/*
 * Defines the two GUI-thread globals: the ini file and the settings record.
 */
#include "AppGlobals.h"

#include "Settings.h"

CIniFile g_IniFile;
SSettings g_Settings;
