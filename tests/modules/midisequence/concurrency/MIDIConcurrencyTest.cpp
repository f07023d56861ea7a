// The audio thread runs blocks of the MIDI modules while a control thread
// changes what panels, OSC and automation change: filter selections, the
// active output, transport requests and points, sequencer cells, playlist
// and assignment, file player seeks and moves. Run under ThreadSanitizer
// (ctest -L tsan) it shows that the two sides share nothing unguarded.
#include "base/PathCheck.h"
#include "media/MediaPool.h"
#include "modules/midiconvert/MIDISwitchers.h"
#include "modules/midiconvert/MIDIToValue.h"
#include "modules/midiconvert/NoteExtractor.h"
#include "modules/midifilter/MIDITestSupport.h"
#include "modules/midifilter/NoteAndProgramFilters.h"
#include "modules/midifilter/NoteTransposers.h"
#include "modules/midisequence/MIDIFileLooper.h"
#include "modules/midisequence/MIDIFilePlayer.h"
#include "modules/midisequence/MIDIFileRecorder.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "modules/midisequence/ModletArpeggiator.h"
#include "modules/timing/SyncTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

using namespace taviro;
using namespace taviro::test;

TEST(MIDIConcurrency, ControlChangesDuringBlocksKeepEveryOutputOrdered)
{
    TestContext context(48000, 64);
    DSPInfo* info = context.getDSPInfo();
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();
    const std::string file = std::string(MODLET_TEST_DATA_DIR) + "/player.mid";
    pool->load(file);

    SyncTransport transport;
    MIDIStepSequencer sequencer;
    MIDITranspose transpose;
    MIDISwitcher2 switcher(16);
    MIDINoteFilter noteFilter;
    ModletMIDIToFreqAmp extractor;
    MIDIFilePlayer player(1);
    MIDIToValue toValue;
    for (Modlet* m : std::initializer_list<Modlet*>{&transport, &sequencer, &transpose, &switcher, &noteFilter,
                                                    &extractor, &player, &toValue})
        m->init(&context, info);
    transport.addListener(&sequencer);
    sequencer.setSyncSource(&transport);
    connect(sequencer, 0, transpose, 0);
    connect(transpose, 0, switcher, 0);
    connect(switcher, 0, noteFilter, 0);
    connect(noteFilter, 1, extractor, 0);
    connect(player, 0, toValue, 0);
    Parameter* choice = player.getParameter(MIDIFilePlayer::fileChoice);
    player.setParameter(choice, pool->getShortName(file));
    player.fireParameterUpdate(choice, true);
    setAndTell(player, MIDIFilePlayer::loopMode, 1);
    setAndTell(player, MIDIFilePlayer::play, 1);
    setAndTell(transport, SyncTransport::play, 1);
    for (int t = 0; t < 32; t += 2)
        sequencer.setCell(0, t, 60 + t, 100);

    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i) {
            setAndTell(noteFilter, i % 128, i % 3 == 0);
            setAndTell(switcher, 0, i % 16 == 0 ? 0 : 1);
            setAndTell(transpose, 0, i % 24 - 12);
            setAndTell(extractor, 0, i % 4);
            setAndTell(toValue, 3, 1.0 + i % 100);
            setAndTell(transport, SyncTransport::bpm, 60.0 + i % 200);
            setAndTell(transport, SyncTransport::numerator, i % 8);
            setAndTell(transport, SyncTransport::loopMode, i % 2);
            setAndTell(transport, SyncTransport::outPPQ, 8.0 + i % 16);
            if (i % 7 == 0)
                setAndTell(transport, SyncTransport::rewind, 1);
            transport.locate(i % 5);
            sequencer.setCell(i % 4, i % 32, 40 + i % 60, static_cast<int8_t>(i % 5 == 0 ? 0 : 90));
            sequencer.setSequenceOfChannel(i % 16, i % 4);
            PlayListEvent e = sequencer.playListEvent(static_cast<size_t>(i % 16));
            e.numSteps = 1 + i % 32;
            sequencer.setPlayListEvent(static_cast<size_t>(i % 16), e);
            sequencer.resizePlayList(static_cast<size_t>(8 + i % 16));
            setAndTell(sequencer, MIDIStepSequencer::playlistMode, i % 3 == 0);
            player.seek((i % 10) / 10.0);
            OSCArgument where;
            where.type = OSCArgument::floating;
            where.floatValue = static_cast<float>(i % 8);
            player.handleOSCMessage("/modlet/player/position_set", {where});
            setAndTell(player, MIDIFilePlayer::speed, 0.5 + i % 4);
            std::this_thread::yield();
        }
    });

    std::vector<MIDIEvent> sink;
    sink.reserve(1024);
    const float* frames[4] = {};
    for (int b = 0; b < 3000; ++b) {
        context.clock.preClock(context.cycle);
        context.syncSources.updateAll();
        for (Modlet* m : std::initializer_list<Modlet*>{&extractor, &toValue, &switcher})
            for (const ChannelInfo& port : m->getChannels(1)) {
                const float* samples = nullptr;
                m->pullProcess(port, context.cycle, &samples, &sink, frames, frames);
                expectOrdered(sink, 64);
                sink.clear();
            }
        context.clock.postClock(context.cycle);
        context.advance();
    }
    done.store(true);
    control.join();
    EXPECT_TRUE(transport.isPlaying());
}

// Arpeggiator settings, looper file choices and recorder takes (started,
// and written as the GUI thread writes them) while blocks run.
TEST(MIDIConcurrency, ArpeggiatorLooperAndRecorderTakeChangesBetweenBlocks)
{
    char folder[] = "/tmp/modlet-midi-takes-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    setAllowedFolders(PathScope::userFolders, {folder});
    TestContext context(48000, 64);
    DSPInfo* info = context.getDSPInfo();
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();
    const std::string file = std::string(MODLET_TEST_DATA_DIR) + "/player.mid";
    pool->load(file);
    {
        MIDIFileLooper looper(1);
        ModletArpeggiator arp(0);
        MIDIFileRecorder recorder;
        for (Modlet* m : std::initializer_list<Modlet*>{&looper, &arp, &recorder})
            m->init(&context, info);
        connect(looper, 0, arp, 0);
        connect(arp, 0, recorder, 0);
        Parameter* take = recorder.getParameter(MIDIFileRecorder::fileId);
        recorder.setParameter(take, std::string(folder) + "/take.mid");
        recorder.fireParameterUpdate(take, true);
        setAndTell(recorder, MIDIFileRecorder::newFileId, 1);
        Parameter* choice = looper.getParameter(MIDIFileLooper::fileChoice);

        std::atomic<bool> done{false};
        std::atomic<int> rounds{0};
        std::thread control([&] {
            for (int i = 0; !done.load(); ++i, rounds.store(i)) {
                setAndTell(arp, ModletArpeggiator::arpModeId, i % 9);
                setAndTell(arp, ModletArpeggiator::playModeId, (i / 9) % 3);
                setAndTell(arp, ModletArpeggiator::octaveRangeId, i % 3);
                setAndTell(arp, ModletArpeggiator::swingId, (i % 10) / 10.0);
                setAndTell(looper, MIDIFileLooper::speed, 0.5 + i % 8);
                if (i % 5 == 0) {
                    looper.setParameter(choice, i % 10 == 0 ? std::string(MIDIFileLooper::noneChoice)
                                                            : pool->getShortName(file));
                    looper.fireParameterUpdate(choice, true);
                }
                looper.onNonGuiIdle();
                recorder.onNonGuiIdle();
                if (i % 20 == 0)
                    setAndTell(recorder, MIDIFileRecorder::recordingId, 1);
                if (i % 20 == 10) {
                    setAndTell(recorder, MIDIFileRecorder::recordingId, 0);
                    recorder.executeCommand(MIDIFileRecorder::endCommand, "");
                }
                std::this_thread::yield();
            }
        });
        // Blocks until the control side has been through several takes.
        for (int b = 0; b < 3000 || rounds.load() < 45; ++b) {
            context.clock.preClock(context.cycle);
            context.syncSources.updateAll();
            context.clock.postClock(context.cycle);
            context.advance();
        }
        done.store(true);
        control.join();
        if (recorder.isRecording())
            recorder.executeCommand(MIDIFileRecorder::endCommand, "");
        EXPECT_FALSE(recorder.lastWrittenPath().empty());
    }
    setAllowedFolders(PathScope::userFolders, {});
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// A control thread hands over whole sequences of one velocity each, as a
// panel's bulk edit (every cell in one batch) and as sequence files, while
// the audio thread plays a one-step pattern of all 128 notes: the notes
// struck together always come from one finished table, never from two.
TEST(MIDIConcurrency, WholeSequenceEditsReachTheBlocksEntirelyOrNotAtAll)
{
    char folder[] = "/tmp/modlet-mmsd-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    setAllowedFolders(PathScope::userFolders, {folder});
    TestContext context(48000, 64);
    auto fill = [](MIDIStepSequencer& s, int8_t v) {
        MIDIStepSequencer::EditBatch batch(s);
        for (int t = 0; t < 32; ++t)
            for (int n = 0; n < 128; ++n)
                s.setCell(0, t, n, v);
    };
    std::string files[2];
    {
        MIDIStepSequencer maker;
        maker.init(&context, context.getDSPInfo());
        for (int k = 0; k < 2; ++k) {
            files[k] = std::string(folder) + "/all-" + std::to_string(k) + ".mmsd";
            fill(maker, static_cast<int8_t>(40 + 40 * k));
            ASSERT_TRUE(maker.saveSequenceFile(files[k]));
        }
    }
    {
        MIDIStepSequencer sequencer;
        sequencer.init(&context, context.getDSPInfo());
        setAndTell(sequencer, MIDIStepSequencer::steps, 1);
        setAndTell(sequencer, MIDIStepSequencer::bpm, 999.0);
        fill(sequencer, 1);
        setAndTell(sequencer, MIDIStepSequencer::play, 1);

        std::atomic<bool> done{false};
        std::atomic<int> tables{0};
        std::thread control([&] {
            for (int i = 0; !done.load(); ++i, ++tables) {
                if (i % 5 == 4)
                    sequencer.loadSequenceFile(files[i % 2]);
                else
                    fill(sequencer, static_cast<int8_t>(1 + i % 127));
                std::this_thread::yield();
            }
        });
        int chords = 0;
        std::set<int> velocities;
        bool mixed = false;  // stops the blocks (an assertion would leave the thread running)
        // On a busy machine a loaded file's table may be replaced before a
        // block hears it: the blocks go on (up to a bound) until both files
        // and enough of the other tables were heard.
        auto heardEnough = [&] { return velocities.size() > 10 && velocities.count(40) && velocities.count(80); };
        for (int b = 0; !mixed && (b < 3000 || tables.load() < 100 || !heardEnough()) && b < 200000; ++b) {
            // Note-ons by sample: one step of one pattern each.
            std::map<int32_t, std::vector<int>> struck;
            const BlockResult result = runBlock(context, sequencer);
            for (const MIDIEvent& e : result.midi.at(0))
                if (e.isNoteOn())
                    struck[e.sampleOffset].push_back(e.data2);
            for (const auto& [offset, v] : struck) {
                const std::set<int> distinct(v.begin(), v.end());
                if (v.size() != 128u || distinct.size() != 1u) {
                    ADD_FAILURE() << "block " << b << " sample " << offset << ": " << v.size() << " notes of "
                                  << distinct.size() << " velocities";
                    mixed = true;
                }
                velocities.insert(v.front());
                ++chords;
            }
        }
        done.store(true);
        control.join();
        EXPECT_GT(chords, 100);
        EXPECT_GT(velocities.size(), 10u) << "the new tables were heard";
        EXPECT_TRUE(velocities.count(40) && velocities.count(80)) << "and the loaded files";
    }
    setAllowedFolders(PathScope::userFolders, {});
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// A control thread hands over whole playlists in which only the event the
// range names plays (one sequence of all 128 notes, its own velocity),
// every other event silent, while the audio thread plays one-step patterns
// in Playlist Mode: a range from one playlist with the events of another
// would play a silent pattern, so every pattern must strike its chord.
TEST(MIDIConcurrency, WholePlaylistEditsReachTheBlocksEntirelyOrNotAtAll)
{
    TestContext context(48000, 64);
    MIDIStepSequencer sequencer;
    sequencer.init(&context, context.getDSPInfo());
    {
        MIDIStepSequencer::EditBatch batch(sequencer);
        for (int s = 0; s < 64; ++s)
            for (int n = 0; n < 128; ++n)
                sequencer.setCell(s, 0, n, static_cast<int8_t>(s + 1));
    }
    sequencer.setDefaults(999.0f, 1);
    auto playOnly = [&](int event, int sequence) {
        MIDIStepSequencer::EditBatch batch(sequencer);
        for (size_t i = 0; i < sequencer.playListSize(); ++i) {
            PlayListEvent e = sequencer.freshEvent();
            if (static_cast<int>(i) == event)
                e.sequence[0] = sequence;
            sequencer.setPlayListEvent(i, e);
        }
        sequencer.setPlayListRange(static_cast<uint32_t>(event), static_cast<uint32_t>(event));
    };
    playOnly(0, 0);
    setAndTell(sequencer, MIDIStepSequencer::playlistMode, 1);
    setAndTell(sequencer, MIDIStepSequencer::play, 1);

    std::atomic<bool> done{false};
    std::atomic<int> lists{0};
    std::thread control([&] {
        for (int i = 1; !done.load(); ++i, ++lists) {
            playOnly(i % 16, i % 64);
            std::this_thread::yield();
        }
    });
    // One step at 999 BPM: 360.36 samples from chord to chord.
    const double pattern = 0.125 * 60.0 / 999.0 * 48000.0;
    int64_t lastChord = -1;
    std::set<int> velocities;
    bool whole = true;  // stops the blocks (an assertion would leave the thread running)
    // On a busy machine the control thread may be late: the blocks go on
    // (up to a bound) until enough of its playlists were heard.
    for (int64_t b = 0; whole && (b < 3000 || lists.load() < 100 || velocities.size() <= 10) && b < 100000; ++b) {
        const BlockResult result = runBlock(context, sequencer);
        std::map<int32_t, std::vector<int>> struck;
        for (const MIDIEvent& e : result.midi.at(0))
            if (e.isNoteOn())
                struck[e.sampleOffset].push_back(e.data2);
        for (const auto& [offset, v] : struck) {
            const int64_t at = b * 64 + offset;
            const std::set<int> distinct(v.begin(), v.end());
            if (v.size() != 128u || distinct.size() != 1u) {
                ADD_FAILURE() << "sample " << at << ": " << v.size() << " notes of " << distinct.size()
                              << " velocities";
                whole = false;
            }
            if (lastChord >= 0 && std::fabs(static_cast<double>(at - lastChord) - pattern) > 1.5) {
                ADD_FAILURE() << "a silent pattern between samples " << lastChord << " and " << at;
                whole = false;
            }
            lastChord = at;
            velocities.insert(v.front());
        }
    }
    done.store(true);
    control.join();
    EXPECT_GT(velocities.size(), 10u) << "the new playlists were heard";
}
