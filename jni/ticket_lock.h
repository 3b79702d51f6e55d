// A lock that hands itself to its callers one at a time, in the order they
// asked for it (FIFO), so that a caller's wait is bounded by the holders
// ahead of it. A plain mutex lets a thread that has just let go take it
// again before the threads it woke are running, again and again.
//
// Each waiter sleeps on a record of its own (a condition variable and its
// turn, on the waiter's stack) in a queue. unlock hands the lock to the
// first record and wakes that thread alone, at any number of waiters: no
// waiter is woken out of its turn, and no handoff costs a wake-up per
// waiter. A waiter leaves its wait only once its turn is set, so a
// spurious wake-up of its condition variable does not let it in.
//
// Meets the Lockable requirements (std::lock_guard, std::unique_lock with
// std::try_to_lock). Not recursive: a holder that calls lock again waits
// for ever. unlock is called by the holder only.
#ifndef STA_TICKET_LOCK_H
#define STA_TICKET_LOCK_H

#include "sta_mutex.h"

class TicketLock {
public:
    TicketLock() = default;
    TicketLock(const TicketLock&) = delete;
    TicketLock& operator=(const TicketLock&) = delete;

    // Takes the lock, after every caller that asked for it earlier.
    void lock();
    // Takes the lock only when nobody holds it or waits for it.
    bool try_lock();
    // Hands the lock to the first waiter, or frees it when none waits.
    void unlock();

private:
    struct Waiter {
        sta::CondVar wake;
        bool turn = false;
        Waiter* next = nullptr;
    };

    sta::Mutex m_;          // guards the members below, held only for moments
    bool held_ = false;     // a holder has it (while handed over, too)
    Waiter* first_ = nullptr;
    Waiter* last_ = nullptr;
};

#endif  // STA_TICKET_LOCK_H
