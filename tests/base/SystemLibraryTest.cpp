#include "base/SystemLibrary.h"

#include "support/TestContext.h"

#include <gtest/gtest.h>

using namespace taviro;

namespace {

using Cosine = double (*)(double);

// A missing file, a missing function and a library that binds: each logged
// with its subsystem and what it costs, and only the last one kept.
TEST(SystemLibrary, BindsWhatIsThereAndSaysWhatFailedAndWhatItCosts)
{
    struct Case {
        const char* file;
        const char* function;
        bool bound;
        const char* logged;
    };
    const Case cases[] = {
        {"libnot-a-library.so.0", "cos", false, "Test: libnot-a-library.so.0 could not be loaded ("},
        {"libm.so.6", "no_such_function", false, "Test: no_such_function is missing from libm.so.6; nothing works"},
        {"libm.so.6", "cos", true, "Test: libm.so.6 loaded"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        SystemLibrary lib("Test", "nothing works");
        Cosine cosine = reinterpret_cast<Cosine>(&cases);
        const bool opened = lib.open(c.file);
        const bool bound = lib.finish(opened && lib.bind(c.function, cosine));
        EXPECT_EQ(bound, c.bound) << c.file << " " << c.function;
        EXPECT_EQ(lib.handle() != nullptr, c.bound) << c.file;
        EXPECT_EQ(log.count(c.logged), 1u) << c.file << " " << c.function;
        if (!opened) {
            EXPECT_EQ(log.count("); nothing works"), 1u);
        } else if (!c.bound) {
            EXPECT_EQ(cosine, nullptr);
        } else {
            EXPECT_EQ(cosine(0.0), 1.0);
        }
    }
}

}  // namespace
