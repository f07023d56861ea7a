#pragma once
// The registration table of the built-in module types: for each of the 522
// type identifiers its display name, its category prefix, the module class
// that serves it and the arguments its creator stores. Pure data, read by
// the built-in factory; the row order is the order of the module browser's
// built-in list.
#include <cstdint>
#include <span>

namespace taviro {

enum class CreatorArgType : uint8_t { integer, boolean, unsignedInt, unsignedShort };

struct CreatorArg {
    CreatorArgType type = CreatorArgType::integer;
    int64_t value = 0;
};

// The arguments a creator stores, passed first to the class's constructor;
// the constructor's own defaults supply the rest.
struct CreatorArgs {
    uint8_t count = 0;
    CreatorArg values[3] = {};
};

constexpr CreatorArg intArg(int v) { return {CreatorArgType::integer, v}; }
constexpr CreatorArg boolArg(bool v) { return {CreatorArgType::boolean, v ? 1 : 0}; }
constexpr CreatorArg uintArg(unsigned v) { return {CreatorArgType::unsignedInt, v}; }
constexpr CreatorArg ushortArg(unsigned short v) { return {CreatorArgType::unsignedShort, v}; }
constexpr CreatorArgs noArgs() { return CreatorArgs{}; }
constexpr CreatorArgs args(CreatorArg a)
{
    CreatorArgs r;
    r.count = 1;
    r.values[0] = a;
    return r;
}
constexpr CreatorArgs args(CreatorArg a, CreatorArg b)
{
    CreatorArgs r = args(a);
    r.count = 2;
    r.values[1] = b;
    return r;
}
constexpr CreatorArgs args(CreatorArg a, CreatorArg b, CreatorArg c)
{
    CreatorArgs r = args(a, b);
    r.count = 3;
    r.values[2] = c;
    return r;
}

struct BuiltinTypeRow {
    const char* typeId;
    const char* displayName;
    const char* categoryPrefix;  // tab-separated, ends with a tab
    const char* className;
    CreatorArgs stored;
    // Every argument the class's constructor receives, its defaults
    // included, as text: what a module family's defaults must give.
    const char* constructorArguments;
};

// The rows in registration order.
std::span<const BuiltinTypeRow> builtinTypeRows();

}  // namespace taviro
