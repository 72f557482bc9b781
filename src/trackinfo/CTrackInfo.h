#pragma once
// The now-playing receiver: a thread of its own takes announcements of the track a media player
// is playing and keeps the last one as an active flag and one composed line of text.
//
// Thread rules:
// - The constructor starts the receiver thread (CTrackInfo::MessageLoop); the destructor posts
//   the quit and joins it. Build and destroy the object on one thread.
// - PostAnnouncement: any thread. It is our stand-in of sending a copy-data message to the
//   receiver: the text is copied into a one-slot mailbox and a WM_COPYDATA is posted to the
//   receiver's queue. A newer announcement that arrives before the receiver took the slot
//   replaces it (only the last announcement counts anyway), so the hand-over never grows and
//   never allocates. Whoever posts must stop doing so before the object is destroyed.
// - IsActive, GetText, GetSerial: any thread. The receiver publishes flag and line together
//   under one lock, so a reader never sees a half-written line.
// - The receiver thread alone parses; it writes nothing to the log.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "MessageQueue.h"
#include "TrackAnnouncement.h"

constexpr uint32_t WM_TRACKINFO_ATTACH = WM_APP + 1;  // wParam: the CTrackInfo to work on
constexpr uint32_t WM_COPYDATA = 74;                  // lParam: the SCopyData

// What a copy-data message carries while the receiver handles it.
struct SCopyData {
    uintptr_t dwData = 0;          // the sender's number; not examined
    uint32_t cbData = 0;           // bytes at lpData
    const void* lpData = nullptr;  // UTF-16 text in host byte order
};

class CTrackInfo {
public:
    // Longest announcement kept, in UTF-16 code units; any longer text is cut here. Every unit
    // yields at least half a byte of converted text, so nothing that could fit the converted
    // 256 bytes is lost.
    static constexpr size_t MAX_ANNOUNCEMENT_UNITS = 2 * TRACK_CONVERT_SIZE;

    CTrackInfo();
    ~CTrackInfo();
    CTrackInfo(const CTrackInfo&) = delete;
    CTrackInfo& operator=(const CTrackInfo&) = delete;

    // Any thread. Hands one announcement (UTF-16, fields separated by backslash-zero) to the
    // receiver. Returns false only when the receiver's queue refused the message.
    bool PostAnnouncement(std::u16string_view szText);

    // Any thread. True when field 3 of the last announcement began with "1".
    bool IsActive() const;
    // Any thread. Copies the composed line (NUL-terminated, empty before the first
    // announcement) into the caller's buffer.
    void GetText(char (&szOut)[TRACK_TEXT_SIZE]) const;
    // Any thread. Announcements handled so far; tells a new announcement from a repeated one.
    uint32_t GetSerial() const;

    // The receiver's message handler, a plain function that reaches its object only through
    // the attach message of its own thread: WM_TRACKINFO_ATTACH (wParam = the object) and
    // WM_COPYDATA (lParam = a const SCopyData*). Every other message is ignored. Returns 0.
    static intptr_t WindowProc(uint32_t nMsg, uintptr_t wParam, intptr_t lParam);

private:
    static int MessageLoop(CTrackInfo* pThis);
    void TakeMailbox(std::array<char16_t, MAX_ANNOUNCEMENT_UNITS>& aText, size_t& nUnits);
    void OnCopyData(const SCopyData& cds);

    CMessageQueue m_queue{16};  // the receiver's queue; exists before the thread starts
    std::thread m_thread;

    // Mailbox: written by any poster, taken by the receiver.
    std::mutex m_mailLock;
    std::array<char16_t, MAX_ANNOUNCEMENT_UNITS> m_aMail{};
    size_t m_nMailUnits = 0;
    bool m_bMailPending = false;  // a WM_COPYDATA for the slot is queued

    // Receiver thread only.
    STrackAnnouncement m_parse;

    // Published results: written by the receiver, read by anyone, under m_textLock.
    mutable std::mutex m_textLock;
    bool m_bActive = false;
    char m_szText[TRACK_TEXT_SIZE] = {};
    uint32_t m_nSerial = 0;
};
