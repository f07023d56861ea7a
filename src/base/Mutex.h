#pragma once
// Named mutexes and conditions over POSIX threads. Every failure is logged
// with the object's name; a busy try-lock and a timed-out wait are normal
// results and are not logged. Any thread; the audio thread only ever calls
// tryLock and unlock (see the conventions for the few listener lists it
// locks briefly).
#include <pthread.h>

#include <string>

namespace taviro {

class MutexOLD {
public:
    explicit MutexOLD(const std::string& name, bool recursive = false);
    virtual ~MutexOLD();
    MutexOLD(const MutexOLD&) = delete;
    MutexOLD& operator=(const MutexOLD&) = delete;

    virtual bool isValid() const { return valid_; }
    virtual bool lock();
    // True when taken; false when busy (not logged) or on failure (logged).
    virtual bool tryLock();
    virtual bool unlock();

    const std::string& getName() const { return name_; }

protected:
    std::string name_;
    bool valid_ = false;
    pthread_mutex_t mutex_;
};

// A condition variable that is its own mutex: lock(), then wait.
class Condition : public MutexOLD {
public:
    explicit Condition(const std::string& name);
    ~Condition() override;

    bool wait();
    // False on time-out (not logged) or failure (logged).
    bool timedWait(unsigned milliseconds);
    bool timedWaitNanoseconds(unsigned nanoseconds);
    void signal();
    void broadcast();

private:
    bool timedWaitFor(long seconds, long nanoseconds);
    pthread_cond_t condition_;
    bool conditionValid_ = false;
};

// Scoped lock; blocking. Never used on the audio thread.
class MutexLock {
public:
    explicit MutexLock(MutexOLD& m) : m_(m), held_(m.lock()) {}
    ~MutexLock()
    {
        if (held_)
            m_.unlock();
    }
    bool held() const { return held_; }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    MutexOLD& m_;
    bool held_;
};

// Scoped try-lock for the audio thread: check held() and skip the work when
// it is false.
class MutexTryLock {
public:
    explicit MutexTryLock(MutexOLD& m) : m_(m), held_(m.tryLock()) {}
    ~MutexTryLock()
    {
        if (held_)
            m_.unlock();
    }
    bool held() const { return held_; }
    MutexTryLock(const MutexTryLock&) = delete;
    MutexTryLock& operator=(const MutexTryLock&) = delete;

private:
    MutexOLD& m_;
    bool held_;
};

// Base of every thread the system starts itself. Allocate on the heap,
// configure, start(); the thread deletes the object after run() and onExit()
// return, so nobody may touch it afterwards. Owners stop it through a flag
// of their own that run() checks.
class ThreadDetached {
public:
    ThreadDetached() = default;
    virtual ~ThreadDetached() = default;
    ThreadDetached(const ThreadDetached&) = delete;
    ThreadDetached& operator=(const ThreadDetached&) = delete;

    // Starts the thread once; later calls do nothing. Failures are logged and
    // leave the thread unstarted (the object then still belongs to its owner).
    // With joinHandle the thread is made joinable and its handle stored
    // there: an owner that must know the thread has left our code (before
    // the library may be unloaded) joins it once.
    bool start(pthread_t* joinHandle = nullptr);
    bool isStarted() const { return started_; }

    // Priority within the policy's range, 0 to 100.
    int priorityPercent = 0;
    // Round-robin real-time policy.
    bool realTime = false;

    // Computes the priority start() requests for a policy range.
    static int priorityFor(int minimum, int maximum, int percent);

protected:
    virtual void* run() = 0;
    virtual void onExit() {}

private:
    static void* entry(void* self);
    bool started_ = false;
};

}  // namespace taviro
