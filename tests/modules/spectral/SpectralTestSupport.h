#pragma once
// Fixtures of the spectral module tests: a context with a frame sync and a
// real FFT (as an instance has), a source of given frames, and a rig that
// runs blocks through the block clock.
#include "ModuleTestSupport.h"
#include "core/FFTSync.h"
#include "platform/fft/FFTReal.h"

#include <functional>
#include <memory>
#include <random>

namespace taviro::test {

class SpectralContext : public TestContext {
public:
    SpectralContext(int sampleRate, int blockSize, int fftSize, int overlap, int higherPrecision = 0)
        : TestContext(sampleRate, blockSize, fftSize, overlap)
    {
        dsp = std::make_unique<DSPInfo>(sampleRate, blockSize, fftSize, overlap, higherPrecision, false);
        fftSync = std::make_unique<FFTSync>(static_cast<int>(dsp->fftSize), static_cast<int>(dsp->fftOverlap),
                                            static_cast<int>(dsp->blockSize));
        clock.addPostClockListener(fftSync.get());
        fft = std::make_unique<FFTReal>(static_cast<long>(dsp->fftSize));
    }
    ~SpectralContext() override { clock.removePostClockListener(fftSync.get()); }
    void addFFTSyncListener(FFTSyncListener* l) override { fftSync->addListener(l); }
    bool removeFFTSyncListener(FFTSyncListener* l) override { return fftSync->removeListener(l); }
    FFTReal* getFFTReal() override { return fft.get(); }

    std::unique_ptr<FFTSync> fftSync;
    std::unique_ptr<FFTReal> fft;
};

// One frequency and one magnitude output whose frames a function fills
// per block: fill(block index, slot, frequency frame, magnitude frame).
class FrameSource : public Modlet {
public:
    using Fill = std::function<void(uint64_t, uint32_t, float*, float*)>;
    explicit FrameSource(Fill fill, uint32_t outputs = 1) : fill(std::move(fill))
    {
        setTypeId("com.taviro.test.FrameSource");
        mutablePortCounts().frequencyOut = outputs;
        mutablePortCounts().magnitudeOut = outputs;
    }
    void process() override
    {
        const uint32_t outputs = portCounts().frequencyOut;
        for (uint32_t o = 0; o < outputs; ++o)
            for (uint32_t f = 0; f < getDSPInfo()->framesPerBlock; ++f)
                fill(blocks * outputs + o, f, frequencyOutputFrame(o, f), magnitudeOutputFrame(o, f));
        ++blocks;
    }
    Fill fill;
    uint64_t blocks = 0;
};

struct SpectralRig {
    SpectralRig(int sampleRate, int blockSize, int fftSize, int overlap, int higherPrecision = 0)
        : context(sampleRate, blockSize, fftSize, overlap, higherPrecision)
    {
        root.init(&context, context.getDSPInfo());
    }
    DSPInfo& dsp() { return *context.getDSPInfo(); }

    template <class T, class... A>
    T* add(A&&... args)
    {
        T* m = new T(std::forward<A>(args)...);
        m->init(&context, context.getDSPInfo());
        EXPECT_TRUE(root.addModlet(m));
        return m;
    }
    void link(Modlet* from, uint32_t output, Modlet* to, uint32_t input)
    {
        EXPECT_TRUE(root.linkModlets({from->uniqueName(), output, to->uniqueName(), input}, false))
            << from->getTypeId() << " " << output << " -> " << to->getTypeId() << " " << input;
    }
    // One block: clock, pull of output `port` of m, clock, advance.
    void block(Modlet* m, uint32_t port = 0)
    {
        context.pullSample(m, port);
        context.advance();
    }
    // Pulls `samples` samples of sample output 0 of m.
    std::vector<float> render(Modlet* m, size_t samples)
    {
        std::vector<float> out;
        while (out.size() < samples) {
            const float* b = context.pullSample(m, 0);
            out.insert(out.end(), b, b + dsp().blockSize);
            context.advance();
        }
        out.resize(samples);
        return out;
    }
    std::vector<float> frame(const float* f) const { return std::vector<float>(f, f + context.dsp->binCount); }
    // A source whose magnitude frames hold the level in every bin.
    FrameSource* flatMagnitudes(float level)
    {
        return add<FrameSource>(
            [this, level](uint64_t, uint32_t, float*, float* m) { std::fill(m, m + dsp().binCount, level); });
    }

    SpectralContext context;
    ModletGroup root;
};

inline std::vector<float> randomFrame(uint32_t bins, uint32_t seed, float lo, float hi)
{
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(bins);
    for (float& x : v)
        x = d(g);
    return v;
}

inline std::vector<float> readFloats(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<float> v;
    float x = 0.0f;
    while (f.read(reinterpret_cast<char*>(&x), sizeof x))
        v.push_back(x);
    return v;
}

inline std::string referenceScript(const std::string& name) { return std::string(MODLET_TEST_DATA_DIR) + "/" + name; }

}  // namespace taviro::test
