#pragma once
// The module classes the built-in factory can construct, by class name.
//
// How a new module class makes its rows available
// -----------------------------------------------
// The built-in table (BuiltinModuleTable.cpp) already holds every built-in
// type identifier with the name of its module class and the arguments its
// creator stores. A row is offered in the type list, and created, once its
// class is registered here under that name with the stored argument types
// of the row; until then the identifier gives the placeholder module. The
// table itself is never edited.
//
// 1. The family library (src/modules/<family>) defines one function that
//    registers its classes, one add per class and stored-argument list the
//    table uses (types: int, bool, unsigned, unsigned short):
//
//        void registerMixingModules(taviro::BuiltinModuleClasses& classes)
//        {
//            classes.add<Gain>("Gain");
//            classes.add<MixerStereoOut, unsigned, unsigned>("MixerStereoOut");
//            classes.add<DelayLine>("DelayLine");        // "com.taviro.DelayLine"
//            classes.add<DelayLine, int>("DelayLine");   // "com.taviro.DelayLine2"
//        }
//
//    The stored arguments come first; the rest of the row's constructor
//    arguments (BuiltinTypeRow::constructorArguments) are the class's own
//    default arguments. A class without such defaults serves a row that
//    stores nothing through addFixed, which names the values once:
//
//        classes.addFixed<MIDICCToParams, false>("MIDICCToParams");
// 2. Its CMakeLists.txt names the function once, after add_library:
//
//        modlet_add_module_family(modlet_mixing registerMixingModules)
//
//    This links the library into the built-in factory and adds a call to
//    the function in the generated ModuleFamilies.cpp, so static linking
//    cannot drop the registration. The factory runs every family's function
//    once, when it first builds its list.
//
// Tests may add classes directly before the built-in factory builds its list.
// GUI thread (registration and lookups run before and while the list is built).
#include "factory/BuiltinModuleTable.h"

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace taviro {

class Modlet;

// Creator of one module type with fixed constructor arguments.
class Generator {
public:
    virtual ~Generator() = default;
    // A new module owned by the caller; a throwing constructor's exception
    // passes through.
    virtual Modlet* create() = 0;
};

template <class T>
class Generator0 : public Generator {
public:
    Modlet* create() override { return new T(); }
};

// Creator of a row that stores nothing, with constructor arguments fixed by
// the module family.
template <class T, auto... Fixed>
class GeneratorFixed : public Generator {
public:
    Modlet* create() override { return new T(Fixed...); }
};

template <class T, class A>
class Generator1 : public Generator {
public:
    explicit Generator1(A a) : a(a) {}
    Modlet* create() override { return new T(a); }
    const A a;
};

template <class T, class A, class B>
class Generator2 : public Generator {
public:
    Generator2(A a, B b) : a(a), b(b) {}
    Modlet* create() override { return new T(a, b); }
    const A a;
    const B b;
};

template <class T, class A, class B, class C>
class Generator3 : public Generator {
public:
    Generator3(A a, B b, C c) : a(a), b(b), c(c) {}
    Modlet* create() override { return new T(a, b, c); }
    const A a;
    const B b;
    const C c;
};

// The stored argument types of a creator.
struct CreatorSignature {
    uint8_t count = 0;
    CreatorArgType types[3] = {};
    bool operator<(const CreatorSignature& o) const;
    bool operator==(const CreatorSignature& o) const;
};
CreatorSignature signatureOf(const CreatorArgs& args);

namespace detail {
template <class A>
constexpr CreatorArgType creatorArgType()
{
    if constexpr (std::is_same_v<A, int>)
        return CreatorArgType::integer;
    else if constexpr (std::is_same_v<A, bool>)
        return CreatorArgType::boolean;
    else if constexpr (std::is_same_v<A, unsigned>)
        return CreatorArgType::unsignedInt;
    else if constexpr (std::is_same_v<A, unsigned short>)
        return CreatorArgType::unsignedShort;
    else
        static_assert(sizeof(A) == 0, "stored creator arguments are int, bool, unsigned or unsigned short");
}

template <class A>
A creatorArgValue(const CreatorArg& arg)
{
    if constexpr (std::is_same_v<A, bool>)
        return arg.value != 0;
    else
        return static_cast<A>(arg.value);
}

template <class T, class... A>
Generator* makeGenerator(const CreatorArgs& args)
{
    using Types = std::tuple<A...>;
    if constexpr (sizeof...(A) == 0)
        return new Generator0<T>();
    else if constexpr (sizeof...(A) == 1)
        return new Generator1<T, std::tuple_element_t<0, Types>>(
            creatorArgValue<std::tuple_element_t<0, Types>>(args.values[0]));
    else if constexpr (sizeof...(A) == 2)
        return new Generator2<T, std::tuple_element_t<0, Types>, std::tuple_element_t<1, Types>>(
            creatorArgValue<std::tuple_element_t<0, Types>>(args.values[0]),
            creatorArgValue<std::tuple_element_t<1, Types>>(args.values[1]));
    else
        return new Generator3<T, std::tuple_element_t<0, Types>, std::tuple_element_t<1, Types>,
                              std::tuple_element_t<2, Types>>(
            creatorArgValue<std::tuple_element_t<0, Types>>(args.values[0]),
            creatorArgValue<std::tuple_element_t<1, Types>>(args.values[1]),
            creatorArgValue<std::tuple_element_t<2, Types>>(args.values[2]));
}
template <class T, auto... Fixed>
Generator* makeFixedGenerator(const CreatorArgs&)
{
    return new GeneratorFixed<T, Fixed...>();
}
}  // namespace detail

class BuiltinModuleClasses {
public:
    using GeneratorMaker = Generator* (*)(const CreatorArgs& args);

    // The process-wide registry; the module families' functions have run
    // when it is returned.
    static BuiltinModuleClasses& instance();

    template <class T, class... A>
    void add(const std::string& className)
    {
        static_assert(sizeof...(A) <= 3, "a creator stores at most three arguments");
        CreatorSignature s;
        s.count = static_cast<uint8_t>(sizeof...(A));
        const CreatorArgType types[] = {detail::creatorArgType<A>()..., CreatorArgType::integer};
        for (uint8_t i = 0; i < s.count; ++i)
            s.types[i] = types[i];
        addMaker(className, s, &detail::makeGenerator<T, A...>);
    }

    // A row that stores no argument, built as T(Fixed...).
    template <class T, auto... Fixed>
    void addFixed(const std::string& className)
    {
        addMaker(className, CreatorSignature{}, &detail::makeFixedGenerator<T, Fixed...>);
    }

    // Removes every registration of a class name (tests).
    void remove(const std::string& className);

    // The maker for a row, or null while its class is not registered with
    // the row's stored argument types.
    GeneratorMaker find(const char* className, const CreatorArgs& stored) const;
    // The same, with the registration that serves the row (null when none).
    struct Found {
        GeneratorMaker maker = nullptr;
        const void* entry = nullptr;
    };
    Found findEntry(const char* className, const CreatorArgs& stored) const;
    // Registrations that serve no row of the table (a misspelt class name or
    // argument list), as "Name(types)" texts.
    std::vector<std::string> unusedRegistrations() const;
    // The same, given the entries findEntry returned for every row.
    std::vector<std::string> unusedRegistrations(std::vector<const void*> used) const;

private:
    BuiltinModuleClasses() = default;
    void addMaker(const std::string& className, const CreatorSignature& signature, GeneratorMaker maker);

    // Class name, then stored argument types. Registrations are appended
    // and put in order (the last of equal keys kept) by the first lookup
    // after them: the families register a few hundred classes in one go, and
    // one sort of a flat table costs less than a tree node per class. The
    // table's names are C strings: lookups compare views, no string is built
    // per row.
    struct Entry {
        std::string className;
        CreatorSignature signature;
        GeneratorMaker maker = nullptr;
    };
    void sortEntries() const;
    const Entry* lookup(std::string_view className, const CreatorSignature& signature) const;
    mutable std::vector<Entry> entries_;
    mutable bool sorted_ = true;
};

// Runs every module family's registration function (generated from the
// families that called modlet_add_module_family).
void registerModuleFamilies(BuiltinModuleClasses& classes);

}  // namespace taviro
