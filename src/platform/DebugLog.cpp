/*
 * Writes developer trace lines to standard output and, unless switched off, to syslog. Each line
 * is formatted into a 512-byte stack buffer behind a seconds stamp and forced to end in a newline.
 * When its bytes are not valid UTF-8, the line is converted from CP932 first.
 */
#include "DebugLog.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Cp932.h"
#include "TickCount.h"

namespace {

// TALVANE_NO_SYSLOG keeps test runs out of the system log.
std::atomic<bool> g_bToSyslog{std::getenv("TALVANE_NO_SYSLOG") == nullptr};

// A line of 511 characters fills the buffer, since snprintf truncates there. Its last character is
// then overwritten with the newline instead of appending one.
void EnsureNewlineEnding(char (&szLine)[512]) {
    const size_t n = std::strlen(szLine);
    if (n == 0 || szLine[n - 1] != '\n') {
        if (n < sizeof szLine - 1) {
            szLine[n] = '\n';
            szLine[n + 1] = '\0';
        } else {
            szLine[n - 1] = '\n';  // a cut line still ends its line
        }
    }
}

}  // namespace

void SetDebugLogToSyslog(bool bOn) {
    g_bToSyslog = bOn;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
void FormatDebugLine(char (&szLine)[512], unsigned nSeconds, const char* fmt, int a, int b, int c,
                     int d) {
    // Stamp first, then expand the caller's directives: the stamp is fixed before the arguments.
    char szStamped[512];
    // The caller's format is copied into the stamped format, so the second snprintf expands its
    // directives. The %u of the stamp is already consumed by then.
    std::snprintf(szStamped, sizeof szStamped, "[%u] %s\n", nSeconds, fmt ? fmt : "");
    std::snprintf(szLine, sizeof szLine, szStamped, a, b, c, d);
    EnsureNewlineEnding(szLine);
}
#pragma GCC diagnostic pop

void DebugLog(const char* fmt, int a, int b, int c, int d) {
    char szLine[512];
    // GetTickCount counts milliseconds; dividing by 1000 gives whole seconds.
    FormatDebugLine(szLine, GetTickCount() / 1000u, fmt, a, b, c, d);
    std::string_view line(szLine);
    std::string converted;
    if (!IsValidUtf8(line)) {
        converted = Cp932ToUtf8(line);
        line = converted;
    }
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, line.data(), line.size());
    if (g_bToSyslog.load(std::memory_order_relaxed)) {
        // Passing length minus one hands syslog the line without its final newline.
        syslog(LOG_DEBUG, "%.*s", static_cast<int>(line.size() - 1), line.data());
    }
}
