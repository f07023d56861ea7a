/*
 * Builds ready-made layouts in a plug-in instance: a step sequencer synth, a synth played from a
 * MIDI file and a stereo filter effect, and also makes the bytes of a small MIDI file. Each build
 * function clears the root group's cables, adds and connects modules through a Builder, and lets
 * arrange() place the boxes last, when the cables are known. Builder methods clear ok_ on failure
 * and none of them here sets it again, so one ok() check covers a whole run of calls.
 */
#include "LayoutBuilder.h"

#include <algorithm>

#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "core/Sync.h"
#include "factory/Factory.h"
#include "media/MediaPool.h"
#include "modules/midisequence/MIDIFilePlayer.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"
#include "plugin/engine/PluginDevice.h"

#include <cmath>
#include <cstdio>

namespace taviro::layouts {
namespace {

// Parameter ids of the modules the layouts set.
constexpr int constantValue = 1;
constexpr int waveType = 0;
constexpr int sawWave = 2;
constexpr int attackMs = 0, decayMs = 1, sustainPercent = 2, releaseMs = 3;
constexpr int gainAmplitude = 0;
constexpr int filterType = 0;
constexpr int lowPass = 0;

// Module outputs and inputs the cables use.
constexpr uint32_t extractorFrequency = 0, extractorGate = 2, extractorTrigger = 3;
constexpr uint32_t oscillatorFrequency = 0, oscillatorAmplitude = 1;
constexpr uint32_t envelopeGate = 0, envelopeRetrigger = 1;
constexpr uint32_t filterSignal = 0, filterFrequency = 1;

// Parameters are set as text; this keeps six significant digits, so 1800.0 becomes "1800".
std::string number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

void put(std::vector<uint8_t>& out, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        out.push_back(static_cast<uint8_t>(b));
}

// Writes a MIDI variable-length number: seven bits a byte, highest group first, with the top bit
// set on every byte but the last. 180 ticks split into 52 and 1 and go out as 0x81 0x34.
void putDelta(std::vector<uint8_t>& out, uint32_t ticks)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(ticks & 0x7f);
        ticks >>= 7;
    } while (ticks && n < 5);
    // The groups were collected lowest first, so they are written backwards. Inside the body n is
    // already the index, and index 0 is the final byte without the continuation bit.
    while (n-- > 0)
        out.push_back(static_cast<uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

// The voice through a mono mixer strip to both host outputs.
bool addOutput(Builder& b, Modlet* host, Modlet* voiceOut)
{
    Modlet* mixer = b.add("com.taviro.MonoMixer4", "Mixer");
    // A mixer that could not be added is null here; link() then clears ok_, so no check is needed
    // in between.
    b.link(voiceOut, 0, mixer, 0);
    b.link(mixer, 0, host, 0);
    b.link(mixer, 1, host, 1);
    return b.ok();
}

// The root group of the instance without the default cables.
ModletGroup* emptyRoot(ModletInstance& instance)
{
    ModletGroup* root = instance.document ? instance.document->getRoot() : nullptr;
    Modlet* host = hostDevice(instance);
    if (!root || !host)
        return nullptr;
    // The loop walks a copy, so unlinking cannot disturb the list it is reading.
    const std::vector<ModletLink> links = root->getLinks();
    for (const ModletLink& l : links)
        root->unlinkModlets(l, true);
    return root;
}

}  // namespace

const std::vector<int>& synthNotes()
{
    // A minor arpeggio up and down: A3 C4 E4 A4 C5 A4 E4 C4.
    static const std::vector<int> notes{57, 60, 64, 69, 72, 69, 64, 60};
    return notes;
}

const std::vector<int>& melodyNotes()
{
    static const std::vector<int> notes{60, 62, 64, 67, 69, 67, 64, 62, 60, 64, 67, 72, 67, 64, 62, 60};
    return notes;
}

Builder::Builder(ModletInstance& instance, ModletGroup* group) : instance_(instance), group_(group) {}

// Makes a module, initialises it with the group's DSP info, or the instance's when the group has
// none, and joins it to the group. Returns null and clears ok_ on failure. The name has to be
// unique within the group, because cables and arrange() find modules by it.
Modlet* Builder::add(const std::string& typeId, const std::string& name)
{
    Modlet* m = Factory::getInstance()->newInstance(&instance_, typeId, name);
    if (!m) {
        std::fprintf(stderr, "layouts: the factory has no module %s\n", typeId.c_str());
        ok_ = false;
        return nullptr;
    }
    m->init(&instance_, group_->getDSPInfo() ? group_->getDSPInfo() : instance_.getDSPInfo());
    if (!group_->addModlet(m)) {
        std::fprintf(stderr, "layouts: %s cannot join the layout\n", name.c_str());
        // The group did not take the module, so it is still owned here.
        delete m;
        ok_ = false;
        return nullptr;
    }
    m->setUniqueName(name);
    m->applyDisplayName(name);
    addedOrder_[name] = placed_;
    // Boxes in rows of four in the order they were added, so a layout
    // opens on the canvas with every box readable.
    ConnectorEntry box;
    // The sixth module has placed_ at 5 and lands in the second column of the second row, at x
    // -150 and y 80.
    box.x = static_cast<float>(-320 + 170 * (placed_ % 4));
    box.y = static_cast<float>(160 - 80 * (placed_ / 4));
    m->setConnector(box, 0);
    ++placed_;
    // As for a module the engine has published: the parameters its flags
    // exclude (a preset number without presets) go.
    std::vector<Parameter*> published;
    // The list is not used afterwards; the call is made for its effect on the module.
    m->getPublishedParameters(published);
    return m;
}

Modlet* Builder::constant(const std::string& name, double value)
{
    Modlet* m = add("com.taviro.Constant", name);
    if (m)
        set(m, constantValue, number(value));
    return m;
}

// Accepts null modules and counts them as a failure, so callers can pass on the result of add()
// unchecked.
bool Builder::link(Modlet* producer, uint32_t output, Modlet* listener, uint32_t input)
{
    if (!producer || !listener) {
        ok_ = false;
        return false;
    }
    return link(producer->uniqueName(), output, listener->uniqueName(), input);
}

bool Builder::link(const std::string& producer, uint32_t output, const std::string& listener, uint32_t input)
{
    if (!group_->linkModlets({producer, output, listener, input}, true)) {
        std::fprintf(stderr, "layouts: no cable %s:%u -> %s:%u\n", producer.c_str(), output, listener.c_str(), input);
        ok_ = false;
        return false;
    }
    return true;
}

// Lays the modules out in columns from left to right along the signal path. Works out a column for
// each module, moves unfed ones next to what they feed, sorts, places the boxes and sets the zoom.
// It replaces the rough positions from add(), so call it after the last cable. host may be null
// for a group without a host device.
void Builder::arrange(Modlet* host)
{
    const std::vector<ModletLink>& links = group_->getLinks();
    // The host gets no column: it both feeds and is fed, and counting it would turn an effect's
    // path into a loop.
    std::map<std::string, int> column;
    std::vector<std::string> order;  // the modules in the order they were added
    for (const auto& [name, m] : group_->getChildren())
        if (m != host)
            column[name] = 0;
    // Longest path from a source; a module fed by the host starts in column
    // 1, after the host's own box.
    for (size_t pass = 0; pass < column.size() + 1; ++pass)
        for (const ModletLink& l : links) {
            auto to = column.find(l.listenerId);
            if (to == column.end())
                continue;
            const bool fromHost = host && l.producerId == host->uniqueName();
            auto from = column.find(l.producerId);
            // In the step synth this puts Sequencer in 0, Notes in 1, Envelope in 2, Oscillator in
            // 3, Filter in 4, Gain in 5 and Mixer in 6. Oscillator takes 3 rather than 2 because
            // its path through Envelope is longer.
            const int wanted = fromHost ? 1 : from != column.end() ? from->second + 1 : 0;
            to->second = std::max(to->second, wanted);
        }
    // A module nothing feeds (a constant) stands just before what it feeds.
    for (auto& [name, col] : column) {
        bool fed = false;
        int nearest = -1;
        for (const ModletLink& l : links) {
            fed |= l.listenerId == name;
            if (l.producerId == name && column.count(l.listenerId))
                nearest = nearest < 0 ? column[l.listenerId] : std::min(nearest, column[l.listenerId]);
        }
        // Cutoff feeds the filter in column 4 and so moves from 0 to 3. Only unfed modules move
        // and the columns read here belong to fed ones, so the order of this walk does not matter.
        if (!fed && nearest > 0)
            col = nearest - 1;
    }
    int last = 0;
    std::map<int, int> rows;
    std::vector<std::pair<int, std::string>> placed;
    for (const auto& [name, col] : column)
        placed.emplace_back(col, name);
    // Within a column, in the order the modules joined the layout.
    std::stable_sort(placed.begin(), placed.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return addedOrder_[a.second] < addedOrder_[b.second];
    });
    for (const auto& [col, name] : placed)
        last = std::max(last, col);
    // Centred on the canvas, zoomed out as far as an 800 by 600 window needs
    // to show all of it.
    constexpr float columnWidth = 170, rowHeight = 110, boxWidth = 150;
    // With a host there is one more column on the right for its input box. The step synth has last
    // at 6, so the width is 170 * 7 + 150 = 1340 and left is -670.
    const float width = columnWidth * static_cast<float>(last + (host ? 1 : 0)) + boxWidth;
    const float left = -width / 2, top = 180;
    for (const auto& [col, name] : placed) {
        ConnectorEntry box;
        box.x = left + columnWidth * static_cast<float>(col);
        // rows counts the boxes already placed in a column and so gives the next free row;
        // afterwards it holds the totals used below.
        box.y = top - rowHeight * static_cast<float>(rows[col]++);
        group_->getModlet(name)->setConnector(box, 0);
    }
    int deepest = 1;
    // Column 0 also holds the host's output box, which counts as one more row.
    for (const auto& [col, count] : rows)
        deepest = std::max(deepest, count + (col == 0 && host ? 1 : 0));
    // Never zooms in beyond 1. The step synth is 1340 wide and two rows deep, so the width
    // decides: 760 / 1340 is about 0.57, against 520 / 280 for the height.
    group_->zoom = std::min(1.0, std::min(760.0 / width, 520.0 / (rowHeight * deepest + 60)));
    if (!host)
        return;
    // Box 1 shows the host's outputs (what it hands in), box 0 its inputs.
    ConnectorEntry out, in;
    out.x = left;
    // Below the modules of column 0, or at the top when that column is empty.
    out.y = top - rowHeight * static_cast<float>(rows[0]);
    in.x = left + columnWidth * static_cast<float>(last + 1);
    in.y = top;
    host->setConnector(in, 0);
    host->setConnector(out, 1);
}

// A null module or a refused value is reported and clears ok_, so a build carries on to its end
// and fails there.
bool Builder::set(Modlet* module, int id, const std::string& value)
{
    if (!module || !module->setParameter(id, value)) {
        std::fprintf(stderr, "layouts: cannot set parameter %d of %s to %s\n", id,
                     module ? module->uniqueName().c_str() : "(none)", value.c_str());
        ok_ = false;
        return false;
    }
    // The module takes the new value up as after an edit of its control.
    module->fireParameterUpdate(module->getParameter(id), true);
    return true;
}

// Ties the two together in both directions: the listener is given its source, and the source gets
// the listener on its list. Fails when the source is not a SyncSource.
bool Builder::follow(Modlet* listener, Modlet* source)
{
    auto* master = dynamic_cast<SyncSource*>(source);
    if (!listener || !master) {
        ok_ = false;
        return false;
    }
    listener->setSyncSource(master);
    master->addListener(listener);
    return true;
}

// Null when there is no device or when it is not a Modlet.
Modlet* hostDevice(ModletInstance& instance) { return dynamic_cast<Modlet*>(instance.pluginDevice.load()); }

// Adds one complete voice, from MIDI notes to a gain. The prefix keeps module names apart when a
// group holds several voices. midiFrom is the unique name of a module already in the group. When
// anything has failed so far the voice comes back without settings or cables and may hold null
// pointers, so check ok() before using it.
Voice addVoice(Builder& b, const std::string& prefix, const std::string& midiFrom, uint32_t midiOutput)
{
    Voice v;
    v.noteExtractor = b.add("com.taviro.MIDINoteExtractor", prefix + "Notes");
    v.oscillator = b.add("com.taviro.Oscillator", prefix + "Oscillator");
    v.envelope = b.add("com.taviro.ADSREnvelope", prefix + "Envelope");
    v.filter = b.add("com.taviro.BiquadFilter", prefix + "Filter");
    v.gain = b.add("com.taviro.Gain", prefix + "Gain");
    Modlet* cutoff = b.constant(prefix + "Cutoff", 1800.0);
    if (!b.ok())
        return v;
    b.set(v.oscillator, waveType, std::to_string(sawWave));
    b.set(v.envelope, attackMs, "4");
    b.set(v.envelope, decayMs, "150");
    b.set(v.envelope, sustainPercent, "50");
    b.set(v.envelope, releaseMs, "60");
    b.set(v.filter, filterType, std::to_string(lowPass));
    b.set(v.gain, gainAmplitude, "0.5");

    b.link(midiFrom, midiOutput, v.noteExtractor->uniqueName(), 0);
    b.link(v.noteExtractor, extractorFrequency, v.oscillator, oscillatorFrequency);
    b.link(v.noteExtractor, extractorGate, v.envelope, envelopeGate);
    b.link(v.noteExtractor, extractorTrigger, v.envelope, envelopeRetrigger);
    // The envelope drives the oscillator's amplitude input, so each note is shaped before the
    // filter.
    b.link(v.envelope, 0, v.oscillator, oscillatorAmplitude);
    b.link(v.oscillator, 0, v.filter, filterSignal);
    b.link(cutoff, 0, v.filter, filterFrequency);
    b.link(v.filter, 0, v.gain, 0);
    return v;
}

bool buildSynth(ModletInstance& instance)
{
    ModletGroup* root = emptyRoot(instance);
    Modlet* host = hostDevice(instance);
    // A root also means there is a host, since emptyRoot() returns null without one.
    if (!root)
        return false;
    Builder b(instance, root);
    auto* sequencer = dynamic_cast<MIDIStepSequencer*>(b.add("com.taviro.MidiStepSequencer", "Sequencer"));
    if (!sequencer)
        return false;
    // The sequence runs with the host's transport: the sequencer's own
    // "Play" is not kept in layouts.
    b.follow(sequencer, host);
    const std::vector<int>& notes = synthNotes();
    const int32_t sequence = sequencer->sequenceOfChannel(0);
    for (size_t k = 0; k < notes.size(); ++k) {
        const int32_t step = static_cast<int32_t>(k) * stepsPerNote;
        sequencer->setCell(sequence, step, notes[k], 100);
        // The first step of a note carries 100, the steps after it -1 and the last held one -2.
        // With heldSteps at 4 a note would read 100, -1, -1, -2.
        for (int t = 1; t < heldSteps; ++t)
            sequencer->setCell(sequence, step + t, notes[k], t + 1 < heldSteps ? -1 : -2);
    }
    const Voice v = addVoice(b, "", sequencer->uniqueName(), 0);
    // ok() is tested first, so addOutput() is not reached with a gain that was not made.
    const bool ok = b.ok() && addOutput(b, host, v.gain);
    b.arrange(host);
    return ok;
}

bool buildMIDIFileSynth(ModletInstance& instance, const std::string& midiPath)
{
    ModletGroup* root = emptyRoot(instance);
    Modlet* host = hostDevice(instance);
    MediaPool* pool = MediaPool::getInstance();
    if (!root || !pool)
        return false;
    const int loaded = pool->load(midiPath);
    // A file the pool already holds is as good as a fresh one, so a second layout can use the same
    // path.
    if (loaded != MediaPool::loaded && loaded != MediaPool::alreadyLoaded) {
        std::fprintf(stderr, "layouts: the media pool cannot load %s (%d)\n", midiPath.c_str(), loaded);
        return false;
    }
    Builder b(instance, root);
    Modlet* player = b.add("com.taviro.MIDIFilePlayer_1", "Player");
    if (!player)
        return false;
    // The file has to be in the pool by now, as the choice is set by the short name the pool gives
    // it.
    b.set(player, MIDIFilePlayer::fileChoice, pool->getShortName(midiPath));
    // Starts and stops with the host's transport (a loaded layout never
    // starts the player by itself: the file choice stops it).
    b.follow(player, host);
    b.set(player, MIDIFilePlayer::followTransport, "true");
    // What the player shows once the transport has run.
    b.set(player, MIDIFilePlayer::play, "true");
    const Voice v = addVoice(b, "", player->uniqueName(), 0);
    const bool ok = b.ok() && addOutput(b, host, v.gain);
    b.arrange(host);
    return ok;
}

// Each host channel runs through a filter of its own; both filters share one cutoff constant, and
// the single gain module carries the channels on separate inputs and outputs.
bool buildEffect(ModletInstance& instance)
{
    ModletGroup* root = emptyRoot(instance);
    Modlet* host = hostDevice(instance);
    if (!root)
        return false;
    Builder b(instance, root);
    Modlet* cutoff = b.constant("Cutoff", 1000.0);
    Modlet* gain = b.add("com.taviro.Gain", "Gain");
    b.set(gain, gainAmplitude, "0.8");
    for (uint32_t c = 0; c < 2; ++c) {
        Modlet* filter = b.add(std::string("com.taviro.BiquadFilter"), c == 0 ? "FilterLeft" : "FilterRight");
        b.set(filter, filterType, std::to_string(lowPass));
        b.link(host, c, filter, filterSignal);
        b.link(cutoff, 0, filter, filterFrequency);
        b.link(filter, 0, gain, c);
        b.link(gain, c, host, c);
    }
    b.arrange(host);
    return b.ok();
}

// Builds a format 0 MIDI file with one track of equal eighth notes. An eighth is 240 ticks, of
// which the note sounds for 180 and rests for 60, so sixteen notes fill two bars of 4/4. The track
// is built first because its chunk header needs the length.
std::vector<uint8_t> melodyFile(const std::vector<int>& notes, double bpm)
{
    constexpr uint32_t division = 480;
    constexpr uint32_t eighth = division / 2;
    constexpr uint32_t held = eighth * 3 / 4;
    std::vector<uint8_t> track;
    // The tempo event holds microseconds per quarter note in three bytes: 120 bpm gives 500000,
    // written 07 A1 20.
    const auto microseconds = static_cast<uint32_t>(std::lround(60000000.0 / bpm));
    put(track, {0x00, 0xff, 0x51, 0x03, int(microseconds >> 16 & 0xff), int(microseconds >> 8 & 0xff),
                int(microseconds & 0xff)});
    put(track, {0x00, 0xff, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08});
    uint32_t gap = 0;
    for (int note : notes) {
        putDelta(track, gap);
        put(track, {0x90, note & 0x7f, 100});
        putDelta(track, held);
        put(track, {0x80, note & 0x7f, 0});
        gap = eighth - held;
    }
    // The rest after the last note goes before the end-of-track event, so the track lasts whole
    // eighths. Without notes the gap is 0.
    putDelta(track, gap);
    put(track, {0xff, 0x2f, 0x00});

    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0};
    // The last two header bytes are the division, high byte first: 480 is 01 E0.
    file[12] = static_cast<uint8_t>(division >> 8);
    file[13] = static_cast<uint8_t>(division & 0xff);
    put(file, {'M', 'T', 'r', 'k'});
    const auto length = static_cast<uint32_t>(track.size());
    put(file, {int(length >> 24), int(length >> 16 & 0xff), int(length >> 8 & 0xff), int(length & 0xff)});
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

}  // namespace taviro::layouts
