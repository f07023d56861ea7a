// Hosted Audio Units over the stand-in registry: cache and blacklist lines,
// the probe's channel configurations, the scan with its blacklist, the type
// list, and our units as modules rendered through modlet-host with their
// parameters and state.
#include "../../plugin/HostRun.h"
#include "../../plugin/PluginTestSupport.h"
#include "LayoutBuilder.h"

#include "core/DSPInfo.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/VirtualParameter.h"
#include "base/PathCheck.h"
#include "support/ProgressRecorder.h"
#include "support/TestContext.h"
#include "factory/Factory.h"
#include "hosting/au/AUFactory.h"
#include "hosting/au/AUPresetFiles.h"
#include "hosting/au/ModletAU.h"
#include "platform/audiounit/StandInUnit.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::au;
using namespace taviro::test;
namespace fs = std::filesystem;

namespace {

// Checks how Audio Units become modules, from the component registry down to rendered samples. An
// AUFactory probes the registered components, keeps what it learns in a cache and a blacklist on
// disk, and hands out ModletAU modules, which the tests drive directly or through a separate host
// program. Small Unit subclasses declared here act out particular behaviours; they are built from
// a bare description, so a test steers them through static members. The registry, those statics,
// the parameter pool and the environment belong to the whole process, so tests that touch files
// start from a fresh home and some put shared settings back.
constexpr uint32_t ours = fourCC("Mdlt");

// Empties and recreates a folder named after the test and the process id, then points the
// environment at it, so neither an earlier run nor a parallel one leaves files behind for this
// test. Call it before making an AUFactory, whose cache and blacklist live under these folders.
// The variables stay set after the test ends.
std::string freshHome(const std::string& name)
{
    const std::string home = tempDir() + "/au-" + name + "-" + std::to_string(getpid());
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home, ec);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    return home;
}

// A file that cannot be opened gives an empty list, the same as an empty file. A line end after
// the last line adds no further entry, so the size can be compared directly with a number of
// records.
std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// A test unit whose channel information and accepted formats are set per case.
struct ProbeCase {
    std::vector<AUChannelInfo> infos;
    // Left empty, this accepts any channel count in either scope.
    std::function<bool(AudioUnitScope, uint32_t)> accepts;
};
// The registry builds a unit from a plain function that receives nothing but the description, so
// the data of a case has to travel through this one shared object. Set it before the probe opens
// the unit.
ProbeCase& currentCase()
{
    static ProbeCase c;
    return c;
}

class ConfigurableUnit : public Unit {
public:
    explicit ConfigurableUnit(const AudioComponentDescription& d) : Unit(d)
    {
        // Copied when the unit is built, whereas the accept function is looked up afresh at each
        // question; a change of the case after construction would therefore reach one and not the
        // other.
        supportedChannels_ = currentCase().infos;
    }

protected:
    bool acceptsChannels(AudioUnitScope scope, uint32_t channels) const override
    {
        return currentCase().accepts ? currentCase().accepts(scope, channels) : true;
    }
    void renderAudio(const float* const*, float* const*, uint32_t) override {}
};

Unit* makeConfigurable(const AudioComponentDescription& d) { return new ConfigurableUnit(d); }

// Direction 0 means the module's inputs and 1 its outputs. The result is the port's index among
// all channels of that direction, found from its place within its own kind, and -1 when there is
// none. Callers that cast the result to unsigned have to know the port exists; writeLayout looks
// at the unit's port counts before asking for the unit's ports.
int portIndex(Modlet* m, int direction, ChannelKind kind, uint32_t kindIndex)
{
    for (const ChannelInfo& c : m->getChannels(direction))
        if (c.kind == kind && c.kindIndex == kindIndex)
            return static_cast<int>(c.index);
    return -1;
}

}  // namespace

// Writes one entry out, reads it back, then feeds the parser lines it did not write itself. Both
// record types carry a version wider than 32 bits, so a parser that cut it down would be noticed.
TEST(AUCacheFiles, LinesReadBackByPositionAsTheyWereWritten)
{
    AUCacheEntry e;
    e.key = fourCC("gain");
    // Above 4294967295, the largest 32-bit value.
    e.version = 5000000000ull;
    e.componentType = fourCC("aufx");
    e.componentSubType = fourCC("gain");
    e.manufacturer = ours;
    // A negative count is a real probe result and has to keep its sign in the file and in the type
    // id.
    e.inputs = -2;
    e.outputs = 2;
    e.category = "AU Effects";
    e.company = "Modlet";
    e.name = "Gain";
    e.severalConfigurations = true;
    const std::string line = auCacheLine(e);
    // The maker's code stands before the type and subtype here, unlike in the struct filled above.
    // A four-character code is packed with its first letter in the highest byte: "gain" is
    // 0x6761696E, which prints as 1734437230, and it appears twice because key and subtype are the
    // same in this entry.
    EXPECT_EQ(line, "1734437230;5000000000;" + std::to_string(ours) +
                        ";1635083896;1734437230;-2;2;AU Effects;Modlet;Gain;1");
    AUCacheEntry back;
    ASSERT_TRUE(parseAUCacheLine(line, back));
    EXPECT_EQ(back.version, 5000000000ull);
    EXPECT_EQ(back.inputs, -2);
    // The type id leaves out key and version, so a unit keeps its id when its version changes,
    // while two channel configurations of one unit get different ids.
    EXPECT_EQ(auTypeId(back), std::to_string(ours) + "_1635083896_1734437230_-2_2");

    struct Case {
        const char* line;
        bool parsed;
        std::string name;
        bool several;
    };
    // Eleven fields are needed and a twelfth is ignored. The flag is true for "1" alone: "2" and
    // "true" both read as false. In the shifted row a name "Bad;1" with flag 0 comes back as name
    // "Bad" and flag true, since the name's second half lands where the flag is read. Number
    // fields that hold no number do not make the line fail.
    const Case cases[] = {
        {"1;2;3;4;5;1;1;AU Effects;A;B;2", true, "B", false},
        {"1;2;3;4;5;1;1;AU Effects;A;B;true", true, "B", false},
        {"1;2;3;4;5;1;1;AU Effects;A;B;1;extra", true, "B", true},
        // A ";" in the name shifts the fields after it.
        {"1;2;3;4;5;1;1;AU Effects;A;Bad;1;0", true, "Bad", true},
        {"1;2;3;4;5;1;1;AU Effects;A;B", false, "", false},
        {"x;y;3;4;5;1;1;c;A;B;0", true, "B", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AUCacheEntry r;
        ASSERT_EQ(parseAUCacheLine(c.line, r), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(r.name, c.name);
            EXPECT_EQ(r.severalConfigurations, c.several);
        }
    }
    // A blacklist line has five fields and no channel counts: a broken unit is barred as a whole,
    // not per configuration. 4294967296 is 2 to the power of 32, one more than 32 bits hold.
    AUComponentEntry b;
    EXPECT_FALSE(parseAUBlacklistLine("1;2;3;4", b));
    ASSERT_TRUE(parseAUBlacklistLine("1;2;3;4294967296;Maker", b));
    EXPECT_EQ(b.version, 4294967296ull);
    EXPECT_EQ(auBlacklistLine(b), "1;2;3;4294967296;Maker");
}

// Opens one registered unit again and again with different channel information and compares the
// configurations the probe makes of it. The row order in "expected" matters, as the pairs are
// compared as a sequence.
TEST(AUProbe, ChannelInformationBecomesTheConfigurationsTheUnitAccepts)
{
    freshHome("probe");
    // Registered once for the process. The part of the name before the colon is expected back as
    // the company and the rest as the unit's name; 7 is the version the entries must carry.
    static AudioComponent comp = registerComponent({fourCC("aufx"), fourCC("cfgu"), fourCC("Test"), 0, 0},
                                                   "Tests: Configurable", 7, &makeConfigurable);
    // Builds an accept function for a fixed set of counts that does not look at the scope. The
    // counts are captured by value because the function outlives this call inside the table. With
    // an empty set it refuses everything, which is how the first row shows that a fixed pair is
    // taken without asking the unit.
    auto only = [](std::vector<uint32_t> counts) {
        return [counts](AudioUnitScope, uint32_t n) { return std::find(counts.begin(), counts.end(), n) != counts.end(); };
    };
    using Pairs = std::vector<std::pair<int32_t, int32_t>>;
    struct Case {
        const char* what;
        std::vector<AUChannelInfo> infos;
        std::function<bool(AudioUnitScope, uint32_t)> accepts;
        Pairs expected;
        bool several;
    };
    // "several" is true once a row yields more than one pair. In the row without any pair it is
    // not looked at, because the check runs once per entry found. The last row accepts any output
    // count but only two inputs, so a probe that asked about one side alone would report more than
    // {2, 2}.
    const std::vector<Case> cases = {
        {"a fixed stereo pair, not tested", {{2, 2}}, only({}), {{2, 2}}, false},
        {"two fixed pairs", {{1, 1}, {2, 2}}, nullptr, {{1, 1}, {2, 2}}, true},
        {"any equal count, only stereo accepted", {{-1, -1}}, only({2}), {{2, 2}}, false},
        {"any equal count, mono and stereo", {{-1, -1}}, only({1, 2}), {{1, 1}, {2, 2}}, true},
        {"no channel information: pairs of anything", {}, only({1, 32}), {{1, 1}, {32, 32}}, true},
        {"nothing from {0, 0} and {-2, -2}", {{0, 0}, {-2, -2}}, nullptr, {}, false},
        {"-2 inputs with outputs", {{-2, 4}}, nullptr, {{-2, 4}}, false},
        {"-2 inputs, at most three outputs", {{-2, -3}}, nullptr, {{99999, 99999}}, false},
        {"0 inputs, any outputs", {{0, -2}}, nullptr, {{0, 1}, {0, 2}}, true},
        {"up to three inputs to stereo", {{-3, 2}}, only({1, 2, 3}), {{1, 2}, {2, 2}, {3, 2}}, true},
        {"stereo in, up to three outputs", {{2, -3}}, nullptr, {{2, 1}, {2, 2}, {2, 3}}, true},
        {"any equal count, every output but only stereo inputs accepted", {{-1, -1}},
         [](AudioUnitScope s, uint32_t n) { return s == kAudioUnitScope_Output || n == 2; }, {{2, 2}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before probeComponent, since the unit copies the channel information as it
        // is constructed. The factory and the result list are new for each row, so no row sees the
        // entries of another.
        currentCase() = ProbeCase{c.infos, c.accepts};
        AUFactory f;
        std::vector<AUCacheEntry> out;
        f.probeComponent(comp, out);
        Pairs got;
        for (const AUCacheEntry& e : out) {
            got.emplace_back(e.inputs, e.outputs);
            EXPECT_EQ(e.severalConfigurations, c.several);
            EXPECT_EQ(e.key, fourCC("cfgu"));
            EXPECT_EQ(e.version, 7u);
            EXPECT_EQ(e.company, "Tests");
            EXPECT_EQ(e.name, "Configurable");
            EXPECT_EQ(e.category, "AU Effects");
        }
        EXPECT_EQ(got, c.expected);
    }
    // {-64, -64}: 32 squared, then 36 ... 64 in steps of four squared.
    size_t tried = 0;
    // Refuses everything and counts the questions about the input side, which come once per pair
    // tried. Counts 1 to 32 against each other make 32 * 32 = 1024 pairs; 36, 40 ... 64 are eight
    // counts and make 8 * 8 = 64 more, 1088 in all.
    currentCase() = ProbeCase{{{-64, -64}}, [&](AudioUnitScope s, uint32_t) {
                                  tried += s == kAudioUnitScope_Input;
                                  return false;
                              }};
    AUFactory f;
    std::vector<AUCacheEntry> out;
    f.probeComponent(comp, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(tried, 1024u + 64u);
    // Takes the unit off the system's list, so that later scans in this process neither count it
    // nor build it with the case left behind, whose accept function refers to a local of this
    // test.
    setComponentListed(comp, false);
}

// The capture has to exist before the factory, as the line it looks for is written while the
// factory reads its files. The message is expected once and without the "E:" that marks an error
// line.
TEST(AUCacheFiles, NoCacheYetIsTheFirstStartsStateNotAnError)
{
    freshHome("first");
    LogCapture log;
    AUFactory f;
    EXPECT_TRUE(f.entries().empty());
    EXPECT_EQ(log.count("AU cache"), 1u);
    EXPECT_TRUE(log.contains("no AU cache file yet"));
    EXPECT_EQ(log.count("E:"), 0u);
}

// Any other reason the cache cannot be read is an error, logged with that
// reason: here a cache file that is a link to itself.
TEST(AUCacheFiles, ACacheThatCannotBeReadForAnotherReasonIsAnErrorWithItsReason)
{
    freshHome("loop");
    std::string cache;
    {
        // This factory is made just to learn the path and is gone before the file is replaced.
        AUFactory f;
        cache = f.cachePath();
    }
    ASSERT_FALSE(cache.empty());
    std::error_code ec;
    // A link cannot be created over an existing name, so whatever is there goes first. A result of
    // this call in ec is overwritten by the next one, which is the one checked.
    fs::remove(cache, ec);
    // The link's target is the bare file name, which is resolved in the link's own folder and so
    // leads back to the link. Following it fails with ELOOP, an error other than "no such file".
    fs::create_symlink(fs::path(cache).filename(), cache, ec);
    ASSERT_FALSE(ec) << ec.message();
    LogCapture log;
    AUFactory f;
    EXPECT_TRUE(f.entries().empty());
    EXPECT_FALSE(log.contains("no AU cache file yet"));
    EXPECT_EQ(log.count("E:"), 1u);
    EXPECT_TRUE(log.contains("Can't stat AU cache file " + cache + ": " + std::strerror(ELOOP)));
}

// The blocks below run over the same home in a fixed order: the first scans an empty system and
// writes both files, the second starts from these files, and the third repeats that with one unit
// taken off the list. A factory's files are read by the next one, so the blocks cannot be swapped.
TEST(AUScan, OurUnitsAreCachedTheBrokenOneBlacklistedAndNeverOpenedAgain)
{
    const std::string home = freshHome("scan");
    std::string cachePath, blacklistPath;
    {
        AUFactory f;
        cachePath = f.cachePath();
        blacklistPath = f.blacklistPath();
        ASSERT_FALSE(cachePath.empty());
        EXPECT_TRUE(f.entries().empty());
        ProgressRecorder shown;
        EXPECT_TRUE(f.internalUpdate());
        // Units are counted here, not configurations: the four have 9 + 1 + 1 + 2 entries between
        // them, and the broken one is not included.
        EXPECT_EQ(f.lastSummary(), "4 Audio Unit(s) found");
        // One progress window over the units, a step per unit probed, gone
        // before the summary box.
        ASSERT_GE(shown.events.size(), 3u);
        // rfind with position 0 can match at the start of the text only, so this is a prefix test;
        // the rest of the line is left open.
        EXPECT_EQ(shown.events.front().rfind("open Updating Audio Units cache ", 0), 0u) << shown.events.front();
        EXPECT_EQ(shown.lastWidth, 600);
        EXPECT_EQ(shown.lastHeight, 180);
        // Splits the recording: between the opening event and "close" nothing but progress steps
        // may appear, and the summary must be the very next event after it.
        const auto close = std::find(shown.events.begin(), shown.events.end(), "close");
        ASSERT_NE(close, shown.events.end());
        EXPECT_EQ(*(close + 1), "message 4 Audio Unit(s) found");
        // Steps are numbered from 0 without gaps, so the running count doubles as the number
        // expected in the text.
        int steps = 0;
        for (auto it = shown.events.begin() + 1; it != close; ++it) {
            EXPECT_EQ(it->rfind("step " + std::to_string(steps) + " Processing: ", 0), 0u) << *it;
            ++steps;
        }
        EXPECT_GE(steps, 4);
        // Groups the entries by unit, as each accepted configuration is an entry of its own. The
        // vectors are compared in order, so the delay's mono pair has to come before its stereo
        // pair.
        std::map<uint32_t, std::vector<std::pair<int32_t, int32_t>>> configs;
        for (const auto& [key, e] : f.entries())
            configs[e.componentSubType].emplace_back(e.inputs, e.outputs);
        EXPECT_EQ(configs[fourCC("gain")].size(), 9u) << "any equal count: the nine standard counts";
        EXPECT_EQ(configs[fourCC("sine")], (std::vector<std::pair<int32_t, int32_t>>{{0, 2}}));
        EXPECT_EQ(configs[fourCC("ttsp")], (std::vector<std::pair<int32_t, int32_t>>{{0, 2}}));
        EXPECT_EQ(configs[fourCC("dely")], (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 2}}));
        // Asked with count, because the index operator would itself add an empty element for the
        // unit.
        EXPECT_EQ(configs.count(fourCC("fail")), 0u);
        ASSERT_EQ(f.blacklist().size(), 1u);
        EXPECT_EQ(f.blacklist()[0].componentSubType, fourCC("fail"));
        // The cache on disk holds the entry table, the blacklist the broken unit.
        EXPECT_EQ(linesOf(cachePath).size(), f.entries().size());
        // The fields are maker, type, subtype, version and company; 65536 is version 0x00010000.
        EXPECT_EQ(linesOf(blacklistPath),
                  (std::vector<std::string>{std::to_string(ours) + ";" + std::to_string(fourCC("aufx")) + ";" +
                                            std::to_string(fourCC("fail")) + ";65536;Modlet"}));

        // The type list: the delay's two configurations are told apart.
        std::vector<ModletTypeInfo> list;
        f.getList(list);
        EXPECT_EQ(list.size(), f.entries().size());
        // The list is searched by type id, since its order is not part of what is checked. The
        // delay has two entries, so its name and its last category level carry the channel counts;
        // the sine has one and gets neither.
        const std::string delayStereo = std::to_string(ours) + "_" + std::to_string(fourCC("aufx")) + "_" +
                                        std::to_string(fourCC("dely")) + "_2_2";
        const std::string sine = std::to_string(ours) + "_" + std::to_string(fourCC("aumu")) + "_" +
                                 std::to_string(fourCC("sine")) + "_0_2";
        bool sawDelay = false, sawSine = false;
        for (const ModletTypeInfo& t : list) {
            if (t.typeId == delayStereo) {
                sawDelay = true;
                EXPECT_EQ(t.displayName, "Delay  2 ins  2 outs");
                EXPECT_EQ(t.categoryPath, "AU Effects\tModlet\tDelay\t02 ins 02 outs");
            }
            if (t.typeId == sine) {
                sawSine = true;
                EXPECT_EQ(t.displayName, "Sine");
                EXPECT_EQ(t.categoryPath, "AU Music Devices\tModlet\tSine");
            }
        }
        EXPECT_TRUE(sawDelay && sawSine);
        // An alias is the type id without maker and type, here subtype, inputs and outputs, and it
        // leads to the full id.
        AliasMap aliases;
        f.buildAliasMap(aliases);
        ASSERT_TRUE(aliases.count(std::to_string(fourCC("dely")) + "_2_2"));
        EXPECT_EQ(aliases[std::to_string(fourCC("dely")) + "_2_2"].first, delayStereo);

        // An unknown type id gives null, not a disabled module.
        EXPECT_EQ(f.create(nullptr, "no such type"), nullptr);
        std::unique_ptr<Modlet> a(f.create(nullptr, sine));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->getTypeId(), sine);
    }
    {
        // A second run reads both files; the blacklisted unit still has no
        // entry, so an update finds it new and drops it again unprobed.
        AUFactory f;
        const size_t known = f.entries().size();
        EXPECT_GT(known, 0u);
        EXPECT_EQ(f.blacklist().size(), 1u);
        EXPECT_TRUE(f.internalUpdate());
        EXPECT_EQ(f.lastSummary(), "") << "nothing probed, no message";
        EXPECT_EQ(f.entries().size(), known);
        std::vector<ModletTypeInfo> list;
        f.getList(list);
        EXPECT_EQ(list.size(), known) << "the list is made again, not added to";
        // The unchanged number of entries and of cache lines shows that a rescan replaces both
        // instead of adding to them.
        f.rescan();
        EXPECT_EQ(f.entries().size(), known);
        EXPECT_EQ(f.blacklist().size(), 1u) << "a rescan keeps the blacklist";
        EXPECT_EQ(linesOf(cachePath).size(), known);
    }
    {
        // A unit gone from the system loses its entries; its blacklist line stays.
        AudioComponent gone = AudioComponentFindNext(nullptr, nullptr);
        // Walks the registry from one component to the next; at the end of the list the pointer
        // becomes null, which the assertion after the loop catches.
        while (gone) {
            AudioComponentDescription d{};
            AudioComponentGetDescription(gone, &d);
            if (d.componentSubType == fourCC("dely"))
                break;
            gone = AudioComponentFindNext(gone, nullptr);
        }
        ASSERT_NE(gone, nullptr);
        // The registry is shared with the tests that follow, which open the delay again, so the
        // unit has to be listed once more at the end of this block. The checks in between are
        // EXPECTs, which carry on after a failure; an ASSERT there would leave the test before
        // that.
        setComponentListed(gone, false);
        AUFactory f;
        EXPECT_TRUE(f.internalUpdate());
        for (const auto& [key, e] : f.entries())
            EXPECT_NE(e.componentSubType, fourCC("dely"));
        // The blacklisted unit counts as new on every update, though it is
        // never probed again.
        EXPECT_TRUE(f.internalUpdate());
        EXPECT_EQ(f.lastSummary(), "");
        EXPECT_EQ(f.blacklist().size(), 1u);
        setComponentListed(gone, true);
    }
}

namespace {

struct Rendered {
    std::vector<float> samples;  // interleaved stereo
};

// Builds the type id of one of our own units, in the order the factory uses. For example, the
// stereo gain unit ends in "_1635083896_1734437230_2_2" after the maker's code. The counts have to
// be a configuration the probe found, or no such type exists.
std::string typeOf(uint32_t type, uint32_t subtype, int ins, int outs)
{
    return std::to_string(ours) + "_" + std::to_string(type) + "_" + std::to_string(subtype) + "_" +
           std::to_string(ins) + "_" + std::to_string(outs);
}

// A layout with the unit between the host's inputs (and MIDI) and its
// outputs, with parameters set on the module; false (with why) when it
// cannot be made.
bool writeLayout(const std::string& typeId, const std::vector<std::pair<int, std::string>>& settings,
                 const std::string& path, std::string& why, int presetIndex = -1)
{
    // The layout is built in a live instance and then saved to the given path, from where the host
    // program loads it. "why" is written on failure alone, so its content means nothing after a
    // true result.
    auto instance = std::make_unique<ModletInstance>();
    instance->init();
    Modlet* host = layouts::hostDevice(*instance);
    ModletGroup* root = instance->document ? instance->document->getRoot() : nullptr;
    if (!host || !root) {
        why = "no instance";
        return false;
    }
    // Iterates over a copy, because unlinkModlets changes the list the group returns. After the
    // loop the host's inputs and outputs are free for the links made below.
    for (const ModletLink& l : std::vector<ModletLink>(root->getLinks()))
        root->unlinkModlets(l, true);
    layouts::Builder b(*instance, root);
    // A module is made even when the unit behind it does not open, so the type and the enabled
    // state are both checked.
    auto* unit = dynamic_cast<ModletAU*>(b.add(typeId, "Unit"));
    if (!unit || !unit->isEnabled()) {
        why = "the unit did not open as a module";
        return false;
    }
    const auto counts = unit->portCounts();
    if (counts.midiIn > 0)
        b.link(host, static_cast<uint32_t>(portIndex(host, 1, ChannelKind::midi, 0)), unit,
               static_cast<uint32_t>(portIndex(unit, 0, ChannelKind::midi, 0)));
    // At most the first two inputs are fed, matching the stereo files the test sends in.
    for (uint32_t c = 0; c < std::min<uint32_t>(counts.sampleIn, 2); ++c)
        b.link(host, static_cast<uint32_t>(portIndex(host, 1, ChannelKind::sample, c)), unit,
               static_cast<uint32_t>(portIndex(unit, 0, ChannelKind::sample, c)));
    // Both host outputs get a signal: with a single unit output, channel 1 takes min(1, 0) = 0 as
    // well. The loop condition also keeps "sampleOut - 1" from wrapping round when the unit has no
    // outputs.
    for (uint32_t c = 0; c < 2 && counts.sampleOut > 0; ++c)
        b.link(unit, static_cast<uint32_t>(portIndex(unit, 1, ChannelKind::sample, std::min(c, counts.sampleOut - 1))),
               host, static_cast<uint32_t>(portIndex(host, 0, ChannelKind::sample, c)));
    // The preset goes first, so that single settings land on top of it instead of being
    // overwritten by it.
    if (presetIndex >= 0)
        b.set(unit, ModletParameterId::presetNumber, std::to_string(presetIndex));
    for (const auto& [id, value] : settings)
        b.set(unit, id, value);
    // Checked once after the links and settings, since the builder remembers a failure of any of
    // them.
    if (!b.ok()) {
        why = "the layout could not be built";
        return false;
    }
    if (!instance->document->saveDocument(path, nullptr, false, false, false, true)) {
        why = "the layout could not be saved";
        return false;
    }
    return true;
}

// "from" counts frames, not samples. With channel 1 and from 0 the loop reads indices 1, 3, 5 and
// so on. A range without samples gives 0 instead of a division by zero.
double rmsOf(const std::vector<float>& v, size_t channel, size_t from)
{
    double s = 0.0;
    size_t n = 0;
    for (size_t i = from * 2 + channel; i < v.size(); i += 2, ++n)
        s += static_cast<double>(v[i]) * v[i];
    return n ? std::sqrt(s / static_cast<double>(n)) : 0.0;
}

// The frequency of a steady tone from its upward zero crossings.
double frequencyOf(const std::vector<float>& v, size_t from, size_t to, double rate)
{
    // Works on the left channel, with the range in frames. N crossings enclose N - 1 periods:
    // three crossings at frames 100, 200 and 300 at 44100 Hz give 2 * 44100 / 200 = 441 Hz. Fewer
    // than two give 0. Averaging over many periods matters, because each crossing is known to a
    // whole frame only.
    size_t first = 0, last = 0, crossings = 0;
    for (size_t i = from + 1; i < to && i * 2 < v.size(); ++i)
        if (v[(i - 1) * 2] < 0.0f && v[i * 2] >= 0.0f) {
            if (!crossings)
                first = i;
            last = i;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / static_cast<double>(last - first) : 0.0;
}

}  // namespace

// Renders in a separate program, so settings and state have to survive the trip through files. The
// scan runs first and on its own, because the cache it leaves in the fresh home is what gives the
// units their types afterwards.
TEST(ModletAU, OurUnitsRenderThroughTheHostFollowTheirParametersAndKeepTheirState)
{
    const std::string home = freshHome("render");
    {
        AUFactory scanner;
        scanner.internalUpdate();
    }
    installAUFactory();
    setBundleResourcesPath(sourceDir() + "/resources");
    ASSERT_NE(Factory::getInstance()->findFactory(FactoryKind::audioUnit), nullptr);

    // One second of stereo with a different pitch and level per channel. If the channels were
    // swapped, the ratios below would be 0.25 and 1 instead of 0.5 twice.
    std::vector<float> input;
    for (int i = 0; i < 44100; ++i) {
        const double t = i / 44100.0;
        input.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 220 * t)));
        input.push_back(static_cast<float>(0.25 * std::sin(2 * M_PI * 330 * t)));
    }
    const std::string wav = home + "/in.wav";
    writeWav(wav, input, 2, 44100);
    // Runs the host program and returns the samples it wrote. A failed run is reported with the
    // program's output. It uses EXPECT because an ASSERT cannot be used in a function that returns
    // a value, so callers check the size of the result before they index into it.
    auto render = [&](const std::string& args, const std::string& out) {
        const RunResult r = run(quoted(MODLET_HOST_EXE) + " --plugin " + quoted(pluginPath("modletvst")) + " " + args +
                                " --out " + quoted(out));
        EXPECT_EQ(r.status, 0) << r.output;
        SF_INFO info;
        return readWav(out, info);
    };
    std::string why;

    // The gain unit at -6.02 dB halves both channels.
    const std::string gain = typeOf(fourCC("aufx"), fourCC("gain"), 2, 2);
    // 10 to the power of (-6.0206 / 20) is 0.5.
    ASSERT_TRUE(writeLayout(gain, {{0, "-6.0206"}}, home + "/gain.modlet", why)) << why;
    const std::string chunk = home + "/gain.chunk";
    const std::vector<float> halved =
        render("--layout " + quoted(home + "/gain.modlet") + " --in " + quoted(wav) + " --save-chunk " + quoted(chunk),
               home + "/gain.wav");
    ASSERT_EQ(halved.size(), input.size());
    EXPECT_NEAR(rmsOf(halved, 0, 0) / rmsOf(input, 0, 0), 0.5, 1e-3);
    EXPECT_NEAR(rmsOf(halved, 1, 0) / rmsOf(input, 1, 0), 0.5, 1e-3);
    // The saved state brings the gain back.
    const std::vector<float> again = render("--load-chunk " + quoted(chunk) + " --in " + quoted(wav), home + "/g2.wav");
    ASSERT_EQ(again.size(), halved.size());
    double diff = 0.0;
    for (size_t i = 0; i < again.size(); ++i)
        diff = std::max(diff, static_cast<double>(std::fabs(again[i] - halved[i])));
    EXPECT_LT(diff, 1e-6);

    // The delay's second factory preset ("Long Echo": 600 ms, mixed) chosen
    // through "Preset Number": the first echo starts 600 ms in.
    const std::string delay = typeOf(fourCC("aufx"), fourCC("dely"), 2, 2);
    // Index 1 is the second preset, as counting starts at 0.
    ASSERT_TRUE(writeLayout(delay, {}, home + "/delay.modlet", why, 1)) << why;
    std::vector<float> click(44100 * 2, 0.0f);
    click[0] = click[1] = 1.0f;
    writeWav(home + "/click.wav", click, 2, 44100);
    const std::vector<float> echoed =
        render("--layout " + quoted(home + "/delay.modlet") + " --in " + quoted(home + "/click.wav"), home + "/d.wav");
    ASSERT_EQ(echoed.size(), click.size());
    size_t firstEcho = 0;
    // Starts at frame 1 to step over the dry click at frame 0. Zero can therefore stand for "no
    // echo yet", and the loop ends at the first loud frame. 600 ms at 44100 Hz is frame 26460.
    for (size_t i = 1; i < echoed.size() / 2 && !firstEcho; ++i)
        if (std::fabs(echoed[i * 2]) > 0.5f)
            firstEcho = i;
    EXPECT_EQ(firstEcho, static_cast<size_t>(0.6 * 44100));
    EXPECT_NEAR(echoed[0], 1.0f, 1e-6) << "the mixed mode keeps the dry click";

    // The sine instrument plays the melody's notes.
    const std::vector<uint8_t> melody = layouts::melodyFile({69, 81}, 120.0);
    const std::string mid = home + "/melody.mid";
    std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(melody.data()),
                                               static_cast<std::streamsize>(melody.size()));
    // An instrument: it has no sample inputs, so writeLayout links just its MIDI input and its two
    // outputs, and the render gets its length from the command line instead of from an input file.
    const std::string sine = typeOf(fourCC("aumu"), fourCC("sine"), 0, 2);
    ASSERT_TRUE(writeLayout(sine, {}, home + "/sine.modlet", why)) << why;
    const std::vector<float> tones =
        render("--layout " + quoted(home + "/sine.modlet") + " --midi " + quoted(mid) + " --seconds 1",
               home + "/s.wav");
    ASSERT_GE(tones.size(), 2u * 44100);
    // Eighth notes at 120 bpm, 11025 samples apart, held for 8268.
    EXPECT_NEAR(frequencyOf(tones, 500, 8000, 44100.0), 440.0, 1.0);
    // Notes 69 and 81 lie an octave apart, 440 and 880 Hz. The second note begins at frame 11025
    // and sounds until about 19293, so the range measured stays clear of both ends.
    EXPECT_NEAR(frequencyOf(tones, 11500, 19000, 44100.0), 880.0, 2.0);
    // Takes frames; the factor 2 turns them into positions in the interleaved stereo data.
    auto level = [&](size_t from, size_t to) {
        return rmsOf(std::vector<float>(tones.begin() + 2 * from, tones.begin() + 2 * to), 0, 0);
    };
    EXPECT_GT(level(8200, 8268), 0.1) << "the note sounds up to its end, not to its block's start";
    EXPECT_LT(level(8270, 11024), 1e-6) << "silence between the notes";
    EXPECT_GT(level(11026, 11100), 0.1) << "the second note starts at its own offset";
}

// Covers two failures: a unit that cannot be opened, and saved state that does not match its own
// size or sum. In both the module has to stay usable or disabled, without taking over anything
// doubtful.
TEST(ModletAU, AnUnopenableUnitAndADamagedStateFailCleanly)
{
    freshHome("fail");
    AUFactory f;
    f.internalUpdate();
    auto instance = makeInstance();
    ModletGroup* root = instance->document->getRoot();
    // The broken unit has no type; a module made for it anyway stays disabled.
    ModletAU broken("x", fourCC("aufx"), fourCC("fail"), ours, "Broken", 2, 2, &f);
    EXPECT_FALSE(broken.init(instance.get(), root->getDSPInfo()));
    EXPECT_FALSE(broken.isEnabled());

    const std::string gain = typeOf(fourCC("aufx"), fourCC("gain"), 2, 2);
    std::unique_ptr<Modlet> m(f.create(instance.get(), gain));
    auto* unit = dynamic_cast<ModletAU*>(m.get());
    ASSERT_NE(unit, nullptr);
    ASSERT_TRUE(unit->init(instance.get(), root->getDSPInfo()));
    EXPECT_EQ(unit->portCounts().sampleIn, 2u);
    EXPECT_EQ(unit->portCounts().sampleOut, 2u);
    ASSERT_NE(unit->getParameter(0), nullptr);
    EXPECT_EQ(unit->getParameter(0)->getName(), "Gain");
    EXPECT_EQ(unit->getParameter(0)->getUnit(), "dB");

    unit->getParameter(0)->setValue(-12.0);
    // Setting the value changes the module's parameter; this call passes it on to the unit, whose
    // state is what preSave then writes.
    unit->parameterChanged(0, unit->getParameter(0));
    unit->preSave();
    ASSERT_TRUE(unit->hasCustomData("ClassInfo"));
    const std::string good = unit->getCustomData("ClassInfo");
    const std::string size = unit->getCustomData("ClassInfoSize");
    const std::string sum = unit->getCustomData("ClassInfoSum");
    // Asks the unit itself, not the module's copy of the value, because the question is what
    // reached the unit.
    auto gainNow = [&] {
        AudioUnitParameterValue v = 0.0f;
        AudioUnitGetParameter(unit->unit(), 0, kAudioUnitScope_Global, 0, &v);
        return v;
    };
    struct Case {
        const char* what;
        std::string text, size, sum;
        float expected;
    };
    // Changes one character in the middle and makes sure it differs: an "A" becomes "B", anything
    // else becomes "A". Length, stored size and stored sum stay those of the good state.
    std::string flipped = good;
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    // 3 dB is set in the unit before each row, so a result of 3 means the state was refused and
    // -12 that it was restored. The good state comes last because the checks after the loop rely
    // on it having been loaded.
    const Case cases[] = {
        {"a changed byte sum", good, size, std::to_string(std::stoll(sum) + 1), 3.0f},
        {"a damaged blob", flipped, size, sum, 3.0f},
        {"a size far beyond the bound", good, "99999999999", sum, 3.0f},
        {"a size too small", good, "10", sum, 3.0f},
        {"a good state", good, size, sum, -12.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioUnitSetParameter(unit->unit(), 0, kAudioUnitScope_Global, 0, 3.0f, 0);
        unit->setCustomData("ClassInfo", c.text);
        unit->setCustomData("ClassInfoSize", c.size);
        unit->setCustomData("ClassInfoSum", c.sum);
        // Reads the three custom data entries set just above and removes them afterwards, so they
        // have to be set again for each row.
        unit->postLoad();
        EXPECT_FLOAT_EQ(gainNow(), c.expected);
    }
    double mirrored = 0.0;
    unit->getParameter(0)->getValue(mirrored);
    EXPECT_NEAR(mirrored, -12.0, 1e-6) << "the module parameter follows the restored state";
    EXPECT_FALSE(unit->hasCustomData("ClassInfo"));
}

// Calls the static callbacks directly with the module as their user data, the way a unit would,
// and compares the MIDI events and timing values they produce.
TEST(ModletAU, MIDIOutputPacketsAndHostCallbacksAsTheUnitSeesThem)
{
    freshHome("callbacks");
    AUFactory f;
    f.internalUpdate();
    auto instance = makeInstance();
    ModletGroup* root = instance->document->getRoot();
    const std::string sine = typeOf(fourCC("aumu"), fourCC("sine"), 0, 2);
    std::unique_ptr<Modlet> m(f.create(instance.get(), sine));
    auto* unit = dynamic_cast<ModletAU*>(m.get());
    ASSERT_NE(unit, nullptr);
    ASSERT_TRUE(unit->init(instance.get(), root->getDSPInfo()));
    EXPECT_EQ(unit->portCounts().midiIn, 1u);
    ASSERT_EQ(unit->portCounts().midiOut, 1u);
    EXPECT_EQ(unit->midiOutputNames(), std::vector<std::string>{"Notes Played"});
    const int out = portIndex(unit, 1, ChannelKind::midi, 0);
    ASSERT_GE(out, 0);
    EXPECT_EQ(unit->getChannels(1)[static_cast<size_t>(out)].name, "Notes Played");

    struct Event {
        int status, data1, data2, offset;
        bool operator==(const Event& o) const
        {
            return status == o.status && data1 == o.data1 && data2 == o.data2 && offset == o.offset;
        }
    };
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> packets;
        std::vector<Event> expected;
    };
    // A packet's bytes are split at status bytes, and the events of one packet share its offset.
    // Of a system exclusive message the first three bytes are kept, so 0x42 does not appear. In
    // the running status row 0x3C and 0x64 are skipped, as no status byte precedes them, and 0xF8
    // is still read.
    const std::vector<Case> cases = {
        {"two messages in one packet", {{17, {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}}},
         {{0x90, 0x3C, 0x64, 17}, {0x80, 0x3C, 0x00, 17}}},
        {"system exclusive and its end", {{0, {0xF0, 0x41, 0x10, 0x42, 0xF7}}}, {{0xF0, 0x41, 0x10, 0}, {0xF7, 0, 0, 0}}},
        {"a program change takes one data byte", {{3, {0xC1, 0x05, 0x90, 0x3C, 0x64}}},
         {{0xC1, 0x05, 0x90, 3}, {0x90, 0x3C, 0x64, 3}}},
        {"running status makes nothing", {{0, {0x3C, 0x64, 0xF8}}}, {{0xF8, 0, 0, 0}}},
        {"an empty packet is skipped", {{5, {}}, {6, {0xFE}}}, {{0xFE, 0, 0, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The callback appends, so the events of the row before have to go first.
        unit->midiOutput(0).clear();
        // The list is raw bytes held by this vector, which has to live until the callback has
        // returned.
        const std::vector<uint8_t> list = ModletAU::packetList(c.packets);
        ASSERT_EQ(ModletAU::midiOutputCallback(unit, nullptr, 0, reinterpret_cast<const MIDIPacketList*>(list.data())),
                  noErr);
        std::vector<Event> got;
        for (const MIDIEvent& e : unit->midiOutput(0))
            got.push_back({e.status, e.data1, e.data2, e.sampleOffset});
        EXPECT_EQ(got, c.expected);
    }
    const std::vector<uint8_t> list = ModletAU::packetList({{0, {0x90, 1, 2}}});
    // The unit has one MIDI output, so index 1 is past the end; a null module is refused with the
    // same error.
    EXPECT_EQ(ModletAU::midiOutputCallback(unit, nullptr, 1, reinterpret_cast<const MIDIPacketList*>(list.data())),
              kAudio_ParamError);
    EXPECT_EQ(ModletAU::midiOutputCallback(nullptr, nullptr, 0, reinterpret_cast<const MIDIPacketList*>(list.data())),
              kAudio_ParamError);

    // The unit's own notes come back on the MIDI output at their offsets.
    unit->midiInput(0).clear();
    // A note in the middle of a block: the offset has to come back as 100, not as the start of the
    // block.
    MIDIEvent on{};
    on.status = 0x90;
    on.data1 = 69;
    on.data2 = 100;
    on.sampleOffset = 100;
    unit->midiInput(0).push_back(on);
    unit->process();
    ASSERT_EQ(unit->midiOutput(0).size(), 1u);
    EXPECT_EQ(unit->midiOutput(0)[0].sampleOffset, 100);
    EXPECT_EQ(unit->midiOutput(0)[0].data1, 69);

    // Without a sync source: beat 0 at 120 bpm in 4/4, no transport; the
    // first query makes the module syncable.
    EXPECT_FALSE(unit->syncable());
    // The variables start with values the callbacks would not return, so that a value left
    // unwritten is noticed.
    Float64 beat = -1, tempo = -1;
    EXPECT_EQ(ModletAU::getBeatAndTempo(unit, &beat, &tempo), noErr);
    EXPECT_EQ(beat, 0.0);
    EXPECT_EQ(tempo, 120.0);
    EXPECT_TRUE(unit->syncable());
    EXPECT_TRUE(unit->hasFlags(ModletFlags::followsSync));
    uint32_t delta = 9, denominator = 0;
    Float32 numerator = 0;
    Float64 downBeat = -1;
    EXPECT_EQ(ModletAU::getMusicalTimeLocation(unit, &delta, &numerator, &denominator, &downBeat), noErr);
    EXPECT_EQ(delta, 0u);
    EXPECT_EQ(numerator, 4.0f);
    EXPECT_EQ(denominator, 4u);
    Boolean playing = 7;
    EXPECT_EQ(ModletAU::getTransportState(unit, &playing, nullptr, nullptr, nullptr, nullptr, nullptr),
              kAudioUnitErr_CannotDoInCurrentContext);
    EXPECT_EQ(playing, 7) << "nothing written without a sync source";
    EXPECT_EQ(ModletAU::getBeatAndTempo(nullptr, &beat, &tempo), kAudio_ParamError);
}

// Saves presets from one module and reads them with another, since the list of preset files is
// made when a module opens.
TEST(ModletAU, PresetsAreSavedByNameIntoTheUnitsFolderListedAndLoadedBack)
{
    const std::string home = freshHome("presets");
    AUFactory f;
    f.internalUpdate();
    auto instance = makeInstance();
    ModletGroup* root = instance->document->getRoot();
    const std::string delay = typeOf(fourCC("aufx"), fourCC("dely"), 2, 2);
    // Opens a new module and returns it as its real type. The pointer moves from one owner to the
    // other through release, so the module is deleted once. A module that did not open shows up as
    // a failed expectation here.
    auto open = [&] {
        std::unique_ptr<Modlet> m(f.create(instance.get(), delay));
        auto* unit = dynamic_cast<ModletAU*>(m.get());
        EXPECT_TRUE(unit && unit->init(instance.get(), root->getDSPInfo()));
        return std::unique_ptr<ModletAU>(dynamic_cast<ModletAU*>(m.release()));
    };
    std::unique_ptr<ModletAU> unit = open();
    ASSERT_TRUE(unit);
    // Factory presets, then "User"; the unit opens on its first preset.
    Parameter* preset = unit->getParameter(ModletParameterId::presetNumber);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->getChoices(), (std::vector<std::string>{"Slapback", "Long Echo", "User"}));
    // "Mode" names its values through the unit.
    ASSERT_NE(unit->getParameter(2), nullptr);
    EXPECT_EQ(unit->getParameter(2)->getChoices(), (std::vector<std::string>{"Wet", "Mix", "Dry"}));
    std::string text;
    unit->getDisplayText(unit->getParameter(2), text);
    EXPECT_EQ(text, "Mix") << "Slapback mixes";

    // 333 is not the time of any factory preset used here, so finding it again later proves that
    // the file was loaded.
    unit->getParameter(0)->setValue(333.0);
    unit->parameterChanged(0, unit->getParameter(0));
    const std::string folder = home + "/Audio/Presets/Modlet/Delay";
    for (const char* refused : {"../escape", "sub/dir", ".."})
        EXPECT_TRUE(unit->executeCommand("AU_SavePreset", refused));
    EXPECT_TRUE(unit->executeCommand("AU_SavePreset", "My Sound"));
    EXPECT_TRUE(unit->executeCommand("AU_SavePreset", "Other.aupreset"));
    std::vector<std::string> files;
    // Searches the whole tree and not just the unit's folder, so a file written by one of the
    // refused names would show up too. Sorting is needed because a directory is listed in no fixed
    // order. The command returns true for the refused names as well, so the files are the proof.
    for (const auto& e : fs::recursive_directory_iterator(home + "/Audio"))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{folder + "/My Sound.aupreset", folder + "/Other.aupreset"}));
    // The file is a property list other tools read: its name entry and the
    // unit's codes.
    const RunResult lint = run("xmllint --noout " + quoted(folder + "/My Sound.aupreset") + " 2>&1");
    EXPECT_EQ(lint.status, 0) << lint.output;
    const RunResult read = run("python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                               "print(d['name'], d['version'], d['subtype'], d['manufacturer'])\" " +
                               quoted(folder + "/My Sound.aupreset"));
    EXPECT_EQ(read.output, "My Sound 0 " + std::to_string(fourCC("dely")) + " " + std::to_string(ours) + "\n");

    // A unit opened now lists both files between its factory presets and
    // "User", and loads one back through "Preset Number".
    std::unique_ptr<ModletAU> again = open();
    Parameter* p2 = again->getParameter(ModletParameterId::presetNumber);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p2->getChoices(), (std::vector<std::string>{"Slapback", "Long Echo", "My Sound", "Other", "User"}));
    double time = 0.0;
    again->getParameter(0)->getValue(time);
    EXPECT_NEAR(time, 80.0, 1e-4);
    EXPECT_TRUE(again->executeCommand("AU_LoadPreset", "2"));
    again->getParameter(0)->getValue(time);
    EXPECT_NEAR(time, 333.0, 1e-3);
    // A factory preset through "Preset Number" moves the mirrored parameters.
    p2->setValue(int32_t{1});
    again->parameterChanged(ModletParameterId::presetNumber, p2);
    again->getParameter(0)->getValue(time);
    EXPECT_NEAR(time, 600.0, 1e-3);

    // A file that is no property list leaves the unit as it was.
    std::ofstream(folder + "/Broken.aupreset") << "not a property list";
    EXPECT_EQ(restoreAUStateFromPresetFile(again->unit(), folder + "/Broken.aupreset"), auUnreadable);
    AUPresetNode tree;
    ASSERT_TRUE(buildPresetTree(again->unit(), auDomainUser, tree));
    EXPECT_EQ(tree.children.size(), 2u) << "the broken file is not listed";
    std::string name, maker;
    EXPECT_EQ(getUnitNameAndManufacturer(again->unit(), &name, &maker), noErr);
    EXPECT_EQ(name, "Delay");
    EXPECT_EQ(maker, "Modlet");
}

TEST(ModletAU, NewProcessingSettingsReachTheUnitAndNegativeCountsMakeNoPorts)
{
    freshHome("settings");
    AUFactory f;
    f.internalUpdate();
    auto instance = makeInstance();
    ModletGroup* root = instance->document->getRoot();
    const std::string gain = typeOf(fourCC("aufx"), fourCC("gain"), 2, 2);
    std::unique_ptr<Modlet> m(f.create(instance.get(), gain));
    auto* unit = dynamic_cast<ModletAU*>(m.get());
    ASSERT_TRUE(unit && unit->init(instance.get(), root->getDSPInfo()));

    // The module keeps the pointer, not a copy: the change to "offline" further down is seen
    // through it. The first two numbers are the sample rate and the block size, which the format
    // and the frame limit below have to follow.
    DSPInfo faster(96000, 256, 1024, 4, 0, false);
    unit->setDSPInfo(&faster);
    unit->dspInfoChanged();
    ASSERT_TRUE(unit->isEnabled());
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
        AudioStreamBasicDescription fmt{};
        uint32_t size = sizeof fmt;
        ASSERT_EQ(AudioUnitGetProperty(unit->unit(), kAudioUnitProperty_StreamFormat, scope, 0, &fmt, &size), noErr);
        EXPECT_EQ(fmt.mSampleRate, 96000.0);
        EXPECT_EQ(fmt.mChannelsPerFrame, 2u);
    }
    uint32_t frames = 0, size = sizeof frames;
    AudioUnitGetProperty(unit->unit(), kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames,
                         &size);
    EXPECT_EQ(frames, 256u);
    // A block of the new size renders: with no input connected, silence.
    unit->process();
    for (uint32_t c = 0; c < 2; ++c)
        EXPECT_TRUE(std::all_of(unit->sampleOutput(c), unit->sampleOutput(c) + 256, [](float v) { return v == 0.0f; }));

    EXPECT_FALSE(unit->offlineRender());
    faster.offline = 1;
    unit->setOffline();
    EXPECT_TRUE(unit->offlineRender());
    uint32_t offline = 0;
    size = sizeof offline;
    AudioUnitGetProperty(unit->unit(), kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0, &offline, &size);
    EXPECT_EQ(offline, 1u);

    // A "-2" input count of the probe asks for no input ports, never for
    // four billion of them.
    ModletAU negative(gain, fourCC("aufx"), fourCC("gain"), ours, "Gain", -2, 2, &f);
    ASSERT_TRUE(negative.init(instance.get(), root->getDSPInfo()));
    EXPECT_EQ(negative.portCounts().sampleIn, 0u);
    EXPECT_EQ(negative.portCounts().sampleOut, 2u);
    negative.process();
    // "faster" is declared after the module and is therefore destroyed before it, so the module
    // gets the group's settings back while both still exist.
    unit->setDSPInfo(root->getDSPInfo());
}

namespace {

// A unit that changes on its own as a user or the unit would: presets
// chosen in its view, a new parameter list, renamed parameters, new value
// names, a new latency and tail. It counts the presets the host asks of it.
class ChangingUnit : public Unit {
public:
    // Presets pair a parameter id with a value, so "Warm" sets Drive to 0.1 and "Hot" to 0.9. The
    // latency of 64 / 48000 s makes 64 samples at the 48000 Hz the tests use.
    explicit ChangingUnit(const AudioComponentDescription& d) : Unit(d)
    {
        supportedChannels_ = {{2, 2}};
        addParam(0, "Drive", kAudioUnitParameterUnit_Generic, 0.0f, 1.0f, 0.25f);
        addParam(1, "Tone", kAudioUnitParameterUnit_Generic, 0.0f, 1.0f, 0.5f);
        Param& shape = addParam(2, "Shape", kAudioUnitParameterUnit_Indexed, 0.0f, 1.0f, 0.0f);
        shape.valueStrings = {"Soft", "Hard"};
        factoryPresets_ = {{0, "Warm", {{0, 0.1f}}}, {1, "Hot", {{0, 0.9f}}}};
        presentNumber_ = 0;
        presentName_ = "Warm";
        latencySeconds_ = 64.0 / 48000.0;
    }
    // The unit built last, for tests that need to reach behind the module. It does not own the
    // unit and changes with each new one, a scan included, so read it right after the module's
    // init.
    static ChangingUnit* last;

    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         uint32_t size) override
    {
        // Counts requests that come from outside. choosePresetInView applies its preset without
        // passing through here, which lets a test tell a choice in the view from one the module
        // made.
        if (id == kAudioUnitProperty_PresentPreset)
            ++presetsAsked;
        return Unit::setProperty(id, scope, element, data, size);
    }
    void choosePresetInView(int32_t number)
    {
        // The preset is applied before the notice goes out, so a listener that reads the unit back
        // finds the new state.
        applyPreset(number);
        notifyPropertyChanged(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0);
    }
    // "Tone" goes; "Mix" and "Width" come.
    void replaceParameters()
    {
        // Leaves the unit ids 0, 2, 7 and 8. The module numbers its parameters by position, so
        // from then on its ids 0 to 3 no longer match the unit's.
        params_.erase(params_.begin() + 1);
        addParam(7, "Mix", kAudioUnitParameterUnit_Generic, 0.0f, 1.0f, 1.0f);
        addParam(8, "Width", kAudioUnitParameterUnit_Generic, 0.0f, 2.0f, 1.0f);
        notifyPropertyChanged(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, kAudioUnitElement_Any);
    }
    // Only "Drive" stays.
    void keepOnlyDrive()
    {
        params_.erase(params_.begin() + 1, params_.end());
        notifyPropertyChanged(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, kAudioUnitElement_Any);
    }
    void renameDrive()
    {
        // Changes the range together with the name under a single notice.
        Param* p = findParam(0);
        std::snprintf(p->info.name, sizeof p->info.name, "%s", "Overdrive");
        p->info.minValue = -1.0f;
        p->info.maxValue = 4.0f;
        notifyPropertyChanged(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0);
    }
    void renameShapes()
    {
        findParam(2)->valueStrings = {"Round", "Square"};
        notifyPropertyChanged(kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, 2);
    }
    // Both times are in seconds; the module turns them into samples at its own rate.
    void setTimes(double latency, double tail)
    {
        latencySeconds_ = latency;
        tailSeconds_ = tail;
        notifyPropertyChanged(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0);
        notifyPropertyChanged(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0);
    }
    int presetsAsked = 0;
    bool leaveFirstBufferEmpty = false;

    // The first buffer loses its data pointer after the base class has rendered, so the caller
    // gets a successful return together with a buffer that holds nothing.
    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus, uint32_t frames,
                    AudioBufferList* io) override
    {
        const OSStatus r = Unit::render(flags, ts, bus, frames, io);
        if (leaveFirstBufferEmpty && io && io->mNumberBuffers > 0)
            io->buffers()[0].mData = nullptr;
        return r;
    }

protected:
    void renderAudio(const float* const*, float* const* out, uint32_t frames) override
    {
        for (uint32_t c = 0; c < outputChannels(); ++c)
            std::fill(out[c], out[c] + frames, 0.0f);
    }
};
ChangingUnit* ChangingUnit::last = nullptr;

Unit* makeChanging(const AudioComponentDescription& d)
{
    ChangingUnit::last = new ChangingUnit(d);
    return ChangingUnit::last;
}

// Several tests call this, and the static makes sure the unit is registered once. It is not listed
// from program start, where it would add to the units the scan test counts.
void registerChangingUnit()
{
    static const bool once = [] {
        registerComponent({fourCC("aufx"), fourCC("chng"), ours, 0, 0}, "Modlet: Changer", 0x00010000, &makeChanging);
        return true;
    }();
    (void)once;
}

// Stays -1 when the parameter hands out no number, which no choice index equals.
int32_t presetValue(Modlet& m)
{
    int32_t v = -1;
    m.getParameter(ModletParameterId::presetNumber)->getValue(v);
    return v;
}

double valueOf(Modlet& m, int id)
{
    double v = 0.0;
    m.getParameter(id)->getValue(v);
    return v;
}

}  // namespace

// Follows the two directions a preset change can take. The module learns of changes in the unit
// when onGuiIdle runs, so the module side is read after that call; presetsAsked tells whether the
// module sent something back.
TEST(ModletAU, PresetsChosenOnEitherSideStayInStepWithoutEchoes)
{
    freshHome("presetechoes");
    registerChangingUnit();
    auto instance = makeInstance(48000, 256);
    ModletAU m("changer", fourCC("aufx"), fourCC("chng"), ours, "Changer", 2, 2, nullptr);
    ASSERT_TRUE(m.init(instance.get(), instance->document->getRoot()->getDSPInfo()));
    ChangingUnit* unit = ChangingUnit::last;
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(presetValue(m), 0);

    // Chosen in the unit's own view: "Preset Number" follows and the unit
    // is not asked to load it again.
    unit->choosePresetInView(1);
    m.onGuiIdle(10.0);
    EXPECT_EQ(presetValue(m), 1);
    EXPECT_EQ(unit->presetsAsked, 0);
    EXPECT_NEAR(valueOf(m, 0), 0.9, 1e-6) << "the preset's values reach the module";
    // The same preset announced again changes nothing.
    unit->choosePresetInView(1);
    m.onGuiIdle(10.0);
    EXPECT_EQ(presetValue(m), 1);
    EXPECT_EQ(unit->presetsAsked, 0);

    // Chosen through "Preset Number": set once; the unit's notice of it is
    // its echo and is not applied back.
    Parameter* p = m.getParameter(ModletParameterId::presetNumber);
    // The unit also announces a preset that the module itself has set. If that notice were treated
    // as a choice made in the view, the preset would be asked for again; the count has to stay at
    // 1 after the idle call.
    p->setValue(int32_t{0});
    m.parameterChanged(ModletParameterId::presetNumber, p);
    EXPECT_EQ(unit->presetsAsked, 1);
    EXPECT_NEAR(valueOf(m, 0), 0.1, 1e-6);
    m.onGuiIdle(10.0);
    EXPECT_EQ(unit->presetsAsked, 1);
    EXPECT_EQ(presetValue(m), 0);
    // After the echo the next choice goes through again.
    p->setValue(int32_t{1});
    m.parameterChanged(ModletParameterId::presetNumber, p);
    EXPECT_EQ(unit->presetsAsked, 2);
    m.onGuiIdle(10.0);

    // "User": the first time restores nothing; leaving it keeps the unit's
    // state, and coming back restores it.
    const int32_t user = static_cast<int32_t>(p->getChoices().size()) - 1;
    EXPECT_EQ(p->getChoices()[static_cast<size_t>(user)], "User");
    p->setValue(user);
    m.parameterChanged(ModletParameterId::presetNumber, p);
    // Set in the unit directly, so the module's parameter knows nothing of 0.42. Leaving "User"
    // has to take the state from the unit itself, and "Warm" then puts 0.1 in its place until
    // "User" is chosen again.
    AudioUnitSetParameter(m.unit(), 0, kAudioUnitScope_Global, 0, 0.42f, 0);
    p->setValue(int32_t{0});
    m.parameterChanged(ModletParameterId::presetNumber, p);
    m.onGuiIdle(10.0);
    EXPECT_NEAR(valueOf(m, 0), 0.1, 1e-6);
    p->setValue(user);
    m.parameterChanged(ModletParameterId::presetNumber, p);
    EXPECT_NEAR(valueOf(m, 0), 0.42, 1e-6) << "the kept user state is back";
    // "User" twice in a row changes nothing.
    AudioUnitSetParameter(m.unit(), 0, kAudioUnitScope_Global, 0, 0.7f, 0);
    p->setValue(user);
    m.parameterChanged(ModletParameterId::presetNumber, p);
    AudioUnitParameterValue now = 0.0f;
    AudioUnitGetParameter(m.unit(), 0, kAudioUnitScope_Global, 0, &now);
    EXPECT_FLOAT_EQ(now, 0.7f);

    // An edit in the unit's view reaches the module parameter.
    unit->editParameterInView(1, 0.8f);
    m.onGuiIdle(10.0);
    EXPECT_NEAR(valueOf(m, 1), 0.8, 1e-6);
}

// Links two modules both ways, lets the unit replace its parameters and checks that links, values,
// names and times follow. Links are made again by module parameter id, not by the parameter's
// name, which decides where they end up.
TEST(ModletAU, AParameterListRebuiltByTheUnitKeepsItsLinksAndFollowsRenames)
{
    freshHome("paramlist");
    registerChangingUnit();
    AUFactory f;
    f.internalUpdate();
    auto instance = makeInstance(48000, 256);
    ModletGroup* root = instance->document->getRoot();
    ParameterPool* pool = ParameterPool::getInstance();
    ASSERT_NE(pool, nullptr);
    ModletAU m("changer", fourCC("aufx"), fourCC("chng"), ours, "Changer", 2, 2, nullptr);
    m.setUniqueName("Changer 1");
    ASSERT_TRUE(m.init(instance.get(), root->getDSPInfo()));
    ModletAU gain("gain", fourCC("aufx"), fourCC("gain"), ours, "Gain", 2, 2, &f);
    gain.setUniqueName("Gain 1");
    ASSERT_TRUE(gain.init(instance.get(), root->getDSPInfo()));
    // Safe to read here although the gain module was opened in between, as that is a unit of
    // another class. The scan at the start of the test may build a Changer of its own, so reading
    // the pointer before the module's init could give a different unit.
    ChangingUnit* unit = ChangingUnit::last;
    ASSERT_FLOAT_EQ(m.latencySamples(), 64.0f);

    // Drive (module id 0) drives the other unit's gain, whose gain drives
    // our Shape (2).
    ASSERT_TRUE(pool->linkParameters(m.getParameter(0), gain.getParameter(0), nullptr, true));
    ASSERT_TRUE(pool->linkParameters(gain.getParameter(0), m.getParameter(2), nullptr, true));
    unit->replaceParameters();
    m.onGuiIdle(10.0);
    // Drive, Shape, Mix, Width with ids from 0 again.
    std::vector<std::string> names;
    for (int id = 0; id < 4; ++id) {
        ASSERT_NE(m.getParameter(id), nullptr) << id;
        names.push_back(m.getParameter(id)->getName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Drive", "Shape", "Mix", "Width"}));
    EXPECT_EQ(m.getParameter(4), nullptr);
    // Shape keeps its unit id 2 but moves to module id 1, because Tone before it is gone; Width is
    // module id 3 and unit id 8.
    EXPECT_EQ(m.moduleParameterTargets().at(1).id, 2u);
    EXPECT_EQ(m.moduleParameterTargets().at(3).id, 8u);
    // The links end at the new parameters with the ids of the old ones.
    std::vector<ParameterLinkPair> links;
    pool->getLinks(m.getParameter(0), links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].source, m.getParameter(0));
    EXPECT_EQ(links[0].target, gain.getParameter(0));
    // Emptied before it is reused, so that the 2 below counts the gain's links alone: the one
    // coming in from Drive and the one going out.
    links.clear();
    pool->getLinks(gain.getParameter(0), links);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1].target, m.getParameter(2)) << "the link to the old id 2 now ends at Mix";
    // Moving Drive moves the other unit's gain through the restored link
    // (by the share of its range: half of -60 to 12 dB).
    m.getParameter(0)->setValue(0.5);
    m.fireParameterUpdate(m.getParameter(0), true);
    EXPECT_NEAR(valueOf(gain, 0), -24.0, 1e-4);
    // The new parameters reach the unit.
    m.getParameter(3)->setValue(1.5);
    m.parameterChanged(3, m.getParameter(3));
    AudioUnitParameterValue width = 0.0f;
    AudioUnitGetParameter(m.unit(), 8, kAudioUnitScope_Global, 0, &width);
    EXPECT_FLOAT_EQ(width, 1.5f);

    // A renamed parameter and new value names.
    unit->renameDrive();
    unit->renameShapes();
    m.onGuiIdle(10.0);
    EXPECT_EQ(m.getParameter(0)->getName(), "Overdrive");
    EXPECT_EQ(m.getParameter(0)->getMin(), -1.0);
    EXPECT_EQ(m.getParameter(0)->getMax(), 4.0);
    EXPECT_EQ(m.getParameter(1)->getChoices(), (std::vector<std::string>{"Round", "Square"}));

    // Latency 0.01 s at 48000 Hz is 480 samples on the latency output.
    unit->setTimes(0.01, 0.5);
    m.onGuiIdle(10.0);
    EXPECT_FLOAT_EQ(m.latencySamples(), 480.0f);
    EXPECT_FLOAT_EQ(m.tailSamples(), 24000.0f);
    m.process();
    // Outputs 0 and 1 are the audio; the next one carries the latency as a constant in every
    // sample of the block.
    const float* latency = m.sampleOutput(2);
    EXPECT_TRUE(std::all_of(latency, latency + 256, [](float v) { return v == 480.0f; }));
    // The pool lives as long as the process while both modules are locals, so they are taken out
    // before they go.
    pool->unregisterSource(&gain);
    pool->unregisterSource(&m);
}

namespace {

// A source of parameters that is no module: nothing finds it by its name.
class LoneSource : public ParameterSource {
public:
    LoneSource()
    {
        addParameter(new Parameter(this, 0, "Level", 1, true, 0.5, 0.0, 1.0, 0.01, "", 3, ParameterCurve::linear));
    }
    std::string getSourceName() const override { return "Lone source"; }
    void parameterChanged(int, Parameter*) override {}
};

}  // namespace

// Sets up three links that cannot survive the rebuild, each for a different reason, and checks the
// log for the two that are reported. Drive is left without any link.
TEST(ModletAU, ALinkARebuildCannotMakeAgainIsLoggedWithWhatWasMissing)
{
    freshHome("relinks");
    registerChangingUnit();
    auto instance = makeInstance(48000, 256);
    ModletGroup* root = instance->document->getRoot();
    ParameterPool* pool = ParameterPool::getInstance();
    ModletAU m("changer", fourCC("aufx"), fourCC("chng"), ours, "Changer", 2, 2, nullptr);
    m.setUniqueName("Changer 2");
    ASSERT_TRUE(m.init(instance.get(), root->getDSPInfo()));
    ChangingUnit* unit = ChangingUnit::last;
    LoneSource lone;
    // Drive to Shape, whose id the rebuild does not give again; the lone
    // source to Drive; Tone to the lone source, its own id gone too.
    ASSERT_TRUE(pool->linkParameters(m.getParameter(0), m.getParameter(2), nullptr, true));
    ASSERT_TRUE(pool->linkParameters(lone.getParameter(0), m.getParameter(0), nullptr, true));
    ASSERT_TRUE(pool->linkParameters(m.getParameter(1), lone.getParameter(0), nullptr, true));
    // Started after the links are made, so the counts below cover just the rebuild.
    LogCapture log;
    unit->keepOnlyDrive();
    m.onGuiIdle(10.0);
    ASSERT_NE(m.getParameter(0), nullptr);
    EXPECT_EQ(m.getParameter(1), nullptr);
    // Takes the lines once into a local, because begin and end have to come from the same vector.
    // The text is searched for anywhere within a line.
    auto count = [&](const std::string& text) {
        const std::vector<std::string> lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    const std::string failed = "failed attempt to relinked parameters on AU parameter list change, ";
    EXPECT_EQ(count(failed + "parameter src or tgt is 0"), 1) << "Drive's link to the gone Shape";
    EXPECT_EQ(count(failed + "modlet src or tgt is 0"), 1) << "the lone source is no module";
    EXPECT_EQ(count(failed), 2) << "Tone's link went with Tone, without a word";
    std::vector<ParameterLinkPair> links;
    pool->getLinks(m.getParameter(0), links);
    EXPECT_TRUE(links.empty());
    pool->unregisterSource(&m);
    pool->unregisterSource(&lone);
}

// Both modules share type and subtype and differ in the maker's code alone. The rule can be asked
// straight after construction; no unit is opened here.
TEST(ModletAU, VendorRulesFollowTheUnitsCodes)
{
    freshHome("vendors");
    auto instance = makeInstance();
    // The amp unit of that maker never has its parameter list followed.
    ModletAU amp("a", fourCC("aufx"), fourCC("ampf"), fourCC("LSIX"), "Amp", 2, 2, nullptr);
    EXPECT_TRUE(amp.ignoresParameterListChanges());
    ModletAU other("b", fourCC("aufx"), fourCC("ampf"), fourCC("LSIY"), "Amp", 2, 2, nullptr);
    EXPECT_FALSE(other.ignoresParameterListChanges());
}

namespace {

// The SIR2 reverb's codes over a unit that records the impulse file it is given.
class ImpulseUnit : public Unit {
public:
    explicit ImpulseUnit(const AudioComponentDescription& d) : Unit(d) { supportedChannels_ = {{2, 2}}; }
    // Shared by the units of this class and kept between tests, so a test empties it before it
    // looks.
    static std::vector<std::string>& given()
    {
        static std::vector<std::string> g;
        return g;
    }
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         uint32_t size) override
    {
        if (id != 164000 && id != 164001)
            return Unit::setProperty(id, scope, element, data, size);
        const char* path = nullptr;
        // The property's value is a pointer to the text, not the text itself, so its size has to
        // be that of a pointer. The text is copied into the list, since the caller's string need
        // not outlive the call. A null pointer is recorded as an empty path.
        if (size != sizeof path)
            return kAudio_ParamError;
        std::memcpy(&path, data, sizeof path);
        given().push_back(std::to_string(id) + " " + (path ? path : ""));
        return noErr;
    }

protected:
    void renderAudio(const float* const*, float* const*, uint32_t) override {}
};
Unit* makeImpulse(const AudioComponentDescription& d) { return new ImpulseUnit(d); }

}  // namespace

// executeCommand returns true when the command belongs to the module, whether or not it did
// anything, so the test looks at what reached the unit. The gain unit returns false for the same
// command.
TEST(ModletAU, TheImpulseCommandIsOnlyForTheReverbAndOnlyForFilesTheUserMayName)
{
    const std::string home = freshHome("impulse");
    static const bool once = [] {
        registerComponent({fourCC("aufx"), fourCC("CKSI"), fourCC("Knuf"), 0, 0}, "Knufinke: SIR2", 0x00010000,
                          &makeImpulse);
        return true;
    }();
    (void)once;
    auto instance = makeInstance();
    ModletGroup* root = instance->document->getRoot();
    ModletAU reverb("r", fourCC("aufx"), fourCC("CKSI"), fourCC("Knuf"), "SIR2", 2, 2, nullptr);
    ASSERT_TRUE(reverb.init(instance.get(), root->getDSPInfo()));
    EXPECT_TRUE(reverb.isSIR2());
    std::vector<std::string> methods;
    reverb.getOSCMethodNames(methods);
    EXPECT_NE(std::find(methods.begin(), methods.end(), "impulse_set"), methods.end());
    std::string help;
    EXPECT_TRUE(reverb.getOSCMethodHelp("impulse_set", help));
    EXPECT_EQ(help, "Set SIR2 impulse file:\n [string]");

    const std::string folder = home + "/impulses";
    fs::create_directories(folder);
    const std::string ir = folder + "/hall.wav";
    std::ofstream(ir) << "RIFF";
    // The list of allowed folders holds for the whole process, so it is emptied again once the
    // reverb part is over.
    setAllowedFolders(PathScope::userFolders, {folder});
    ImpulseUnit::given().clear();
    // Starts with the allowed folder as text but leads out of it once the ".." parts are resolved,
    // so comparing the beginnings of the two paths would not be enough.
    EXPECT_TRUE(reverb.executeCommand("AU_SIR2ImpulseSet", folder + "/../impulses/../../etc/passwd"));
    EXPECT_TRUE(reverb.executeCommand("AU_SIR2ImpulseSet", "/etc/passwd"));
    EXPECT_TRUE(ImpulseUnit::given().empty()) << "paths outside the user's folders are refused";
    EXPECT_TRUE(reverb.executeCommand("AU_SIR2ImpulseSet", ir));
    EXPECT_EQ(ImpulseUnit::given(), (std::vector<std::string>{"164000 " + ir, "164001 " + ir}));
    setAllowedFolders(PathScope::userFolders, {});

    // Any other unit: no such method, and the command is not its own.
    AUFactory f;
    f.internalUpdate();
    ModletAU gain("g", fourCC("aufx"), fourCC("gain"), ours, "Gain", 2, 2, &f);
    ASSERT_TRUE(gain.init(instance.get(), root->getDSPInfo()));
    methods.clear();
    gain.getOSCMethodNames(methods);
    EXPECT_EQ(std::find(methods.begin(), methods.end(), "impulse_set"), methods.end());
    EXPECT_FALSE(gain.getOSCMethodHelp("impulse_set", help));
    EXPECT_FALSE(gain.executeCommand("AU_SIR2ImpulseSet", ir));
}

namespace {

// A speech module with what it needs around it and the two kinds of steps it runs on: process for
// a block of audio and onNonGuiIdle for the speaking. The instance is declared before the module,
// so it is destroyed after it. Call open first; the channel pointer comes from the unit and is
// null until then.
struct Speech {
    std::unique_ptr<ModletInstance> instance = makeInstance(44100, 256);
    ModletAU m{"speech", fourCC("augn"), fourCC("ttsp"), ours, "Speech", 0, 2, nullptr};
    SpeechChannel channel = nullptr;

    bool open()
    {
        if (!m.init(instance.get(), instance->document->getRoot()->getDSPInfo()))
            return false;
        uint32_t size = sizeof channel;
        return AudioUnitGetProperty(m.unit(), ModletAU::speechChannelProperty, kAudioUnitScope_Global, 0, &channel,
                                    &size) == noErr &&
               channel;
    }
    template <typename T>
    void set(int id, T value)
    {
        // Value, notice and idle step always go together here, as changes such as new text or a
        // new voice are carried out in the idle step.
        m.getParameter(id)->setValue(value);
        m.parameterChanged(id, m.getParameter(id));
        m.onNonGuiIdle();
    }
    // One block with these events, then the speech step it asks for.
    void block(const std::vector<MIDIEvent>& events)
    {
        // The events are removed again after the block, so the next one does not play them a
        // second time.
        m.midiInput(0) = events;
        m.process();
        m.midiInput(0).clear();
        m.onNonGuiIdle();
    }
    // The note is released in a block of its own, because a note-on and its note-off within one
    // block cancel each other and nothing would be spoken.
    void note(uint8_t n)
    {
        block({MIDIEvent{0x90, n, 100}});
        block({MIDIEvent{0x80, n, 0}});
    }
};

}  // namespace

// Compares the exact phoneme text handed to the speech channel. In it D is the duration in
// milliseconds and P lists the pitch in Hz at the start and the end. Settings carry over from one
// part of the test to the next, so the order of the parts matters.
TEST(ModletAU, TheSpeechUnitSpeaksEachNoteAsTheNextPhonemeAtItsPitch)
{
    freshHome("speech");
    Speech s;
    ASSERT_TRUE(s.open());
    EXPECT_EQ(s.m.portCounts().midiIn, 1u);
    EXPECT_EQ(s.m.getParameter(ModletAU::voiceId)->getChoices(),
              (std::vector<std::string>{"Modlet Alto", "Modlet Bass"}));
    ASSERT_EQ(s.m.getParameter(ModletAU::phonemeId)->getChoices().size(), 42u);

    // One phoneme: AE for 300 ms at A4.
    s.set(ModletAU::phonemeId, int32_t{2});
    s.set(ModletAU::phonemeDurationId, 300.0);
    s.note(69);
    ASSERT_EQ(s.channel->spoken.size(), 1u);
    EXPECT_EQ(s.channel->spoken[0], "[[inpt TUNE]]AE {D 300; P 440:0 440:100}");
    EXPECT_EQ(s.channel->inputMode, "PHON");

    // Text mode, one word: its phonemes one per note at each note's pitch,
    // starting over after the last.
    s.set(ModletAU::singlePhonemeModeId, false);
    s.set(ModletAU::textId, std::string("am"));
    EXPECT_EQ(s.m.getParameter(ModletAU::phonemeTextId)->getText(),
              "[[inpt TUNE]]\nAE {D 120; P 200:0 200:100}\nm {D 120; P 200:0 200:100}\n[[inpt TEXT]]\n");
    EXPECT_EQ(s.channel->phonemeOptions, 1);
    s.channel->spoken.clear();
    // The pitch is 440 * 2^((n - 69) / 12): note 57 gives 220 Hz and 81 gives 880. The text has
    // two phonemes, so the third note is back at the first.
    for (uint8_t n : {57, 81, 69})
        s.note(n);
    EXPECT_EQ(s.channel->spoken, (std::vector<std::string>{"[[inpt TUNE]]AE {D 120; P 220:0 220:100}",
                                                           "[[inpt TUNE]]m {D 120; P 880:0 880:100}",
                                                           "[[inpt TUNE]]AE {D 120; P 440:0 440:100}"}));

    // The text's own pitch, durations doubled.
    s.set(ModletAU::overridePitchId, false);
    s.set(ModletAU::durationScaleId, 2.0);
    s.channel->spoken.clear();
    s.note(60);
    EXPECT_EQ(s.channel->spoken, (std::vector<std::string>{"[[inpt TUNE]]m {D 240; P 200:0 200:100}"}));

    // Word mode: a whole word per note.
    s.set(ModletAU::overridePitchId, true);
    s.set(ModletAU::durationScaleId, 1.0);
    s.set(ModletAU::wordModeId, true);
    s.set(ModletAU::textId, std::string("am to"));
    s.channel->spoken.clear();
    for (uint8_t n : {69, 69, 69})
        s.note(n);
    const std::string am = "[[inpt TUNE]]AE {D 120; P 440:0 440:100}\nm {D 120; P 440:0 440:100}\n";
    const std::string to = "[[inpt TUNE]]t {D 120; P 440:0 440:100}\nAA {D 120; P 440:0 440:100}\n";
    EXPECT_EQ(s.channel->spoken, (std::vector<std::string>{am, to, am}));
    s.set(ModletAU::wordModeId, false);

    // The top of the pitch wheel: nearly an octave up.
    s.channel->spoken.clear();
    // The wheel sends its low seven bits first: 127 * 128 + 127 = 16383, which is 8191 above the
    // centre of 8192. Up to 8192 steps make an octave, so the factor is 2^(8191 / 8192) and the
    // pitch about 879.926 Hz.
    s.block({MIDIEvent{0xE0, 127, 127}});
    s.note(69);
    ASSERT_EQ(s.channel->spoken.size(), 1u);
    // The number is written with a stream's default six digits, the form the expected text needs.
    std::ostringstream f;
    f << 440.0 * std::pow(2.0, 8191.0 / 8192.0);
    EXPECT_EQ(s.channel->spoken[0], "[[inpt TUNE]]AE {D 120; P " + f.str() + ":0 " + f.str() + ":100}");
    // 64 * 128 = 8192 is the centre; without this the bend would stay on for later notes.
    s.block({MIDIEvent{0xE0, 0, 64}});

    // A voice change stops the speech and chooses the voice.
    const uint32_t stops = s.channel->stops;
    s.set(ModletAU::voiceId, int32_t{1});
    EXPECT_EQ(s.channel->stops, stops + 1);
    EXPECT_EQ(s.channel->voice.id, 2u);
}

// Goes through cases in which nothing may be spoken and ends with a normal note, to show that the
// module still works after them.
TEST(ModletAU, SpeechRequestsOfABlockAndAnEmptyTextSpeakNothing)
{
    freshHome("speechedges");
    Speech s;
    ASSERT_TRUE(s.open());
    s.set(ModletAU::singlePhonemeModeId, false);
    // No phoneme lines: notes speak nothing.
    s.set(ModletAU::phonemeTextId, std::string("no phonemes here\n"));
    EXPECT_TRUE(s.m.speechEntries().empty());
    s.note(60);
    EXPECT_TRUE(s.channel->spoken.empty());

    // A hand-written phoneme text; lines without both markers are dropped.
    s.set(ModletAU::phonemeTextId, std::string("IY {D 50; P 300:0 300:100}\r\njunk {D 10}\rUW {D 70; P 1:0 2:100}"));
    EXPECT_EQ(s.m.speechEntries(),
              (std::vector<std::string>{"IY {D 50; P 300:0 300:100}", "UW {D 70; P 1:0 2:100}"}));
    // Note-on and its note-off in one block: the note-on is cancelled and
    // nothing reaches the unit as MIDI.
    s.block({MIDIEvent{0x90, 60, 100}, MIDIEvent{0x90, 60, 0}});
    EXPECT_TRUE(s.channel->spoken.empty());
    EXPECT_FALSE(s.m.speechWorkRequested());
    s.note(69);
    EXPECT_EQ(s.channel->spoken, (std::vector<std::string>{"[[inpt TUNE]]IY {D 50; P 440:0 440:100}"}));
}

// A buffer without data has to come out as silence and be named in the log once, not once per
// block.
TEST(ModletAU, AnOutputTheUnitLeavesEmptyIsSilentAndReportedOncePerStart)
{
    freshHome("emptybuffer");
    registerChangingUnit();
    auto instance = makeInstance(48000, 128);
    ModletAU m("changer", fourCC("aufx"), fourCC("chng"), ours, "Changer", 2, 2, nullptr);
    ASSERT_TRUE(m.init(instance.get(), instance->document->getRoot()->getDSPInfo()));
    ChangingUnit::last->leaveFirstBufferEmpty = true;
    LogCapture log;
    // Filled with ones, so that samples left over from before would be seen instead of passing for
    // silence.
    std::fill(m.sampleOutput(0), m.sampleOutput(0) + 128, 1.0f);
    for (int i = 0; i < 3; ++i) {
        m.process();
        // The message appears in the log after the idle step, so it runs after each block; three
        // blocks still make one line.
        m.onNonGuiIdle();
    }
    EXPECT_TRUE(std::all_of(m.sampleOutput(0), m.sampleOutput(0) + 128, [](float v) { return v == 0.0f; }));
    EXPECT_EQ(log.count("Changer Buffer 0.0 is 0"), 1u);
    EXPECT_EQ(log.count("Buffer 0.1"), 0u) << "the other channel had data";
    // A new start makes the report possible again, which brings the count to 2.
    m.start();
    m.process();
    m.onNonGuiIdle();
    EXPECT_EQ(log.count("Changer Buffer 0.0 is 0"), 2u);
    // The latency output carries the latency, however often it is overwritten.
    std::fill(m.sampleOutput(2), m.sampleOutput(2) + 128, 0.0f);
    m.process();
    EXPECT_TRUE(std::all_of(m.sampleOutput(2), m.sampleOutput(2) + 128, [](float v) { return v == 64.0f; }));
}

namespace {

// An instrument with a writable output bus count, under makers whose units
// get their outputs as stereo buses; it may refuse some bus counts.
class BusUnit : public Unit {
public:
    explicit BusUnit(const AudioComponentDescription& d) : Unit(d)
    {
        elementCountWritable_ = true;
        midiOutputNames_ = {"first", "second"};
    }
    // Bus counts to be refused, shared by the units of this class. Fill it before the module is
    // made, as the bus count is set while the unit opens.
    static std::vector<uint32_t>& refused()
    {
        static std::vector<uint32_t> r;
        return r;
    }
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         uint32_t size) override
    {
        // Looks at the requested count without changing the handling of other properties; counts
        // that are not refused go on to the base class. The size is checked before four bytes are
        // copied.
        if (id == kAudioUnitProperty_ElementCount && size == 4) {
            uint32_t n = 0;
            std::memcpy(&n, data, 4);
            if (std::find(refused().begin(), refused().end(), n) != refused().end())
                return kAudioUnitErr_InvalidPropertyValue;
        }
        return Unit::setProperty(id, scope, element, data, size);
    }

protected:
    void renderAudio(const float* const*, float* const*, uint32_t) override {}
};
Unit* makeBus(const AudioComponentDescription& d) { return new BusUnit(d); }

}  // namespace

TEST(ModletAU, MakersWhoseUnitsWantStereoBusesGetThem)
{
    freshHome("buses");
    static const bool once = [] {
        registerComponent({fourCC("aumu"), fourCC("NiR6"), fourCC("-NI-"), 0, 0}, "Native Instruments: Rack", 1,
                          &makeBus);
        registerComponent({fourCC("aumu"), fourCC("EwPl"), fourCC("-EW-"), 0, 0}, "East West: Player", 1, &makeBus);
        return true;
    }();
    (void)once;
    auto instance = makeInstance();
    DSPInfo* dsp = instance->document->getRoot()->getDSPInfo();
    struct Case {
        const char* what;
        uint32_t subtype, maker;
        int32_t ins, outs;
        std::vector<uint32_t> refused;
        size_t buses;
        uint32_t channelsPerBus, sampleOut;
    };
    // Stereo buses are half the output count: 32 makes 16 and 6 makes 3. When 16 is refused, one
    // bus carries all 32 channels. Two outputs give one bus in any case. The third row asks for
    // two inputs and still gets none.
    const Case cases[] = {
        {"32 outputs as 16 stereo buses", fourCC("NiR6"), fourCC("-NI-"), 0, 32, {}, 16, 2, 32},
        {"16 buses refused: one bus of 32", fourCC("NiR6"), fourCC("-NI-"), 0, 32, {16}, 1, 32, 32},
        {"6 outputs as 3 stereo buses", fourCC("EwPl"), fourCC("-EW-"), 2, 6, {}, 3, 2, 6},
        {"2 outputs: the plain rule", fourCC("EwPl"), fourCC("-EW-"), 0, 2, {}, 1, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BusUnit::refused() = c.refused;
        ModletAU m("bus", fourCC("aumu"), c.subtype, c.maker, "Bus", c.ins, c.outs, nullptr);
        LogCapture log;
        ASSERT_TRUE(m.init(instance.get(), dsp)) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(m.outputBusChannels().size(), c.buses);
        for (const auto& [bus, ch] : m.outputBusChannels()) {
            EXPECT_EQ(ch.channelCount, c.channelsPerBus);
            // With two channels per bus, bus 3 starts at channel 6, so the buses follow one
            // another without gaps.
            EXPECT_EQ(ch.firstChannel, bus * c.channelsPerBus);
        }
        EXPECT_EQ(m.portCounts().sampleOut, c.sampleOut);
        EXPECT_EQ(m.portCounts().sampleIn, 0u);
        m.process();
    }
    // The modules below are opened with the same class of unit, so the refusals of the last row
    // must not reach them.
    BusUnit::refused().clear();
    // That maker's rack units give no usable MIDI output names: made up.
    ModletAU rack("bus", fourCC("aumu"), fourCC("NiR6"), fourCC("-NI-"), "Rack", 0, 2, nullptr);
    ASSERT_TRUE(rack.init(instance.get(), dsp));
    EXPECT_EQ(rack.midiOutputNames(), (std::vector<std::string>{"MIDI Out 0", "MIDI Out 1"}));
    EXPECT_TRUE(rack.loadsWithEventLoop());
    ModletAU player("bus", fourCC("aumu"), fourCC("EwPl"), fourCC("-EW-"), "Player", 0, 2, nullptr);
    ASSERT_TRUE(player.init(instance.get(), dsp));
    EXPECT_EQ(player.midiOutputNames(), (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(player.loadsWithEventLoop());
}

// Saves presets while a module is open and checks that the new names join its list at the right
// place, with the shown index, the labels and the lookup by name all agreeing.
TEST(ModletAU, ASavedPresetJoinsTheUserPresetsByNameAndTheCurrentChoiceCanBeRenamed)
{
    const std::string home = freshHome("savedpreset");
    AUFactory f;
    f.internalUpdate();
    auto instance = makeInstance();
    ModletGroup* root = instance->document->getRoot();
    const std::string delay = typeOf(fourCC("aufx"), fourCC("dely"), 2, 2);
    const std::string folder = home + "/Audio/Presets/Modlet/Delay";
    {
        // This module writes two files and is gone before the next one opens, which then finds
        // them as it builds its list.
        std::unique_ptr<Modlet> m(f.create(instance.get(), delay));
        auto* unit = dynamic_cast<ModletAU*>(m.get());
        ASSERT_TRUE(unit && unit->init(instance.get(), root->getDSPInfo()));
        EXPECT_TRUE(unit->executeCommand("AU_SavePreset", "Bass"));
        EXPECT_TRUE(unit->executeCommand("AU_SavePreset", "Pad"));
    }
    std::unique_ptr<Modlet> m(f.create(instance.get(), delay));
    auto* unit = dynamic_cast<ModletAU*>(m.get());
    ASSERT_TRUE(unit && unit->init(instance.get(), root->getDSPInfo()));
    Parameter* preset = unit->getParameter(ModletParameterId::presetNumber);
    ASSERT_EQ(preset->getChoices(), (std::vector<std::string>{"Slapback", "Long Echo", "Bass", "Pad", "User"}));

    struct Case {
        const char* name;
        std::vector<std::string> choices;
        int32_t shown;
    };
    // The user presets are sorted without regard to case: "lead" goes before "Pad", though by
    // character code a capital letter would come first. "User" stays at the end, and "shown" is
    // the new name's index in the row's list.
    const Case cases[] = {
        {"lead", {"Slapback", "Long Echo", "Bass", "lead", "Pad", "User"}, 3},
        {"zither", {"Slapback", "Long Echo", "Bass", "lead", "Pad", "zither", "User"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each preset a time that names its index, 300 for "lead" and 500 for "zither", so a
        // load through the wrong index would be noticed.
        unit->getParameter(0)->setValue(c.shown * 100.0);
        unit->parameterChanged(0, unit->getParameter(0));
        ASSERT_TRUE(unit->executeCommand("AU_SavePreset", c.name));
        // The command writes the file; this call takes it into the open module's list and makes it
        // the shown choice.
        unit->addSavedPresetFile(folder + "/" + c.name + ".aupreset");
        EXPECT_EQ(preset->getChoices(), c.choices);
        int32_t shown = -1;
        preset->getValue(shown);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(unit->presetLabels().at(c.shown), c.name);
        EXPECT_EQ(unit->presetLabels().rbegin()->second, "User");
        // The number is -2 for the different presets looked up in this test, so it is the name
        // that finds the index.
        EXPECT_EQ(unit->lookupPresetIndex(AUPreset{-2, c.name}), c.shown);
    }
    // Each index still loads its own file: "Pad" moved on by two.
    ASSERT_TRUE(unit->executeCommand("AU_LoadPreset", "3"));
    double time = 0.0;
    unit->getParameter(0)->getValue(time);
    EXPECT_NEAR(time, 300.0, 1e-3) << "lead";
    // "lead" was put in before "Pad" and moved it from 3 to 4; "zither" sorts after it and left it
    // there.
    EXPECT_EQ(unit->lookupPresetIndex(AUPreset{-2, "Pad"}), 4);
    std::string name;
    unit->takeRestoredPresetName(name);
    EXPECT_EQ(name, "lead");
    // The last choice, "User" until now, takes the name given here.
    unit->setCurrentPresetName("My Take");
    EXPECT_EQ(preset->getChoices().back(), "My Take");
}

namespace {

// Parameters named through a clump, a text-object name, a name that is
// no ASCII, and one rebuilt list.
class NamingUnit : public Unit {
public:
    // Each parameter has its own way to a name: Cutoff through a group name, which needs both the
    // flag and the id 5, Reso through a longer text that replaces the short one, and Size through
    // a text with letters outside ASCII.
    explicit NamingUnit(const AudioComponentDescription& d) : Unit(d)
    {
        supportedChannels_ = {{2, 2}};
        Param& cut = addParam(0, "Cutoff", kAudioUnitParameterUnit_Generic, 0.0f, 1.0f, 0.5f);
        cut.info.flags |= kAudioUnitParameterFlag_HasClump;
        cut.info.clumpID = 5;
        clumpNames_ = {{5, "Filter"}};
        addParam(1, "Reso", kAudioUnitParameterUnit_Generic, 0.0f, 1.0f, 0.5f).fullName = "Resonance Amount";
        // The literal is split before the final "e" because a hex escape takes in every hex digit
        // that follows, and "e" would be read as part of it.
        addParam(2, "Size", kAudioUnitParameterUnit_Generic, 0.0f, 1.0f, 0.5f).fullName = "Gr\xc3\xb6\xc3\x9f" "e";
        last = this;
    }
    static NamingUnit* last;
    // Announces a new list without changing anything, so the module makes its parameters again
    // with the same ids and names.
    void rebuild() { notifyPropertyChanged(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0); }

protected:
    void renderAudio(const float* const*, float* const*, uint32_t) override {}
};
NamingUnit* NamingUnit::last = nullptr;
Unit* makeNaming(const AudioComponentDescription& d) { return new NamingUnit(d); }

}  // namespace

// Uses a plain test context instead of a full instance. The second half follows one group
// parameter through a rebuild, from its target to its removal.
TEST(ModletAU, NamesComeFromClumpsAndTextObjectsAndGroupParametersFollowARebuild)
{
    freshHome("naming");
    static const bool once = [] {
        registerComponent({fourCC("aufx"), fourCC("name"), ours, 0, 0}, "Modlet: Namer", 0x00010000, &makeNaming);
        return true;
    }();
    (void)once;
    TestContext context(48000, 256);
    ModletAU m("namer", fourCC("aufx"), fourCC("name"), ours, "Namer", 2, 2, nullptr);
    m.setUniqueName("Namer 1");
    m.setContext(&context);
    ASSERT_TRUE(m.init(&context, context.getDSPInfo()));
    ASSERT_NE(m.getParameter(2), nullptr);
    EXPECT_EQ(m.getParameter(0)->getName(), "Filter : Cutoff");
    EXPECT_EQ(m.getParameter(1)->getName(), "Resonance Amount");
    EXPECT_EQ(m.getParameter(2)->getName(), "") << "a name that is no ASCII is left out";

    // A group parameter standing for Cutoff follows it to its new
    // incarnation and leaves the old one.
    ModletGroup group;
    group.init(&context, context.getDSPInfo());
    // This pointer belongs to the list the rebuild replaces, so it is not used again after the
    // idle call.
    Parameter* before = m.getParameter(0);
    // The group parameter registers itself with its target and takes itself out when it is
    // deleted, which the empty source list at the end confirms. It has to be deleted while the
    // module is still there.
    auto* exported = new VirtualParameter(&group, 700, before);
    NamingUnit::last->rebuild();
    m.onGuiIdle(10.0);
    Parameter* after = m.getParameter(0);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(exported->getTarget(), after);
    std::vector<Parameter*> sources;
    m.getLinkSources(0, sources);
    EXPECT_EQ(std::count(sources.begin(), sources.end(), exported), 1) << "registered once, with the new one";
    after->setValue(0.75);
    double v = 0.0;
    exported->getValue(v);
    EXPECT_DOUBLE_EQ(v, 0.75);
    delete exported;
    // Emptied first, so that what is found comes from the next call alone.
    sources.clear();
    m.getLinkSources(0, sources);
    EXPECT_TRUE(sources.empty());

    // -1 (everything changed) re-reads the notes-off setting.
    m.getParameter(-10000)->setValue(false);
    m.parameterChanged(-1, nullptr);
    m.getParameter(ModletParameterId::mode)->setValue(int32_t{1});
    m.parameterChanged(ModletParameterId::mode, m.getParameter(ModletParameterId::mode));
    EXPECT_FALSE(m.allNotesOffPending()) << "notes off is not sent once it was switched off";
}
