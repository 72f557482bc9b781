/*
 * Keeps this end's own presence record, the last peer record and the server's text behind one
 * mutex, so each getter returns a copy taken at one moment. The own and peer records lie back to
 * back in g_presence, and HelloPayload copies both into one array. A name is cut to fit at a CP932
 * character boundary. Incoming records and text are copied with their length clamped to the
 * destination, and the rest is zero-filled.
 */
#include "SessionTexts.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Cp932.h"

namespace {

std::mutex g_lockTexts;
// The own record and the peer's record lie side by side: together they are the hello payload.
struct SPresencePair {
    PresenceRecord myPresence;
    PresenceRecord peer;
} g_presence{};
std::array<char, SERVER_TEXT_SIZE> g_szServerText{};

// The longest prefix of at most nMax bytes that does not end inside a CP932 character.
size_t Cp932Prefix(const std::string& sz, size_t nMax) {
    size_t i = 0;
    while (i < sz.size()) {
        // A lead byte counts two bytes and any other byte one. With nMax 3 and a lead byte at
        // index 2, the loop stops at 2 rather than splitting the character.
        const size_t nChar = IsCp932LeadByte(static_cast<unsigned char>(sz[i])) ? 2 : 1;
        if (i + nChar > nMax) {
            break;
        }
        i += nChar;
    }
    // A lead byte as the very last byte of sz can push i to sz.size() + 1; the min pulls the
    // result back to the string's end.
    return std::min(i, sz.size());
}

}  // namespace

void SetUserName(const std::string& szCp932) {
    // The name ends at the first NUL, then is cut to at most USER_NAME_SIZE - 1 bytes. The prefix
    // is computed before locking, so the lock covers only the copy.
    const std::string szName = szCp932.substr(0, szCp932.find('\0'));
    const size_t n = Cp932Prefix(szName, USER_NAME_SIZE - 1);
    std::lock_guard<std::mutex> guard(g_lockTexts);
    // Clearing the whole field first means a shorter new name leaves no tail of the old one.
    std::memset(g_presence.myPresence.szName, 0, sizeof g_presence.myPresence.szName);
    std::memcpy(g_presence.myPresence.szName, szName.data(), n);
}

std::string GetUserName() {
    std::lock_guard<std::mutex> guard(g_lockTexts);
    return RecordName(g_presence.myPresence);
}

void SetMyPresenceFlags(bool bListen, bool bOnAir) {
    std::lock_guard<std::mutex> guard(g_lockTexts);
    g_presence.myPresence.bListen = bListen ? 1 : 0;
    g_presence.myPresence.bOnAir = bOnAir ? 1 : 0;
}

PresenceRecord GetMyPresence() {
    std::lock_guard<std::mutex> guard(g_lockTexts);
    return g_presence.myPresence;
}

std::array<uint8_t, 2 * sizeof(PresenceRecord)> HelloPayload() {
    std::array<uint8_t, 2 * sizeof(PresenceRecord)> payload;
    // Both records are copied under one lock, so the payload never mixes an old own record with a
    // new peer record.
    std::lock_guard<std::mutex> guard(g_lockTexts);
    std::memcpy(payload.data(), &g_presence.myPresence, sizeof(PresenceRecord));
    std::memcpy(payload.data() + sizeof(PresenceRecord), &g_presence.peer, sizeof(PresenceRecord));
    return payload;
}

PresenceRecord RecordFromPayload(const uint8_t* pPayload, int nLength) {
    PresenceRecord rec{};
    // A negative length counts as 0. A short payload fills the record's first n bytes and leaves
    // the rest zero; a longer one is cut at sizeof rec.
    const size_t n = std::min(static_cast<size_t>(std::max(nLength, 0)), sizeof rec);
    if (pPayload != nullptr && n > 0) {
        std::memcpy(&rec, pPayload, n);
    }
    return rec;
}

void StorePeerRecord(const uint8_t* pPayload, int nLength) {
    const PresenceRecord rec = RecordFromPayload(pPayload, nLength);
    std::lock_guard<std::mutex> guard(g_lockTexts);
    g_presence.peer = rec;
}

PresenceRecord GetPeerRecord() {
    std::lock_guard<std::mutex> guard(g_lockTexts);
    return g_presence.peer;
}

void StoreServerText(const uint8_t* pPayload, int nLength) {
    // Clamped to one byte less than the buffer, so the last byte stays zero and GetServerText's
    // C-string read stops inside the array.
    const size_t n = std::min(static_cast<size_t>(std::max(nLength, 0)), g_szServerText.size() - 1);
    std::lock_guard<std::mutex> guard(g_lockTexts);
    g_szServerText.fill('\0');
    if (pPayload != nullptr && n > 0) {
        std::memcpy(g_szServerText.data(), pPayload, n);
    }
}

std::string GetServerText() {
    std::lock_guard<std::mutex> guard(g_lockTexts);
    // Reads up to the first zero, so a zero byte inside the payload ends the text early.
    return std::string(g_szServerText.data());
}

std::string RecordName(const PresenceRecord& rec) {
    // strnlen is bounded by the array, so a name filling szName with no zero yields all its bytes
    // without reading past the field.
    return std::string(rec.szName, strnlen(rec.szName, sizeof rec.szName));
}

void ResetSessionTexts() {
    std::lock_guard<std::mutex> guard(g_lockTexts);
    g_presence = {};
    g_szServerText.fill('\0');
}
