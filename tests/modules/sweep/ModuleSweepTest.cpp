// Every built-in type the factory can construct, made as a layout makes it
// and fed the worst it can get: hostile values on every sample input, a
// dense burst of odd MIDI on every MIDI input, every number and bool
// parameter at its bounds, at each choice and at NaN and the infinities,
// at block sizes 1, 64 and 512 (fresh and changed under the running
// module), through bypass and mute and through the one-sample path.
// Nothing may crash (the sanitizer build is the judge), hang or leave MIDI
// out of order. Audio outputs are finite under ordinary inputs at the
// defaults, and again once the hostile values are gone (no state left
// poisoned); a settled bypass hands each input to the output of its pair
// exactly as it came (MIDI in offset order) and silences the rest; a
// settled mute is silent. Each type must survive a save, a load and a
// second save unchanged, the document holding what the module held, and
// must render after the load what it rendered from the same inputs before
// the save.
//
// Rows whose class is not registered get the placeholder module and are
// left out; nothing else is skipped (the HID module runs without a device,
// the file players without a file). Text parameters (file names, OSC
// addresses) are left alone: they name outside things.
#include "ModuleRoundTrip.h"
#include "ModuleTestSupport.h"
#include "SweptTypes.h"
#include "support/TestModules.h"

#include "settings/ConfigStore.h"
#include "core/MIDIEventSort.h"
#include "base/Sanitize.h"
#include "base/TextUtils.h"
#include "devices/hid/THIDToMIDI.h"
#include "factory/BuiltinModuleClasses.h"
#include "factory/BuiltinModuleTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace taviro::test {
namespace {

// The cycle of values every sample input plays, shifted per input so that
// inputs disagree within a block.
std::vector<float> hostileTable(size_t length, size_t shift)
{
    const float v[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(),
                       1e30f,
                       -1e30f,
                       FLT_MAX,
                       -FLT_MAX,
                       1e-42f,
                       0.0f,
                       1.0f,
                       -1.0f,
                       0.5f};
    constexpr size_t n = sizeof v / sizeof v[0];
    std::vector<float> s(length);
    for (size_t i = 0; i < length; ++i)
        s[i] = v[(i + shift + i / n) % n];
    return s;
}

const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// One ordinary note, played once.
std::vector<MIDIEvent> ordinaryNote()
{
    MIDIEvent e;
    e.status = 0x90;
    e.data1 = 60;
    e.data2 = 100;
    return {e};
}

// What the module handed over in one block, by output kind index.
struct BlockOutputs {
    std::map<uint32_t, std::vector<float>> samples;
    std::map<uint32_t, std::vector<MIDIEvent>> midi;
};

bool sameEvent(const MIDIEvent& a, const MIDIEvent& b)
{
    return a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           a.sampleOffset == b.sampleOffset && std::memcmp(&a.detune, &b.detune, sizeof a.detune) == 0 &&
           a.sysexData == b.sysexData && a.sysexLength == b.sysexLength;
}

std::string eventText(const MIDIEvent& e)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02X %02X %02X @%d", e.status, e.data1, e.data2, e.sampleOffset);
    return buf;
}

// More events than a block usually carries, out of order, many at the same
// offset, with extreme data bytes (the high bit set too) and odd detunes.
std::vector<MIDIEvent> hostileBurst(uint32_t blockSize)
{
    std::vector<MIDIEvent> out;
    const float detunes[] = {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -1e30f, 1e-42f};
    auto add = [&](uint8_t status, uint8_t d1, uint8_t d2, uint32_t offset) {
        MIDIEvent e;
        e.status = status;
        e.data1 = d1;
        e.data2 = d2;
        e.sampleOffset = static_cast<int32_t>(offset % blockSize);
        e.detune = detunes[out.size() % 5];
        out.push_back(e);
    };
    const uint8_t bytes[] = {0, 1, 63, 64, 126, 127, 128, 255};
    uint32_t offset = blockSize - 1;
    for (uint8_t channel = 0; channel < 16; channel += 5) {
        for (uint8_t b : bytes) {
            add(static_cast<uint8_t>(0x90 | channel), b, b, offset);
            add(static_cast<uint8_t>(0x90 | channel), b, 0, 0);
            add(static_cast<uint8_t>(0x80 | channel), b, static_cast<uint8_t>(255 - b), offset / 2);
            add(static_cast<uint8_t>(0xA0 | channel), b, b, offset);
            add(static_cast<uint8_t>(0xB0 | channel), b, static_cast<uint8_t>(255 - b), 0);
            add(static_cast<uint8_t>(0xC0 | channel), b, 0, offset);
            add(static_cast<uint8_t>(0xD0 | channel), b, 0, 0);
            add(static_cast<uint8_t>(0xE0 | channel), b, static_cast<uint8_t>(255 - b), offset);
        }
        // Channel mode messages and the RPN/NRPN selectors.
        for (uint8_t cc : {6, 38, 98, 99, 100, 101, 120, 121, 123, 127})
            add(static_cast<uint8_t>(0xB0 | channel), cc, 127, offset / 3);
    }
    for (uint8_t status : {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF, 0xF1, 0xF2, 0xF3, 0x00, 0x7F})
        add(status, 127, 127, offset);
    // A note held at the same offset many times, then released.
    for (int i = 0; i < 64; ++i)
        add(0x90, 60, 127, 0);
    for (int i = 0; i < 64; ++i)
        add(0x80, 60, 0, 0);
    MIDIEvent s;
    s.status = 0xF0;
    s.sysexData = sysex;
    s.sysexLength = sizeof sysex;
    s.sampleOffset = static_cast<int32_t>(blockSize / 2);
    out.push_back(s);
    return out;
}

// Aborts the program with the type's name when a run does not finish in
// time: a hang is a failure that must name its type even outside CTest.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit) : what_(std::move(what))
    {
        thread_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                std::fprintf(stderr, "%s did not finish within %lld s (phase %s)\n", what_.c_str(),
                             static_cast<long long>(limit.count()), phase_.load());
                std::fflush(stderr);
                std::abort();
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    void phase(const char* p) { phase_.store(p); }

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::atomic<const char*> phase_{"start"};
    std::thread thread_;
};

class ModuleSweep : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { writeConfigString("Application.baseDir", folder.path); }
    void TearDown() override { removeConfigKey("Application.baseDir"); }

    // A module of the type through the factory, in the harness's root group
    // with a hostile source on every sample and MIDI input.
    Modlet* makeFed(Harness& h, std::vector<MIDISource*>& midiSources)
    {
        Modlet* m = Factory::getInstance()->newInstance(&h.context, GetParam(), "");
        if (!m) {
            ADD_FAILURE() << "the factory made no " << GetParam();
            return nullptr;
        }
        EXPECT_EQ(m->getTypeId(), GetParam());
        h.adopt(m);
        m->acquire();
        m->start();
        sampleSources.clear();
        midiByInput.clear();
        const std::vector<ChannelInfo> inputs = m->getChannels(0);
        for (const ChannelInfo& in : inputs) {
            if (in.kind == ChannelKind::sample) {
                sampleSources[in.kindIndex] = h.feed(m, in.index, {});
            } else if (in.kind == ChannelKind::midi) {
                auto* s = h.add<MIDISource>();
                EXPECT_TRUE(h.root.linkModlets({s->uniqueName(), 0, m->uniqueName(), in.index}, false));
                midiSources.push_back(s);
                midiByInput[in.kindIndex] = s;
            }
        }
        playHostile(h);
        return m;
    }

    // Every input plays the hostile values (then holds NaN), or ordinary
    // audio and one note (then holds silence).
    void playHostile(Harness& h)
    {
        static std::map<uint32_t, std::vector<float>> tables;
        for (auto& [k, s] : sampleSources) {
            auto t = tables.find(k);
            if (t == tables.end())
                t = tables.emplace(k, hostileTable(1 << 16, k * 5)).first;
            s->signal = t->second;
            s->after = std::numeric_limits<float>::quiet_NaN();
            s->position = 0;
        }
        playBurst(h);
    }

    // Of a bank of many alike MIDI inputs (a 64 x 64 matrix) the ends and
    // every eighth play the burst, the rest stay quiet: the sanitizer build
    // would otherwise spend minutes sorting alike bursts.
    void playBurst(Harness& h)
    {
        const size_t count = midiByInput.size();
        for (auto& [k, s] : midiByInput) {
            const bool fed = count <= 16 || k < 8 || k + 8 >= count || k % 8 == 0;
            s->script = fed ? hostileBurst(h.block()) : std::vector<MIDIEvent>{};
            s->once = false;
        }
    }
    void playOrdinary()
    {
        static std::map<uint32_t, std::vector<float>> signals;
        for (auto& [k, s] : sampleSources) {
            auto q = signals.find(k);
            if (q == signals.end())
                q = signals.emplace(k, quietSignal(1 << 14, k)).first;
            s->signal = q->second;
            s->after = 0.0f;
            s->position = 0;
        }
        for (auto& [k, s] : midiByInput) {
            s->script = ordinaryNote();
            s->once = true;
        }
    }

    // The first sample that is not finite of each audio output, as a
    // failure naming the type and the phase; false when there was one.
    bool expectFinite(const BlockOutputs& o, const std::string& phase) const
    {
        bool ok = true;
        for (const auto& [k, v] : o.samples)
            for (size_t i = 0; i < v.size(); ++i)
                if (!std::isfinite(v[i])) {
                    ADD_FAILURE() << GetParam() << ", " << phase << ": audio output " << k << " holds " << v[i]
                                  << " at sample " << i << " of the block";
                    ok = false;
                    break;
                }
        return ok;
    }

    // A settled bypass: output k of each kind is input k of that kind as it
    // came (bit for bit; MIDI in offset order) for the pairs, the other
    // outputs are silent. A settled mute: every output silent.
    bool expectPassedOrSilent(Modlet* m, const BlockOutputs& o, ProcessingMode mode) const
    {
        const bool bypass = mode == ProcessingMode::bypass;
        const char* phase = bypass ? "settled bypass" : "settled mute";
        const auto& c = m->portCounts();
        bool ok = true;
        for (const auto& [k, v] : o.samples) {
            const float* in = nullptr;
            if (bypass && k < std::min(c.sampleIn, c.sampleOut)) {
                auto s = sampleSources.find(k);
                if (s == sampleSources.end())
                    continue;
                in = s->second->sampleOutput(0);
            }
            for (size_t i = 0; i < v.size(); ++i) {
                const float want = in ? in[i] : 0.0f;
                if (in ? std::memcmp(&v[i], &want, sizeof want) != 0 : v[i] != 0.0f) {
                    ADD_FAILURE() << GetParam() << ", " << phase << ": audio output " << k << " holds " << v[i]
                                  << " at sample " << i << " of the block, "
                                  << (in ? "the input of its pair gave " : "silence wants ") << want;
                    ok = false;
                    break;
                }
            }
        }
        for (const auto& [k, events] : o.midi) {
            std::vector<MIDIEvent> want;
            if (bypass && k < std::min(c.midiIn, c.midiOut)) {
                auto s = midiByInput.find(k);
                if (s == midiByInput.end())
                    continue;
                want = s->second->script;
                sortMIDIByOffset(want);
            }
            bool same = events.size() == want.size();
            size_t first = 0;
            for (; same && first < want.size(); ++first)
                same = sameEvent(events[first], want[first]);
            if (!same) {
                ADD_FAILURE() << GetParam() << ", " << phase << ": MIDI output " << k << " handed over "
                              << events.size() << " events, " << (bypass ? "its input gave " : "silence wants ")
                              << want.size() << (first > 0 && first <= want.size() && first <= events.size()
                                                     ? "; first difference at event " + std::to_string(first - 1) +
                                                           ": " + eventText(events[first - 1]) + " for " +
                                                           eventText(want[first - 1])
                                                     : std::string());
                ok = false;
            }
        }
        return ok;
    }

    // One engine block: every output of the module pulled; the MIDI it
    // hands over is in offset order and inside the block.
    static void runBlock(Harness& h, Modlet* m, BlockOutputs* handed = nullptr)
    {
        TestContext& c = h.context;
        c.clock.preClock(c.cycle);
        c.syncSources.updateAll();
        const int32_t n = static_cast<int32_t>(h.block());
        // Copied: a parameter change may rebuild the ports.
        const std::vector<ChannelInfo> outputs = m->getChannels(1);
        for (const ChannelInfo& port : outputs) {
            const float* block = nullptr;
            std::vector<MIDIEvent> events;
            const float* frames[64] = {};
            m->pullProcess(port, c.cycle, &block, &events, frames, frames);
            if (handed && port.kind == ChannelKind::sample && block)
                handed->samples[port.kindIndex].assign(block, block + n);
            if (handed && port.kind == ChannelKind::midi)
                handed->midi[port.kindIndex] = events;
            if (port.kind != ChannelKind::midi)
                continue;
            for (size_t i = 0; i < events.size(); ++i) {
                ASSERT_GE(events[i].sampleOffset, 0) << port.name << " event " << i;
                ASSERT_LT(events[i].sampleOffset, n) << port.name << " event " << i;
                if (i > 0) {
                    ASSERT_LE(events[i - 1].sampleOffset, events[i].sampleOffset) << port.name << " event " << i;
                }
            }
        }
        c.clock.postClock(c.cycle);
        c.advance();
        deliverModuleCommands(c);
    }
    static void runBlocks(Harness& h, Modlet* m, int count)
    {
        for (int i = 0; i < count && !::testing::Test::HasFatalFailure(); ++i)
            runBlock(h, m);
    }

    // Sets a parameter through the path a panel or an OSC message takes.
    static void setHostile(Modlet* m, Parameter* p, double value)
    {
        if (p->getType() == ParameterType::boolean)
            m->setParameter(p, !(value == 0.0));
        else if (p->getType() == ParameterType::integer)
            m->setParameter(p, static_cast<int>(clampOr(value, -2147483648.0, 2147483647.0, 0.0)));
        else
            m->setParameter(p, value);
        m->fireParameterUpdate(p, true);
    }

    // The module's own number, integer and bool parameters (the built-in
    // ones open windows and presets, which are not processing).
    static std::vector<Parameter*> ownParameters(Modlet* m)
    {
        std::vector<Parameter*> out;
        for (auto& [id, p] : m->parameterMap())
            if (id >= 0 && p->getType() != ParameterType::text)
                out.push_back(p);
        return out;
    }

    TempDir folder;
    std::map<uint32_t, SignalSource*> sampleSources;
    std::map<uint32_t, MIDISource*> midiByInput;
};

TEST_P(ModuleSweep, SurvivesHostileInputsParametersAndBlockSizes)
{
    Watchdog watchdog(GetParam(), std::chrono::seconds(240));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (int blockSize : {1, 64, 512}) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        Harness h(44100, blockSize);
        std::vector<MIDISource*> midiSources;
        Modlet* m = makeFed(h, midiSources);
        ASSERT_NE(m, nullptr);
        // Enough blocks to cycle the value table through every sample slot.
        const int blocks = std::max(4, 2048 / blockSize);
        // The one-sample path, inputs played directly, under the settings
        // of the moment.
        auto runSamples = [&](size_t samples) {
            if (!m->hasFlags(ModletFlags::singleSample))
                return;
            std::vector<std::vector<float>> in(m->portCounts().sampleIn);
            for (size_t k = 0; k < in.size(); ++k)
                in[k] = hostileTable(samples, k * 3);
            Harness::renderSamples(m, in, samples);
        };
        // Ordinary inputs at the defaults give finite audio.
        watchdog.phase("ordinary inputs");
        std::map<int32_t, double> defaults;
        for (Parameter* p : ownParameters(m)) {
            double v = 0.0;
            p->getValue(v);
            defaults[p->getId()] = v;
        }
        playOrdinary();
        for (int i = 0; i < blocks && !HasFatalFailure(); ++i) {
            BlockOutputs o;
            runBlock(h, m, &o);
            if (!expectFinite(o, "ordinary inputs at the defaults, block size " + std::to_string(blockSize)))
                break;
        }
        ASSERT_FALSE(HasFatalFailure());
        playHostile(h);

        watchdog.phase("defaults");
        runBlocks(h, m, blocks);
        ASSERT_FALSE(HasFatalFailure());
        runSamples(512);

        // Each parameter alone at each hostile value (a choice at each of
        // its choices), back to its value after; then all of them at once
        // at each value. Looked up by id after every change: a change may
        // add or remove parameters. Of a bank of thousands of alike
        // parameters (one per controller number) the ends and a spread of
        // the middle go alone; all of them go in the all-at-once passes.
        watchdog.phase("each parameter");
        std::vector<int32_t> ids;
        for (Parameter* p : ownParameters(m))
            ids.push_back(p->getId());
        const size_t stride = ids.size() > 512 ? ids.size() / 256 : 1;
        for (size_t k = 0; k < ids.size(); ++k) {
            if (k >= 128 && k + 128 < ids.size() && k % stride != 0)
                continue;
            Parameter* p = m->getParameter(ids[k]);
            if (!p || p->getType() == ParameterType::text)
                continue;
            SCOPED_TRACE("parameter " + std::to_string(ids[k]) + " " + p->getName());
            double before = 0.0;
            p->getValue(before);
            std::vector<double> values{p->getMin(), p->getMax(), nan, inf, -inf};
            if (p->hasChoices())
                for (size_t c = 0; c < p->getChoices().size() && c < 64; ++c)
                    values.push_back(static_cast<double>(c));
            values.push_back(before);
            for (double v : values) {
                setHostile(m, p, v);
                runBlocks(h, m, 1);
                ASSERT_FALSE(HasFatalFailure());
                runSamples(16);
                // The module may have replaced it.
                p = m->getParameter(ids[k]);
                if (!p)
                    break;
            }
        }
        watchdog.phase("all parameters");
        for (int which = 0; which < 5; ++which) {
            for (Parameter* p : ownParameters(m)) {
                const double values[] = {p->getMin(), p->getMax(), nan, inf, -inf};
                setHostile(m, p, values[which]);
            }
            runBlocks(h, m, std::max(2, 256 / blockSize));
            ASSERT_FALSE(HasFatalFailure()) << "all parameters at value " << which;
            runSamples(64);
        }

        // Bypass copies inputs to outputs whatever their counts; mute and
        // back, each through the fades.
        watchdog.phase("modes");
        for (ProcessingMode mode : {ProcessingMode::bypass, ProcessingMode::mute, ProcessingMode::bypass,
                                    ProcessingMode::processing}) {
            if (Parameter* p = m->getParameter(ModletParameterId::mode))
                setHostile(m, p, static_cast<double>(mode));
            else
                m->setProcessingMode(mode, true);
            const int count = std::max(4, 1024 / blockSize);
            // Past the fade (and the block that clears a finished mute).
            const size_t settled = h.dsp().fadeLength + 2 * static_cast<size_t>(blockSize);
            bool ok = true;
            for (int i = 0; i < count && !HasFatalFailure(); ++i) {
                BlockOutputs o;
                runBlock(h, m, &o);
                if (ok && mode != ProcessingMode::processing && static_cast<size_t>(i) * blockSize >= settled)
                    ok = expectPassedOrSilent(m, o, mode);
            }
            ASSERT_FALSE(HasFatalFailure()) << "mode " << static_cast<int>(mode);
        }
        // The host changes the block size under a running layout: fresh
        // settings for the whole root group, the old ones freed.
        watchdog.phase("live block size change");
        for (int next : {blockSize == 1 ? 512 : 1, 64}) {
            auto fresh = std::make_unique<DSPInfo>(44100, next, 512, 2, 0, false);
            h.root.setDSPInfo(fresh.get());
            std::swap(h.context.dsp, fresh);
            playBurst(h);
            runBlocks(h, m, std::max(2, 512 / next));
            ASSERT_FALSE(HasFatalFailure()) << "after the change to " << next;
        }

        // Hostile inputs at the defaults, then ordinary ones: the audio is
        // finite again after a fifth of a second, nothing stays poisoned.
        watchdog.phase("recovery");
        for (const auto& [id, v] : defaults)
            if (Parameter* p = m->getParameter(id); p && p->getType() != ParameterType::text)
                setHostile(m, p, v);
        playHostile(h);
        runBlocks(h, m, std::max(4, 4096 / static_cast<int>(h.block())));
        ASSERT_FALSE(HasFatalFailure());
        playOrdinary();
        {
            const int settle = static_cast<int>(8192 / h.block()) + 1;
            runBlocks(h, m, settle);
            ASSERT_FALSE(HasFatalFailure());
            const int check = std::max(4, static_cast<int>(4096 / h.block()));
            for (int i = 0; i < check && !HasFatalFailure(); ++i) {
                BlockOutputs o;
                runBlock(h, m, &o);
                if (!expectFinite(o, "8192 samples after the hostile values ended, block size " +
                                         std::to_string(h.block()) + " (first " + std::to_string(blockSize) + ")"))
                    break;
            }
        }
        m->stop();
        m->release();
    }
}

const BuiltinTypeRow* rowOf(const std::string& typeId)
{
    for (const BuiltinTypeRow& row : builtinTypeRows())
        if (typeId == row.typeId)
            return &row;
    return nullptr;
}

TEST_P(ModuleSweep, SurvivesSaveLoadSaveWithNonDefaultValues)
{
    Watchdog watchdog(GetParam(), std::chrono::seconds(120));
    const BuiltinTypeRow* row = rowOf(GetParam());
    ASSERT_NE(row, nullptr);
    const std::string className = row->className;
    Harness h(44100, 64);
    expectLayoutRoundTrip(h, GetParam(), [&](Modlet* m) {
        giveNonDefaultValues(m);
        // A switcher's per-output modes (no panel of their own) mirror its
        // active output and are derived from it again on load: choose the
        // output once more so that the saved modes are the ones it derives.
        if (className == "MIDISwitcher" || className == "MIDISwitcher2" || className == "AudioSwitcher" ||
            className == "AudioSwitcher2")
            Harness::set(m, 0, 1);
    });
}

// Every number, integer and bool parameter set from text as a layout sets
// it (the module's setParameter by id) and as a preset does (into a
// snapshot), with texts a hostile file holds and with the bounds: what is
// stored is finite and inside the parameter's range, an integer's text
// beyond 32 bits changes nothing (never wrapped or saturated), and a bound
// is taken as it stands.
TEST_P(ModuleSweep, NumbersFromTextStayFiniteAndInsideTheirRange)
{
    Watchdog watchdog(GetParam(), std::chrono::seconds(120));
    Harness h(44100, 64);
    Modlet* m = Factory::getInstance()->newInstance(&h.context, GetParam(), "");
    ASSERT_NE(m, nullptr);
    h.adopt(m);
    const char* const hostile[] = {"1e30", "-1e30", "inf", "-inf", "nan", "1e400", "-1e400", "4294967296",
                                   "-4294967296", "", "2147483648"};
    LogCapture log;  // the refusals' lines stay out of the test's output
    std::vector<Parameter*> all;
    m->ParameterSource::getParameters(all);
    for (Parameter* p : all) {
        const ParameterType type = p->getType();
        if (type == ParameterType::text)
            continue;
        SCOPED_TRACE(GetParam() + " parameter " + std::to_string(p->getId()) + " \"" + p->getName() + "\"");
        const bool ranged = p->getMin() < p->getMax();
        std::string original;
        p->getValueText(original);
        auto stored = [&] {
            double v = 0.0;
            p->getValue(v);
            return v;
        };
        auto inside = [&](double v, const std::string& text) {
            EXPECT_TRUE(std::isfinite(v)) << "\"" << text << "\" gave " << v;
            if (ranged && type != ParameterType::boolean) {
                EXPECT_GE(v, p->getMin()) << "\"" << text << "\"";
                EXPECT_LE(v, p->getMax()) << "\"" << text << "\"";
            }
        };
        for (const char* text : hostile) {
            const double before = stored();
            m->setParameter(p->getId(), std::string(text));
            const double after = stored();
            inside(after, text);
            if (type == ParameterType::integer) {
                EXPECT_EQ(after, before) << "\"" << text << "\" is no 32-bit integer";
            }
            ParameterSnapshot snapshot;
            p->getSnapshot(snapshot, true);
            p->setValueToBasic(snapshot, text);
            inside(type == ParameterType::integer ? snapshot.intValue
                   : type == ParameterType::boolean ? (snapshot.boolValue ? 1.0 : 0.0)
                                                     : snapshot.numberValue,
                   text);
            m->setParameter(p->getId(), original);
        }
        if (ranged && type == ParameterType::number) {
            for (const double bound : {p->getMin(), p->getMax()}) {
                char text[40];
                std::snprintf(text, sizeof text, "%.17g", bound);
                m->setParameter(p->getId(), std::string(text));
                EXPECT_NEAR(stored(), bound, std::fabs(bound) * 1e-12) << text;
            }
            m->setParameter(p->getId(), original);
        }
    }
}

// Ordinary inputs (a slow sine on each sample input, one note on each MIDI
// input) into a module that sits in `group`; `blocks` blocks of every output.
std::vector<std::map<uint32_t, std::vector<float>>> renderOrdinary(Harness& h, ModletGroup* group, Modlet* m,
                                                                   int blocks)
{
    const std::vector<ChannelInfo> inputs = m->getChannels(0);
    for (const ChannelInfo& in : inputs) {
        Modlet* source = nullptr;
        if (in.kind == ChannelKind::sample) {
            source = new SignalSource(quietSignal(static_cast<size_t>(blocks) * h.block(), in.kindIndex), 0.0f);
        } else if (in.kind == ChannelKind::midi) {
            auto* s = new MIDISource;
            s->script = ordinaryNote();
            s->once = true;
            source = s;
        } else {
            continue;
        }
        source->init(&h.context, h.context.getDSPInfo());
        EXPECT_TRUE(group->addModlet(source));
        EXPECT_TRUE(group->linkModlets({source->uniqueName(), 0, m->uniqueName(), in.index}, false));
    }
    m->acquire();
    m->start();
    std::vector<std::map<uint32_t, std::vector<float>>> out;
    for (int i = 0; i < blocks && !::testing::Test::HasFatalFailure(); ++i) {
        TestContext& c = h.context;
        c.clock.preClock(c.cycle);
        c.syncSources.updateAll();
        const std::vector<ChannelInfo> outputs = m->getChannels(1);
        auto& block = out.emplace_back();
        for (const ChannelInfo& port : outputs) {
            if (port.kind != ChannelKind::sample)
                continue;
            const float* samples = nullptr;
            std::vector<MIDIEvent> events;
            const float* frames[64] = {};
            m->pullProcess(port, c.cycle, &samples, &events, frames, frames);
            if (samples)
                block[port.kindIndex].assign(samples, samples + h.block());
        }
        c.clock.postClock(c.cycle);
        c.advance();
        deliverModuleCommands(c);
    }
    m->stop();
    m->release();
    return out;
}

// Types whose sound is not meant to repeat: each instance draws its own
// random numbers, so two instances never agree sample for sample.
bool drawsItsOwnRandomNumbers(const std::string& className)
{
    static const std::set<std::string> classes = {"NoiseGenerator"};
    return classes.count(className) != 0;
}

// Types that fade in what a loaded layout switched on (the audio matrices'
// cross-points with "Use fade windows" on): compared once the fade is over.
bool fadesInAfterALoad(const std::string& className)
{
    static const std::set<std::string> classes = {"AudioMatrix", "AudioMatrix2"};
    return classes.count(className) != 0;
}

TEST_P(ModuleSweep, RendersAfterSaveAndLoadWhatItRenderedBefore)
{
    Watchdog watchdog(GetParam(), std::chrono::seconds(120));
    const BuiltinTypeRow* row = rowOf(GetParam());
    ASSERT_NE(row, nullptr);
    if (drawsItsOwnRandomNumbers(row->className))
        GTEST_SKIP() << row->className << " draws its own random numbers";
    constexpr int blocks = 24;
    XMLSerializer serializer;

    // The module as edited, saved before it ever ran, then rendered.
    Harness saved(44100, 64);
    auto* group = new ModletGroup(&saved.root);
    group->init(&saved.context, saved.context.getDSPInfo());
    ASSERT_TRUE(saved.root.addModlet(group));
    Modlet* m = Factory::getInstance()->newInstance(&saved.context, GetParam(), "");
    ASSERT_NE(m, nullptr);
    m->init(&saved.context, saved.context.getDSPInfo());
    ASSERT_TRUE(group->addModlet(m));
    giveNonDefaultValues(m);
    // Numbers are stored with six decimals: the module gets the values the
    // document will give back, so that what is compared is what the
    // document holds, not how finely it writes numbers.
    for (auto& [id, p] : m->parameterMap()) {
        if (id < 0 || !p->isSaveable() || p->getType() != ParameterType::number)
            continue;
        double v = 0.0, stored = 0.0;
        p->getValue(v);
        if (TStringToDouble(doubleToString(v), stored) && stored != v) {
            m->setParameter(p, stored);
            m->fireParameterUpdate(p, true);
        }
    }
    saved.context.nonGuiIdle.generateIdle();
    m->saveCustomData();
    std::ostringstream document;
    ASSERT_TRUE(serializer.saveSelection(group, document, true));
    const auto before = renderOrdinary(saved, group, m, blocks);
    ASSERT_FALSE(HasFatalFailure());

    // The document loaded into a layout of its own, rendered the same way.
    Harness loaded(44100, 64);
    ASSERT_TRUE(serializer.loadSelection(document.str(), &loaded.root, &loaded.context));
    ASSERT_EQ(loaded.root.getChildren().size(), 1u);
    auto* loadedGroup = dynamic_cast<ModletGroup*>(loaded.root.getChildren().begin()->second);
    ASSERT_NE(loadedGroup, nullptr);
    ASSERT_EQ(loadedGroup->getChildren().size(), 1u);
    Modlet* back = loadedGroup->getChildren().begin()->second;
    back->postLoad();
    const auto after = renderOrdinary(loaded, loadedGroup, back, blocks);
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_EQ(after.size(), before.size());
    const size_t first = fadesInAfterALoad(row->className) ? loaded.dsp().fadeLength / loaded.block() + 1 : 0;
    ASSERT_LT(first, before.size());
    for (size_t b = first; b < before.size(); ++b) {
        ASSERT_EQ(after[b].size(), before[b].size()) << "block " << b << ": other audio outputs";
        for (const auto& [k, want] : before[b]) {
            const auto got = after[b].find(k);
            ASSERT_NE(got, after[b].end()) << "block " << b << ": no audio output " << k << " after the load";
            for (size_t i = 0; i < want.size(); ++i)
                if (std::memcmp(&want[i], &got->second[i], sizeof(float)) != 0) {
                    FAIL() << GetParam() << ": audio output " << k << ", block " << b << ", sample " << i
                           << ": " << got->second[i] << " after the load, " << want[i] << " before the save";
                }
        }
    }
}

std::string typeName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    const std::string prefix = "com.taviro.";
    if (name.rfind(prefix, 0) == 0)
        name.erase(0, prefix.size());
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, ModuleSweep, ::testing::ValuesIn(sweptTypes()), typeName);

TEST(ModuleSweepList, CoversEveryRegisteredFamily)
{
    // A family whose registration fell out of the build would silently
    // shrink the sweep.
    const std::vector<std::string> types = sweptTypes();
    EXPECT_GT(types.size(), 100u);
    for (const char* t : {"com.taviro.Gain", "com.taviro.Oscillator", "com.taviro.MIDIFilePlayer_1",
                          "com.taviro.OSCMIDI", "com.taviro.THIDToMIDI"})
        EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << t;
}

}  // namespace
}  // namespace taviro::test
