#pragma once
// The judges of the real-host timing tests, apart from the hosts, so they
// can be tried on recordings made for them: whether the plug-in's track in
// a recording of a host's play is what the host's own reference says it
// must be, and what of it the host spoiled.
//
// A loaded machine makes a host too late for a period now and then (an
// xrun). JACK tells every client of it, the recording one too, and the
// period may come out as another period's samples, as silence, or as
// frames the recording lost, on every track of the host, the plug-in's
// too, and reach the plug-in's output a second time one latency later,
// through its input. Each timing test records beside the plug-in's track a
// reference of the host's own that never goes through the plug-in (a dry
// track of its tone; a step track's clicks and a ramp of the frames it
// ran). A break of the reference is the host's only where JACK told of an
// xrun near it. A block of the plug-in's that takes longer than the host's
// period can make the host late itself (the plug-in says so in its log):
// it is the plug-in's where JACK told of an xrun while it ran or just
// after, or, wherever it ran, when it held the host for three periods; a
// block a little over the period where the host lost nothing is the
// machine's (a busy machine holds any thread up now and then). A break of the
// host's excuses no more than the host lost there: the frames from the
// break for one period (or the reference's broken span, when longer), and
// for as long again one latency later; in that place a silence of the
// plug-in's track no longer than what the host lost. Everything else the
// plug-in's track does is its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace taviro::test {

// ---- what the host and the plug-in said ----

// The frames of a recording where the JACK server told the recording
// client of an xrun (its "xrun at frame N at T us" lines), when it told
// of each, and when the recording's first and last frames came (on the
// monotonic clock, in microseconds, as the plug-in's log has its lines;
// 0 when the recorder did not say). Several recordings' add up.
struct HostSaid {
    std::vector<size_t> xruns;
    std::vector<uint64_t> xrunMicros;
    std::vector<std::pair<uint64_t, uint64_t>> recorded;
    void add(const HostSaid& more);
};
HostSaid hostSaid(const std::string& recorderOutput);

// The plug-in's blocks that took longer than the host's period, from the
// lines its log has of them (each one longer than the ones before), and
// the longest of them; 0 when none did.
struct OurBlock {
    uint64_t endMicros = 0;  // when it was told, as it ended
    double ms = 0.0, periodMs = 0.0;
    size_t frames = 0;
};
struct OurBlocks {
    double longestMs = 0.0;
    double periodMs = 0.0;
    size_t frames = 0;
    std::vector<OurBlock> over;
};
OurBlocks ourBlocks(const std::string& pluginLog);

// ---- the host's dropouts ----

// A break of the host's reference the host said it made, at a frame of
// the recording, and the frames it lost there.
struct HostBreak {
    size_t at = 0;
    size_t lost = 0;
};

// The breaks of the host's own in a play, with the plug-in `late` frames
// behind in periods of `period` (the larger, across a change). Frames are
// the plug-in's track's.
struct HostDropouts {
    std::vector<HostBreak> breaks;
    // Breaks of the reference the host did not say it made: nothing is
    // excused by them.
    std::vector<size_t> unsaid;
    size_t late = 0, period = 0;

    // Whether the track's frames from `from` to `to` meet what the host
    // lost.
    bool spoil(size_t from, size_t to) const;
    bool spoil(size_t frame) const { return spoil(frame, frame); }
    // Whether a silence of the track of `frames` from `from` is the
    // host's: where one break lost its frames (or one latency later), and
    // no longer.
    bool excusesSilence(size_t from, size_t frames) const;
    // The share of the track's frames from `from` to `to` the host spoiled.
    double cover(size_t from, size_t to) const;
    std::string said() const;
};
// `breaks`: where the reference breaks, frames of the recording.
HostDropouts hostDropouts(std::vector<size_t> breaks, const HostSaid& said, size_t late, size_t period);

// ---- a play judged ----

// What the plug-in did wrong where the host's reference is even, and where
// the host dropped out inside what was measured.
struct PlayJudged {
    std::string fault;
    std::string dropout;
    // The plug-in's blocks over the period that were the machine's, said.
    std::string machine;
    // The host spoiled most of what was measured: the play judges nothing.
    bool unjudged = false;
    void spoilt(const HostDropouts& host, size_t from, size_t to)
    {
        unjudged = unjudged || host.cover(from, to) > 0.5;
    }
    static void add(std::string& to, const std::string& text) { to += (to.empty() ? "" : "; ") + text; }
};

// What fails the test: the plug-in's fault, or a play the host spoiled
// most of, which shows nothing of the plug-in.
std::string verdict(const PlayJudged& j);

// The plug-in's blocks longer than the host's period, against what JACK
// told the recording client (`said`): a block is the plug-in's fault when
// it took three periods or more, or more than a period and a quarter with
// an xrun told from a period before it began to three periods after it
// ended; any other (one outside every recording, where the host said
// nothing, below three periods) is the machine's, said in `machine`.
void judgeOurBlocks(PlayJudged& j, const OurBlocks& blocks, const HostSaid& said = {});

// ---- the tone through the plug-in beside the dry track ----

// Frames of channel `c` of an interleaved recording `channels` wide, in
// [from, to), where the 440 Hz tone at 48 kHz it holds breaks off: each
// frame of a sine is 2 cos(w) times the one before less the one before
// that, so a break shows even where it lands near the value the tone had,
// and a start or stop of the tone is a break too; a run of broken frames
// counts once.
std::vector<size_t> toneBreaks(const std::vector<float>& x, size_t channels, size_t c, size_t from, size_t to);

// A play of a recording of the plug-in's track (channel 0) beside the dry
// track (channel 1): from the dry tone's first frame to its last, the
// track is the dry track `late` frames late, without a gap, and silent
// before it; the dry track's breaks inside the tone, where the host said
// it dropped out, are the host's. `period`: the host's, the larger across
// a change. Judges the first play and a later one alike.
PlayJudged judgeTonePlay(const std::vector<float>& x, const HostSaid& said, size_t late, size_t period);
// A play across a change of period: judged as any play, and the track
// breaks nowhere but where the dry track does, that late.
PlayJudged judgeAcrossAPeriodChange(const std::vector<float>& x, const HostSaid& said, size_t late, size_t period);

// ---- the synth's notes beside the step track ----

// The length of the ramp of the frames it ran that the step track plays on
// its second output; the step track clicks every eighth (12,000 frames at
// 48 kHz and 120 beats a minute), 1 on a bar line and 0.5 on the others.
constexpr int rampFrames = 4800;
constexpr size_t stepFrames = 12000;

// The synth's notes in a recording of its track (channel 0) beside the
// step track's clicks (channel 1) and its ramp (channel 2). A note starts
// at its first sound after a silence and lasts to its last sound before
// the next one; `offset` is its start less the nearest click (before the
// first click, the nearest of the steps before it), `followed`
// whether another note ended it (the last may be cut by the stop). Notes
// shorter than a sixth of a step are the tail of a release, not counted.
struct HeardNote {
    long offset = 0;
    size_t start = 0, length = 0;
    bool followed = false;
};
struct HeardSteps {
    std::vector<HeardNote> notes;
    std::vector<size_t> clicks;
    size_t barLines = 0;
    // Where the host's reference breaks: the ramp, and clicks not a step
    // after the one before (with that one).
    std::vector<size_t> breaks;
    HostSaid said;
    size_t frames = 0;
};
HeardSteps heardSteps(const std::vector<float>& x, size_t channels, const HostSaid& said);
HostDropouts hostDropouts(const HeardSteps& h, size_t late, size_t period);

// The middle of the offsets of a recording's notes; the middle length of
// the notes another one followed (0 without any).
long medianOffset(const HeardSteps& h);
size_t wholeLength(const HeardSteps& h);
// The notes of a play as " offset/length".
std::string notesSaid(const HeardSteps& h);

// Ardour's positions have a resolution of 1/1920 of a beat, 12.5 frames
// here: a play started elsewhere may put its notes up to half that either
// way. A note's first sound is found within a few frames of its start (the
// oscillator may be near a zero as the note begins), one frame later where
// it begins right at a zero; the middle of a play's within two.
constexpr long positionResolution = 13, noteSpread = 6, middleSpread = 2;

// The notes of `h` that start more than `spread` (and a frame) from
// `offset` after their click, that another note ends short of `whole`
// frames, and the clicks no note starts at, as "k: offset/length" (or
// "missing at frame N"): those where the host dropped out apart from the
// plug-in's.
struct NotesOff {
    std::vector<std::string> plugin, host;
};
NotesOff notesOff(const HeardSteps& h, long offset, long spread, size_t whole, size_t late, size_t period);

// The synth in a loop play beside a normal play (the same session): the
// normal play's notes are whole, and the loop play's, the one on the
// loop's start too, as long as them and start where the normal play's
// notes start against the steps; `offset` gets the normal play's. The loop wrapped `wraps`
// times at least, and the plays lasted `loopSteps` and `normalSteps` steps.
PlayJudged judgeLoopBesideANormalPlay(const HeardSteps& loop, const HeardSteps& normal, size_t late, size_t period,
                                      long& offset, size_t wraps = 3, size_t loopSteps = 24, size_t normalSteps = 10);
// A normal play: every step's note starts the play's offset after its
// click (`offset` gets it) and is as long as the play's others. The play
// lasted `steps` steps at least.
PlayJudged judgeNormalPlay(const HeardSteps& h, size_t late, size_t period, long& offset, size_t steps = 10);
// A loop play starting inside a bar: every note whole (`whole` the normal
// play's notes' length), none running on into the next step, every step's
// note starting as far from its step as the play's others. The loop
// wrapped once at least and the play lasted `steps` steps.
PlayJudged judgeLoopInsideABar(const HeardSteps& loop, size_t whole, size_t late, size_t period, size_t steps = 14);

}  // namespace taviro::test
