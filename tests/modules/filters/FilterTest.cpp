#include "ModuleRoundTrip.h"
#include "ModuleTestSupport.h"
#include "modules/filters/Filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

using namespace taviro;
using namespace taviro::test;

namespace {

std::vector<float> impulse(size_t n)
{
    std::vector<float> v(n, 0.0f);
    v[0] = 1.0f;
    return v;
}

std::vector<float> noise(size_t n, unsigned seed = 1)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = float(seed >> 8) / float(1 << 24) - 0.5f;
    }
    return v;
}

struct Biquad {
    explicit Biquad(int type, int rate = 48000, int block = 64) : h(rate, block)
    {
        filter = h.add<Filter>();
        Harness::set(filter, Filter::filterTypeId, type);
    }
    // Connects the control inputs to constants (bandwidth and gain only when given).
    void controls(float frequency, const float* bandwidth = nullptr, const float* gain = nullptr)
    {
        h.feedConstant(filter, Filter::frequencyInput, frequency);
        if (bandwidth)
            h.feedConstant(filter, Filter::bandwidthInput, *bandwidth);
        if (gain)
            h.feedConstant(filter, Filter::gainInput, *gain);
    }
    Harness h;
    Filter* filter;
};

}  // namespace

TEST(BiquadFilter, ImpulseResponsesOfEveryTypeMatchTheCookbookEvaluatedByScipy)
{
    struct Case {
        int type;
        float frequency, bandwidth, gain;
        int rate;
    };
    std::vector<Case> cases;
    for (int type = 0; type < 8; ++type)
        for (Case c : {Case{0, 100.0f, 0.3f, -12.0f, 48000}, Case{0, 1000.0f, 1.0f, 6.0f, 44100},
                       Case{0, 5000.0f, 2.5f, 18.0f, 48000}, Case{0, 15000.0f, 0.7f, -3.0f, 96000}}) {
            c.type = type;
            cases.push_back(c);
        }
    TempDir dir;
    std::ofstream manifest(dir.file("manifest"));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Biquad b(c.type, c.rate);
        b.controls(c.frequency, &c.bandwidth, &c.gain);
        b.h.feed(b.filter, Filter::signalInput, impulse(16384));
        const std::string path = dir.file("h" + std::to_string(i) + ".f32");
        writeFloats(path, b.h.render(b.filter, 16384, 0));
        manifest << path << " " << c.type << " " << c.frequency << " " << c.bandwidth << " " << c.gain << " "
                 << c.rate << "\n";
    }
    manifest.close();
    std::string report;
    EXPECT_EQ(runPython(MODLET_TEST_DATA_DIR "/biquad_reference.py", {dir.file("manifest")}, report), 0) << report;
}

TEST(BiquadFilter, UnconnectedBandwidthAndGainMeanOneOctaveAndZeroDecibels)
{
    // Peaking and shelves are flat then.
    for (int type : {4, 5, 6}) {
        Biquad b(type);
        b.controls(2000.0f);
        const auto in = noise(4096);
        b.h.feed(b.filter, Filter::signalInput, in);
        const auto out = b.h.render(b.filter, 4096, 0);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(out[i], in[i], 1e-6) << type << " " << i;
    }
    // A low pass with one octave, unconnected, equals one fed 1.0.
    Biquad open(0), fed(0);
    open.controls(3000.0f);
    const float one = 1.0f, zero = 0.0f;
    fed.controls(3000.0f, &one, &zero);
    open.h.feed(open.filter, 0, noise(2048));
    fed.h.feed(fed.filter, 0, noise(2048));
    EXPECT_EQ(open.h.render(open.filter, 2048, 0), fed.h.render(fed.filter, 2048, 0));
}

// A control port connected or freed between blocks counts from the next
// block on, also when the values it brings match the last block's bits:
// the filter must match one whose port stays connected to a signal that
// holds the unconnected value (one octave, 0 dB) while the other's is free.
TEST(BiquadFilter, ConnectingOrFreeingAControlTakesEffectAtTheNextBlock)
{
    struct Case {
        int type;
        uint32_t port;
        float free;   // what an unconnected port means
        float value;  // what the connection brings
    };
    const Case cases[] = {
        {4, Filter::gainInput, 0.0f, 12.0f},
        {0, Filter::bandwidthInput, 1.0f, 3.0f},
        {2, Filter::bandwidthInput, 1.0f, 0.0f},  // the bits a free port reads, but clamped
    };
    const size_t part = 256;  // four blocks
    for (const Case& c : cases) {
        Biquad switched(c.type), held(c.type);
        switched.controls(1500.0f);
        held.controls(1500.0f);
        std::vector<float> control(3 * part, c.free);
        std::fill(control.begin() + part, control.begin() + 2 * part, c.value);
        held.h.feed(held.filter, c.port, control, c.free);
        const auto in = noise(4 * part, 3);
        switched.h.feed(switched.filter, 0, in);
        held.h.feed(held.filter, 0, in);
        std::vector<float> out;
        auto more = [&] {
            const auto next = switched.h.render(switched.filter, part, 0);
            out.insert(out.end(), next.begin(), next.end());
        };
        more();
        auto* source = switched.h.add<SignalSource>(std::vector<float>{}, c.value);
        const ModletLink link{source->uniqueName(), 0, switched.filter->uniqueName(), c.port};
        ASSERT_TRUE(switched.h.root.linkModlets(link, false));
        more();
        ASSERT_TRUE(switched.h.root.unlinkModlets(link, false));
        more();
        more();
        EXPECT_EQ(out, held.h.render(held.filter, 4 * part, 0)) << c.type << " port " << c.port;
        // And the connection did change the sound.
        Biquad loose(c.type);
        loose.controls(1500.0f);
        loose.h.feed(loose.filter, 0, in);
        const auto alone = loose.h.render(loose.filter, 2 * part, 0);
        EXPECT_FALSE(std::equal(alone.begin() + part, alone.end(), out.begin() + part)) << c.type;
    }
}

TEST(BiquadFilter, FrequenciesBelowAQuarterHertzFilterAtAQuarterHertz)
{
    auto run = [](float frequency) {
        Biquad b(1);
        b.controls(frequency);
        b.h.feed(b.filter, 0, noise(1024));
        return b.h.render(b.filter, 1024, 0);
    };
    const auto quarter = run(0.25f);
    EXPECT_EQ(run(0.0f), quarter);
    EXPECT_EQ(run(-500.0f), quarter);
    EXPECT_EQ(run(std::nanf("")), quarter);
}

TEST(BiquadFilter, BlocksTakeTheControlsFromTheirFirstSample)
{
    std::vector<float> sweep(1024), steps(1024);
    for (size_t i = 0; i < sweep.size(); ++i) {
        sweep[i] = 500.0f + float(i) * 10.0f;
        steps[i] = 500.0f + float(i / 64 * 64) * 10.0f;
    }
    auto run = [](const std::vector<float>& frequency) {
        Biquad b(0, 48000, 64);
        b.h.feed(b.filter, Filter::frequencyInput, frequency);
        b.h.feed(b.filter, 0, noise(1024));
        return b.h.render(b.filter, 1024, 0);
    };
    EXPECT_EQ(run(sweep), run(steps));
}

TEST(BiquadFilter, SingleSamplesAgreeWithBlocksForSteadyControls)
{
    for (int type = 0; type < 8; ++type) {
        Biquad blocks(type), samples(type);
        const float bw = 0.8f, gain = 5.0f;
        blocks.controls(1234.0f, &bw, &gain);
        samples.controls(1234.0f, &bw, &gain);  // connects the ports
        const auto in = noise(2048, 7);
        blocks.h.feed(blocks.filter, 0, in);
        const auto x = blocks.h.render(blocks.filter, 2048, 0);
        const auto y = Harness::renderSamples(samples.filter,
                                              {in, std::vector<float>(2048, 1234.0f), std::vector<float>(2048, bw),
                                               std::vector<float>(2048, gain)},
                                              2048)[0];
        EXPECT_EQ(x, y) << type;
    }
}

TEST(BiquadFilter, ChangingTheTypeClearsTheHistoryOnce)
{
    // A filter whose history is cleared rings like a fresh one.
    auto ringing = [](Biquad& b) { return b.h.render(b.filter, 64, 0); };
    Biquad a(2), fresh(3);
    for (Biquad* b : {&a, &fresh}) {
        b->controls(1000.0f);
        b->h.feed(b->filter, 0, std::vector<float>(256, 0.0f), 0.0f);
    }
    // a rings with an impulse, then switches to notch: the ring is gone.
    a.h.feed(a.filter, 0, impulse(1));
    a.h.render(a.filter, 64);
    Harness::set(a.filter, Filter::filterTypeId, 3);
    EXPECT_EQ(ringing(a), ringing(fresh));

    // Setting the type it already has keeps the history.
    Biquad c(2), d(2);
    for (Biquad* b : {&c, &d}) {
        b->controls(1000.0f);
        b->h.feed(b->filter, 0, impulse(1));
        b->h.render(b->filter, 64);
    }
    Harness::set(c.filter, Filter::filterTypeId, 2);
    c.filter->parameterChanged(-1, nullptr);
    EXPECT_EQ(ringing(c), ringing(d));
    EXPECT_NE(ringing(c), std::vector<float>(64, 0.0f));
}

TEST(BiquadFilter, ShelvesIgnoreTheBandwidth)
{
    for (int type : {5, 6}) {
        std::vector<float> first;
        for (float bw : {0.1f, 1.0f, 9.0f}) {
            Biquad b(type);
            const float gain = 9.0f;
            b.controls(800.0f, &bw, &gain);
            b.h.feed(b.filter, 0, noise(1024));
            const auto out = b.h.render(b.filter, 1024, 0);
            if (first.empty())
                first = out;
            EXPECT_EQ(out, first) << type << " " << bw;
        }
    }
}

TEST(BiquadFilter, ResumingFromBypassOrMuteStartsFromAClearedHistory)
{
    for (ProcessingMode mode : {ProcessingMode::bypass, ProcessingMode::mute}) {
        Biquad b(2);
        b.controls(500.0f);
        Parameter* fades = b.filter->getParameter(ModletParameterId::useFades);
        b.filter->setParameter(fades, false);
        b.filter->fireParameterUpdate(fades, true);
        b.h.feed(b.filter, 0, impulse(1));
        b.h.render(b.filter, 64);
        b.filter->setProcessingMode(mode, false);
        b.h.render(b.filter, 64);
        b.filter->setProcessingMode(ProcessingMode::processing, false);
        EXPECT_EQ(b.h.render(b.filter, 64, 0), std::vector<float>(64, 0.0f));
    }
}

TEST(BiquadFilter, FrequencyPortNamesTheNyquistFrequency)
{
    // Declared first: the modules that use it are destroyed before it.
    DSPInfo other(96000, 64, 512, 2, 0, false);
    Biquad b(0, 44100);
    EXPECT_EQ(b.filter->getChannels(0)[1].name, "Frequency Input (Hz) [0, 22050]");
    b.filter->setDSPInfo(&other);
    EXPECT_EQ(b.filter->getChannels(0)[1].name, "Frequency Input (Hz) [0, 48000]");
    EXPECT_EQ(b.filter->getChannels(0)[2].name, "Q/Bandwidth Input [0, 10]");
}

TEST(BiquadFilter, HostileValuesNeverLeaveTheFilterPoisoned)
{
    for (int type = 0; type < 8; ++type) {
        Biquad b(type);
        survivesHostileInputs(b.h, b.filter);
    }
    // After a burst that is not a number, ordinary audio filters again.
    Biquad b(0);
    std::vector<float> in = noise(4096);
    for (size_t i = 100; i < 200; ++i)
        in[i] = std::nanf("");
    std::vector<float> frequency(4096, 1000.0f);
    frequency[512] = std::numeric_limits<float>::infinity();
    b.h.feed(b.filter, 0, in);
    b.h.feed(b.filter, Filter::frequencyInput, frequency);
    const auto out = b.h.render(b.filter, 4096, 0);
    for (size_t i = 256; i < out.size(); ++i)
        ASSERT_TRUE(std::isfinite(out[i])) << i;
    EXPECT_TRUE(b.filter->coefficients().isFinite());
}

// A single sample that is not finite, in the middle of a block, spoils its
// own output sample only: every type, in blocks and in single samples,
// gives the bits it gives for 0 there. Before, the history held the value
// to the block's end, so the rest of the block was not finite.
TEST(BiquadFilter, ASampleThatIsNotFiniteSpoilsOnlyItself)
{
    const float bad[] = {std::nanf(""), INFINITY, -INFINITY};
    const size_t at = 1000;  // sample 40 of the block of 64 that holds it
    const float bandwidth = 1.0f, gain = 6.0f;
    for (int type = 0; type < biquadTypeCount; ++type)
        for (const float value : bad) {
            SCOPED_TRACE("type " + std::to_string(type) + ", " + std::to_string(value));
            std::vector<float> clean = noise(4096, 3), spoilt = clean;
            clean[at] = 0.0f;
            spoilt[at] = value;
            const std::vector<float> frequency(clean.size(), 1500.0f), width(clean.size(), bandwidth),
                level(clean.size(), gain);
            auto blocks = [&](const std::vector<float>& in) {
                Biquad b(type);
                b.controls(1500.0f, &bandwidth, &gain);
                b.h.feed(b.filter, Filter::signalInput, in);
                return b.h.render(b.filter, in.size(), 0);
            };
            auto samples = [&](const std::vector<float>& in) {
                Biquad b(type);
                b.controls(1500.0f, &bandwidth, &gain);
                return Harness::renderSamples(b.filter, {in, frequency, width, level}, in.size())[0];
            };
            EXPECT_EQ(blocks(spoilt), blocks(clean));
            EXPECT_EQ(samples(spoilt), samples(clean));
        }
}

TEST(BiquadFilter, AJumpToAFewHertzWithSoundFlowingStaysBounded)
{
    // A saw at 220 Hz; the frequency jumps from 1800 Hz after a second and
    // the filter runs 30 s more. Before, the history rounded to single
    // precision ran away (peaks in the thousands) and the last two outputs
    // read by the new filter gave transients of up to 180 times the input.
    // At 24 kHz the poles of a few hertz are still within 1e-4 of z = 1
    // (the lane test runs at 48 kHz).
    constexpr int rate = 24000;
    constexpr size_t length = 31 * rate;
    std::vector<float> saw(length);
    for (size_t i = 0; i < length; ++i)
        saw[i] = 0.5f * (2.0f * static_cast<float>(std::fmod(220.0 * static_cast<double>(i) / rate, 1.0)) - 1.0f);
    const float bandwidth = 1.0f, gain = 6.0f;
    for (const float to : {0.0f, 0.25f, 1.0f, 2.0f})
        for (int type = 0; type < 8; ++type) {
            SCOPED_TRACE("type " + std::to_string(type) + " to " + std::to_string(to) + " Hz");
            Biquad b(type, rate, 256);
            b.h.feedConstant(b.filter, Filter::bandwidthInput, bandwidth);
            b.h.feedConstant(b.filter, Filter::gainInput, gain);
            b.h.feed(b.filter, Filter::frequencyInput, std::vector<float>(rate, 1800.0f), to);
            b.h.feed(b.filter, Filter::signalInput, saw);
            const auto out = b.h.render(b.filter, length, 0);
            float peak = 0.0f;
            for (float y : out)
                peak = std::max(peak, std::fabs(y));
            // The shelves and the peak gain 6 dB; a saw's edges overshoot.
            EXPECT_LT(peak, 4.0f * 0.5f);
        }
}

namespace {

bool sameBits(const BiquadCoefficients& a, const BiquadCoefficients& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

}  // namespace

// Every type, from a quarter hertz to a thousand times Nyquist, with bands
// from a thousandth of an octave to infinity and gains far either way:
// finite, stable coefficients, and above the top of the range (a
// ten-thousandth below Nyquist) exactly those of the top. Before, the
// bandwidth term overflowed from about 0.99 of Nyquist on (at one octave)
// and wide bands gave a2 = -1: no coefficients at all there.
TEST(BiquadFilter, EveryTypeHasStableCoefficientsUpToAndPastNyquist)
{
    const double multiples[] = {0.0, 0.9, 0.99, 0.9999, 1.0, 2.0, 1000.0};  // 0: a quarter hertz
    const double bandwidths[] = {0.001, 0.01, 0.1, 1.0, 3.0, 10.0, 30.0, 100.0, 1e6, INFINITY};
    const double gains[] = {-48.0, -6.0, 0.0, 6.0, 48.0};
    for (const int rate : {8000, 44100, 48000, 96000, 384000})
        for (int type = 0; type < biquadTypeCount; ++type)
            for (const double m : multiples)
                for (const double bandwidth : bandwidths)
                    for (const double gain : gains) {
                        const double period = 1.0 / rate, nyquist = rate / 2.0;
                        const double hz = m == 0.0 ? 0.25 : m * nyquist;
                        const BiquadCoefficients c = biquadCoefficients(type, hz, bandwidth, gain, period);
                        ASSERT_TRUE(c.isStable()) << "rate " << rate << " type " << type << " at " << m
                                                  << " of Nyquist, " << bandwidth << " octaves, " << gain << " dB: "
                                                  << c.b0 << " " << c.b1 << " " << c.b2 << " " << c.a1 << " " << c.a2;
                        if (m > biquadTopOfNyquist) {
                            const double top = 0.5 * biquadTopOfNyquist / period;
                            ASSERT_TRUE(sameBits(c, biquadCoefficients(type, top, bandwidth, gain, period)))
                                << "rate " << rate << " type " << type << " at " << m << " of Nyquist";
                        }
                    }
}

// The edges of the stability triangle: poles on the unit circle (a2 = 1 or
// -1, |a1| = 1 + a2) are not stable, just inside they are, and nothing that
// is not finite is. A band spanning past Nyquist used to give a2 = -1.
TEST(BiquadFilter, StableMeansBothPolesStrictlyInsideTheUnitCircle)
{
    const struct {
        double b0, a1, a2;
        bool stable;
    } cases[] = {
        {1.0, 0.0, 0.0, true},          {1.0, 0.0, -1.0, false},        {1.0, 0.0, -1.0 + 1e-12, true},
        {1.0, 0.0, 1.0, false},         {1.0, 0.0, 1.0 - 1e-12, true},  {1.0, 1.5, 0.5, false},
        {1.0, -1.5, 0.5, false},        {1.0, 1.5 - 1e-12, 0.5, true},  {1.0, NAN, 0.0, false},
        {1.0, 0.0, INFINITY, false},    {NAN, 0.0, 0.0, false},
    };
    for (const auto& c : cases) {
        BiquadCoefficients k;
        k.b0 = c.b0;
        k.a1 = c.a1;
        k.a2 = c.a2;
        EXPECT_EQ(k.isStable(), c.stable) << c.b0 << " " << c.a1 << " " << c.a2;
    }
}

namespace {

// The peak of a filter of these controls alone over in[from, to), run from
// the start as the module runs it (direct form I in double precision).
float peakAlone(int type, double hz, double bandwidth, double gain, int rate, const std::vector<float>& in, size_t from,
                size_t to)
{
    const BiquadCoefficients c = biquadCoefficients(type, hz, bandwidth, gain, 1.0 / rate);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float peak = 0.0f;
    for (size_t i = 0; i < to; ++i) {
        const double y = c.b0 * in[i] + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1, x1 = in[i], y2 = y1, y1 = y;
        if (i >= from)
            peak = std::max(peak, std::fabs(static_cast<float>(y)));
    }
    return peak;
}

// The gains a table runs a type at: those of 6 and 24 dB either way for the
// types that have a gain, `otherwise` for the rest.
std::vector<float> gainsOf(int type, float otherwise)
{
    const BiquadType t = static_cast<BiquadType>(type);
    if (t == BiquadType::peaking || t == BiquadType::lowShelf || t == BiquadType::highShelf)
        return {-24.0f, -6.0f, 6.0f, 24.0f};
    return {otherwise};
}

}  // namespace

// Frequencies at and above the Nyquist frequency, held and jumped between
// (also from and back to an ordinary 1 kHz), in blocks and in single
// samples, for the shelves and the peak at gains of 6 and 24 dB either
// way: after the jump the filter holds the coefficients a fresh one at
// the new frequency takes, finite and stable, and what it plays stays
// within three times the larger of the input's peak and the peaks the
// same input gives through either filter alone. Before, the shelves went
// to infinity above Nyquist, from 0.99 of Nyquist on the others kept the
// coefficients they had, and a shelf jumping from near Nyquist to 1 kHz
// played up to 50 times its input: the history it carried held the ring
// of a pole next to z = -1 that its own output never showed.
TEST(BiquadFilter, FrequenciesAtAndAboveNyquistKeepEveryTypeFiniteAndBounded)
{
    const double multiples[] = {0.0, 0.9, 0.99, 0.9999, 1.0, 1.1, 2.0, 1000.0};  // 0: 1 kHz
    std::vector<std::pair<double, double>> schedules;
    for (double a : multiples)
        for (double b : multiples)
            schedules.emplace_back(a, b);
    const size_t part = 4096;
    std::vector<float> in(2 * part);
    unsigned seed = 5;
    for (float& x : in) {
        seed = seed * 1664525u + 1013904223u;
        x = float(seed >> 8) / float(1 << 23) - 1.0f;
    }
    in[part] = 1.0f, in[part + 1] = 1.0f, in[part + 2] = -1.0f;
    float inputPeak = 0.0f;
    for (float x : in)
        inputPeak = std::max(inputPeak, std::fabs(x));
    for (const int rate : {44100, 48000})
        for (int type = 0; type < biquadTypeCount; ++type)
            for (const float gain : gainsOf(type, 0.0f))
                for (const auto& [from, to] : schedules) {
                    const double nyquist = rate / 2.0;
                    auto hz = [&](double m) { return static_cast<float>(m == 0.0 ? 1000.0 : m * nyquist); };
                    std::vector<float> frequency(part, hz(from));
                    frequency.resize(2 * part, hz(to));
                    SCOPED_TRACE("rate " + std::to_string(rate) + " type " + std::to_string(type) + " gain " +
                                 std::to_string(gain) + " from " + std::to_string(hz(from)) + " Hz to " +
                                 std::to_string(hz(to)) + " Hz");
                    Biquad blocks(type, rate);
                    blocks.h.feed(blocks.filter, Filter::frequencyInput, frequency, hz(to));
                    blocks.h.feedConstant(blocks.filter, Filter::gainInput, gain);
                    blocks.h.feed(blocks.filter, Filter::signalInput, in);
                    Biquad samples(type, rate);
                    samples.h.feedConstant(samples.filter, Filter::gainInput, gain);
                    const std::vector<float> gains(in.size(), gain), widths(in.size(), 1.0f);
                    const std::vector<std::vector<float>> outputs = {
                        blocks.h.render(blocks.filter, in.size(), 0),
                        Harness::renderSamples(samples.filter, {in, frequency, widths, gains}, in.size())[0]};
                    const float alone =
                        std::max({inputPeak, peakAlone(type, hz(from), 1.0, gain, rate, in, 0, part),
                                  peakAlone(type, hz(to), 1.0, gain, rate, in, part, in.size())});
                    for (const std::vector<float>& out : outputs) {
                        float peak = 0.0f;
                        for (float y : out)
                            peak = std::isfinite(y) ? std::max(peak, std::fabs(y)) : INFINITY;
                        EXPECT_LE(peak, 3.0f * alone);
                    }
                    const BiquadCoefficients fresh = biquadCoefficients(type, hz(to), 1.0, gain, 1.0 / rate);
                    for (Filter* f : {blocks.filter, samples.filter}) {
                        const BiquadCoefficients& c = f->coefficients();
                        EXPECT_TRUE(c.isStable()) << c.a1 << " " << c.a2;
                        EXPECT_TRUE(sameBits(c, fresh));
                    }
                }
}

// The same state sounds the same whether the filter jumped to it or was
// loaded with it (the synth's cutoff turned past Nyquist, then its layout
// saved and opened again): every type, jumping from 1 kHz to a frequency
// near, at or past Nyquist and back from there to 1 kHz, with bands across
// their range, 6 dB of gain and for the shelves and the peak 6 and 24 dB
// either way, plays within a thousandth of the level of its input of the
// filter that had the frequency from the start, once a jump's history has
// died away (a second). What may stay is a tone at Nyquist itself (the
// carried history rings the pole the formulas put next to z = -1 there,
// which takes longer to fade), which the two-sample average the
// comparison listens through takes out. Meanwhile the jump plays at most
// three times the larger of the input's peak and the peaks of either
// filter alone. Before, from about 0.99 of Nyquist on the jumped filter
// kept 1 kHz while the loaded one kept the default 440 Hz, and a shelf
// coming down from near Nyquist played up to 50 times its input.
TEST(BiquadFilter, AJumpNearOrPastNyquistPlaysAsTheSameStateLoadedFresh)
{
    constexpr int rate = 48000;
    const size_t part = 8192, settle = rate, compared = 4096;
    std::vector<float> in = noise(part + settle, 11);
    double inputLevel = 0.0;
    for (size_t i = in.size() - compared; i < in.size(); ++i)
        inputLevel += static_cast<double>(in[i]) * in[i];
    inputLevel = std::sqrt(inputLevel / compared);
    float inputPeak = 0.0f;
    for (float x : in)
        inputPeak = std::max(inputPeak, std::fabs(x));
    for (int type = 0; type < biquadTypeCount; ++type)
        for (const float gain : gainsOf(type, 6.0f))
            for (const double m : {0.9, 0.99, 0.9999, 1.0, 2.0, 1000.0})
                for (const float bandwidth : {0.1f, 1.0f, 3.0f, 10.0f})
                    for (const bool down : {false, true}) {
                        const float near = static_cast<float>(m * rate / 2.0);
                        const float from = down ? near : 1000.0f, to = down ? 1000.0f : near;
                        SCOPED_TRACE("type " + std::to_string(type) + " gain " + std::to_string(gain) + " from " +
                                     std::to_string(from) + " Hz to " + std::to_string(to) + " Hz, " +
                                     std::to_string(bandwidth) + " octaves");
                        Biquad jumped(type, rate), loaded(type, rate);
                        std::vector<float> frequency(part, from);
                        jumped.h.feed(jumped.filter, Filter::frequencyInput, frequency, to);
                        loaded.h.feedConstant(loaded.filter, Filter::frequencyInput, to);
                        std::vector<std::vector<float>> out;
                        for (Biquad* b : {&jumped, &loaded}) {
                            b->h.feedConstant(b->filter, Filter::bandwidthInput, bandwidth);
                            b->h.feedConstant(b->filter, Filter::gainInput, gain);
                            b->h.feed(b->filter, Filter::signalInput, in);
                            out.push_back(b->h.render(b->filter, in.size(), 0));
                        }
                        EXPECT_TRUE(sameBits(jumped.filter->coefficients(), loaded.filter->coefficients()));
                        double difference = 0.0;
                        for (size_t i = in.size() - compared; i < in.size(); ++i) {
                            const double d = 0.5 * ((static_cast<double>(out[0][i]) - out[1][i]) +
                                                    (static_cast<double>(out[0][i - 1]) - out[1][i - 1]));
                            difference += d * d;
                        }
                        EXPECT_LT(std::sqrt(difference / compared), 1e-3 * inputLevel);
                        float peak = 0.0f;
                        for (size_t i = part; i < in.size(); ++i)
                            peak = std::max(peak, std::fabs(out[0][i]));
                        const float alone =
                            std::max({inputPeak, peakAlone(type, from, bandwidth, gain, rate, in, 0, part),
                                      peakAlone(type, to, bandwidth, gain, rate, in, part, in.size())});
                        EXPECT_LE(peak, 3.0f * alone);
                    }
}

TEST(BiquadFilter, SurvivesTheLayoutRoundTrip) { expectFamilyRoundTrips({"Filter"}); }
