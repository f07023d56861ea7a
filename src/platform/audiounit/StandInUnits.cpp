// The units of our own behind the stand-in registry: a gain effect (with a
// view of its own), a sine
// instrument played by MIDI, a delay with factory presets and parameter
// value strings, a speech unit whose channel records what it is asked to
// speak, and a unit that cannot be opened.
#include "platform/audiounit/SpeechSynthesis.h"
#include "platform/audiounit/StandInUnit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

namespace taviro::au {

namespace {

constexpr uint32_t maker = fourCC("Mdlt");

class GainUnit : public Unit {
public:
    explicit GainUnit(const AudioComponentDescription& d) : Unit(d)
    {
        supportedChannels_ = {{-1, -1}};
        addParam(0, "Gain", kAudioUnitParameterUnit_Decibels, -60.0f, 12.0f, 0.0f);
    }

protected:
    bool hasView() const override { return true; }
    void renderAudio(const float* const* in, float* const* out, uint32_t frames) override
    {
        const float g = std::pow(10.0f, std::atomic_ref<float>(params_[0].value).load(std::memory_order_relaxed) / 20.0f);
        if (inputChannels() == 0)
            return;
        for (uint32_t c = 0; c < outputChannels(); ++c)
            for (uint32_t i = 0; i < frames; ++i)
                out[c][i] = in[std::min(c, inputChannels() - 1)][i] * g;
    }
};

// Sixteen voices of sine tones, one per held note.
class SineUnit : public Unit {
public:
    explicit SineUnit(const AudioComponentDescription& d) : Unit(d)
    {
        addParam(0, "Level", kAudioUnitParameterUnit_Generic, 0.0f, 1.0f, 0.5f);
        midiOutputNames_ = {"Notes Played"};
    }

    // Events take effect at their offset within the next rendered block.
    OSStatus midiEvent(uint32_t status, uint32_t data1, uint32_t data2, uint32_t offset) override
    {
        if (pendingCount_ == pending_.size())
            return kAudioUnitErr_CannotDoInCurrentContext;
        Pending e{status, data1, data2, offset};
        size_t i = pendingCount_++;
        while (i > 0 && pending_[i - 1].offset > offset) {
            pending_[i] = pending_[i - 1];
            --i;
        }
        pending_[i] = e;
        return noErr;
    }
    void reset() override
    {
        for (Voice& v : voices_)
            v.on = false;
        pendingCount_ = 0;
    }

protected:
    void renderAudio(const float* const*, float* const* out, uint32_t frames) override
    {
        for (uint32_t c = 0; c < outputChannels(); ++c)
            std::memset(out[c], 0, frames * sizeof(float));
        uint32_t at = 0;
        size_t next = 0;
        while (at < frames) {
            while (next < pendingCount_ && pending_[next].offset <= at) {
                apply(pending_[next]);
                ++next;
            }
            const uint32_t end = next < pendingCount_ ? std::min(frames, pending_[next].offset) : frames;
            play(out, at, end);
            at = end;
        }
        for (; next < pendingCount_; ++next)
            apply(pending_[next]);
        echoNotes();
        pendingCount_ = 0;
    }

private:
    struct Pending {
        uint32_t status, data1, data2, offset;
    };
    void apply(const Pending& p)
    {
        const uint32_t type = p.status & 0xF0;
        const uint32_t note = p.data1 & 0x7F;
        if (type == 0x90 && (p.data2 & 0x7F) > 0) {
            Voice* v = std::find_if(voices_.begin(), voices_.end(), [](const Voice& x) { return !x.on; });
            if (v == voices_.end())
                v = voices_.begin();
            *v = Voice{true, note, (p.data2 & 0x7F) / 127.0, 0.0};
        } else if (type == 0x80 || type == 0x90) {
            for (Voice& v : voices_)
                if (v.on && v.note == note)
                    v.on = false;
        } else if (type == 0xB0 && (p.data1 == 120 || p.data1 == 123)) {
            for (Voice& v : voices_)
                v.on = false;
        }
    }
    // The notes of the block go out again on the MIDI output, at their offsets.
    void echoNotes()
    {
        if (!midiOut_.midiOutputCallback || pendingCount_ == 0)
            return;
        alignas(8) uint8_t bytes[sizeof(MIDIPacketList) + 256 * 13] = {};
        uint32_t count = 0;
        size_t at = sizeof(MIDIPacketList);
        for (size_t i = 0; i < pendingCount_; ++i) {
            const Pending& p = pending_[i];
            if ((p.status & 0xE0) != 0x80)
                continue;
            const uint64_t offset = p.offset;
            const uint16_t length = 3;
            const uint8_t data[3] = {static_cast<uint8_t>(p.status), static_cast<uint8_t>(p.data1 & 0x7F),
                                     static_cast<uint8_t>(p.data2 & 0x7F)};
            std::memcpy(bytes + at, &offset, 8);
            std::memcpy(bytes + at + 8, &length, 2);
            std::memcpy(bytes + at + 10, data, 3);
            at += 13;
            ++count;
        }
        std::memcpy(bytes, &count, sizeof count);
        midiOut_.midiOutputCallback(midiOut_.userData, nullptr, 0, reinterpret_cast<const MIDIPacketList*>(bytes));
    }
    void play(float* const* out, uint32_t from, uint32_t to)
    {
        const double rate = sampleRate();
        const float level = std::atomic_ref<float>(params_[0].value).load(std::memory_order_relaxed);
        for (Voice& v : voices_) {
            if (!v.on)
                continue;
            const double step = 2.0 * M_PI * 440.0 * std::pow(2.0, (static_cast<double>(v.note) - 69.0) / 12.0) / rate;
            for (uint32_t i = from; i < to; ++i) {
                const auto s = static_cast<float>(level * v.velocity * std::sin(v.phase));
                v.phase = std::fmod(v.phase + step, 2.0 * M_PI);
                for (uint32_t c = 0; c < outputChannels(); ++c)
                    out[c][i] += s;
            }
        }
    }

    std::array<Pending, 256> pending_{};
    size_t pendingCount_ = 0;
    struct Voice {
        bool on = false;
        uint32_t note = 0;
        double velocity = 0.0;
        double phase = 0.0;
    };
    std::array<Voice, 16> voices_{};
};

// A feedback delay of up to one second; "Mode" names its values.
class DelayUnit : public Unit {
public:
    explicit DelayUnit(const AudioComponentDescription& d) : Unit(d)
    {
        supportedChannels_ = {{1, 1}, {2, 2}};
        // The defaults are those of the first factory preset, which it opens on.
        addParam(0, "Time", kAudioUnitParameterUnit_Milliseconds, 1.0f, 1000.0f, 80.0f);
        addParam(1, "Feedback", kAudioUnitParameterUnit_Generic, 0.0f, 0.95f, 0.0f);
        Param& mode = addParam(2, "Mode", kAudioUnitParameterUnit_Indexed, 0.0f, 2.0f, 1.0f);
        mode.valueStrings = {"Wet", "Mix", "Dry"};
        factoryPresets_ = {{0, "Slapback", {{0, 80.0f}, {1, 0.0f}, {2, 1.0f}}},
                           {1, "Long Echo", {{0, 600.0f}, {1, 0.6f}, {2, 1.0f}}}};
        presentNumber_ = 0;
        presentName_ = "Slapback";
    }

protected:
    OSStatus prepare() override
    {
        length_ = static_cast<size_t>(sampleRate()) + 1;
        lines_.assign(outputChannels(), std::vector<float>(length_, 0.0f));
        write_ = 0;
        return noErr;
    }
    void renderAudio(const float* const* in, float* const* out, uint32_t frames) override
    {
        const auto delay = std::clamp<size_t>(static_cast<size_t>(valueOf(0) * sampleRate() / 1000.0), 1,
                                              length_ - 1);
        const float feedback = valueOf(1);
        const int mode = static_cast<int>(std::lround(valueOf(2)));
        const float wet = mode == 2 ? 0.0f : 1.0f, dry = mode == 0 ? 0.0f : 1.0f;
        size_t w = write_;
        for (uint32_t c = 0; c < outputChannels(); ++c) {
            std::vector<float>& line = lines_[c];
            w = write_;
            for (uint32_t i = 0; i < frames; ++i) {
                const float x = in[std::min(c, inputChannels() - 1)][i];
                const float y = line[(w + length_ - delay) % length_];
                line[w] = x + feedback * y;
                out[c][i] = dry * x + wet * y;
                w = (w + 1) % length_;
            }
        }
        write_ = w;
    }

private:
    std::vector<std::vector<float>> lines_;
    size_t length_ = 1, write_ = 0;
};

// The speech unit: renders silence here, and its speech channel (property
// 3331) records what it is asked to speak.
class SpeechUnit : public Unit {
public:
    explicit SpeechUnit(const AudioComponentDescription& d) : Unit(d) { supportedChannels_ = {{0, 2}}; }

    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         uint32_t* size) override
    {
        if (id != speechChannelProperty)
            return Unit::getProperty(id, scope, element, data, size);
        if (!size || *size < sizeof(SpeechChannel))
            return kAudio_ParamError;
        if (data) {
            SpeechChannel c = &channel_;
            std::memcpy(data, &c, sizeof c);
        }
        *size = sizeof(SpeechChannel);
        return noErr;
    }

protected:
    void renderAudio(const float* const*, float* const* out, uint32_t frames) override
    {
        for (uint32_t c = 0; c < outputChannels(); ++c)
            std::memset(out[c], 0, frames * sizeof(float));
    }

private:
    static constexpr AudioUnitPropertyID speechChannelProperty = 3331;
    SpeechChannelRecord channel_;
};

Unit* makeGain(const AudioComponentDescription& d) { return new GainUnit(d); }
Unit* makeSine(const AudioComponentDescription& d) { return new SineUnit(d); }
Unit* makeDelay(const AudioComponentDescription& d) { return new DelayUnit(d); }
Unit* makeSpeech(const AudioComponentDescription& d) { return new SpeechUnit(d); }
Unit* makeNothing(const AudioComponentDescription&) { return nullptr; }

}  // namespace

void registerStandInUnits()
{
    registerComponent({fourCC("aufx"), fourCC("gain"), maker, 0, 0}, "Modlet: Gain", 0x00010000, &makeGain);
    registerComponent({fourCC("aumu"), fourCC("sine"), maker, 0, 0}, "Modlet: Sine", 0x00010000, &makeSine);
    registerComponent({fourCC("aufx"), fourCC("dely"), maker, 0, 0}, "Modlet: Delay", 0x00010200, &makeDelay);
    registerComponent({fourCC("augn"), fourCC("ttsp"), maker, 0, 0}, "Modlet: Speech", 0x00010000, &makeSpeech);
    registerComponent({fourCC("aufx"), fourCC("fail"), maker, 0, 0}, "Modlet: Broken", 0x00010000, &makeNothing);
}

}  // namespace taviro::au
