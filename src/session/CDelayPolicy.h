#pragma once
// How deep one stream's playout runs, planned from how late its recent frames came.
//
// Every arrival is noted as its slack: how many output frames before its play time it came (below
// zero: it came too late and was lost). The window of the last WINDOW arrivals is the recent
// distribution of lateness at the current depth; the depth aims at its 99th percentile plus a
// small margin, so about one frame in a hundred may come late, however wide or narrow the
// path's spread. When the 1 % point of the slack falls below zero the depth grows at once by as
// many whole units as it lacks (the caller fills them); when it holds a whole unit plus the
// margin, one unit may be shed, which the caller does inside a pause. The depth so stays
// between the 99th percentile and a unit and a margin above it. Every change of depth shifts the
// window by as much, so the distribution stays true for the new depth.
//
// A burst (BURST or more arrivals between two pulls) is a stall of the sender or of this
// machine, not jitter: it counts as one arrival, its newest frame's, so a stall does not grow
// the depth by its whole length. For the same reason, after a growth no recorded arrival counts
// as later than its play time: jitter that needs more depth shows again.
//
// The window survives pauses between talk spurts: TypicalSlack() tells at what depth the next
// spurt starts, so the depth learnt in one sentence serves the next.
//
// One thread (the audio thread). Never allocates.
#include <array>
#include <cstdint>

class CDelayPolicy {
public:
    static constexpr int WINDOW = 256;          // arrivals planned from (about 3 s of ADPCM)
    static constexpr int QUANTILE_PERCENT = 1;  // the share of arrivals allowed to come late
    static constexpr int MIN_ARRIVALS = 16;     // fewer known: no quantile is told
    static constexpr int MAX_GROW_UNITS = 4;    // most units the depth grows by at once
    static constexpr int BURST = 4;             // arrivals in one pull that count as one

    // nUnitFrames: output frames per unit; nMarginFrames: slack kept beyond the 1 % point;
    // nHoldoffFrames: frames played after a growth before a unit may be shed again (a loaded
    // machine stalls every few seconds; shedding between two stalls would step down and up).
    CDelayPolicy(int nUnitFrames, int nMarginFrames, int nHoldoffFrames);

    // One arrival, nSlack frames before its play time. Arrivals of one pull are taken together
    // by EndPull.
    void NoteArrival(int32_t nSlack);
    // The pull that took the noted arrivals is over: they enter the window (a burst as one).
    void EndPull();
    // nFrames were played.
    void NotePlayed(int nFrames);
    // The depth changed by nFrames (inserted: positive; shed: negative).
    void Shift(int32_t nFrames);

    // Units to grow by now (> 0), -1 when one unit may be shed in the next pause, else 0.
    // A growth is taken as done: the window is shifted by it.
    int Plan();

    // The slack that nPercent of the window's arrivals had at most (never the lowest alone);
    // INT32_MIN while fewer than MIN_ARRIVALS are known.
    int32_t Quantile(int nPercent) const;
    // The median slack: the depth a new talk spurt starts at; 0 while too few are known.
    int32_t TypicalSlack() const;
    int Count() const { return m_nCount; }
    void Clear();

private:
    const int m_nUnitFrames;
    const int m_nMarginFrames;
    const int m_nHoldoffFrames;
    std::array<int32_t, WINDOW> m_anSlack{};
    int m_nCount = 0;
    int m_nNext = 0;
    std::array<int32_t, WINDOW> m_anPull{};  // this pull's arrivals
    int m_nPullCount = 0;
    int m_nSinceGrowFrames;
};
