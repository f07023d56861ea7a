#include "HostPlayJudges.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace taviro::test {

namespace {

// A break is found within a few frames of where the host lost a period.
constexpr size_t slack = 4;

std::string frames(const std::vector<size_t>& at)
{
    std::string text;
    for (size_t k = 0; k < at.size() && k < 8; ++k)
        text += (k ? ", " : "at frames ") + std::to_string(at[k]);
    return at.size() > 8 ? text + " and " + std::to_string(at.size() - 8) + " more" : text;
}

}  // namespace

// ---- what the host and the plug-in said ----

void HostSaid::add(const HostSaid& more)
{
    xruns.insert(xruns.end(), more.xruns.begin(), more.xruns.end());
    std::sort(xruns.begin(), xruns.end());
    xrunMicros.insert(xrunMicros.end(), more.xrunMicros.begin(), more.xrunMicros.end());
    recorded.insert(recorded.end(), more.recorded.begin(), more.recorded.end());
}

HostSaid hostSaid(const std::string& recorderOutput)
{
    HostSaid said;
    static const std::regex xrun(R"(^xrun at frame (\d+)(?: at (\d+) us)?)");
    static const std::regex recorded(R"(^recorded \d+ frames from (\d+) us to (\d+) us)");
    std::istringstream lines(recorderOutput);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, xrun)) {
            said.xruns.push_back(std::stoull(m[1]));
            if (m[2].matched)
                said.xrunMicros.push_back(std::stoull(m[2]));
        } else if (std::regex_search(line, m, recorded)) {
            said.recorded.emplace_back(std::stoull(m[1]), std::stoull(m[2]));
        }
    }
    std::sort(said.xruns.begin(), said.xruns.end());
    return said;
}

OurBlocks ourBlocks(const std::string& pluginLog)
{
    OurBlocks blocks;
    // The log's line: kind, thread, the monotonic clock in microseconds.
    static const std::regex line(
        R"((?:^|\n)[A-Z]:\d+:(\d+):a block of (\d+) frames took ([0-9.e+-]+) ms, longer than the host's period of \d+ frames \(([0-9.e+-]+) ms\))");
    for (auto it = std::sregex_iterator(pluginLog.begin(), pluginLog.end(), line); it != std::sregex_iterator(); ++it) {
        const OurBlock b{std::stoull((*it)[1]), std::stod((*it)[3]), std::stod((*it)[4]), std::stoul((*it)[2])};
        blocks.over.push_back(b);
        if (b.ms > blocks.longestMs) {
            blocks.longestMs = b.ms;
            blocks.periodMs = b.periodMs;
            blocks.frames = b.frames;
        }
    }
    return blocks;
}

// ---- the host's dropouts ----

bool HostDropouts::spoil(size_t from, size_t to) const
{
    for (const HostBreak& b : breaks) {
        // Where the host lost it, and one latency later through the
        // plug-in's input; a recording that lost frames shifts the track
        // against its reference for a latency.
        const size_t begin = b.at >= slack ? b.at - slack : 0;
        const size_t end = b.at + late + b.lost + slack;
        if (to >= begin && from < end)
            return true;
    }
    return false;
}

bool HostDropouts::excusesSilence(size_t from, size_t frames) const
{
    // The host's silence is in the track where it lost the period, or one
    // latency later where the plug-in's input lost it.
    for (const HostBreak& b : breaks)
        for (const size_t at : {b.at, b.at + late})
            if (frames <= b.lost + slack && from + slack >= at && from + frames <= at + b.lost + slack)
                return true;
    return false;
}

double HostDropouts::cover(size_t from, size_t to) const
{
    if (to < from)
        return 0.0;
    size_t spoilt = 0;
    for (size_t i = from; i <= to; ++i)
        spoilt += spoil(i) ? 1 : 0;
    return static_cast<double>(spoilt) / static_cast<double>(to - from + 1);
}

std::string HostDropouts::said() const
{
    std::vector<size_t> at;
    for (const HostBreak& b : breaks)
        at.push_back(b.at);
    std::string text = at.empty() ? "nowhere the host said it dropped out" : frames(at) + ", where JACK told of xruns";
    if (!unsaid.empty())
        text += " (and " + frames(unsaid) + ", where the host told of none)";
    return text;
}

HostDropouts hostDropouts(std::vector<size_t> breaks, const HostSaid& said, size_t late, size_t period)
{
    HostDropouts host;
    host.late = late;
    host.period = period;
    std::sort(breaks.begin(), breaks.end());
    // The breaks of one period that came out wrong (where it went wrong and
    // where it came right again) count once, as that period's.
    const size_t reach = 2 * (period + late);
    for (size_t k = 0; k < breaks.size();) {
        size_t end = k + 1;
        while (end < breaks.size() && breaks[end] - breaks[end - 1] <= period + slack)
            ++end;
        const size_t first = breaks[k], last = breaks[end - 1];
        const bool told = std::any_of(said.xruns.begin(), said.xruns.end(), [&](size_t x) {
            return x + reach >= first && x <= last + reach;
        });
        if (told)
            host.breaks.push_back({first, std::max(period, last - first)});
        else
            host.unsaid.push_back(first);
        k = end;
    }
    return host;
}

std::string verdict(const PlayJudged& j)
{
    if (!j.fault.empty() || !j.unjudged)
        return j.fault;
    return "the host dropped out in most of the play, so nothing of it was judged (" + j.dropout + ")";
}

void judgeOurBlocks(PlayJudged& j, const OurBlocks& blocks, const HostSaid& said)
{
    // Three periods: a block held that long is the plug-in's whatever the
    // host said (two of them JACK's buffers and its client's slack may
    // hide). A quarter period over: what a busy machine's scheduling adds
    // to a block now and then.
    constexpr double farBeyond = 3.0, margin = 1.25;
    for (const OurBlock& b : blocks.over) {
        const std::string text = "a block of " + std::to_string(b.frames) + " frames took " + std::to_string(b.ms) +
                                 " ms in the plug-in, longer than the host's period (" + std::to_string(b.periodMs) +
                                 " ms)";
        const double periodMicros = 1000.0 * b.periodMs;
        const double end = static_cast<double>(b.endMicros), begin = end - 1000.0 * b.ms;
        const bool near = std::any_of(said.xrunMicros.begin(), said.xrunMicros.end(), [&](uint64_t x) {
            const double at = static_cast<double>(x);
            return at >= begin - periodMicros && at <= end + 3.0 * periodMicros;
        });
        const bool recorded = std::any_of(said.recorded.begin(), said.recorded.end(), [&](const auto& r) {
            return end >= static_cast<double>(r.first) && end <= static_cast<double>(r.second);
        });
        if (b.ms >= farBeyond * b.periodMs || (near && b.ms > margin * b.periodMs))
            j.add(j.fault, text + (near ? ", JACK telling of an xrun there" : ""));
        else
            j.add(j.machine, text + (near      ? ": JACK told of an xrun there, but it was within a period and a quarter"
                                     : recorded ? ": the host lost nothing there"
                                                : ": outside the recordings, where the host said nothing"));
    }
}

// ---- the tone through the plug-in beside the dry track ----

std::vector<size_t> toneBreaks(const std::vector<float>& x, size_t channels, size_t c, size_t from, size_t to)
{
    const double twice = 2.0 * std::cos(2.0 * M_PI * 440.0 / 48000.0);
    auto at = [&](size_t i) { return static_cast<double>(x[channels * i + c]); };
    std::vector<size_t> breaks;
    const size_t frames = x.size() / channels;
    bool broken = false;
    for (size_t i = std::max<size_t>(from, 2); i < std::min(to, frames); ++i) {
        const bool off = std::fabs(at(i) - (twice * at(i - 1) - at(i - 2))) > 0.005;
        if (off && !broken)
            breaks.push_back(i);
        broken = off;
    }
    return breaks;
}

namespace {

// The dry track's tone (channel 1) from its first frame above 0.05 to its
// last, the plug-in's track `late` frames after it recorded too; false
// when the tone did not sound for two seconds: the host did not play.
bool toneSpan(const std::vector<float>& x, size_t late, size_t& first, size_t& last, PlayJudged& j)
{
    const size_t frames = x.size() / 2;
    first = frames;
    last = 0;
    for (size_t i = 0; i < frames; ++i)
        if (std::fabs(x[2 * i + 1]) > 0.05f) {
            first = std::min(first, i);
            last = i;
        }
    if (first == frames || last - first <= size_t{2 * 48000} || last + late >= frames) {
        j.dropout = first == frames ? "the dry track's tone never sounded"
                                    : "the dry track's tone sounded for less than two seconds";
        j.unjudged = true;
        return false;
    }
    return true;
}

// The plug-in's track (channel 0) against the dry track (channel 1), `late`
// frames late, from the tone's first frame to its last: silences and
// frames that differ, but for what the host lost.
void compareWithTheDryTrack(const std::vector<float>& x, size_t first, size_t last, size_t late,
                            const HostDropouts& host, PlayJudged& j)
{
    auto track = [&](size_t i) { return x[2 * i]; };
    auto dry = [&](size_t i) { return x[2 * i + 1]; };
    // The default layout's gain, whatever it is; then frame by frame.
    double trackEnergy = 0.0, dryEnergy = 0.0;
    for (size_t i = first; i <= last; ++i) {
        trackEnergy += static_cast<double>(track(i + late)) * track(i + late);
        dryEnergy += static_cast<double>(dry(i)) * dry(i);
    }
    const double gain = dryEnergy > 0.0 ? std::sqrt(trackEnergy / dryEnergy) : 0.0;
    // At 440 Hz and half scale one sample in a crossing may be near zero,
    // never a run of them.
    size_t run = 0, longest = 0, longestAt = 0, wrong = 0, firstWrong = 0;
    auto silenceEnds = [&](size_t end) {
        const size_t from = end - run;
        if (run >= 4 && run > longest && !host.excusesSilence(from + late, run)) {
            longest = run;
            longestAt = from;
        }
        run = 0;
    };
    for (size_t i = first; i <= last; ++i) {
        if (std::fabs(track(i + late)) < 1e-4f)
            ++run;
        else
            silenceEnds(i);
        if (!host.spoil(i + late) && std::fabs(track(i + late) - gain * dry(i)) > 0.01 && wrong++ == 0)
            firstWrong = i;
    }
    silenceEnds(last + 1);
    if (longest > 0)
        j.add(j.fault, std::to_string(longest) + " frames of silence " + std::to_string(longestAt - first) +
                           " frames into the tone");
    if (wrong > 0)
        j.add(j.fault, std::to_string(wrong) + " frames differ from the dry track's, from frame " +
                           std::to_string(firstWrong - first) + " of the tone (gain " + std::to_string(gain) + ")");
}

// The dry track's breaks from its tone's first frame to a few past its
// last above 0.05, where its stop is. The start is no dropout; the stop is
// one only where JACK told of an xrun there: the host then lost the
// period the plug-in's track was to play the tone's end in, its latency
// later.
HostDropouts toneDropouts(const std::vector<float>& x, size_t first, size_t last, const HostSaid& said, size_t late,
                          size_t period)
{
    return hostDropouts(toneBreaks(x, 2, 1, first + 3, last + 4), said, late, period);
}

}  // namespace

PlayJudged judgeTonePlay(const std::vector<float>& x, const HostSaid& said, size_t late, size_t period)
{
    PlayJudged j;
    size_t first = 0, last = 0;
    if (!toneSpan(x, late, first, last, j))
        return j;
    const HostDropouts host = toneDropouts(x, first, last, said, late, period);
    compareWithTheDryTrack(x, first, last, late, host, j);
    j.spoilt(host, first + late, last + late);
    // Silent until then (the tone rises through a few frames before its
    // first above 0.05).
    for (size_t i = first; i + 4 < first + late; ++i)
        if (std::fabs(x[2 * i]) >= 1e-4f && !host.spoil(i)) {
            j.add(j.fault, "the track sounded before the latency it told");
            break;
        }
    if (!host.breaks.empty())
        j.dropout = "the dry track breaks " + host.said();
    return j;
}

PlayJudged judgeAcrossAPeriodChange(const std::vector<float>& x, const HostSaid& said, size_t late, size_t period)
{
    PlayJudged j = judgeTonePlay(x, said, late, period);
    const size_t frames = x.size() / 2;
    size_t first = 0, last = 0;
    PlayJudged span;
    if (!toneSpan(x, late, first, last, span))
        return j;
    const HostDropouts host = toneDropouts(x, first, last, said, late, period);
    const std::vector<size_t> dry = toneBreaks(x, 2, 1, 0, frames);
    for (const size_t at : toneBreaks(x, 2, 0, 0, frames)) {
        const bool dryBreaks = std::any_of(dry.begin(), dry.end(), [&](size_t d) {
            return d + late + 2 >= at && d + late <= at + 2;
        });
        if (!dryBreaks && !host.spoil(at)) {
            j.add(j.fault, "the track breaks at frame " + std::to_string(at) + " (a step of " +
                               std::to_string(x[2 * at] - x[2 * (at - 1)]) + "), where the dry track does not, " +
                               std::to_string(late) + " frames before");
            break;
        }
    }
    return j;
}

// ---- the synth's notes beside the step track ----

HeardSteps heardSteps(const std::vector<float>& x, size_t channels, const HostSaid& said)
{
    const size_t frames = x.size() / channels;
    auto synth = [&](size_t i) { return std::fabs(x[channels * i]); };
    HeardSteps h;
    h.said = said;
    h.frames = frames;
    for (size_t i = 0; i < frames; ++i)
        if (x[channels * i + 1] > 0.2f) {
            if (!h.clicks.empty() && i - h.clicks.back() != stepFrames) {
                h.breaks.push_back(h.clicks.back());
                h.breaks.push_back(i);
            }
            h.clicks.push_back(i);
            h.barLines += x[channels * i + 1] > 0.7f;
        }
    // The ramp rises by one step a frame and falls back to 0 once a ramp;
    // its step is measured, whatever the track's gain. A break is where it
    // does neither (a run of them, a period held or silent, counts once),
    // from its first rise on: the recording may begin with silence.
    if (channels > 2) {
        auto ramp = [&](size_t i) { return x[channels * i + 2]; };
        std::vector<float> rises;
        for (size_t i = 1; i < frames; ++i)
            if (const float d = ramp(i) - ramp(i - 1); d > 0.0f)
                rises.push_back(d);
        std::nth_element(rises.begin(), rises.begin() + static_cast<long>(rises.size() / 2), rises.end());
        const float rise = rises.empty() ? 1.0f / rampFrames : rises[rises.size() / 2];
        size_t i = 1;
        while (i < frames && ramp(i) - ramp(i - 1) <= 0.0f)
            ++i;
        for (bool broken = false; i < frames; ++i) {
            const float d = ramp(i) - ramp(i - 1);
            const bool even =
                std::fabs(d - rise) <= rise / 2 || (d < -0.5f * rise * rampFrames && ramp(i) < 1.5f * rise);
            if (!even && !broken)
                h.breaks.push_back(i);
            broken = !even;
        }
    }
    std::sort(h.breaks.begin(), h.breaks.end());
    float peak = 0.0f;
    for (size_t i = 0; i < frames; ++i)
        peak = std::max(peak, synth(i));
    // Anything but silence in 16 bits.
    constexpr float sound = 0.75f / 32768;
    std::vector<size_t> starts;
    size_t quiet = 16;
    for (size_t i = 0; i < frames; ++i) {
        if (synth(i) < sound) {
            ++quiet;
            continue;
        }
        if (quiet >= 16) {
            float attack = 0.0f;
            for (size_t k = i; k < std::min(frames, i + 480); ++k)
                attack = std::max(attack, synth(k));
            if (attack > 0.25f * peak)
                starts.push_back(i);
        }
        quiet = 0;
    }
    for (size_t n = 0; n < starts.size() && !h.clicks.empty(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : frames;
        size_t last = starts[n];
        for (size_t i = end; i-- > starts[n];)
            if (synth(i) >= sound) {
                last = i;
                break;
            }
        HeardNote note;
        note.start = starts[n];
        note.length = last + 1 - starts[n];
        if (note.length < stepFrames / 6)
            continue;
        const auto after = std::lower_bound(h.clicks.begin(), h.clicks.end(), starts[n]);
        long nearest = after == h.clicks.end() ? static_cast<long>(h.clicks.back()) : static_cast<long>(*after);
        if (after != h.clicks.begin() && (after == h.clicks.end() || starts[n] - *(after - 1) < *after - starts[n]))
            nearest = static_cast<long>(*(after - 1));
        // Before the play's first click, against the steps it would have
        // clicked on: a host whose transport starts inside a step, or
        // loses that period, gives no click there (Ardour's step track, at
        // times, when the play goes on from where the last one stopped).
        if (after == h.clicks.begin() && *after - starts[n] > stepFrames / 2)
            nearest -= static_cast<long>((*after - starts[n] + stepFrames / 2) / stepFrames * stepFrames);
        note.offset = static_cast<long>(starts[n]) - nearest;
        note.followed = n + 1 < starts.size();
        h.notes.push_back(note);
    }
    return h;
}

HostDropouts hostDropouts(const HeardSteps& h, size_t late, size_t period)
{
    return hostDropouts(h.breaks, h.said, late, period);
}

long medianOffset(const HeardSteps& h)
{
    std::vector<long> offsets;
    for (const HeardNote& n : h.notes)
        offsets.push_back(n.offset);
    if (offsets.empty())
        return 0;
    std::nth_element(offsets.begin(), offsets.begin() + static_cast<long>(offsets.size() / 2), offsets.end());
    return offsets[offsets.size() / 2];
}

size_t wholeLength(const HeardSteps& h)
{
    std::vector<size_t> lengths;
    for (const HeardNote& n : h.notes)
        if (n.followed)
            lengths.push_back(n.length);
    if (lengths.empty())
        return 0;
    std::nth_element(lengths.begin(), lengths.begin() + static_cast<long>(lengths.size() / 2), lengths.end());
    return lengths[lengths.size() / 2];
}

std::string notesSaid(const HeardSteps& h)
{
    std::string notes;
    for (const HeardNote& n : h.notes)
        notes += " " + std::to_string(n.offset) + "/" + std::to_string(n.length);
    return notes;
}

NotesOff notesOff(const HeardSteps& h, long offset, long spread, size_t whole, size_t late, size_t period)
{
    const HostDropouts host = hostDropouts(h, late, period);
    NotesOff off;
    if (h.clicks.empty())
        return off;
    const long step = static_cast<long>(stepFrames);
    for (size_t k = 0; k < h.notes.size(); ++k) {
        const HeardNote& n = h.notes[k];
        // The transport may stop between a step's note and its click.
        if (!n.followed && static_cast<long>(n.start) - static_cast<long>(h.clicks.back()) > step / 2)
            continue;
        if (std::labs(n.offset - offset) > spread + 1 || (n.followed && n.length < whole))
            (host.spoil(n.start, n.start + n.length) ? off.host : off.plugin)
                .push_back(std::to_string(k) + ": " + std::to_string(n.offset) + "/" + std::to_string(n.length));
    }
    // Every click has its note, but where the stop may come between them.
    for (size_t c = 0; c < h.clicks.size(); ++c) {
        const long at = static_cast<long>(h.clicks[c]) + offset;
        if (at < 0 || at >= static_cast<long>(h.frames) || (offset > 0 && c + 1 == h.clicks.size()))
            continue;
        const bool heard = std::any_of(h.notes.begin(), h.notes.end(), [&](const HeardNote& n) {
            return std::labs(static_cast<long>(n.start) - at) < step / 2;
        });
        if (!heard)
            (host.spoil(static_cast<size_t>(at), static_cast<size_t>(at) + std::max<size_t>(whole, 1)) ? off.host
                                                                                                       : off.plugin)
                .push_back("missing at frame " + std::to_string(at));
    }
    return off;
}

namespace {

// Whether the host spoiled most of a play's notes, said as a dropout.
void judgeSpoilt(PlayJudged& j, const HeardSteps& h, size_t late, size_t period)
{
    if (h.notes.empty())
        return;
    const HostDropouts host = hostDropouts(h, late, period);
    j.spoilt(host, h.notes.front().start, h.notes.back().start + h.notes.back().length);
    if (j.unjudged && j.dropout.empty())
        j.add(j.dropout, "the step track breaks " + host.said());
}

// A play shorter than `steps` of the host's own clicks: the host started it
// late or cut it short.
void judgeLength(PlayJudged& j, const HeardSteps& h, size_t steps, const std::string& play)
{
    if (h.clicks.size() < steps)
        j.add(j.dropout, play + " lasted " + std::to_string(h.clicks.size()) + " steps of the host's, not " +
                             std::to_string(steps));
}

void judgeNotes(PlayJudged& j, const NotesOff& off, const std::string& whose)
{
    if (!off.plugin.empty())
        j.add(j.fault, std::to_string(off.plugin.size()) + " of " + whose +
                           " notes off, cut or missing (note: offset/length), the first " + off.plugin.front());
    if (!off.host.empty())
        j.add(j.dropout, std::to_string(off.host.size()) + " of " + whose + " notes where the host dropped out, the first " +
                             off.host.front());
}

}  // namespace

PlayJudged judgeLoopBesideANormalPlay(const HeardSteps& loop, const HeardSteps& normal, size_t late, size_t period,
                                      long& offset, size_t wraps, size_t loopSteps, size_t normalSteps)
{
    PlayJudged j;
    judgeSpoilt(j, loop, late, period);
    judgeSpoilt(j, normal, late, period);
    // The bar lines are the host's own clicks: fewer is a play the host
    // started late or cut short.
    if (loop.barLines < wraps + 1)
        j.add(j.dropout, "the loop play wrapped " + std::to_string(loop.barLines ? loop.barLines - 1 : 0) +
                             " times, not " + std::to_string(wraps));
    judgeLength(j, normal, normalSteps, "the normal play");
    judgeLength(j, loop, loopSteps, "the loop play");
    const size_t whole = wholeLength(normal);
    offset = medianOffset(normal);
    if (whole == 0) {
        j.add(j.fault, "the normal play sounded no notes");
        return j;
    }
    judgeNotes(j, notesOff(normal, offset, noteSpread, whole * 98 / 100, late, period), "the normal play's");
    judgeNotes(j, notesOff(loop, offset, positionResolution + noteSpread, whole * 98 / 100, late, period),
               "the loop play's");
    if (!j.dropout.empty())
        j.add(j.dropout, "the step track breaks " + hostDropouts(loop, late, period).said() + " in the loop play, " +
                             hostDropouts(normal, late, period).said() + " in the normal");
    return j;
}

PlayJudged judgeNormalPlay(const HeardSteps& h, size_t late, size_t period, long& offset, size_t steps)
{
    PlayJudged j;
    judgeLength(j, h, steps, "the play");
    offset = medianOffset(h);
    judgeSpoilt(j, h, late, period);
    if (h.notes.empty()) {
        j.add(j.fault, "the play sounded no notes");
        return j;
    }
    judgeNotes(j, notesOff(h, offset, noteSpread, wholeLength(h) * 98 / 100, late, period), "the play's");
    if (!j.fault.empty())
        j.add(j.fault, "offset " + std::to_string(offset) + ", notes:" + notesSaid(h));
    if (!j.dropout.empty())
        j.add(j.dropout, "the step track breaks " + hostDropouts(h, late, period).said());
    return j;
}

PlayJudged judgeLoopInsideABar(const HeardSteps& loop, size_t whole, size_t late, size_t period, size_t steps)
{
    PlayJudged j;
    judgeSpoilt(j, loop, late, period);
    if (loop.barLines < 2)
        j.add(j.dropout, "the loop play did not wrap (the host's own clicks)");
    judgeLength(j, loop, steps, "the loop play");
    const HostDropouts host = hostDropouts(loop, late, period);
    NotesOff off = notesOff(loop, medianOffset(loop), positionResolution + noteSpread, whole * 98 / 100, late, period);
    // A note that runs on into the next step: that step's note is missing
    // (what sounded of it was too short to count).
    for (size_t n = 0; n < loop.notes.size(); ++n)
        if (const HeardNote& note = loop.notes[n]; note.followed && note.length > stepFrames)
            (host.spoil(note.start, note.start + note.length) ? off.host : off.plugin)
                .push_back(std::to_string(n) + ": " + std::to_string(note.offset) + "/" + std::to_string(note.length));
    judgeNotes(j, off, "the loop play's");
    if (!j.dropout.empty())
        j.add(j.dropout, "the step track breaks " + host.said());
    return j;
}

}  // namespace taviro::test
