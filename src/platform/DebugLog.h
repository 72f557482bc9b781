#pragma once
// The developer's trace: one line per call, "[seconds since boot] message", to standard output
// and to the system log (LOG_DEBUG). Any thread may log; each call formats into its own buffers
// and hands each destination one whole line. A line is at most 511 characters.
//
// fmt may hold up to four %d-style directives, filled from a..d. Only integer directives: the
// arguments are always 32-bit integers. Formats in our sources are UTF-8; a CP932 text is
// converted to UTF-8 before it is written.

void DebugLog(const char* fmt, int a = 0, int b = 0, int c = 0, int d = 0);

// Formats the line as DebugLog would write it (newline included) into a 512-byte buffer.
void FormatDebugLine(char (&szLine)[512], unsigned nSeconds, const char* fmt, int a, int b, int c,
                     int d);

// The system log is on by default; tests and benchmarks may turn it off.
void SetDebugLogToSyslog(bool bOn);
