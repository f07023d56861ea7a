#include "base/SharedState.h"

namespace taviro::shared {
namespace {

// Never destroyed: static destructors of either copy may still reach it.
Table* ownTable()
{
    static Table* t = new Table;
    return t;
}

std::atomic<Table*>& adopted()
{
    static std::atomic<Table*> t{nullptr};
    return t;
}

}  // namespace

void* Table::get(const std::string& key, void* (*make)())
{
    std::lock_guard<std::mutex> lock(mutex_);
    void*& object = objects_[key];
    if (!object)
        object = make();
    return object;
}

Table* currentTable()
{
    Table* t = adopted().load(std::memory_order_acquire);
    return t ? t : ownTable();
}

void adoptTable(Table* table)
{
    if (table && table != ownTable())
        adopted().store(table, std::memory_order_release);
}

}  // namespace taviro::shared
