/*
 * Drives a module's presets through a fake module whose live values can be edited and read back. A
 * preset is a record of parameter snapshots keyed by id, plus a map of custom data; the tests
 * change live values or records, then load, copy, reset, remove or reorder and compare the two
 * sides. Selecting goes through the preset number parameter and its update, so it also runs the
 * handling of the preset being left. The last tests cover randomize, mutate and the custom colour,
 * which is stored as a custom data string.
 */
#include "CoreTestFakes.h"
#include "core/ParameterPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace taviro;
using namespace taviro::test;

namespace {

// The constructor's values are the baseline for the tests: 5.0 in 0 to 10 for level, "first" for
// label, false for on, and 1 in 0 to 8 for count. A 5.0 that comes back after a load or a reset is
// this one.
class ModletPresetsTest : public ::testing::Test {
protected:
    ModletPresetsTest()
    {
        level = m.addNumber(0, 5.0, 0.0, 10.0);
        label = m.addText(1, "first");
        on = m.addBool(2, false);
        count = m.addInt(3, 1, 0, 8);
    }
    double levelValue() { return m.number(0); }
    // Setting the value and then firing its update runs the whole switch, including what happens
    // to the edits of the preset being left. The index counts from 0, while the default names
    // count from 1.
    void selectPreset(int index)
    {
        Parameter* number = m.getParameter(ModletParameterId::presetNumber);
        m.setParameter(number, index);
        m.fireParameterUpdate(number, true);
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        m.getPresetNames(out);
        return out;
    }
    ParameterModule m;
    Parameter *level, *label, *on, *count;
};

}  // namespace

// The first preset changes the module's interface as well as its list: the preset number becomes
// published and automatable and offers the new name as a choice. addPreset returns the number of
// presets after the call.
TEST_F(ModletPresetsTest, TheFirstPresetPublishesPresetNumberWithItsName)
{
    Parameter* number = m.getParameter(ModletParameterId::presetNumber);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(m.addPreset(false, false), 1u);
    EXPECT_TRUE(number->isPublished());
    EXPECT_TRUE(number->isAutomatable());
    EXPECT_EQ(number->getChoices(), (std::vector<std::string>{"Preset 1"}));
    EXPECT_EQ(m.getCurrentPreset(), -1);  // adding does not select

    // Snapshots hold the module's own parameters, Mode and Use fades only.
    const PresetRecord* record = m.getPresets()[0];
    std::vector<int> ids;
    for (auto& [id, s] : record->values)
        ids.push_back(id);
    // The comparison depends on order: the two built-in ids come before 0, with useFades first.
    EXPECT_EQ(ids, (std::vector<int>{ModletParameterId::useFades, ModletParameterId::mode, 0, 1, 2, 3}));
    EXPECT_EQ(record->values.at(0).numberValue, 5.0);
    EXPECT_EQ(record->values.at(1).stringValue, "first");
}

TEST_F(ModletPresetsTest, NewPresetsAreNumberedByCount)
{
    for (int i = 0; i < 4; ++i)
        m.addPreset(false, false);
    // Three presets remain, so the next one makes four and is called "Preset 4", although that
    // name is already taken. Names are therefore not unique, and presets have to be addressed by
    // index.
    m.removePreset(0);
    EXPECT_EQ(m.addPreset(true, false), 4u);
    EXPECT_EQ(names(), (std::vector<std::string>{"Preset 2", "Preset 3", "Preset 4", "Preset 4"}));
    // The first argument of addPreset ends up in this flag.
    EXPECT_TRUE(m.getPresets()[3]->isStatic);
    // A rename also has to refresh the choices of the preset number, checked below. Index 9 is
    // past the four presets and changes nothing.
    m.renamePreset(3, "Lead");
    m.renamePreset(9, "ignored");
    EXPECT_EQ(m.getParameter(ModletParameterId::presetNumber)->getChoices()[3], "Lead");
}

TEST_F(ModletPresetsTest, LeavingADynamicPresetStoresTheEditsAStaticOneDoesNot)
{
    m.addPreset(false, false);
    m.addPreset(false, false);
    // Adding does not select, so a preset must be made current before there is one to leave.
    selectPreset(0);
    ASSERT_EQ(m.getCurrentPreset(), 0);
    level->setValue(7.0);
    // Leaving preset 0 writes the live 7.0 into its record before preset 1 is loaded. Preset 1 was
    // added while level was 5.0, so that value comes back.
    selectPreset(1);
    EXPECT_EQ(m.getPresets()[0]->values.at(0).numberValue, 7.0);
    EXPECT_EQ(levelValue(), 5.0);

    // Once static, preset 1 ignores the edit: 9.0 is dropped on leaving, its record stays at 5.0,
    // and preset 0 brings back the 7.0 stored earlier.
    m.getPresets()[1]->isStatic = true;
    level->setValue(9.0);
    selectPreset(0);
    EXPECT_EQ(m.getPresets()[1]->values.at(0).numberValue, 5.0);
    EXPECT_EQ(levelValue(), 7.0);
}

TEST_F(ModletPresetsTest, LoadingAppliesRangesValuesAndCustomDataAndTellsTheModule)
{
    m.setCustomData("key", "before");
    // Added with the second argument true, the record already holds the module's custom data, as
    // the check on "key" shows.
    m.addPreset(false, true);
    PresetRecord* p = m.getPresets()[0];
    // The edits below go into the record through this reference. They do not reach the parameters
    // until loadPreset copies them over.
    ParameterSnapshot& s = p->values.at(0);
    s.numberValue = 2.0;
    s.userMax = 4.0;
    s.userMaxSet = true;
    s.lockedForRandom = true;
    s.mutationFactor = 0.3;
    p->values.at(1).stringValue = "second";
    p->values.at(2).boolValue = true;
    p->values.at(3).intValue = 6;
    EXPECT_EQ(p->customData.at("key"), "before");
    // Replacing the whole map shows that loading replaces the module's custom data and does not
    // merge it: afterwards "key" is gone and "other" is there.
    p->customData = {{"other", "x"}};
    p->values[42] = ParameterSnapshot();  // no such parameter: skipped

    // Cleared so that the counts below cover the load alone. One notification is expected for each
    // of the ids 0 to 3, so a load that told the module twice about a value would fail.
    m.changes.clear();
    m.loadPreset(0);
    EXPECT_EQ(levelValue(), 2.0);
    EXPECT_EQ(level->getUserMax(), 4.0);
    EXPECT_TRUE(level->isLockedForRandom());
    EXPECT_EQ(level->getMutationFactor(), 0.3);
    EXPECT_EQ(label->getText(), "second");
    EXPECT_EQ(m.number(2), 1.0);
    EXPECT_EQ(m.number(3), 6.0);
    EXPECT_EQ(m.getCurrentPreset(), 0);
    EXPECT_FALSE(m.hasCustomData("key"));
    EXPECT_EQ(m.getCustomData("other"), "x");
    for (int id : {0, 1, 2, 3})
        EXPECT_EQ(std::count(m.changes.begin(), m.changes.end(), id), 1) << id;
    m.loadPreset(5);  // out of range: nothing
    EXPECT_EQ(m.getCurrentPreset(), 0);
}

// The arguments of copyPreset are source, then target. What is read depends on the source: a
// static one gives the module's live state, a dynamic one its own record.
TEST_F(ModletPresetsTest, CopyingFromAStaticPresetCopiesTheCurrentValues)
{
    m.addPreset(true, false);
    m.addPreset(false, false);
    // Both records were taken at 5.0, so 8.0 exists only as the live value. Finding it in preset 1
    // shows that the record of the static source was passed over.
    level->setValue(8.0);
    m.getPresets()[0]->customData["k"] = "stored";
    m.setCustomData("k", "live");
    m.copyPreset(0, 1);
    EXPECT_EQ(m.getPresets()[1]->values.at(0).numberValue, 8.0);
    EXPECT_EQ(m.getPresets()[1]->customData.at("k"), "live");

    m.getPresets()[1]->values.at(0).numberValue = 3.0;
    m.getPresets()[1]->customData["only"] = "dynamic";
    // Here the source is dynamic, so its stored 3.0 is copied although level is still 8.0. The
    // target is static, which does not stop a copy from overwriting it.
    m.copyPreset(1, 0);
    EXPECT_EQ(m.getPresets()[0]->values.at(0).numberValue, 3.0);
    EXPECT_EQ(m.getPresets()[0]->customData.at("only"), "dynamic");
    // Three slots are not needed to see this: with two presets, 7 is out of range as target and as
    // source, and the calls must simply return.
    m.copyPreset(0, 7);
    m.copyPreset(7, 0);
}

TEST_F(ModletPresetsTest, RemovingTheCurrentPresetLoadsTheSamePositionOrTheLast)
{
    for (int i = 0; i < 3; ++i) {
        // Each preset stores its own starting index as level, so the live value tells which one is
        // loaded wherever it has moved to.
        level->setValue(static_cast<double>(i));
        m.addPreset(true, false);
    }
    selectPreset(1);
    // Removing the middle one of 0, 1, 2 leaves 0 and 2, and position 1 is loaded again with the
    // value 2.0. Removing position 1 once more leaves no such position, so the current index falls
    // back to 0.
    m.removePreset(1);
    EXPECT_EQ(m.getCurrentPreset(), 1);
    EXPECT_EQ(levelValue(), 2.0);  // the preset that moved into position 1
    m.removePreset(1);             // current and last
    EXPECT_EQ(m.getCurrentPreset(), 0);
    EXPECT_EQ(levelValue(), 0.0);
    m.removePreset(3);
    EXPECT_EQ(m.getPresets().size(), 1u);
}

TEST_F(ModletPresetsTest, RemovingTheOnlyPresetUnpublishesPresetNumber)
{
    ParameterPool* pool = ParameterPool::getInstance();
    // The shared pool is given the address of a fixture member, so the test unregisters it at the
    // end, before the fixture is destroyed.
    pool->registerSource(&m);
    Parameter* number = m.getParameter(ModletParameterId::presetNumber);
    m.addPreset(false, false);
    EXPECT_TRUE(pool->isParameterRegistered(number));
    selectPreset(0);
    // With no preset left there is nothing to choose, so the parameter loses its published and
    // automatable flags and leaves the pool too.
    m.removePreset(0);
    EXPECT_EQ(m.getCurrentPreset(), -1);
    EXPECT_FALSE(number->isPublished());
    EXPECT_FALSE(number->isAutomatable());
    EXPECT_FALSE(pool->isParameterRegistered(number));
    // The parameter was out of the pool a moment ago. Adding a preset puts it back without another
    // registerSource call.
    m.addPreset(false, false);
    EXPECT_TRUE(pool->isParameterRegistered(number));
    pool->unregisterSource(&m);
}

// Clearing differs from removing the only preset: the choices become empty and the current index
// -1, but the parameter stays published.
TEST_F(ModletPresetsTest, ClearingKeepsPresetNumberPublished)
{
    m.addPreset(false, false);
    m.addPreset(false, false);
    selectPreset(1);
    m.clearPresets();
    Parameter* number = m.getParameter(ModletParameterId::presetNumber);
    EXPECT_TRUE(m.getPresets().empty());
    EXPECT_EQ(m.getCurrentPreset(), -1);
    EXPECT_TRUE(number->isPublished());
    EXPECT_TRUE(number->getChoices().empty());
}

TEST_F(ModletPresetsTest, ResetReturnsSnapshotsToTheDefaults)
{
    m.addPreset(false, false);
    m.getPresets()[0]->customData["x"] = "y";
    // These live changes come after the snapshot was taken. They make the live state differ from
    // both the record and the defaults, so the reset below cannot pass by copying the parameter.
    ASSERT_TRUE(level->setUserMax(6.0));
    level->setValue(6.0);
    level->setLockedForRandom(true);
    // The value is passed as text and parsed, "4.5" becoming 4.5. After it come the lock, the
    // minimum, the maximum and the mutation factor; both set flags are raised along with the
    // range.
    m.setPresetParameterRange(0, 0, level, "4.5", true, 1.0, 6.0, 0.5);
    ParameterSnapshot& s = m.getPresets()[0]->values.at(0);
    EXPECT_EQ(s.numberValue, 4.5);
    EXPECT_TRUE(s.userMinSet);
    EXPECT_TRUE(s.userMaxSet);
    EXPECT_TRUE(s.lockedForRandom);
    EXPECT_EQ(s.mutationFactor, 0.5);

    // The set flags are only ever raised.
    m.setParameterRangeInPresets(0, false, 0.0, 10.0, 0.2);
    EXPECT_TRUE(s.userMinSet);
    EXPECT_EQ(s.userMax, 10.0);
    EXPECT_FALSE(s.lockedForRandom);

    // The live level is 6.0, locked and limited to 6.0, but the record gets 5.0, unlocked, with
    // the range 0 to 10. The reference s is read again afterwards, so the reset must refill the
    // snapshot in place.
    m.resetPreset(0);
    EXPECT_EQ(s.numberValue, 5.0);  // the default text
    EXPECT_EQ(s.userMin, 0.0);
    EXPECT_EQ(s.userMax, 10.0);
    EXPECT_EQ(s.mutationFactor, 0.1);
    EXPECT_FALSE(s.lockedForRandom);
    EXPECT_EQ(m.getPresets()[0]->values.at(1).stringValue, "first");
    EXPECT_TRUE(m.getPresets()[0]->customData.empty());
    // One preset exists, so index 3 is out of range and these three calls leave the list alone.
    m.resetPreset(3);
    m.setPresetParameterRange(3, 0, level, "1", false, 0, 1, 0);
    m.setPresetCustomData(3, "k", "v");
    m.setPresetCustomData(0, "k", "v");
    EXPECT_EQ(m.getPresets()[0]->customData.at("k"), "v");
}

TEST_F(ModletPresetsTest, ReorderingChecksItsIndexesAndReloadsTheCurrentPosition)
{
    for (int i = 0; i < 3; ++i) {
        // Name and stored level both carry the starting index, so after a move either one
        // identifies the preset.
        level->setValue(static_cast<double>(i));
        m.addPreset(false, false);
        m.renamePreset(static_cast<unsigned>(i), "P" + std::to_string(i));
    }
    selectPreset(0);
    level->setValue(9.0);  // an edit of the current, dynamic preset

    // An order must name each existing index exactly once. Refused here are a list that is too
    // short, one with index 3 outside 0 to 2, one with 0 twice, and one that is too long.
    const std::vector<std::vector<unsigned>> refused = {{0, 1}, {0, 1, 3}, {0, 0, 1}, {2, 1, 0, 0}};
    for (const auto& order : refused) {
        m.reorderPresets(order, {});
        EXPECT_EQ(names(), (std::vector<std::string>{"P0", "P1", "P2"}));
    }

    // The order gives old positions by new place: position 0 takes old preset 2. The flags are
    // keyed by old position as well, so {1, true} follows P1 to position 2 and P0, now at position
    // 1, stays dynamic.
    m.reorderPresets({2, 0, 1}, {{0, false}, {1, true}, {2, false}});
    EXPECT_EQ(names(), (std::vector<std::string>{"P2", "P0", "P1"}));
    EXPECT_EQ(m.getParameter(ModletParameterId::presetNumber)->getChoices(),
              (std::vector<std::string>{"P2", "P0", "P1"}));
    EXPECT_FALSE(m.getPresets()[0]->isStatic);
    EXPECT_FALSE(m.getPresets()[1]->isStatic);
    EXPECT_TRUE(m.getPresets()[2]->isStatic);
    EXPECT_EQ(m.getPresets()[1]->values.at(0).numberValue, 9.0);  // the edit was kept
    // The preset now at position 0 is loaded, and the values it replaced
    // were not written into it.
    EXPECT_EQ(m.getCurrentPreset(), 0);
    EXPECT_EQ(levelValue(), 2.0);
    EXPECT_EQ(m.getPresets()[0]->values.at(0).numberValue, 2.0);
}

TEST_F(ModletPresetsTest, RandomizeSkipsTextLockedAndBuiltInParameters)
{
    std::srand(11);
    level->setLockedForRandom(true);
    // The range starts well above zero, so a draw that left out the minimum and gave, say, 40
    // would fail the lower check.
    Parameter* free = m.addNumber(4, 0.0, 100.0, 200.0);
    Parameter* shortcut = new Parameter(&m, 5, "media", ParameterGUIKind::mediaPoolShortcut, true, 0.0, 0.0, 1.0, 0.1,
                                        "", 2, ParameterCurve::linear);
    m.addParameter(shortcut);
    // Unlocked on purpose: the text must be skipped because of its kind, not because of a lock.
    label->setLockedForRandom(false);
    Parameter* mode = m.getParameter(ModletParameterId::mode);
    bool moved = false;
    // A single draw may happen to repeat the old value, so one change within twenty passes is
    // enough.
    for (int k = 0; k < 20; ++k) {
        const double before = m.number(4);
        m.randomize();
        const double after = m.number(4);
        EXPECT_GE(after, 100.0);
        EXPECT_LE(after, 200.0);
        moved = moved || after != before;
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(levelValue(), 5.0);
    EXPECT_EQ(label->getText(), "first");
    EXPECT_EQ(m.number(5), 0.0);
    EXPECT_EQ(m.number(ModletParameterId::mode), 0.0);
    (void)free;
    (void)mode;
}

TEST_F(ModletPresetsTest, MutateOverTheUserRangeStaysNearTheValue)
{
    std::srand(3);
    // Locking the others leaves level as the fixture's one parameter open to change.
    on->setLockedForRandom(true);
    count->setLockedForRandom(true);
    for (int k = 0; k < 200; ++k) {
        // Put back each time so that steps do not add up. With the default factor of 0.1 over a
        // range of 10, a step is at most 1, which keeps 5.0 between 4 and 6.
        level->setValue(5.0);
        m.mutate();
        EXPECT_GE(levelValue(), 4.0);
        EXPECT_LE(levelValue(), 6.0);
    }
    // Values pushed past the user range are brought back inside it.
    level->setMutationFactor(50.0);
    for (int k = 0; k < 50; ++k) {
        m.mutate();
        EXPECT_GE(levelValue(), 0.0);
        EXPECT_LE(levelValue(), 10.0);
    }
}

TEST_F(ModletPresetsTest, ThroughTheRandomizeAndMutateButtons)
{
    std::srand(5);
    Parameter* randomizeButton = m.getParameter(ModletParameterId::randomize);
    m.setParameter(randomizeButton, true);
    m.fireParameterUpdate(randomizeButton, true);
    // Starts as true so that the check fails if getValue leaves it untouched.
    bool pressed = true;
    randomizeButton->getValue(pressed);
    EXPECT_FALSE(pressed);  // released after the pass
}

TEST_F(ModletPresetsTest, CustomColourTravelsThroughCustomData)
{
    m.setCustomColour(0.5f, 0.25f, 1.0f, 0.1f);
    // Saving writes the four components into the custom data, joined by semicolons.
    m.saveCustomData();
    EXPECT_EQ(m.getCustomData("CustomBodyColour"), "0.5;0.25;1;0.1");

    ParameterModule loaded;
    loaded.setCustomData("CustomBodyColour", "0.2;0.4;0.6;1");
    // Loading takes the entry out once it has been read, so the colour then lives in the module's
    // own state.
    loaded.loadCustomData();
    EXPECT_TRUE(loaded.hasCustomColour());
    EXPECT_FLOAT_EQ(loaded.getCustomColour()[1], 0.4f);
    EXPECT_FALSE(loaded.hasCustomData("CustomBodyColour"));

    // Three components are not accepted as a colour, but the entry is removed all the same.
    ParameterModule three;
    three.setCustomData("CustomBodyColour", "0.2;0.4;0.6");
    three.loadCustomData();
    EXPECT_FALSE(three.hasCustomColour());
    EXPECT_FALSE(three.hasCustomData("CustomBodyColour"));

    // Clearing drops both the colour and the entry that saveCustomData wrote, leaving no keys
    // behind.
    m.clearCustomColour();
    EXPECT_FALSE(m.hasCustomColour());
    EXPECT_FALSE(m.hasCustomData("CustomBodyColour"));
    EXPECT_EQ(m.getCustomDataKeys(), std::vector<std::string>{});
}
