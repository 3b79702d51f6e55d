// The FIFO lock of the push client (see ticket_lock.h).
#include "ticket_lock.h"

void TicketLock::lock() {
    std::unique_lock<sta::Mutex> g(m_);
    if (!held_) {  // nobody holds it, so nobody waits either
        held_ = true;
        return;
    }
    Waiter me;
    if (last_ != nullptr) {
        last_->next = &me;
    } else {
        first_ = &me;
    }
    last_ = &me;
    while (!me.turn) me.wake.wait(g);
    // unlock took the record off the queue and left held_ set for us.
}

bool TicketLock::try_lock() {
    std::lock_guard<sta::Mutex> g(m_);
    if (held_) return false;
    held_ = true;
    return true;
}

void TicketLock::unlock() {
    std::lock_guard<sta::Mutex> g(m_);
    Waiter* next = first_;
    if (next == nullptr) {
        held_ = false;
        return;
    }
    first_ = next->next;
    if (first_ == nullptr) last_ = nullptr;
    next->turn = true;
    // Under m_: the record lives on the waiter's stack, and the waiter may
    // return (and the record end) as soon as m_ is free and it sees its
    // turn.
    next->wake.notify_one();
}
