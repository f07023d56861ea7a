#include "osc/OSCContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace taviro;

namespace {

// Every handler call appends its context's label.
std::vector<std::string>* calls = nullptr;

void record(const char*, void* context, int32_t, const void*, uint64_t, const OSCReturnAddress*)
{
    calls->push_back(*static_cast<std::string*>(context));
}

std::vector<std::string> dispatch(OSCContainer& root, const std::string& address, OSCCallbackNodePool& pool)
{
    std::vector<std::string> seen;
    calls = &seen;
    std::string buffer = address.substr(1);
    for (OSCCallbackNode* n = dispatchOSCAddress(buffer.data(), &root, pool); n;) {
        OSCCallbackNode* next = n->next;
        n->handler(address.c_str(), n->context, 0, nullptr, 1, nullptr);
        pool.give(n);
        n = next;
    }
    EXPECT_EQ(buffer, address.substr(1)) << "the pattern is restored";
    calls = nullptr;
    return seen;
}

}  // namespace

TEST(OSCAddressSpace, SegmentPatternsFollowOSCRules)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"Gain", "Gain", true},      {"Gain", "gain", false},     {"G?in", "Gain", true},
        {"G*", "Gain", true},        {"*", "", true},             {"", "", true},
        {"", "a", false},            {"a*b*c", "axxbyyc", true},  {"a*b*c", "axxbyy", false},
        {"[!a-c]", "d", true},       {"[!a-c]", "b", false},      {"[a-c]", "[", false},
        {"[a-c]", "-", false},       {"[a-]", "-", true},         {"[abc", "a", false},
        {"{foo,bar}x", "foox", true}, {"{foo,bar}x", "barx", true}, {"{foo,bar}x", "x", false},
        {"{foo,bar", "foo", false},  {"Gain\\*", "Gain*", true},  {"Gain\\*", "Gain1", false},
        {"abc\\", "abc", false},     {"a]", "a]", false},         {"a}", "a}", false},
        {"x*", "x", true},           {"x**", "x", true},
        // A star inside the pattern matches the empty string too, and gives
        // back what the rest needs.
        {"a*bc", "abc", true},       {"Osc_*A", "Osc_A", true},   {"*a", "a", true},
        {"a*b*c", "abc", true},      {"a**b", "ab", true},        {"*Gain*", "Gain", true},
        {"a*?c", "ac", false},       {"a*?c", "abc", true},       {"?*", "", false},
        {"a*[bc]", "ab", true},      {"*{x,y}z", "xz", true},     {"a*bc", "abcbc", true},
        {"a*bc", "abcb", false},     {"*b", "bab", true},         {"a*a", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchOSCPattern(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

TEST(OSCAddressSpace, PathologicalPatternsEndInBoundedTime)
{
    const std::string name(40, 'a');
    std::string pattern;
    for (int i = 0; i < 30; ++i)
        pattern += "*a";
    pattern += "b";
    EXPECT_FALSE(matchOSCPattern(pattern.c_str(), name.c_str()));
    std::string braces;
    for (int i = 0; i < 30; ++i)
        braces += "{a,aa,aaa}";
    EXPECT_FALSE(matchOSCPattern((braces + "b").c_str(), name.c_str()));
}

TEST(OSCAddressSpace, DispatchCallsHandlersInReverseNaturalOrder)
{
    OSCContainer root;
    OSCCallbackNodePool pool(100);
    std::string ax = "A/x", ay = "A/y", bz = "B/z", rootGain = "/Gain", second = "A/x second";
    OSCContainer* a = OSCContainer::createChild("A", &root);
    OSCContainer* b = OSCContainer::createChild("B", &root);
    OSCContainer::createChild("Gain", &root);
    OSCContainer::addMethod("x", a, &record, &ax);
    OSCContainer::addMethod("y", a, &record, &ay);
    OSCContainer::addMethod("z", b, &record, &bz);
    OSCContainer::addMethod("Gain", &root, &record, &rootGain);

    EXPECT_EQ(dispatch(root, "/*/x", pool), (std::vector<std::string>{"A/x"}));
    EXPECT_EQ(dispatch(root, "/A/{x,y}", pool), (std::vector<std::string>{"A/y", "A/x"}));
    EXPECT_EQ(dispatch(root, "/*/*", pool), (std::vector<std::string>{"B/z", "A/y", "A/x"}));
    // Containers only match container segments, methods only the last one.
    EXPECT_EQ(dispatch(root, "/Gain", pool), (std::vector<std::string>{"/Gain"}));
    EXPECT_TRUE(dispatch(root, "/A/", pool).empty());
    EXPECT_TRUE(dispatch(root, "/A//x", pool).empty());

    OSCContainer::addMethodHandler(a, "x", &record, &second);
    EXPECT_EQ(dispatch(root, "/A/x", pool), (std::vector<std::string>{"A/x second", "A/x"}));
    EXPECT_EQ(pool.freeCount(), 100u);
    EXPECT_EQ(OSCContainer::path(a), "/A/");
    EXPECT_EQ(OSCContainer::path(&root), "/");
}

TEST(OSCAddressSpace, DispatchStopsAtThePoolSize)
{
    OSCContainer root;
    OSCCallbackNodePool pool(100);
    std::vector<std::string> labels(150);
    for (int i = 0; i < 150; ++i) {
        labels[i] = "m" + std::to_string(1000 + i);
        OSCContainer::addMethod(labels[i], &root, &record, &labels[i]);
    }
    const std::vector<std::string> seen = dispatch(root, "/m*", pool);
    ASSERT_EQ(seen.size(), 100u);
    // The first 100 of the natural (name) order, called in reverse.
    EXPECT_EQ(seen.front(), "m1099");
    EXPECT_EQ(seen.back(), "m1000");
    EXPECT_EQ(pool.freeCount(), 100u);
}

TEST(OSCAddressSpace, MethodsAndContainersAreEditedByName)
{
    OSCContainer root;
    std::string first = "first", second = "second";
    EXPECT_EQ(OSCContainer::createChild("a/b", &root), nullptr);
    OSCContainer::addMethod("bad/name", &root, &record, &first);
    EXPECT_TRUE(root.methods().empty());

    OSCContainer::addMethod("x", &root, &record, &first);
    OSCContainer::addMethod("x", &root, &record, &second);
    EXPECT_EQ(root.methodNames(), (std::vector<std::string>{"x", "x"}));
    ASSERT_NE(root.method("x"), nullptr);
    EXPECT_EQ(root.method("x")->contexts, (std::vector<void*>{&second}));
    OSCContainer::removeMethod(&root, "x");
    EXPECT_EQ(root.methodNames(), (std::vector<std::string>{"x"}));
    EXPECT_FALSE(root.hasMethod("x"));

    OSCContainer::addMethod("y", &root, &record, &first);
    OSCContainer::addMethodHandler(&root, "y", &record, &second);
    OSCContainer::removeMethodHandler(&root, "y", &first);
    ASSERT_TRUE(root.hasMethod("y"));
    OSCContainer::removeMethodHandler(&root, "y", &first);
    EXPECT_TRUE(root.hasMethod("y"));
    OSCContainer::removeMethodHandler(&root, "y", &second);
    EXPECT_FALSE(root.hasMethod("y"));

    OSCContainer* c = OSCContainer::createChild("C", &root);
    OSCContainer::createChild("D", c);
    OSCContainer::removeChild(&root, c);
    EXPECT_TRUE(root.children().empty());
    EXPECT_TRUE(root.childNames().empty());
}
