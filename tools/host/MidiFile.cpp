#include "MidiFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

namespace taviro::host {
namespace {

struct Reader {
    const std::vector<uint8_t>& d;
    size_t pos;
    size_t end;
    bool ok = true;

    uint8_t byte()
    {
        if (pos >= end) {
            ok = false;
            return 0;
        }
        return d[pos++];
    }
    uint32_t be(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | byte();
        return v;
    }
    uint32_t varLen()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte();
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return v;
        }
        ok = false;
        return 0;
    }
    void skip(uint32_t n)
    {
        if (n > end - pos) {
            ok = false;
            pos = end;
            return;
        }
        pos += n;
    }
};

struct TickEvent {
    uint64_t tick;
    uint32_t order;
    uint8_t bytes[3];
};

}  // namespace

bool parseMidiFile(const std::vector<uint8_t>& data, std::vector<TimedMidiEvent>& events, std::string& error)
{
    events.clear();
    Reader r{data, 0, data.size()};
    if (r.be(4) != 0x4D546864) {
        error = "not a Standard MIDI File (no MThd)";
        return false;
    }
    const uint32_t headerLength = r.be(4);
    if (!r.ok || headerLength < 6 || headerLength > data.size()) {
        error = "bad MIDI file header";
        return false;
    }
    const size_t headerEnd = r.pos + headerLength;
    const uint32_t format = r.be(2);
    const uint32_t tracks = r.be(2);
    const uint32_t division = r.be(2);
    r.pos = headerEnd;
    if (!r.ok || format > 1 || division == 0) {
        error = "unsupported MIDI file (format " + std::to_string(format) + ")";
        return false;
    }
    std::vector<TickEvent> all;
    std::map<uint64_t, uint32_t> tempos;  // tick -> microseconds per quarter note
    uint32_t order = 0;
    for (uint32_t t = 0; t < tracks && r.pos < data.size(); ++t) {
        if (r.be(4) != 0x4D54726B) {
            error = "bad MIDI track header";
            return false;
        }
        const uint32_t length = r.be(4);
        if (!r.ok || length > data.size() - r.pos) {
            error = "MIDI track longer than the file";
            return false;
        }
        Reader tr{data, r.pos, r.pos + length};
        r.pos += length;
        uint64_t tick = 0;
        uint8_t running = 0;
        while (tr.ok && tr.pos < tr.end) {
            tick += tr.varLen();
            uint8_t status = tr.byte();
            if (status < 0x80) {
                if (!running) {
                    error = "MIDI data byte without status";
                    return false;
                }
                --tr.pos;
                status = running;
            }
            if (status == 0xFF) {
                const uint8_t type = tr.byte();
                const uint32_t n = tr.varLen();
                if (type == 0x51 && n == 3) {
                    tempos[tick] = tr.be(3);
                } else {
                    tr.skip(n);
                }
                if (type == 0x2F)
                    break;
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                tr.skip(tr.varLen());
                continue;
            }
            running = status;
            TickEvent e{tick, order++, {status, 0, 0}};
            const uint8_t kind = status & 0xF0;
            e.bytes[1] = tr.byte() & 0x7F;
            if (kind != 0xC0 && kind != 0xD0)
                e.bytes[2] = tr.byte() & 0x7F;
            all.push_back(e);
        }
        if (!tr.ok) {
            error = "truncated MIDI track";
            return false;
        }
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const TickEvent& a, const TickEvent& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });
    const bool smpte = (division & 0x8000) != 0;
    double secondsPerTick = 0.0;
    if (smpte) {
        const int frames = 256 - static_cast<int>((division >> 8) & 0xFF);
        const int perFrame = static_cast<int>(division & 0xFF);
        secondsPerTick = frames > 0 && perFrame > 0 ? 1.0 / (frames * perFrame) : 0.0;
    }
    uint64_t lastTick = 0;
    double lastSeconds = 0.0;
    uint32_t tempo = 500000;
    auto next = tempos.begin();
    for (const TickEvent& e : all) {
        if (!smpte) {
            while (next != tempos.end() && next->first <= e.tick) {
                lastSeconds += static_cast<double>(next->first - lastTick) * tempo / 1e6 / division;
                lastTick = next->first;
                tempo = next->second;
                ++next;
            }
        }
        TimedMidiEvent out;
        out.seconds = smpte ? e.tick * secondsPerTick
                            : lastSeconds + static_cast<double>(e.tick - lastTick) * tempo / 1e6 / division;
        std::copy(std::begin(e.bytes), std::end(e.bytes), out.bytes);
        events.push_back(out);
    }
    return true;
}

bool readMidiFile(const std::string& path, std::vector<TimedMidiEvent>& events, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open MIDI file " + path;
        return false;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() > 64u * 1024 * 1024) {
        error = "MIDI file too large: " + path;
        return false;
    }
    return parseMidiFile(data, events, error);
}

}  // namespace taviro::host
