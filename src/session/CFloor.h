#pragma once
// Who holds the server's channel and for how many more ticks. The rules that read and then write
// both (holder and timer together) run under one small lock and never send; readers get each
// value on its own.
//
// Thread rules: every call from any thread (the socket thread for senders, the capture thread
// for the operator, the clock's thread for the tick, the GUI thread for ONAIR).

#include <atomic>
#include <mutex>

constexpr int FLOOR_HOLD = 2;       // ticks the channel stays taken after a voice packet
constexpr int FLOOR_OPERATOR = -1;  // the server's own operator holds the channel

class CFloor {
public:
    // A client's voice packet from roster slot nSlot (0..nSlots-1). Accepted when the channel is
    // free or already the sender's; accepting makes the sender the holder for FLOOR_HOLD ticks.
    bool TryTakeForSender(int nSlot, int nSlots);
    // The operator's captured block: keeps the channel while the operator holds it; false when a
    // client has taken it meanwhile.
    bool KeepForOperator();
    // ONAIR switched on: refused in the server role while the channel is taken; otherwise the
    // operator becomes the holder for FLOOR_HOLD ticks.
    bool TakeForOnAir(bool bServerRole);
    // The channel timer loses one tick while it is above 0; returns the new value.
    int Tick();

    int Holder() const { return m_nHolder.load(); }
    int Timer() const { return m_nTimer.load(); }
    // Both at once, as a start-up state (and for tests that begin in the middle of a session).
    void Set(int nHolder, int nTimer);

private:
    mutable std::mutex m_lock;
    std::atomic<int> m_nHolder{0};  // a roster slot or FLOOR_OPERATOR
    std::atomic<int> m_nTimer{0};   // ticks the channel stays taken
};
