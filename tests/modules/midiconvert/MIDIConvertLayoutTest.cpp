#include "modules/midifilter/MIDITestSupport.h"

#include <gtest/gtest.h>

using namespace taviro;
using namespace taviro::test;

namespace {

TEST(MIDIConvertLayout, EveryTypeSurvivesSaveLoadSave)
{
    expectLayoutRoundTrip("com.taviro.MIDISwitcher", [](Modlet& m) {
        setAndTell(m, 0, 6);
        setAndTell(m, 18, 1);
    });
    for (const char* type : {"com.taviro.MIDISwitcher2", "com.taviro.MIDISwitcher2_32", "com.taviro.MIDISwitcher2_64",
                             "com.taviro.MIDISwitcher2_128"})
        expectLayoutRoundTrip(type, [](Modlet& m) { setAndTell(m, 0, 3); });
    expectLayoutRoundTrip("com.taviro.MIDINoteExtractor", [](Modlet& m) {
        setAndTell(m, 0, 2);
        setAndTell(m, 1, 25.5);
        setAndTell(m, 2, 200);
    });
    expectLayoutRoundTrip("com.taviro.MIDIToValue", [](Modlet& m) {
        setAndTell(m, 0, 74);
        setAndTell(m, 2, 9);
        setAndTell(m, 3, 42.125);
    });
}

}  // namespace
