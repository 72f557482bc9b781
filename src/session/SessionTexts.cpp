/*
 * Keeps the own and peer presence records and the server status text behind one mutex. Setters
 * build or cut their input before taking the lock, and getters return copies. The hello payload is
 * the two records copied side by side under a single lock, so the pair is always consistent.
 */
#include "SessionTexts.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Cp932.h"

void CSessionTexts::SetUserName(const std::string& szCp932) {
    // The name ends at the first embedded NUL, so "ab\0cd" stores only "ab".
    const std::string szName = szCp932.substr(0, szCp932.find('\0'));
    // Only the cut length is used: CutCp932 keeps at most 16 bytes without splitting a double-byte
    // character, and the bytes are then copied from szName.
    const size_t n = CutCp932(szName, USER_NAME_SIZE - 1).size();
    std::lock_guard<std::mutex> guard(m_lockTexts);
    // Zeroing first clears any longer previous name, and because n is at most 16 the last byte of
    // the 17-byte field always stays NUL.
    std::memset(m_presence.myPresence.szName, 0, sizeof m_presence.myPresence.szName);
    std::memcpy(m_presence.myPresence.szName, szName.data(), n);
}

std::string CSessionTexts::GetUserName() const {
    std::lock_guard<std::mutex> guard(m_lockTexts);
    return RecordName(m_presence.myPresence);
}

void CSessionTexts::SetMyPresenceFlags(bool bListen, bool bOnAir) {
    std::lock_guard<std::mutex> guard(m_lockTexts);
    m_presence.myPresence.bListen = bListen ? 1 : 0;
    m_presence.myPresence.bOnAir = bOnAir ? 1 : 0;
}

void CSessionTexts::SetMyCapabilities(uint8_t nCaps) {
    std::lock_guard<std::mutex> guard(m_lockTexts);
    m_presence.myPresence.bReserved = nCaps;
}

PresenceRecord CSessionTexts::GetMyPresence() const {
    std::lock_guard<std::mutex> guard(m_lockTexts);
    return m_presence.myPresence;
}

std::array<uint8_t, 2 * sizeof(PresenceRecord)> CSessionTexts::HelloPayload() const {
    std::array<uint8_t, 2 * sizeof(PresenceRecord)> payload;
    std::lock_guard<std::mutex> guard(m_lockTexts);
    // Both records are copied under the same lock, so a peer record stored concurrently is never
    // half-copied.
    std::memcpy(payload.data(), &m_presence.myPresence, sizeof(PresenceRecord));
    std::memcpy(payload.data() + sizeof(PresenceRecord), &m_presence.peer, sizeof(PresenceRecord));
    return payload;
}

PresenceRecord RecordFromPayload(const uint8_t* pPayload, int nLength) {
    PresenceRecord rec{};
    // A negative length counts as 0 and a long one is cut to the record's size. For example, a
    // length of 30 takes sizeof rec bytes and a length of -5 takes none, which leaves an all-zero
    // record.
    const size_t n = std::min(static_cast<size_t>(std::max(nLength, 0)), sizeof rec);
    if (pPayload != nullptr && n > 0) {
        std::memcpy(&rec, pPayload, n);
    }
    return rec;
}

void CSessionTexts::StorePeerRecord(const uint8_t* pPayload, int nLength) {
    // The payload is parsed before the lock is taken, so the critical section is a single
    // assignment.
    const PresenceRecord rec = RecordFromPayload(pPayload, nLength);
    std::lock_guard<std::mutex> guard(m_lockTexts);
    m_presence.peer = rec;
}

PresenceRecord CSessionTexts::GetPeerRecord() const {
    std::lock_guard<std::mutex> guard(m_lockTexts);
    return m_presence.peer;
}

void CSessionTexts::StoreServerText(const uint8_t* pPayload, int nLength) {
    // The limit is size() - 1, which is 1023, so the final byte is never written. A 2000-byte text
    // keeps 1023 bytes followed by a NUL.
    const size_t n = std::min(static_cast<size_t>(std::max(nLength, 0)), m_szServerText.size() - 1);
    std::lock_guard<std::mutex> guard(m_lockTexts);
    // The buffer is cleared before the copy, so a shorter text leaves no tail from the previous
    // one.
    m_szServerText.fill('\0');
    if (pPayload != nullptr && n > 0) {
        std::memcpy(m_szServerText.data(), pPayload, n);
    }
}

std::string CSessionTexts::GetServerText() const {
    std::lock_guard<std::mutex> guard(m_lockTexts);
    return std::string(m_szServerText.data());
}

std::string RecordName(const PresenceRecord& rec) {
    // strnlen is bounded by the field size, so a name with no NUL yields the whole field instead
    // of reading past it.
    return std::string(rec.szName, strnlen(rec.szName, sizeof rec.szName));
}

void CSessionTexts::Clear() {
    std::lock_guard<std::mutex> guard(m_lockTexts);
    // Both records are value-initialised, which zeroes every byte of the names, flags and
    // capability byte.
    m_presence = {};
    m_szServerText.fill('\0');
}
