#pragma once
// Process-wide state that every copy of this code in the process shares.
//
// The window library is a shared object of its own, opened with local
// binding, and holds its own copies of the libraries below it. Each piece
// of process-wide state (singletons, registries, installed services, the
// log) is kept in one table per process instead of in each copy's static
// storage: the plug-in's table is handed to the window library when it
// starts (adoptTable), and from then on both copies reach the same objects.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace taviro::shared {

// The objects of the process, by key. Objects are made on first request
// and never destroyed (their owners empty them in the ordered shutdown).
class Table {
public:
    // The object stored under key, made by make when there is none yet.
    // Any thread.
    void* get(const std::string& key, void* (*make)());

private:
    std::mutex mutex_;
    std::map<std::string, void*> objects_;
};

// The table this copy of the code uses: its own until adoptTable.
Table* currentTable();
// Makes this copy use another copy's table (the window library, first
// thing when it starts; nothing else runs in it meanwhile). Objects this
// copy made in its own table before are left behind. GUI thread.
void adoptTable(Table* table);

// One process-wide object of type T (default-constructed) under a key (a
// text that lives as long as the process), resolved again when the copy
// adopts another table. Declare as a function-local static of the
// accessor; it has no destructor, so static destructors of either copy
// may still use it. Any thread.
template <class T>
class Slot {
public:
    explicit constexpr Slot(const char* key) : key_(key) {}
    T& get()
    {
        Table* t = currentTable();
        if (table_.load(std::memory_order_acquire) != t) {
            object_.store(static_cast<T*>(t->get(key_, [] { return static_cast<void*>(new T()); })),
                          std::memory_order_relaxed);
            table_.store(t, std::memory_order_release);
        }
        return *object_.load(std::memory_order_relaxed);
    }

private:
    const char* key_;
    std::atomic<Table*> table_{nullptr};
    std::atomic<T*> object_{nullptr};
};

}  // namespace taviro::shared
