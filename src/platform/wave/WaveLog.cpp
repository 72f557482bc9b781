/*
 * Joins a message and a detail into one log line, doubling each '%' and treating a null part as
 * empty.
 */
#include "WaveLog.h"

#include <cstddef>
#include <initializer_list>

#include "DebugLog.h"

void WaveLogText(const char* szMessage, const char* szDetail) {
    char szLine[480];
    size_t n = 0;
    for (const char* pPart : {szMessage, szDetail}) {
        // The loop stops two bytes short, so a doubled '%' and the terminator still fit; longer
        // text is cut.
        for (const char* p = pPart ? pPart : ""; *p != '\0' && n + 2 < sizeof szLine; ++p) {
            if (*p == '%') {
                szLine[n++] = '%';
            }
            szLine[n++] = *p;
        }
    }
    szLine[n] = '\0';
    DebugLog(szLine);
}
