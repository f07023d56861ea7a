/*
 * Loads one VST 2 shared object, questions its plug-in and turns the answers into cache entries,
 * and on the host's side collects such entries from probe children. In the child, probeBundle asks
 * through the effect's dispatcher and appends a VSTCacheEntry per plug-in found, or throws
 * VSTLoadingException. In the host, runProbes starts the children and rebuilds the entries from
 * their tagged records with parseCacheLine. cacheLine and parseCacheLine share one field order, so
 * a change to one needs the same change in the other.
 */
#include "hosting/vst2/VSTProbe.h"

#include "hosting/probe/ProbeChildren.h"
#include "hosting/vst2/VSTDLLCache.h"
#include "hosting/vst2/VSTHostCallback.h"
#include "platform/vst2/Vst2.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace taviro {

using namespace vst2;

namespace {

// Writes the low 32 bits of an id as four characters, highest byte first. A byte outside printable
// ASCII stays '_', so the text is four characters long whatever the id: 0x41624331 gives "AbC1"
// and 0x00624331 gives "_bC1".
std::string fourCharText(int64_t id)
{
    std::string t(4, '_');
    for (int k = 0; k < 4; ++k) {
        const auto b = static_cast<unsigned char>((static_cast<uint64_t>(id) >> (8 * (3 - k))) & 0xFF);
        if (b >= 0x20 && b <= 0x7E)
            t[static_cast<size_t>(k)] = static_cast<char>(b);
    }
    return t;
}

// The buffer must hold at least 512 bytes: the last one is forced to 0 so that a plug-in that
// filled it all cannot make the copy run past its end.
std::string text512(char* buffer)
{
    buffer[511] = 0;
    return buffer;
}

// One field up to the next ";" from pos; false when there is none.
bool field(const std::string& line, size_t& pos, std::string& out, bool needSeparator)
{
    const size_t end = line.find(';', pos);
    if (end == std::string::npos) {
        // Without a separator, a required field fails and leaves pos and out as they were. An
        // optional one takes the rest of the line and puts pos at its end, so further optional
        // calls give empty strings and no error.
        if (needSeparator)
            return false;
        out = line.substr(std::min(pos, line.size()));
        pos = line.size();
        return true;
    }
    out = line.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

}  // namespace

std::string cacheLine(const VSTCacheEntry& e)
{
    std::ostringstream o;
    o << e.path << ';' << e.fileName << ';' << e.name << ';' << e.vendor << ';' << e.subFolder << ';' << e.typeId
      << ';' << e.uniqueIdText << ';' << (e.isSynth ? 1 : 0) << ';' << (e.hasChannelVariants ? 1 : 0) << ';'
      << e.inputs << ';' << e.outputs << ';' << e.numParams << ';' << e.numInputs << ';' << e.numOutputs << ';';
    return o.str();
}

// Parses into a local entry and moves it to out at the end, so out is untouched when the line is
// refused. The seven text fields must each have their ';'; what follows them may be missing and
// then reads as 0 or false.
bool parseCacheLine(const std::string& line, VSTCacheEntry& out)
{
    size_t pos = 0;
    std::string f[7];
    for (std::string& s : f)
        if (!field(line, pos, s, true))
            return false;
    if (pos >= line.size() + 1)
        return false;
    VSTCacheEntry e;
    e.path = f[0];
    e.fileName = f[1];
    e.name = f[2];
    e.vendor = f[3];
    e.subFolder = f[4];
    e.typeId = f[5];
    e.uniqueIdText = f[6];
    std::string synth, variants, ins, outs;
    field(line, pos, synth, false);
    e.isSynth = synth == "1";
    // The position before the variants flag is kept because the else branch goes back to it and
    // steps over flag, inputs and outputs together. Both branches thus end where the plug-in's own
    // counts start. A tail of 0;1;2;6;10;2;2; gives inputs 2, outputs 6 and 10 parameters; with
    // 0;0;0;0;10;2;2; inputs and outputs stay 0.
    const size_t before = pos;
    if (field(line, pos, variants, true) && variants == "1") {
        e.hasChannelVariants = true;
        field(line, pos, ins, false);
        field(line, pos, outs, false);
        e.inputs = static_cast<int32_t>(std::strtol(ins.c_str(), nullptr, 10));
        e.outputs = static_cast<int32_t>(std::strtol(outs.c_str(), nullptr, 10));
    } else {
        pos = before;
        std::string skip;
        field(line, pos, skip, false);
        field(line, pos, skip, false);
        field(line, pos, skip, false);
    }
    // The plug-in's own counts follow the eleven fields (readers of the
    // plain form ignore them).
    std::string figures[3];
    for (std::string& f : figures)
        if (pos < line.size())
            field(line, pos, f, false);
    e.numParams = static_cast<int32_t>(std::strtol(figures[0].c_str(), nullptr, 10));
    e.numInputs = static_cast<int32_t>(std::strtol(figures[1].c_str(), nullptr, 10));
    e.numOutputs = static_cast<int32_t>(std::strtol(figures[2].c_str(), nullptr, 10));
    if (e.path.empty())
        return false;
    out = std::move(e);
    return true;
}

// A file that is no usable plug-in returns without entries, and an exception during the questions
// or the unloading becomes a VSTLoadingException. The entries are built only after the library was
// released, from values copied out before.
void probeBundle(const std::string& path, const std::string& root, std::vector<VSTCacheEntry>& out,
                 std::vector<std::string>& log)
{
    char nameText[512] = {}, productText[512] = {}, vendorText[512] = {};
    // Set before the library is loaded: the entry call may already ask the host callback for its
    // directory, and no module is there to answer.
    vst2host::setCurrentBundlePath(path);
    if (path.size() < 4 || path.compare(path.size() - 3, 3, ".so") != 0)
        return;
    void* library = VSTDLLCache::instance().acquire(path);
    if (!library)
        return;
    bool vst24 = false;
    // The name that resolves decides how much proof is asked for below: VSTPluginMain needs only
    // the magic number, main_macho must also answer identify, and plain main passes with an
    // identify answer of 0 as well.
    EntryProc entry = reinterpret_cast<EntryProc>(dlsym(library, "VSTPluginMain"));
    if (entry)
        vst24 = true;
    else
        entry = reinterpret_cast<EntryProc>(dlsym(library, "main_macho"));
    bool plainMain = false;
    if (!entry) {
        entry = reinterpret_cast<EntryProc>(dlsym(library, "main"));
        plainMain = entry != nullptr;
    }
    if (!entry) {
        VSTDLLCache::instance().release(path);
        return;
    }
    AEffect* effect = entry(&vst2host::hostCallback);
    if (!effect) {
        log.push_back("E:pEffect is nullptr");
        VSTDLLCache::instance().release(path);
        return;
    }
    auto d = [effect](int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr) {
        return effect->dispatcher ? effect->dispatcher(effect, op, index, value, ptr, 0.0f) : 0;
    };
    bool good = effect->magic == effectMagic;
    if (good && !vst24) {
        const intptr_t answer = d(EffectOpcode::identify);
        good = answer == identifyAnswer || (plainMain && answer == 0);
    }
    if (!good) {
        VSTDLLCache::instance().release(path);
        return;
    }
    // Keyed by id, so a shell that lists an id twice yields one entry, with the later name, and
    // the entries come out in ascending id order.
    std::map<int64_t, std::pair<std::string, std::string>> types;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    int32_t flags = 0;
    try {
        d(EffectOpcode::open);
        flags = effect->flags;
        intptr_t answers[4];
        const char* asks[4] = {"receiveVstMidiEvent", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstTimeInfo"};
        for (int k = 0; k < 4; ++k)
            answers[k] = d(EffectOpcode::canDo, 0, 0, const_cast<char*>(asks[k]));
        d(EffectOpcode::getEffectName, 0, 0, nameText);
        d(EffectOpcode::getProductString, 0, 0, productText);
        d(EffectOpcode::getVendorString, 0, 0, vendorText);
        nameText[511] = productText[511] = vendorText[511] = 0;
        const intptr_t category = d(EffectOpcode::getPlugCategory);
        if (category == 10) {
            log.push_back("I:is a shell plug-in");
            char sub[128] = {};
            // The shell ends its list with id 0. The limit of 4096 ends the loop for a shell that
            // does not; an unnamed sub-plug-in is left out, but the listing goes on.
            for (int guard = 0; guard < 4096; ++guard) {
                const intptr_t id = d(EffectOpcode::shellGetNextPlugin, 0, 0, sub);
                if (id == 0)
                    break;
                sub[127] = 0;
                if (!sub[0])
                    continue;
                log.push_back(std::string("I:sub-plug: ") + sub);
                types[static_cast<int64_t>(id)] = {sub, fourCharText(id)};
            }
        } else {
            const int64_t id = static_cast<int64_t>(effect->uniqueID);
            const intptr_t vstVersion = d(EffectOpcode::getVstVersion);
            std::string upper = text512(vendorText);
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const intptr_t vendorVersion = d(EffectOpcode::getVendorVersion);
            bool test = false;
            // The cases are tested in order, so a plug-in ruled out by vendor and version or by id
            // is not tried even when it reports 2400 or more. Of the rest, one id is tried at any
            // version; for others 2300 leaves test false.
            if ((upper == "INA-GRM" && vendorVersion <= 198148) ||
                (upper == "FLUX:: / IRCAM" && vendorVersion <= 2999)) {
                log.push_back("I:skipping new world record of memory issues on effSetSpeakerArrangement!");
            } else if (id == 1886151033 || id == 1987274096) {
                log.push_back("I:effSetSpeakerArrangement returns OK but crashes when processing, investigate!");
            } else if (id == 1096184373 || vstVersion >= 2400) {
                log.push_back("I:VSTVersion >= 2400, trying to use effSetSpeakerArrangement");
                test = true;
            }
            if (!test)
                log.push_back("I:Not trying effSetSpeakerArrangement VSTVersion: " + std::to_string(vstVersion));
            if (test) {
                VstSpeakerArrangement* in = allocateSpeakerArrangement(8);
                VstSpeakerArrangement* o = allocateSpeakerArrangement(8);
                // Refills the same two arrangements for each attempt, and only an answer of
                // exactly 1 counts as accepted. Channel counts must stay within the 8 that both
                // were allocated for, hence the clamp of outs below.
                auto tryPair = [&](int32_t it, int32_t ic, int32_t ot, int32_t oc) {
                    in->type = it;
                    in->numChannels = ic;
                    o->type = ot;
                    o->numChannels = oc;
                    return d(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<intptr_t>(in), o) == 1;
                };
                if (in && o) {
                    const int32_t outs = std::clamp(effect->numOutputs, 0, 8);
                    if (effect->numInputs != 0) {
                        struct Row {
                            int32_t it, ic, ot, oc, fallbackType, pi, po;
                        };
                        // A row holds an input type and count, an output type and count, a second
                        // output type to try (-99 for none) and the pair to record. The third row
                        // offers 1 channel in and 6 out with output type 15, then with type 1;
                        // either acceptance records 1, 6.
                        const Row rows[] = {{0, 1, 0, 1, -99, 1, 1},  {0, 1, 1, 2, -99, 1, 2}, {0, 1, 15, 6, 1, 1, 6},
                                            {0, 1, 23, 8, 1, 1, 8},   {1, 2, 15, 6, 1, 2, 6},  {1, 2, 23, 8, 1, 2, 8}};
                        for (const Row& r : rows) {
                            bool ok = tryPair(r.it, r.ic, r.ot, r.oc);
                            if (!ok && r.fallbackType != -99)
                                ok = tryPair(r.it, r.ic, r.fallbackType, r.oc);
                            if (ok)
                                pairs.emplace_back(r.pi, r.po);
                        }
                        for (int32_t n = 2; n <= outs; n += 2) {
                            bool ok = n == 6 ? tryPair(15, 6, 15, 6) : tryPair(1, n, 1, n);
                            if (!ok && n == 6)
                                ok = tryPair(1, 6, 1, 6);
                            if (ok)
                                pairs.emplace_back(n, n);
                        }
                    } else {
                        if (tryPair(-1, 0, 0, 1))
                            pairs.emplace_back(0, 1);
                        for (int32_t n = 2; n <= outs; n += 2) {
                            bool ok = tryPair(-1, 0, n == 6 ? 15 : 1, n);
                            if (!ok && n == 6)
                                ok = tryPair(-1, 0, 1, 6);
                            if (ok)
                                pairs.emplace_back(0, n);
                        }
                    }
                }
                freeSpeakerArrangement(in);
                freeSpeakerArrangement(o);
                // A single accepted pair offers no choice, so it is dropped and the plug-in gets
                // one plain entry.
                if (pairs.size() == 1)
                    pairs.clear();
            }
            char hex[32];
            std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(id));
            std::ostringstream line;
            line << "I:," << hex << "," << fourCharText(id) << "," << vendorText << "," << nameText << ","
                 << productText << "," << effect->numParams << "," << effect->numInputs << ","
                 << effect->numOutputs << "," << ((flags >> 8) & 1) << "," << (answers[0] > 0) << ","
                 << (answers[1] > 0) << "," << (answers[2] > 0) << "," << (answers[3] > 0) << ","
                 << ((flags >> 4) & 1);
            log.push_back(line.str());
            types[id] = {nameText, fourCharText(id)};
        }
        effect->reserved1 = 0;
    } catch (...) {
        throw VSTLoadingException("caused an error while trying to access its infos ");
    }
    // Copied before close, after which the effect may be gone.
    const int32_t numParams = effect->numParams, numInputs = effect->numInputs, numOutputs = effect->numOutputs;
    try {
        d(EffectOpcode::close);
        VSTDLLCache::instance().release(path);
    } catch (...) {
        throw VSTLoadingException("caused an error while unloading ");
    }
    const size_t slash = path.find_last_of('/');
    const std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string sub;
    // The subfolder is what lies between root and file name: root /p and path /p/Synths/Big/a.so
    // give Synths/Big, a file directly in the root gives none. The test for '/' right after the
    // root keeps /plug from matching /plugins/a.so.
    if (!root.empty() && path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '/') {
        const std::string rest = path.substr(root.size() + 1);
        const size_t last = rest.find_last_of('/');
        if (last != std::string::npos)
            sub = rest.substr(0, last);
    }
    for (const auto& [id, t] : types) {
        VSTCacheEntry e;
        e.path = path;
        e.fileName = file.substr(0, file.size() - 3);
        e.name = !t.first.empty() ? t.first : std::string(productText);
        e.vendor = vendorText[0] ? std::string(vendorText) : "Unknown vendor";
        e.subFolder = sub;
        e.typeId = std::to_string(id);
        e.uniqueIdText = t.second;
        e.isSynth = (flags & EffectFlags::isSynth) != 0;
        e.numParams = numParams;
        e.numInputs = numInputs;
        e.numOutputs = numOutputs;
        if (pairs.empty()) {
            out.push_back(e);
            continue;
        }
        // The plain entry comes first, marked by -1 for both counts, then one entry per pair with
        // the pair in its type id: id 1234 with pair 1, 2 gives 1234_1_2.
        e.hasChannelVariants = true;
        e.inputs = e.outputs = -1;
        out.push_back(e);
        for (const auto& [i, o] : pairs) {
            VSTCacheEntry v = e;
            v.typeId = std::to_string(id) + "_" + std::to_string(i) + "_" + std::to_string(o);
            v.inputs = i;
            v.outputs = o;
            out.push_back(v);
        }
    }
}

std::vector<ProbeResult> runProbes(const std::string& program, const std::vector<ProbeRequest>& requests,
                                   std::chrono::milliseconds timeout, int parallel,
                                   const std::function<void(size_t)>& starting)
{
    std::vector<std::vector<std::string>> arguments;
    for (const ProbeRequest& r : requests)
        arguments.push_back({"--root", r.root, r.path});
    const std::vector<ProbeChildResult> children = runProbeChildren(program, arguments, timeout, parallel, starting);
    std::vector<ProbeResult> results(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        ProbeResult& r = results[i];
        const ProbeChildResult& c = children[i];
        r.path = requests[i].path;
        // This says nothing about the plug-in, so probeStarted is cleared to tell it from a
        // failure the plug-in caused.
        if (!c.started) {
            r.failure = "the probe program could not be started: " + program;
            r.probeStarted = false;
            continue;
        }
        // E carries a cache line, optionally followed by a tab and three counts that replace those
        // in the line. L is a log line and X the text of an exception. An E body that does not
        // parse is dropped.
        for (const auto& [tag, body] : c.records) {
            if (tag == 'E') {
                VSTCacheEntry e;
                size_t tab = body.rfind('\t');
                if (parseCacheLine(tab == std::string::npos ? body : body.substr(0, tab), e)) {
                    if (tab != std::string::npos) {
                        std::istringstream figures(body.substr(tab + 1));
                        figures >> e.numParams >> e.numInputs >> e.numOutputs;
                    }
                    r.entries.push_back(e);
                }
            } else if (tag == 'L') {
                r.logLines.push_back(body);
            } else if (tag == 'X') {
                r.failure = body;
                r.threw = true;
            }
        }
        // A time-out or a signal outranks an exception the child had reported; any other failed
        // exit gives way to the X text. Whatever the reason, a failure clears the entries, so a
        // probe that died halfway leaves no partial description.
        const std::string crash = probeFailureText(c);
        if (!crash.empty() && (c.timedOut || WIFSIGNALED(c.status) || !r.threw))
            r.failure = crash;
        if (!r.failure.empty())
            r.entries.clear();
    }
    return results;
}

std::string defaultProbeProgram() { return programBesideUs("modlet-vst2-probe", "MODLET_VST2_PROBE"); }

}  // namespace taviro
