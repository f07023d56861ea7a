#pragma once
// A Standard MIDI File held in memory: its events on a time axis in quarter
// notes (per track and merged), its tempo map, its time signatures and a
// table of bars. The pool builds it, calls load() and init() once on the
// loading thread; afterwards it is only read (modules on the audio thread
// hold it through the pool's reference count).
//
// The byte-level parse is portsmf's Midifile_reader; our reader derives
// from it and builds the event model in its callbacks. Before the parse the
// bytes are walked once (SMFScan.h) and the reader is stopped before any
// event it could not read safely, so a malformed file loads up to that
// point. Fields the bar table divides by are checked: a time signature
// with a zero numerator or an impossible denominator is refused, a zero
// division stops the parse, and the bar table is bounded.
#include "media/MediaFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace taviro {

class Tmds_midiEvent {
public:
    virtual ~Tmds_midiEvent() = default;
    virtual void hook() {}
    virtual void getMIDIBytes(uint8_t* status, uint8_t* data1, uint8_t* data2) const = 0;

    int32_t channel = 0;
};

class Tmds_note : public Tmds_midiEvent {
public:
    void getMIDIBytes(uint8_t* status, uint8_t* data1, uint8_t* data2) const override;

    int64_t key = 0;
    double pitch = 0.0;
    double velocity = 0.0;  // MIDI velocity / 127
    double time = 0.0;
    bool isNoteOn = false;
};

class Tmds_simple : public Tmds_midiEvent {
public:
    void getMIDIBytes(uint8_t* status, uint8_t* data1, uint8_t* data2) const override;

    int32_t messageType = 0;  // 0xA0, 0xB0, 0xC0, 0xD0 or 0xE0
    int32_t data1 = 0;
    int32_t data2 = 0;
};

// The events of one track by time; the map does not own them.
class Tmds_track {
public:
    virtual ~Tmds_track() = default;

    double endTime = 0.0;
    std::multimap<double, Tmds_midiEvent*> events;
};

struct MIDIBar {
    double start = 0.0;
    double end = 0.0;
    int32_t numerator = 4;
    int32_t denominator = 4;
    int32_t index = 0;
};

class MIDIFile : public MediaFile {
public:
    // More bars than this (over two days of 4/4 at 120 bpm) are not built.
    static constexpr size_t maxBars = 100000;

    explicit MIDIFile(const std::string& path);
    ~MIDIFile() override;

    void getInfo(std::vector<MediaInfoRow>& rows) override;
    int getKind() const override { return MediaFileKind::midi; }

    // Reads the file; false only when it cannot be opened.
    bool load();
    // Parses a file's bytes (load and the fuzzer use it).
    void parse(const uint8_t* data, size_t size);
    // Length, merge, time signatures and bar table; once after load.
    void init();
    // Inserts a signature unless one exists at that time; a numerator or
    // denominator below 1 (or not a number) is refused with an "E:" line.
    void addTimeSignature(double time, double numerator, double denominator);

    uint64_t numTracks = 0;
    int64_t barCount = 0;
    double lengthInQuarters = 0.0;
    std::map<double, double> tempoMap;
    std::map<double, std::pair<int32_t, int32_t>> timeSignatures;
    std::vector<MIDIBar> bars;
    Tmds_track mergedTrack;
    std::map<int32_t, Tmds_track> tracks;

private:
    void buildBars();
};

}  // namespace taviro
