// Hosting VST 2 plug-ins: program and bank files against an independent
// reader, hostile files refused; the scan of every Debian VST 2 plug-in in
// probe children (our crashing, hanging and throwing builds blacklisted,
// the cache read back after a restart); and one plug-in of each Debian
// package as a module of a layout rendered through modlet-host, whose
// output is finite, follows a parameter and comes back the same after the
// layout's state was saved and loaded.
#include "../../plugin/HostRun.h"
#include "../../plugin/PluginTestSupport.h"
#include "LayoutBuilder.h"
#include "support/ProgressRecorder.h"

#include "core/ModletGroup.h"
#include "factory/Factory.h"
#include "hosting/vst2/ModletVST.h"
#include "hosting/vst2/VSTFactory.h"
#include "hosting/vst2/VSTFxBank.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"

#include <gtest/gtest.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::test;
namespace fs = std::filesystem;

namespace {

// A home of the test's own for the settings, the log and the scan caches.
std::string freshHome(const std::string& name)
{
    const std::string home = tempDir() + "/vst2-" + name + "-" + std::to_string(getpid());
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home, ec);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("MODLET_VST2_PROBE", MODLET_VST2_PROBE_EXE, 1);
    return home;
}

void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void be32(std::string& s, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    s.push_back(static_cast<char>(u >> 24));
    s.push_back(static_cast<char>(u >> 16));
    s.push_back(static_cast<char>(u >> 8));
    s.push_back(static_cast<char>(u));
}

std::string header(const char* fxMagic, int32_t version, int32_t count)
{
    std::string s = "CcnK";
    be32(s, 0);
    s += fxMagic;
    be32(s, version);
    be32(s, 1234);
    be32(s, 1);
    be32(s, count);
    return s;
}

}  // namespace

TEST(VST2ProgramFiles, WrittenFilesReadBackByUsAndByAnIndependentReader)
{
    const std::string dir = freshHome("fx");
    VSTFxBank bank;
    ASSERT_TRUE(bank.createRegular(3, 2, false));
    const char* names[] = {"First", "A name longer than twenty-seven characters", ""};
    for (size_t i = 0; i < 3; ++i) {
        bank.programs[i].name = VSTFxBank::fieldName(names[i]);
        bank.programs[i].params = {0.25f * static_cast<float>(i), 1.0f - 0.125f * static_cast<float>(i)};
    }
    bank.setIdentity(0x4D567262, 7);
    const std::string fxb = dir + "/bank.fxb";
    ASSERT_TRUE(bank.writeFile(fxb));
    EXPECT_EQ(fs::file_size(fxb), 348u);

    VSTFxBank program;
    ASSERT_TRUE(program.createRegular(0, 3, true));
    program.programs[0].name = "Lead";
    program.programs[0].params = {0.5f, 0.0f, 1.0f};
    program.setIdentity(42, 1);
    const std::string fxp = dir + "/program.fxp";
    ASSERT_TRUE(program.writeFile(fxp));

    VSTFxBank chunk;
    chunk.createChunk(false, std::string("\x01\x02\x00\x03", 4));
    chunk.programNameOfChunk = "Chunky";
    chunk.setIdentity(42, 1);
    const std::string chunkFxp = dir + "/chunk.fxp";
    ASSERT_TRUE(chunk.writeFile(chunkFxp));

    struct Case {
        std::string path;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {fxb,
         {"FxBk version=1 id=1297511010 fxversion=7 count=3 size=348",
          "program id=1297511010 name=First values=0 1", "program id=1297511010 name=A name longer than twenty-s "
                                                         "values=0.25 0.875",
          "program id=1297511010 name= values=0.5 0.75"}},
        {fxp, {"FxCk version=1 id=42 fxversion=1 count=3 size=68", "program id=42 name=Lead values=0.5 0 1"}},
        {chunkFxp, {"FPCh version=1 id=42 fxversion=1 count=1 size=64", "chunk size=4"}},
    };
    for (const Case& c : cases) {
        const RunResult r = run("python3 " + quoted(MODLET_FXP_READER) + " " + quoted(c.path));
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<std::string> lines;
        std::istringstream in(r.output);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        EXPECT_EQ(lines, c.lines) << c.path;
    }

    VSTFxBank back(fxb);
    ASSERT_TRUE(back.isBank());
    ASSERT_EQ(back.programs.size(), 3u);
    EXPECT_EQ(back.fxID, 0x4D567262);
    EXPECT_EQ(back.programs[1].name, "A name longer than twenty-s");
    EXPECT_EQ(back.programs[2].params, (std::vector<float>{0.5f, 0.75f}));
    VSTFxBank backChunk(chunkFxp);
    EXPECT_TRUE(backChunk.isChunk);
    EXPECT_EQ(backChunk.chunk, std::string("\x01\x02\x00\x03", 4));
    EXPECT_EQ(backChunk.programNameOfChunk, "Chunky");
}

TEST(VST2ProgramFiles, HostileFilesAreRefusedAndLeaveTheImageAlone)
{
    const std::string good = [] {
        VSTFxBank b;
        b.createRegular(2, 1, false);
        b.setIdentity(7, 1);
        return b.toBytes();
    }();
    auto withProgramCount = [](int32_t n) {
        std::string s = header("FxBk", 1, n);
        s.append(128, '\0');
        return s;
    };
    auto program = [](int32_t params, size_t valuesPresent) {
        std::string s = header("FxCk", 1, params);
        s.append(28, '\0');
        s.append(valuesPresent * 4, '\0');
        return s;
    };
    auto chunkOf = [](const char* magic, int32_t size, size_t present) {
        std::string s = header(magic, 1, 1);
        s.append(std::string(magic) == "FBCh" ? 128 : 28, '\0');
        be32(s, size);
        s.append(present, 'x');
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"header cut short", good.substr(0, 20)},
        {"wrong magic", "XXXX" + good.substr(4)},
        {"version 2", header("FxCk", 2, 0) + std::string(28, '\0')},
        {"unknown kind", header("Fooo", 1, 0) + std::string(28, '\0')},
        {"negative parameter count", program(-1, 0)},
        {"parameters past the end", program(3, 2)},
        {"parameter count beyond 32 bits of bytes", program(0x7FFFFFFF, 1)},
        {"programs past the end", withProgramCount(0x7FFFFFFF)},
        {"negative program count", withProgramCount(-5)},
        {"last program one byte short", good.substr(0, good.size() - 1)},
        {"chunk past the end", chunkOf("FPCh", 100, 99)},
        {"negative chunk size", chunkOf("FBCh", -4, 8)},
        {"chunk size near 2 GiB", chunkOf("FBCh", 0x7FFFFFF0, 16)},
    };
    for (const Case& c : cases) {
        VSTFxBank image;
        image.createRegular(0, 1, true);
        image.programs[0].name = "kept";
        std::string error;
        EXPECT_FALSE(image.loadFromMemory(c.bytes.data(), c.bytes.size(), &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        ASSERT_EQ(image.programs.size(), 1u) << c.what;
        EXPECT_EQ(image.programs[0].name, "kept") << c.what;
    }
    VSTFxBank ok;
    EXPECT_TRUE(ok.loadFromMemory(good.data(), good.size()));
    EXPECT_EQ(ok.programs.size(), 2u);
}

namespace {

// Every shared object under the Debian plug-in folders that exports a VST 2
// entry point, as nm (not our loader) sees it.
std::set<std::string> debianVST2Bundles()
{
    std::set<std::string> out;
    for (const char* folder : {"/usr/lib/vst", "/usr/lib/lxvst"}) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            continue;
        for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->path().extension() != ".so" || !it->is_regular_file(ec))
                continue;
            const RunResult r = run("nm -D --defined-only " + quoted(it->path().string()) +
                                    " | grep -E ' T (VSTPluginMain|main)$'");
            if (r.status == 0)
                out.insert(it->path().string());
        }
    }
    return out;
}

}  // namespace

TEST(VST2Scan, EveryDebianPluginIsCachedAndMisbehavingOnesAreBlacklisted)
{
    freshHome("scan");
    const std::set<std::string> debian = debianVST2Bundles();
    ASSERT_GE(debian.size(), 40u) << "the Debian VST 2 packages of scripts/packages are not installed";
    VSTFactory::setFolderOverride({"/usr/lib/vst", "/usr/lib/lxvst", MODLET_BAD_PLUGIN_DIR});
    // Long enough for a real plug-in's probe on a loaded sanitizer build;
    // only the hanging fixture waits it out.
    VSTFactory::setProbeTimeout(std::chrono::milliseconds(10000));
    const std::string bad = MODLET_BAD_PLUGIN_DIR;
    std::vector<std::string> lines;
    std::map<std::string, std::string> blacklist;
    {
        VSTFactory factory;
        ProgressRecorder shown;
        factory.rescan();
        // One progress window over the bundles, a step as each probe
        // starts, closed before the summary box.
        ASSERT_FALSE(shown.events.empty());
        EXPECT_EQ(shown.events.front().rfind("open Updating VST plugins cache ", 0), 0u) << shown.events.front();
        const auto close = std::find(shown.events.begin(), shown.events.end(), "close");
        ASSERT_NE(close, shown.events.end());
        const size_t maximum = std::stoul(shown.events.front().substr(shown.events.front().rfind(' ') + 1));
        EXPECT_EQ(static_cast<size_t>(close - shown.events.begin() - 1), maximum);
        EXPECT_TRUE(std::any_of(shown.events.begin(), close,
                                [](const std::string& e) { return e.rfind("step 0 Processing : /", 0) == 0; }));
        ASSERT_NE(close + 1, shown.events.end());
        EXPECT_EQ((close + 1)->rfind("message ", 0), 0u);
        std::map<std::string, std::vector<VSTCacheEntry>> byPath;
        for (const auto& [path, e] : factory.cacheEntries())
            byPath[path].push_back(e);
        for (const std::string& path : debian) {
            // A bundle reached through two folders (a linked folder) counts once.
            if (!byPath.count(path)) {
                const std::string canonical = fs::canonical(path).string();
                const bool elsewhere = std::any_of(byPath.begin(), byPath.end(), [&](const auto& kv) {
                    return fs::canonical(kv.first).string() == canonical;
                });
                EXPECT_TRUE(elsewhere) << path << " was not cached";
                continue;
            }
            const VSTCacheEntry& e = byPath[path].front();
            EXPECT_FALSE(e.name.empty()) << path;
            EXPECT_FALSE(e.vendor.empty()) << path;
            EXPECT_NE(std::strtoll(e.typeId.c_str(), nullptr, 10), 0) << path;
            EXPECT_EQ(e.uniqueIdText.size(), 4u) << path;
            EXPECT_GE(e.numInputs, 0) << path;
            EXPECT_GE(e.numOutputs, 1) << path;
            EXPECT_GE(e.numParams, 0) << path;
            EXPECT_EQ(factory.blacklist().count(path), 0u) << path;
        }
        struct Bad {
            const char* file;
            const char* reason;
        };
        for (const Bad& b : {Bad{"modlet_bad_vst2_crash.so", "crashed"}, Bad{"modlet_bad_vst2_hang.so", "hung"},
                             Bad{"modlet_bad_vst2_throw.so", "caused an error while trying to access its infos"}}) {
            const std::string path = bad + "/" + b.file;
            ASSERT_EQ(factory.blacklist().count(path), 1u) << path;
            EXPECT_NE(factory.blacklist().at(path).find(b.reason), std::string::npos) << factory.blacklist().at(path);
            EXPECT_EQ(factory.cacheEntries().count(path), 0u);
        }
        EXPECT_NE(factory.lastSummary().find("These VST problems were encountered"), std::string::npos);
        for (const auto& [path, e] : factory.cacheEntries())
            lines.push_back(cacheLine(e));
        blacklist = factory.blacklist();
        std::vector<ModletTypeInfo> types;
        factory.getList(types);
        EXPECT_GE(types.size(), debian.size());
    }
    // A restart reads the same cache, probes nothing again and keeps the
    // blacklisted plug-ins out of the list.
    VSTFactory restarted;
    std::vector<std::string> again;
    for (const auto& [path, e] : restarted.cacheEntries())
        again.push_back(cacheLine(e));
    EXPECT_EQ(again, lines);
    EXPECT_EQ(restarted.blacklist(), blacklist);
    EXPECT_FALSE(restarted.internalUpdate());
    EXPECT_EQ(restarted.create(nullptr, "1113678897"), nullptr) << "a blacklisted plug-in is never created";
    VSTFactory::setFolderOverride({});
}

namespace {

struct Rendered {
    int channels = 0;
    std::vector<float> samples;
};

Rendered readOutput(const std::string& path)
{
    SF_INFO info;
    Rendered r;
    r.samples = readWav(path, info);
    r.channels = info.channels;
    return r;
}

double maxDifference(const Rendered& a, const Rendered& b)
{
    if (a.samples.size() != b.samples.size())
        return 1e9;
    double d = 0.0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        d = std::max(d, static_cast<double>(std::fabs(a.samples[i] - b.samples[i])));
    return d;
}

double rms(const Rendered& r)
{
    double s = 0.0;
    for (float v : r.samples)
        s += static_cast<double>(v) * v;
    return r.samples.empty() ? 0.0 : std::sqrt(s / static_cast<double>(r.samples.size()));
}

bool allFinite(const Rendered& r)
{
    return std::all_of(r.samples.begin(), r.samples.end(), [](float v) { return std::isfinite(v); });
}

int outputIndex(Modlet* m, ChannelKind kind, uint32_t kindIndex)
{
    for (const ChannelInfo& c : m->getChannels(1))
        if (c.kind == kind && c.kindIndex == kindIndex)
            return static_cast<int>(c.index);
    return -1;
}

int inputIndex(Modlet* m, ChannelKind kind, uint32_t kindIndex)
{
    for (const ChannelInfo& c : m->getChannels(0))
        if (c.kind == kind && c.kindIndex == kindIndex)
            return static_cast<int>(c.index);
    return -1;
}

// A layout holding the plug-in between the host's inputs (or its MIDI) and
// its outputs; the parameter whose name holds `parameter` set to value when
// value is not negative.
bool writeLayout(const std::string& typeId, const std::string& parameter, double value, const std::string& path,
                 std::string& why)
{
#if defined(__SANITIZE_ADDRESS__)
    // Debian's plug-ins leak what their entry points allocate; ours are
    // checked by the module tests.
    __lsan::ScopedDisabler theirLeaks;
#endif
    auto instance = std::make_unique<ModletInstance>();
    instance->init();
    Modlet* host = layouts::hostDevice(*instance);
    ModletGroup* root = instance->document ? instance->document->getRoot() : nullptr;
    if (!host || !root) {
        why = "no instance";
        return false;
    }
    for (const ModletLink& l : std::vector<ModletLink>(root->getLinks()))
        root->unlinkModlets(l, true);
    layouts::Builder b(*instance, root);
    Modlet* plug = b.add(typeId, "Plug");
    auto* vst = dynamic_cast<ModletVST*>(plug);
    if (!vst || !vst->isReady()) {
        why = "the plug-in did not open as a module";
        return false;
    }
    const auto& counts = vst->portCounts();
    if (counts.midiIn > 0) {
        const int from = outputIndex(host, ChannelKind::midi, 0);
        const int to = inputIndex(vst, ChannelKind::midi, 0);
        if (from < 0 || to < 0 || !b.link(host, static_cast<uint32_t>(from), vst, static_cast<uint32_t>(to))) {
            why = "no MIDI cable";
            return false;
        }
    }
    for (uint32_t c = 0; c < std::min<uint32_t>(counts.sampleIn, 2); ++c)
        b.link(host, static_cast<uint32_t>(outputIndex(host, ChannelKind::sample, c)), vst,
               static_cast<uint32_t>(inputIndex(vst, ChannelKind::sample, c)));
    for (uint32_t c = 0; c < 2; ++c) {
        const uint32_t from = std::min<uint32_t>(c, static_cast<uint32_t>(vst->getPluginOutputCount()) - 1);
        b.link(vst, static_cast<uint32_t>(outputIndex(vst, ChannelKind::sample, from)), host,
               static_cast<uint32_t>(inputIndex(host, ChannelKind::sample, c)));
    }
    if (value >= 0.0) {
        int id = -1;
        for (int i = 0; i < vst->getNumParams() && id < 0; ++i) {
            std::string name = vst->getParameter(i) ? vst->getParameter(i)->getName() : std::string();
            std::string lower = name;
            for (char& ch : lower)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower.find(parameter) != std::string::npos)
                id = i;
        }
        if (id < 0) {
            why = "no parameter named like " + parameter;
            return false;
        }
        b.set(vst, id, std::to_string(value));
    }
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

}  // namespace

TEST(VST2Render, OnePluginOfEachPackageRendersFollowsAParameterAndKeepsItsState)
{
    const std::string home = freshHome("render");
    struct Case {
        const char* package;
        const char* bundle;
        const char* parameter;  // lower-case part of the parameter's name
        double value;
    };
    // parameter null: an instrument whose parameters are unbound automation
    // slots; its output follows the MIDI instead.
    const Case cases[] = {
        {"dpf-plugins-vst", "/usr/lib/vst/MaBitcrush-vst.so", "resolution", 0.05},
        {"zam-plugins", "/usr/lib/vst/ZamTube-vst.so", "drive", 0.9},
        {"lsp-plugins-vst", "/usr/lib/vst/lsp-plugins/comp-delay-stereo.so", "dry", 1.0},
        // The room and hall reverbs modulate at random: their output differs
        // from run to run.
        {"dragonfly-reverb-vst", "/usr/lib/lxvst/DragonflyEarlyReflections-vst.so", "dry", 0.0},
        {"zynaddsubfx-vst", "/usr/lib/vst/ZynReverb.so", "time", 0.95},
        {"zynaddsubfx-vst", "/usr/lib/vst/ZynAddSubFX.so", nullptr, 0.0},
        {"iem-plugin-suite-vst", "/usr/lib/lxvst/iem.at/libFdnReverb.so", "dry/wet", 0.0},
    };
    std::set<std::string> bundles;
    for (const Case& c : cases)
        if (fs::exists(c.bundle))
            bundles.insert(c.bundle);
    VSTFactory::setFolderOverride({"/usr/lib/vst", "/usr/lib/lxvst"});
    {
        VSTFactory scanner;
        scanner.scan(bundles);
    }
    std::map<std::string, std::string> typeOf;
    {
        VSTFactory reader;
        for (const auto& [path, e] : reader.cacheEntries())
            if (!typeOf.count(path))
                typeOf[path] = e.typeId;
    }
    installVST2Factory();
    setBundleResourcesPath(sourceDir() + "/resources");
    ASSERT_NE(Factory::getInstance()->findFactory(FactoryKind::vst2), nullptr);

    // One second of a stereo chord for the effects, a melody for the instrument.
    std::vector<float> input;
    for (int i = 0; i < 44100; ++i) {
        const double t = i / 44100.0;
        const float v = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 331 * t));
        input.push_back(v);
        input.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t)));
    }
    const std::string wav = home + "/in.wav";
    writeWav(wav, input, 2, 44100);
    const std::vector<uint8_t> melody = layouts::melodyFile({60, 64, 67, 72, 67, 64, 60, 55}, 120.0);
    const std::string mid = home + "/melody.mid";
    writeAll(mid, std::string(melody.begin(), melody.end()));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        ASSERT_TRUE(typeOf.count(c.bundle)) << c.bundle << " was not scanned";
        const std::string typeId = typeOf[c.bundle];
        std::string why;
        const std::string plain = home + "/plain.modlet", changed = home + "/changed.modlet";
        ASSERT_TRUE(writeLayout(typeId, c.parameter ? c.parameter : "", -1.0, plain, why)) << why;
        if (c.parameter) {
            ASSERT_TRUE(writeLayout(typeId, c.parameter, c.value, changed, why)) << why;
        }
        const bool instrument = !c.parameter;
        const std::string source = instrument ? " --midi " + quoted(mid) + " --seconds 2" : " --in " + quoted(wav);
        auto render = [&](const std::string& args, const std::string& out, const std::string& from) {
            // Leaks of Debian's plug-ins are theirs (the module tests check
            // ours with leak detection on).
            const RunResult r = run("ASAN_OPTIONS=detect_leaks=0 " + quoted(MODLET_HOST_EXE) + " --plugin " +
                                    quoted(pluginPath("modletvst")) + " " +
                                    args + from + " --out " + quoted(out));
            EXPECT_EQ(r.status, 0) << r.output;
            return readOutput(out);
        };
        const std::string chunk = home + "/state.chunk";
        const Rendered a = render("--layout " + quoted(plain), home + "/a.wav", source);
        const std::string& stateFrom = instrument ? plain : changed;
        const Rendered b = render("--layout " + quoted(stateFrom) + " --save-chunk " + quoted(chunk), home + "/b.wav",
                                  source);
        const Rendered varied = instrument ? render("--layout " + quoted(plain), home + "/s.wav", " --seconds 2") : b;
        ASSERT_FALSE(a.samples.empty());
        EXPECT_TRUE(allFinite(a));
        EXPECT_TRUE(allFinite(b));
        EXPECT_GT(rms(a), 1e-4) << "the plug-in is silent";
        EXPECT_GT(maxDifference(a, varied), 1e-3) << "the output does not follow " << (c.parameter ? c.parameter : "MIDI");
        // The state saved by the plug-in comes back: the same input gives
        // the same output.
        const Rendered again = render("--load-chunk " + quoted(chunk), home + "/c.wav", source);
        EXPECT_LT(maxDifference(b, again), 1e-4);
    }
    VSTFactory::setFolderOverride({});
}
