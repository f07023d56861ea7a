#include "MediaTestSupport.h"
#include "media/SMFWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace taviro;
using namespace taviro::test;

namespace {

MIDIEvent event(uint8_t status, uint8_t d1, uint8_t d2)
{
    MIDIEvent e;
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    return e;
}

std::vector<uint8_t> writeFile(const std::string& path, const std::multimap<double, MIDIEvent>& events,
                               const std::map<double, SMFTempoSignature>& changes, uint8_t format = 0)
{
    SMFWriter writer;
    writer.file = std::fopen(path.c_str(), "wb");
    SMFWriter::write(writer, events, changes, format);
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

std::vector<uint8_t> trackBody(const std::vector<uint8_t>& file)
{
    return std::vector<uint8_t>(file.begin() + 22, file.end());
}

}  // namespace

TEST(SMFWriter, EmptyRecordingHasOnlyTheEndOfTrack)
{
    TempDir dir;
    const auto bytes = writeFile(dir.file("e.mid"), {}, {});
    const std::vector<uint8_t> expected{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xC0,
                                        'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
    EXPECT_EQ(bytes, expected);
}

TEST(SMFWriter, TempoAndSignatureBytes)
{
    TempDir dir;
    std::map<double, SMFTempoSignature> changes{{0.0, {4, 4, 120.0}}, {1.0, {4, 4, 120.0}}, {2.0, {3, 4, 120.0}}};
    const auto body = trackBody(writeFile(dir.file("t.mid"), {}, changes));
    const std::vector<uint8_t> expected{0,    0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0,    0xFF, 0x58, 0x04, 4, 2, 24, 8,
                                        0x8F, 0x00, 0xFF, 0x58, 0x04, 3,    2,    24,   8,    0,    0xFF, 0x2F, 0};
    EXPECT_EQ(body, expected);
}

TEST(SMFWriter, EventsGoFirstSysexIsSkippedAndOpenNotesAreClosed)
{
    TempDir dir;
    std::multimap<double, MIDIEvent> events{
        {0.0, event(0x91, 60, 100)},  {0.5, event(0xF0, 1, 2)},     {0.5, event(0xC1, 7, 0)},
        {1.0, event(0x91, 62, 90)},   {1.0, event(0x81, 60, 0)},    {1.5, event(0xE1, 0, 64)},
    };
    std::map<double, SMFTempoSignature> changes{{1.0, {4, 4, 100.0}}};
    const std::string path = dir.file("n.mid");
    const auto body = trackBody(writeFile(path, events, changes, 1));
    const std::vector<uint8_t> expected{
        0x00, 0x91, 60, 100,                          // note on
        0x83, 0x60, 0xC1, 7,                          // program change 480 ticks later, the sysex skipped
        0x83, 0x60, 0x91, 62, 90,                     // the note before the tempo at the same time
        0x00, 0x81, 60, 0,                            //
        0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,     // 100 bpm
        0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8,          //
        0x83, 0x60, 0xE1, 0, 64,                      // pitch bend
        0x00, 0x91, 62, 0,                            // the open note closed at the end
        0x00, 0xFF, 0x2F, 0x00,
    };
    EXPECT_EQ(body, expected);

    // midicsv, a reader we did not write, agrees.
    int status = -1;
    const std::string csv = runTool("midicsv '" + path + "'", &status);
    EXPECT_EQ(status, 0) << csv;
    EXPECT_NE(csv.find("0, 0, Header, 1, 1, 960"), std::string::npos) << csv;
    EXPECT_NE(csv.find("1, 0, Note_on_c, 1, 60, 100"), std::string::npos) << csv;
    EXPECT_NE(csv.find("1, 480, Program_c, 1, 7"), std::string::npos) << csv;
    EXPECT_NE(csv.find("1, 960, Tempo, 600000"), std::string::npos) << csv;
    EXPECT_NE(csv.find("1, 960, Time_signature, 4, 2, 24, 8"), std::string::npos) << csv;
    EXPECT_NE(csv.find("1, 1440, Pitch_bend_c, 1, 8192"), std::string::npos) << csv;
    EXPECT_NE(csv.find("1, 1440, Note_on_c, 1, 62, 0"), std::string::npos) << csv;
    EXPECT_NE(csv.find("1, 1440, End_track"), std::string::npos) << csv;
}

TEST(SMFWriter, MidoReadsTheSameFile)
{
    TempDir dir;
    std::multimap<double, MIDIEvent> events{{0.0, event(0x90, 64, 80)}, {2.0, event(0x80, 64, 0)}};
    const std::string path = dir.file("m.mid");
    writeFile(path, events, {{0.0, {6, 8, 90.0}}});
    int status = -1;
    const std::string out = runTool(
        "/usr/bin/python3 -c \"import mido,sys; f=mido.MidiFile(sys.argv[1]); "
        "print(f.type, f.ticks_per_beat, len(f.tracks)); "
        "[print(m) for m in f.tracks[0]]\" '" + path + "'",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("0 960 1"), std::string::npos) << out;
    EXPECT_NE(out.find("'set_tempo', tempo=666666, time=0"), std::string::npos) << out;
    EXPECT_NE(out.find("'time_signature', numerator=6, denominator=8"), std::string::npos) << out;
    EXPECT_NE(out.find("note_off channel=0 note=64 velocity=0 time=1920"), std::string::npos) << out;
}

TEST(SMFWriter, NoFileWritesNothing)
{
    SMFWriter writer;
    SMFWriter::write(writer, {}, {}, 0);
    EXPECT_EQ(writer.file, nullptr);
}
