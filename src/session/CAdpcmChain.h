#pragma once
// Puts received ADPCM blocks back into the order they were coded in, from their coder states
// alone: the block that follows the last placed one is the one whose header equals that block's
// end state (AdpcmChainState.h). Blocks that arrive ahead of a missing one wait here; when the
// player finds the missing block overdue it calls SkipMissing, which counts one block lost and
// goes on with the oldest waiting run. Each placed block gets a position: its place in the
// chain, one more per block coded, so the caller can turn it into a play time.
//
// A long run of digital silence repeats one state; those blocks are alike, so the order among
// them does not matter and each simply takes the next position.
//
// Threads: a plain object, used by one thread (the playout buffer's audio side). No allocation.

#include <array>
#include <climits>
#include <cstdint>

#include "AdpcmChainState.h"

// One block offered to the chain: its two states and the caller's handle for it.
struct SChainLink {
    SAdpcmState head;  // state before the first sample (the header)
    SAdpcmState end;   // state after the last sample
    int nHandle = -1;  // the caller's, handed back untouched
};

// What became of an offered block.
struct SChainEvent {
    int nHandle = -1;
    int64_t nPosition = 0;  // place in the chain; valid when bLate is false
    bool bLate = false;     // a block whose place has already been played: drop it
};

class CAdpcmChain {
public:
    static constexpr int MAX_WAITING = 16;  // blocks held for a missing predecessor
    static constexpr int RECENT_ENDS = 32;  // end states remembered to recognise late blocks
    // A block of digital silence is late only when its state ended one of this many last placed
    // blocks (about 90 ms): a silence placed before that is another silence, not this one.
    static constexpr int REPEATED_RECENT_ENDS = 8;
    static constexpr int MAX_EVENTS = MAX_WAITING + 2;
    using Events = std::array<SChainEvent, MAX_EVENTS>;

    // Offers one block; writes what was placed or dropped (this block and any waiting blocks it
    // unblocked) to aOut and returns how many. When the waiting room is full, the oldest missing
    // block is given up first (as by SkipMissing).
    int Add(const SChainLink& link, Events& aOut);

    // The block after the last placed one is overdue: counts it lost and continues with the
    // waiting run that arrived first, at nRunPosition when that lies further on (the caller's
    // estimate from when the run arrived: more than one block may be missing). Returns the
    // blocks placed; 0 when none wait.
    int SkipMissing(Events& aOut, int64_t nRunPosition = INT64_MIN);
    // The caller's handle of the block SkipMissing would continue with; -1 when none waits.
    int NextRunHandle() const;
    // The next placed block takes at least position nPosition: blocks of a repeated state
    // (digital silence) carry no order, so a lost one is known only from arrival times.
    void NotBefore(int64_t nPosition);

    int Waiting() const { return m_nWaiting; }
    int64_t NextPosition() const { return m_nNext; }

private:
    void Place(const SChainLink& link, Events& aOut, int& nOut);
    void PlaceWaitingRun(Events& aOut, int& nOut);
    void Remove(int i);
    bool IsRecentEnd(const SAdpcmState& state, int nLast) const;
    int OldestRunStart() const;

    bool m_bStarted = false;
    SAdpcmState m_expected;                            // end state of the last placed block
    int64_t m_nNext = 0;                               // position of the next block
    std::array<SChainLink, MAX_WAITING> m_aWaiting{};  // in order of arrival
    int m_nWaiting = 0;
    std::array<SAdpcmState, RECENT_ENDS> m_aRecentEnds{};  // ring of placed blocks' end states
    int m_nRecentEnds = 0;                                 // placed blocks so far, capped
    int m_nRecentNext = 0;
};
