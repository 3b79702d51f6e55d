// A mutex and a condition variable over the POSIX threads ones, for the
// library's own locks.
//
// std::mutex and std::condition_variable report a failed pthread call with
// std::system_error, and their code in the C++ runtime carries the
// runtime's exception machinery (throw, its unwinder) into a library that
// links the runtime statically. Where those throw (a failed lock or wait),
// these end the process instead, as the uncaught exception did: a failure
// there is a broken lock, never a condition the caller handles.
//
// Mutex meets the Lockable requirements (std::lock_guard, std::unique_lock)
// and, like std::mutex, is constant-initialised: it is usable during static
// initialisation and needs no destruction. CondVar waits with a
// std::unique_lock<Mutex> held.
#ifndef STA_MUTEX_H
#define STA_MUTEX_H

#include <pthread.h>
#include <stdlib.h>

#include <mutex>

namespace sta {

class Mutex {
public:
    constexpr Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() {
        if (pthread_mutex_lock(&m_) != 0) abort();
    }
    bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }
    // Fails only when the caller does not hold the mutex, which no caller
    // does; like std::mutex's, its result is not looked at.
    void unlock() { pthread_mutex_unlock(&m_); }

private:
    friend class CondVar;
    pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
};

class CondVar {
public:
    constexpr CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;
    ~CondVar() { pthread_cond_destroy(&c_); }

    // Releases lock's mutex while it sleeps and holds it again on return,
    // which may be spurious: the caller tests its condition in a loop.
    void wait(std::unique_lock<Mutex>& lock) {
        if (pthread_cond_wait(&c_, &lock.mutex()->m_) != 0) abort();
    }
    // Wakes one waiter, if any. Cannot fail on an initialised condition
    // variable; like std::condition_variable's, its result is not looked at.
    void notify_one() { pthread_cond_signal(&c_); }

private:
    pthread_cond_t c_ = PTHREAD_COND_INITIALIZER;
};

}  // namespace sta

#endif  // STA_MUTEX_H
