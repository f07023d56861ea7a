/*
 * Puts filter and transposer types, named by their type strings, through a save, load and save
 * after a callback has changed some of their settings.
 */
#include "modules/midifilter/MIDITestSupport.h"

#include <gtest/gtest.h>

using namespace taviro;
using namespace taviro::test;

namespace {

class FilterLayout : public ::testing::TestWithParam<const char*> {};

TEST_P(FilterLayout, SurvivesSaveLoadSave)
{
    expectLayoutRoundTrip(GetParam(), [](Modlet& m) {
        setAndTell(m, 5, 1);
        setAndTell(m, 0, 0);
        // Not each of the listed types need have this parameter, so it is changed just where it
        // exists.
        if (m.getParameter(128))
            setAndTell(m, 128, 1);
    });
}

INSTANTIATE_TEST_SUITE_P(Types, FilterLayout,
                         ::testing::Values("com.taviro.MIDIAftertouchFilter", "com.taviro.MIDICCFilter",
                                           "com.taviro.MidiChannelFilter", "com.taviro.MIDIChannelPressureFilter",
                                           "com.taviro.MidiNoteFilter", "com.taviro.MIDIPCFilter"),
                         [](const auto& info) {
                             // GoogleTest allows no dots in test names, so the name is the part
                             // after the last one, such as MIDICCFilter.
                             std::string n = info.param;
                             return n.substr(n.rfind('.') + 1);
                         });

TEST(TransposerLayout, BothTransposersSurviveSaveLoadSave)
{
    expectLayoutRoundTrip("com.taviro.MIDITranspose", [](Modlet& m) {
        setAndTell(m, 0, -7);
        setAndTell(m, 1, 12.25);
        setAndTell(m, 4, 1);
    });
    expectLayoutRoundTrip("com.taviro.BasicMIDINoteTranspose", [](Modlet& m) { setAndTell(m, 0, 0); });
}

}  // namespace
