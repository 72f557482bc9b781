#pragma once
// The session's texts and presence records: the own record (its name is the user name), the
// peer's record as last received and the server's last status text. CP932 bytes.
//
// Thread rules: the socket thread writes the peer record and the server text, the GUI thread
// writes the user name and the own flags and reads everything at the presence tick. One small
// lock guards them; readers get copies.

#include <array>
#include <mutex>
#include <string>

#include "PacketTypes.h"

constexpr int USER_NAME_SIZE = 17;      // 16 bytes of text and a NUL
constexpr int SERVER_TEXT_SIZE = 1024;  // g_szServerText

class CSessionTexts {
public:
    // g_szUserName: the own name, cut to 16 bytes (never inside a CP932 character).
    void SetUserName(const std::string& szCp932);
    std::string GetUserName() const;

    // The own record's LISTEN and ONAIR bytes (g_myPresence).
    void SetMyPresenceFlags(bool bListen, bool bOnAir);
    // The own record's capability bits (PRESENCE_PLAYS_OPUS), in its reserved byte.
    void SetMyCapabilities(uint8_t nCaps);
    PresenceRecord GetMyPresence() const;
    // The PKT_HELLO payload: the own record, then the peer's record as last received (40 bytes).
    std::array<uint8_t, 2 * sizeof(PresenceRecord)> HelloPayload() const;

    // g_szPeerName: the first bytes of a received hello (at most 20; the rest zero).
    void StorePeerRecord(const uint8_t* pPayload, int nLength);
    PresenceRecord GetPeerRecord() const;

    // g_szServerText: a received status text, cut to 1023 bytes and always NUL-terminated.
    void StoreServerText(const uint8_t* pPayload, int nLength);
    std::string GetServerText() const;  // up to its first NUL

    // Clears the own record, the peer's record and the server text (start-up).
    void Clear();

private:
    mutable std::mutex m_lockTexts;
    // The own record and the peer's record lie side by side: together they are the hello payload.
    struct SPresencePair {
        PresenceRecord myPresence;
        PresenceRecord peer;
    } m_presence{};
    std::array<char, SERVER_TEXT_SIZE> m_szServerText{};
};

// A record's name up to its first NUL, never past the 17-byte field.
std::string RecordName(const PresenceRecord& rec);
// A hello payload as a record: at most 20 bytes taken, the rest zero (never stale bytes).
PresenceRecord RecordFromPayload(const uint8_t* pPayload, int nLength);
