/*
 * Turns POSIX mutex, condition and thread calls into objects that log the failures they check and,
 * where there is a result, return false. A condition inherits the mutex it waits on, so a caller
 * locks, tests its own state, waits and unlocks on one object. A thread object passes from its
 * owner to the new thread once start() succeeds; entry() then runs and deletes it. The log locks
 * standard mutexes of its own, so reporting from here does not come back into these classes.
 */
#include "base/Mutex.h"

#include "base/Log.h"

#include <cerrno>
#include <ctime>

namespace taviro {

// With recursive, the owning thread may lock again and must unlock once for each lock; without it,
// it must not lock again.
MutexOLD::MutexOLD(const std::string& name, bool recursive) : name_(name)
{
    int rc = 0;
    if (recursive) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        rc = pthread_mutex_init(&mutex_, &attr);
        // The mutex keeps its own copy of the settings, so the attribute object can go at once.
        pthread_mutexattr_destroy(&attr);
    } else {
        rc = pthread_mutex_init(&mutex_, nullptr);
    }
    valid_ = rc == 0;
    if (!valid_)
        LOG_E << "pthread_mutex_init failed with " << rc << " for " << name_;
}

MutexOLD::~MutexOLD()
{
    // Destroying a mutex that was not initialised is undefined, so a failed constructor leaves
    // nothing to undo.
    if (valid_)
        pthread_mutex_destroy(&mutex_);
}

bool MutexOLD::lock()
{
    const int rc = pthread_mutex_lock(&mutex_);
    if (rc == 0)
        return true;
    if (rc == EINVAL)
        LOG_E << "pthread_mutex_lock failed with EINVAL";
    else
        LOG_E << "pthread_mutex_lock failed with " << rc << " for " << name_;
    return false;
}

bool MutexOLD::tryLock()
{
    const int rc = pthread_mutex_trylock(&mutex_);
    if (rc == 0)
        return true;
    // Held by another thread, or by the caller itself when the mutex is not recursive.
    if (rc == EBUSY)
        return false;
    if (rc == EINVAL)
        LOG_E << "pthread_mutex_trylock failed with EINVAL";
    else
        LOG_E << "pthread_mutex_trylock failed with " << rc << " for " << name_;
    return false;
}

bool MutexOLD::unlock()
{
    const int rc = pthread_mutex_unlock(&mutex_);
    if (rc == 0)
        return true;
    if (rc == EINVAL)
        LOG_E << "pthread_mutex_unlock failed with EINVAL";
    else
        LOG_E << "pthread_mutex_unlock failed with " << rc << " for " << name_;
    return false;
}

// Not recursive on purpose of the wait: waiting releases one level of a lock only, so a nested
// lock would keep the signalling thread out.
Condition::Condition(const std::string& name) : MutexOLD(name, false)
{
    // A monotonic clock, so waits are relative to real elapsed time.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the clock timedWaitFor() reads. Measured against the default wall clock, a monotonic
    // deadline would normally lie far in the past and the wait would end at once.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const int rc = pthread_cond_init(&condition_, &attr);
    pthread_condattr_destroy(&attr);
    conditionValid_ = rc == 0;
    if (!conditionValid_)
        LOG_E << "pthread_cond_init failed with " << rc << " for " << name_;
}

// Runs before the base destructor, so the condition goes before its mutex. No thread may still be
// waiting.
Condition::~Condition()
{
    if (conditionValid_)
        pthread_cond_destroy(&condition_);
}

// The caller must hold the lock; it is released during the wait and held again on return. True can
// also mean a spurious wake-up, so test the awaited state in a loop.
bool Condition::wait()
{
    const int rc = pthread_cond_wait(&condition_, &mutex_);
    if (rc != 0) {
        LOG_E << "pthread_cond_wait failed with " << rc << " for " << name_;
        return false;
    }
    return true;
}

// The same lock rules as wait(). The relative time becomes an absolute deadline, which is what the
// POSIX call takes.
bool Condition::timedWaitFor(long seconds, long nanoseconds)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    deadline.tv_nsec += nanoseconds;
    // The nanosecond field must stay below one second or the call fails with EINVAL. A loop,
    // because timedWaitNanoseconds() can add up to 4294967295 ns, which may carry five times.
    while (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        deadline.tv_sec += 1;
    }
    const int rc = pthread_cond_timedwait(&condition_, &mutex_, &deadline);
    if (rc == 0)
        return true;
    if (rc != ETIMEDOUT)
        LOG_E << "pthread_cond_timedwait_relative_np failed with " << rc << " for " << name_;
    return false;
}

bool Condition::timedWait(unsigned milliseconds)
{
    // 2500 ms becomes 2 s and 500000000 ns.
    return timedWaitFor(static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L);
}

bool Condition::timedWaitNanoseconds(unsigned nanoseconds)
{
    return timedWaitFor(0, static_cast<long>(nanoseconds));
}

// Does not take the mutex. Change the awaited state under lock(), or the signal can fall between a
// waiter's test and its wait and be lost.
void Condition::signal()
{
    const int rc = pthread_cond_signal(&condition_);
    if (rc != 0)
        LOG_E << "pthread_cond_signal failed with " << rc << " for " << name_;
}

void Condition::broadcast()
{
    const int rc = pthread_cond_broadcast(&condition_);
    if (rc != 0)
        LOG_E << "pthread_cond_broadcast failed with " << rc << " for " << name_;
}

int ThreadDetached::priorityFor(int minimum, int maximum, int percent)
{
    // Clamped first, so the result stays within minimum and maximum. For a range of 1 to 99, 50
    // percent gives 1 + 98 * 50 / 100 = 50.
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    const unsigned range = static_cast<unsigned>(maximum - minimum);
    return minimum + static_cast<int>((range * static_cast<unsigned>(percent)) / 100u);
}

bool ThreadDetached::start(pthread_t* joinHandle)
{
    if (started_)
        return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        LOG_E << "pthread_attr_init failed";
        return false;
    }
    int policy = 0;
    if (pthread_attr_getschedpolicy(&attr, &policy) != 0) {
        LOG_E << "pthread_attr_getschedpolicy failed";
        pthread_attr_destroy(&attr);
        return false;
    }
    if (realTime)
        policy = SCHED_RR;
    const int maximum = sched_get_priority_max(policy);
    const int minimum = sched_get_priority_min(policy);
    // A policy with a single priority, such as the normal one on Linux, has nothing to scale; -1
    // is the error result of the range queries.
    if (maximum != minimum && maximum != -1 && minimum != -1) {
        sched_param param{};
        if (pthread_attr_getschedparam(&attr, &param) != 0)
            LOG_E << "pthread_attr_getschedparam failed";
        param.sched_priority = priorityFor(minimum, maximum, priorityPercent);
        if (realTime)
            pthread_attr_setschedpolicy(&attr, SCHED_RR);
        if (pthread_attr_setschedparam(&attr, &param) != 0)
            LOG_E << "pthread_attr_setschedparam failed";
    }
    if (realTime) {
        // Without explicit scheduling the new thread may inherit its creator's policy, and the
        // attributes set above would be ignored.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
    }
    if (pthread_attr_setdetachstate(&attr, joinHandle ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED) != 0) {
        LOG_E << "pthread_attr_setdetachstate failed";
        pthread_attr_destroy(&attr);
        return false;
    }
    // Once created the thread may finish and delete this object at any
    // moment, so nothing of it is touched after a successful create.
    started_ = true;
    // Kept in a local, since the object may already be gone when the handle is passed on.
    pthread_t handle{};
    int rc = pthread_create(&handle, &attr, &ThreadDetached::entry, this);
    if (rc != 0 && realTime) {
        // Without the right to real-time scheduling, run at normal priority.
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        rc = pthread_create(&handle, &attr, &ThreadDetached::entry, this);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread exists here, so the object is still the caller's and start() may be tried
        // again.
        started_ = false;
        LOG_E << "pthread_create failed";
        return false;
    }
    if (joinHandle)
        *joinHandle = handle;
    return true;
}

void* ThreadDetached::entry(void* self)
{
    auto* thread = static_cast<ThreadDetached*>(self);
    void* result = thread->run();
    // Called while the derived object is still whole. The result was taken before the delete, and
    // a joining owner receives it.
    thread->onExit();
    delete thread;
    return result;
}

}  // namespace taviro
