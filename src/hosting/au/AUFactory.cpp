/*
 * Keeps the list of installed Audio Units and creates modules from it. The constructor loads the
 * cached entries and the blacklist, internalUpdate compares the entries with what the system lists
 * and probes the differences, and rescan starts from an empty cache. Both scans go through
 * updateCache, which opens units one at a time with probeComponent and blacklists each beforehand
 * until it has given a result. buildList turns entries_ into types_, where create looks up an id,
 * and typeList_, which getList copies out; both have to be cleared before it runs again.
 */
#include "hosting/au/AUFactory.h"

#include "hosting/probe/ScanStep.h"

#include "app/AppToolkit.h"
#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "hosting/au/ModletAU.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>

namespace taviro {

using namespace au;

namespace {

// Channel counts tried where a unit leaves the number open; others, such as 3 or 12, are not tried
// in that case.
constexpr int32_t standardCounts[] = {1, 2, 4, 6, 8, 10, 16, 24, 32};

// The enumerated component types, in listing order.
const uint32_t listedTypes[] = {fourCC("aufx"), fourCC("aumu"), fourCC("aumf"),
                                fourCC("aupn"), fourCC("augn"), fourCC("aumi")};

int configInt(const char* key, int fallback)
{
    int v = fallback;
    return readConfigInt(key, v) ? v : fallback;
}

// These give 0 for text that is no number, so a damaged field does not reject its line.
uint32_t toU32(const std::string& s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10)); }
uint64_t toU64(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 10); }
int32_t toI32(const std::string& s) { return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10)); }

// company / name from "Company: Name".
void splitUnitName(const std::string& text, std::string& company, std::string& name)
{
    // The first separator counts: "A: B: C" gives company A and name "B: C". Without one the whole
    // text is the company and the name is empty.
    const size_t at = text.find(": ");
    if (at == std::string::npos) {
        company = text;
        name.clear();
        return;
    }
    company = text.substr(0, at);
    name = text.substr(at + 2);
}

// The component's name in the system encoding, at most 255 bytes.
bool unitNameOf(AudioComponent c, std::string& text)
{
    std::string raw;
    if (AudioComponentCopyName(c, &raw) != noErr)
        return false;
    toSystemEncoding(raw, text);
    // The result is still true, so such a unit goes on with an empty company and name instead of
    // being left out.
    if (text.size() > 255)
        text.clear();  // does not fit the conversion buffer
    return true;
}

// Keeps the list texts within 510 bytes: 505 present and 10 added make 515, which is cut back to
// 510.
void appendCut(std::string& s, const std::string& piece)
{
    if (s.size() < 511)
        s += piece;
    if (s.size() > 510)
        s.resize(510);
}

}  // namespace

// ---- file lines ----

std::string auCacheLine(const AUCacheEntry& e)
{
    // parseAUCacheLine reads these eleven fields back by position, so a change of order here has
    // to be made there too, and existing cache files would be misread.
    return std::to_string(e.key) + ";" + std::to_string(e.version) + ";" + std::to_string(e.manufacturer) + ";" +
           std::to_string(e.componentType) + ";" + std::to_string(e.componentSubType) + ";" +
           std::to_string(e.inputs) + ";" + std::to_string(e.outputs) + ";" + e.category + ";" + e.company + ";" +
           e.name + ";" + (e.severalConfigurations ? "1" : "0");
}

bool parseAUCacheLine(const std::string& line, AUCacheEntry& out)
{
    std::vector<std::string> f;
    splitFields(line, ";", f);
    // A shorter line is refused before out is touched; fields beyond the eleventh are ignored.
    if (f.size() < 11)
        return false;
    out = AUCacheEntry{};
    out.key = toU32(f[0]);
    out.version = toU64(f[1]);
    out.manufacturer = toU32(f[2]);
    out.componentType = toU32(f[3]);
    out.componentSubType = toU32(f[4]);
    out.inputs = toI32(f[5]);
    out.outputs = toI32(f[6]);
    out.category = f[7];
    out.company = f[8];
    out.name = f[9];
    out.severalConfigurations = std::strtol(f[10].c_str(), nullptr, 10) == 1;
    return true;
}

// The version stands fourth here but second in a cache line, so the two parsers cannot stand in
// for each other.
std::string auBlacklistLine(const AUComponentEntry& e)
{
    return std::to_string(e.manufacturer) + ";" + std::to_string(e.componentType) + ";" +
           std::to_string(e.componentSubType) + ";" + std::to_string(e.version) + ";" + e.company;
}

bool parseAUBlacklistLine(const std::string& line, AUComponentEntry& out)
{
    std::vector<std::string> f;
    splitFields(line, ";", f);
    if (f.size() < 5)
        return false;
    out = AUComponentEntry{toU32(f[0]), toU32(f[1]), toU32(f[2]), toU64(f[3]), f[4]};
    return true;
}

// The text becomes the first level of the category path in buildList. Mixers have a name here
// although listedTypes does not enumerate them; other types give an empty text.
std::string auCategoryOf(uint32_t t)
{
    if (t == fourCC("aufx"))
        return "AU Effects";
    if (t == fourCC("aumf"))
        return "AU Music Effects";
    if (t == fourCC("augn"))
        return "AU Generators";
    if (t == fourCC("aupn"))
        return "AU Panners";
    if (t == fourCC("aumu"))
        return "AU Music Devices";
    if (t == fourCC("aumi"))
        return "AU MIDI Processors";
    if (t == fourCC("aumx"))
        return "AU Mixers";
    return {};
}

std::string auTypeId(const AUCacheEntry& e)
{
    char id[96];
    // The channel counts make each configuration a type of its own: one unit ends in _2_2 for
    // stereo and in _1_2 for mono to stereo. The longest id takes 56 characters: three numbers of
    // 10 digits, two of 11 characters and four underscores.
    std::snprintf(id, sizeof id, "%u_%u_%u_%d_%d", e.manufacturer, e.componentType, e.componentSubType, e.inputs,
                  e.outputs);
    return id;
}

// ---- construction and files ----

AUFactory::AUFactory()
{
    LOG_I << "AUFactory init";
    // With a value other than 1 the blacklist file is neither read nor written.
    blacklisting_ = configInt("AU.blacklisting", 1) == 1;
    const std::string folder = getUserFolder();
    // Without a user folder both paths stay empty: the stat below fails, the save methods skip an
    // empty path, and the factory works from memory alone.
    if (folder.empty()) {
        LOG_E << "AU cache location fallback";
    } else {
        createFolder(folder, true);
        cachePath_ = folder + "/au_x64.cache";
        blacklistPath_ = folder + "/au_x64_blacklist.cache";
    }
    struct stat st{};
    if (::stat(cachePath_.c_str(), &st) != 0) {
        // Taken at once: the log's own calls may change errno before the
        // reason is written.
        const int failure = errno;
        // No cache yet is the first start's normal state: the scan makes it.
        if (failure == ENOENT)
            LOG_I << "no AU cache file yet: " << cachePath_;
        else
            LOG_E << "Can't stat AU cache file " << cachePath_ << ": " << std::strerror(failure);
    } else {
        LOG_I << "pre-load AU cache";
        std::ifstream in(cachePath_, std::ios::binary);
        std::string line;
        while (in && getLine(in, line)) {
            AUCacheEntry e;
            // A line that does not parse is passed over; a unit left without an entry counts as
            // new in the next internalUpdate.
            if (parseAUCacheLine(line, e))
                entries_.emplace(e.key, e);
        }
        // The blacklist is read only when a cache file exists beside it.
        if (blacklisting_ && ::stat(blacklistPath_.c_str(), &st) == 0) {
            std::ifstream bin(blacklistPath_, std::ios::binary);
            while (bin && getLine(bin, line)) {
                AUComponentEntry e;
                if (parseAUBlacklistLine(line, e))
                    blacklist_.push_back(e);
            }
        }
        LOG_I << "post-load AU cache";
    }
    // Lists what the cache holds without opening a unit; changes among the installed units show
    // after internalUpdate or rescan.
    buildList();
}

AUFactory::~AUFactory() { clear(); }

void AUFactory::saveCache()
{
    LOG_I << "Saving AU Cache";
    if (!cachePath_.empty()) {
        std::ofstream out(cachePath_, std::ios::binary | std::ios::trunc);
        for (const auto& [key, e] : entries_)
            out << auCacheLine(e) << '\n';
    }
    LOG_I << "Saving AU Cache done";
}

void AUFactory::appendCacheLine(const AUCacheEntry& e)
{
    if (cachePath_.empty())
        return;
    // Opened and closed for each entry, so the results so far are in the file even if a later unit
    // ends the process.
    std::ofstream out(cachePath_, std::ios::binary | std::ios::app);
    out << auCacheLine(e) << '\n';
}

void AUFactory::saveBlacklist()
{
    if (!blacklisting_ || blacklistPath_.empty())
        return;
    // Written whole, because updateCache takes entries off the list as well as adding them.
    std::ofstream out(blacklistPath_, std::ios::binary | std::ios::trunc);
    for (const AUComponentEntry& e : blacklist_)
        out << auBlacklistLine(e) << '\n';
}

// ---- the scanner ----

void AUFactory::findComponents(uint32_t componentType, std::vector<AUComponentEntry>& out)
{
    // A zero in the other fields matches anything, so this walks through all components of the one
    // type.
    const AudioComponentDescription want{componentType, 0, 0, 0, 0};
    for (AudioComponent c = AudioComponentFindNext(nullptr, &want); c; c = AudioComponentFindNext(c, &want)) {
        AudioComponentDescription d{};
        std::string text;
        if (AudioComponentGetDescription(c, &d) != noErr || !unitNameOf(c, text))
            continue;
        std::string company, name;
        splitUnitName(text, company, name);
        uint32_t version = 0;
        // A component whose version cannot be read is not reported, so internalUpdate treats it as
        // not installed.
        if (AudioComponentGetVersion(c, &version) == noErr)
            out.push_back(AUComponentEntry{d.componentManufacturer, d.componentType, d.componentSubType, version,
                                           company});
    }
}

bool AUFactory::internalUpdate()
{
    LOG_I << "AUFactory::internalUpdate in";
    LOG_I << "AUFactory::internalUpdate 1";
    LOG_I << "AUFactory::internalUpdate 2";
    std::vector<AUComponentEntry> installed, toAdd, toRemove;
    for (uint32_t t : listedTypes)
        findComponents(t, installed);
    for (const AUComponentEntry& u : installed) {
        const AUCacheEntry* known = nullptr;
        for (const auto& [key, e] : entries_)
            if (e.componentType == u.componentType && e.componentSubType == u.componentSubType &&
                e.manufacturer == u.manufacturer) {
                // The first entry is enough: probeComponent gives all configurations of a unit the
                // same version and company.
                known = &e;
                break;
            }
        if (!known) {
            toAdd.push_back(u);
        } else if (known->version != u.version && known->company == u.company) {
            // A new version puts the unit in both lists: cached as 65536 and installed as 65537,
            // it loses its old entries first and is then probed again.
            toAdd.push_back(u);
            toRemove.push_back(u);
        }
    }
    for (const auto& [key, e] : entries_) {
        bool present = false;
        for (const AUComponentEntry& u : installed)
            present = present || (u.manufacturer == e.manufacturer && u.componentType == e.componentType &&
                                  u.componentSubType == e.componentSubType);
        // A missing unit with three configurations is listed three times; the first pass of the
        // erase loop removes them all and the others find nothing.
        if (!present)
            toRemove.push_back(AUComponentEntry{e.manufacturer, e.componentType, e.componentSubType, e.version,
                                                e.company});
    }
    LOG_I << "AUFactory::internalUpdate 3";
    LOG_I << "AUFactory::internalUpdate toAdd: " << toAdd.size();
    LOG_I << "AUFactory::internalUpdate toRemove: " << toRemove.size();
    bool changed = false;
    if (!toAdd.empty() || !toRemove.empty()) {
        LOG_I << "AUFactory::internalUpdate 4";
        for (const AUComponentEntry& u : toRemove)
            for (auto it = entries_.begin(); it != entries_.end();)
                it = (it->second.componentType == u.componentType && it->second.componentSubType == u.componentSubType &&
                      it->second.manufacturer == u.manufacturer)
                         ? entries_.erase(it)
                         : std::next(it);
        LOG_I << "AUFactory::internalUpdate 5";
        // Has to come before updateCache, which only appends: without it the lines of removed
        // units would stay in the file.
        saveCache();
        LOG_I << "AUFactory::internalUpdate 6";
        updateCache(toAdd);
        LOG_I << "AUFactory::internalUpdate 7";
        changed = true;
    }
    LOG_I << "AUFactory::internalUpdate out";
    if (changed) {
        // buildList adds to both containers, so old types would remain beside the new ones.
        types_.clear();
        typeList_.clear();
        buildList();
    }
    return changed;
}

void AUFactory::updateCache(const std::vector<AUComponentEntry>& units)
{
    std::vector<AUComponentEntry> work;
    // Blacklisted units are dropped here and not in internalUpdate, so they are still part of its
    // toAdd count.
    for (const AUComponentEntry& u : units) {
        bool listed = false;
        for (const AUComponentEntry& b : blacklist_)
            listed = listed || b == u;
        if (!listed)
            work.push_back(u);
    }
    lastSummary_.clear();
    if (work.empty())
        return;
    progressCounter_ = 0;
    ScanProgress progress(tr("Updating Audio Units cache"), std::string(), work.size());
    // Points at a local object, so it is set back to null before this method ends; probeComponent
    // checks it before use.
    progress_ = &progress;
    int found = 0;
    for (const AUComponentEntry& u : work) {
        // Listed and saved before the unit's own code runs: if loading it ended the process, an
        // entry made afterwards would not reach the file.
        blacklist_.push_back(u);
        saveBlacklist();
        LOG_I << "about to load AU: " << fourCCText(u.manufacturer) << " - " << fourCCText(u.componentType) << " - "
              << fourCCText(u.componentSubType);
        std::vector<AUCacheEntry> results;
        const AudioComponentDescription d{u.componentType, u.componentSubType, u.manufacturer, 0, 0};
        // A component that is no longer found leaves results empty, and the unit stays blacklisted
        // like one that fails to open.
        if (AudioComponent c = AudioComponentFindNext(nullptr, &d))
            probeComponent(c, results);
        for (const AUCacheEntry& e : results) {
            entries_.emplace(e.key, e);
            appendCacheLine(e);
        }
        // One usable configuration takes the unit off the blacklist; a unit that opens but yields
        // none stays on it.
        if (!results.empty()) {
            for (auto it = blacklist_.begin(); it != blacklist_.end(); ++it)
                if (*it == u) {
                    blacklist_.erase(it);
                    break;
                }
            saveBlacklist();
            // Counts units, not configurations: a unit with five accepted layouts adds five cache
            // lines but 1 here.
            ++found;
        }
    }
    progress_ = nullptr;
    progress.close();
    if (found > 0) {
        lastSummary_ = std::to_string(found) + tr(" Audio Unit(s) found");
        showMessageBox(lastSummary_, 1);
    }
}

// The blacklist is kept, so blacklisted units are not tried again by a rescan.
void AUFactory::rescan()
{
    entries_.clear();
    types_.clear();
    // Empties the file, since updateCache appends to what is there.
    saveCache();
    std::vector<AUComponentEntry> installed;
    for (uint32_t t : listedTypes)
        findComponents(t, installed);
    updateCache(installed);
    saveCache();
    typeList_.clear();
    buildList();
}

// ---- the probe ----

void AUFactory::probeComponent(AudioComponent component, std::vector<AUCacheEntry>& out)
{
    std::string text;
    AudioComponentDescription d{};
    if (!unitNameOf(component, text))
        return;
    AudioComponentGetDescription(component, &d);
    AUCacheEntry identity;
    splitUnitName(text, identity.company, identity.name);
    if (progress_)
        progress_->step(progressCounter_, tr("Processing: ") + identity.name);
    // Raised after the step, so the first of 10 units reports 0 and the last 9.
    ++progressCounter_;
    identity.category = auCategoryOf(d.componentType);
    LOG_I << identity.name << " by " << identity.company << " begin";
    uint32_t version = 0;
    if (AudioComponentGetVersion(component, &version) != noErr)
        version = 0;
    // The subtype alone is the key, shared by all configurations of a unit and by other units with
    // that subtype; internalUpdate therefore compares type and manufacturer as well.
    identity.key = d.componentSubType;
    identity.version = version;
    identity.componentType = d.componentType;
    identity.componentSubType = d.componentSubType;
    identity.manufacturer = d.componentManufacturer;

    AudioUnit unit = nullptr;
    if (AudioComponentInstanceNew(component, &unit) != noErr || !unit) {
        LOG_E << "OpenAComponent/AudioComponentInstanceNew FAILED!!!";
        return;
    }
    std::vector<AUCacheEntry> made;
    // Records a configuration as declared, without trying it; test, in contrast, keeps just the
    // candidates the unit accepts.
    auto entry = [&](int32_t in, int32_t outCount) {
        AUCacheEntry e = identity;
        e.inputs = in;
        e.outputs = outCount;
        made.push_back(e);
    };
    std::vector<std::pair<int32_t, int32_t>> candidates;
    auto test = [&] {
        testChannelConfigs(unit, identity, candidates, made);
        candidates.clear();
    };
    uint32_t size = 0;
    const OSStatus sizeStatus =
        AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, nullptr, &size);
    // An AUChannelInfo is two 16-bit counts, 4 bytes in all, so a smaller size holds no declared
    // pair and the component type decides instead.
    if (sizeStatus != noErr || size < 4) {
        if (d.componentType == fourCC("aumi")) {
            entry(0, 0);
        } else if (d.componentType == fourCC("aumu")) {
            LOG_I << "not implemented for MusicDevice, take current streamformat";
            AudioStreamBasicDescription f{};
            uint32_t fs = sizeof f;
            int32_t ins = 0, outs = 0;
            if (AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, &fs) == noErr)
                ins = static_cast<int32_t>(f.mChannelsPerFrame);
            else
                LOG_E << "AudioUnitGetProperty input kAudioUnitProperty_StreamFormat failed";
            f = {};
            fs = sizeof f;
            const OSStatus o =
                AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, &fs);
            if (o == noErr)
                outs = static_cast<int32_t>(f.mChannelsPerFrame);
            else
                LOG_E << "AudioUnitGetProperty output kAudioUnitProperty_StreamFormat failed";
            // A music device gets at least one output: a failed read or 0 channels becomes 2,
            // while the inputs may stay 0.
            if (o != noErr || outs == 0) {
                LOG_E << "numOuts is still 0! what the @?!#!@#, forcing it to 2";
                outs = 2;
            }
            entry(ins, outs);
        } else {
            LOG_I << "not implemented -> pairs of anything";
            // With nothing declared, nine equal pairs from 1/1 to 32/32 are tried.
            for (int32_t n : standardCounts)
                candidates.emplace_back(n, n);
            test();
        }
    } else {
        std::vector<AUChannelInfo> infos(size / 4);
        uint32_t got = static_cast<uint32_t>(infos.size() * sizeof(AUChannelInfo));
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0,
                                 infos.data(), &got) != noErr)
            got = 0;
        // The second call may deliver less than the first announced; after a failure got is 0 and
        // the loop below has nothing to do.
        infos.resize(got / sizeof(AUChannelInfo));
        for (size_t i = 0; i < infos.size(); ++i) {
            const int32_t in = infos[i].inChannels, outCh = infos[i].outChannels;
            // Upper limits, used where a count is -3 or lower: -8 stands for 1 to 8 channels.
            const int32_t N = -in, M = -outCh;
            if (in == -2) {
                if (outCh == -1)
                    for (int32_t n : standardCounts)
                        candidates.emplace_back(n, n);
                else if (outCh <= -3)
                    entry(99999, 99999);
                else if (outCh >= 1)
                    entry(-2, outCh);
            } else if (in == -1) {
                if (outCh == -1 || outCh == -2) {
                    for (int32_t n : standardCounts)
                        candidates.emplace_back(n, n);
                } else if (outCh <= -3) {
                    // An output of -8 gives nine input counts times 8 outputs, 72 candidates.
                    for (int32_t n : standardCounts)
                        for (int32_t k = 1; k <= M; ++k)
                            candidates.emplace_back(n, k);
                } else if (outCh >= 1) {
                    for (int32_t n : standardCounts)
                        candidates.emplace_back(n, outCh);
                }
            } else if (in <= -3) {
                if (outCh == -1) {
                    for (int32_t n : standardCounts)
                        for (int32_t k = 1; k <= N; ++k)
                            candidates.emplace_back(k, n);
                } else if (outCh <= -3) {
                    // Keeps large square ranges short: for -64/-64 the full grid would be 4096
                    // pairs, while 32 by 32 plus 8 by 8 in steps of 4 makes 1088. Counts 33 to 35,
                    // and pairs with one side up to 32 and the other from 36 on, are left out.
                    if (N % 4 == 0 && N >= 36 && M == N) {
                        for (int32_t k = 1; k <= 32; ++k)
                            for (int32_t l = 1; l <= 32; ++l)
                                candidates.emplace_back(k, l);
                        for (int32_t k = 36; k <= N; k += 4)
                            for (int32_t l = 36; l <= N; l += 4)
                                candidates.emplace_back(k, l);
                    } else {
                        for (int32_t k = 1; k <= N; ++k)
                            for (int32_t l = 1; l <= M; ++l)
                                candidates.emplace_back(k, l);
                    }
                } else if (outCh >= 1) {
                    for (int32_t k = 1; k <= N; ++k)
                        candidates.emplace_back(k, outCh);
                }
            } else {  // in >= 0
                // The input count is fixed here, 0 included, and the output side varies: 2/-6
                // tries outputs 1 to 6.
                if (outCh == -1) {
                    for (int32_t n : standardCounts)
                        candidates.emplace_back(in, n);
                } else if (outCh <= -3) {
                    for (int32_t k = 1; k <= M; ++k)
                        candidates.emplace_back(in, k);
                } else if (in == 0) {
                    // No inputs and -2 tries one and two outputs; a fixed output count is recorded
                    // as declared, and 0/0 adds nothing.
                    if (outCh == -2) {
                        candidates.emplace_back(0, 1);
                        candidates.emplace_back(0, 2);
                    } else if (outCh >= 1) {
                        entry(0, outCh);
                    }
                } else {
                    entry(in, outCh);
                }
            }
            if (!candidates.empty())
                test();
            LOG_I << "infos[ " << i << "] ins: " << in << " outs: " << outCh;
        }
    }
    // Set last because it depends on the total: a single configuration leaves it false, and
    // buildList then shows the name without channel counts.
    for (AUCacheEntry& e : made)
        e.severalConfigurations = made.size() != 1;
    out.insert(out.end(), made.begin(), made.end());
    AudioComponentInstanceDispose(unit);
    LOG_I << identity.name << " by " << identity.company << " ok";
}

void AUFactory::testChannelConfigs(AudioUnit unit, const AUCacheEntry& identity,
                                   const std::vector<std::pair<int32_t, int32_t>>& candidates,
                                   std::vector<AUCacheEntry>& out)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100.0;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = 41;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mBitsPerChannel = 32;
    for (const auto& [inputs, outputs] : candidates) {
        bool accepted = true;
        // A side with 0 channels is not set and cannot refuse, so 0/2 rests on the output alone.
        // After a refused input the output is not tried.
        if (inputs > 0) {
            f.mChannelsPerFrame = static_cast<uint32_t>(inputs);
            accepted = AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f,
                                            sizeof f) == noErr;
        }
        if (outputs > 0) {
            f.mChannelsPerFrame = static_cast<uint32_t>(outputs);
            accepted = accepted && AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                                                        0, &f, sizeof f) == noErr;
        }
        if (accepted) {
            AUCacheEntry e = identity;
            e.inputs = inputs;
            e.outputs = outputs;
            out.push_back(e);
        }
    }
}

// ---- the type list ----

void AUFactory::buildList()
{
    LOG_I << "AUFactory::buildList in";
    // Read at each build, so rebuildList is enough to bring in a changed setting.
    const int byCompany = configInt("AU.sortCompanyNames", 1);
    LOG_I << "AUFactory.sortByCompanyNames: " << byCompany;
    LOG_I << "_auInfos.size(): " << entries_.size();
    for (const auto& [key, e] : entries_) {
        const std::string typeId = auTypeId(e);
        std::string displayName, categoryPath;
        appendCut(displayName, e.name);
        char buf[64];
        // Channel counts tell the configurations of one unit apart: 2 in and 2 out adds "  2 ins
        // 2 outs" to the name, and without inputs just the outputs are added.
        if (e.severalConfigurations) {
            if (e.inputs < 1) {
                std::snprintf(buf, sizeof buf, "%2d outs", e.outputs);
                appendCut(displayName, " ");
                appendCut(displayName, buf);
            } else {
                std::snprintf(buf, sizeof buf, " %2d ins ", e.inputs);
                appendCut(displayName, buf);
                std::snprintf(buf, sizeof buf, "%2d outs", e.outputs);
                appendCut(displayName, buf);
            }
        }
        // Tabs separate the levels: category, company if the setting is above 0, name, and a last
        // level such as "02 ins 02 outs" when the unit has several configurations.
        appendCut(categoryPath, e.category + "\t");
        if (byCompany > 0)
            appendCut(categoryPath, e.company + "\t");
        appendCut(categoryPath, e.name);
        if (e.severalConfigurations) {
            std::snprintf(buf, sizeof buf, "\t%02d ins %02d outs", e.inputs, e.outputs);
            appendCut(categoryPath, buf);
        }
        types_.emplace(typeId, e);
        typeList_.emplace_back(typeId, displayName, categoryPath, std::string(), 0);
    }
    LOG_I << "AUFactory::buildList out";
}

void AUFactory::getList(std::vector<ModletTypeInfo>& out) { out = typeList_; }

Modlet* AUFactory::create(ModletContext* context, const std::string& typeId)
{
    // Counted even when the id turns out unknown. The first two modules of a type end in _0 and
    // _1, and the numbers go on through a rescan, since clear is what resets them.
    const uint32_t n = instanceCounts_[typeId]++;
    auto it = types_.find(typeId);
    if (it == types_.end())
        return nullptr;
    const AUCacheEntry& e = it->second;
    auto* m = new ModletAU(typeId, e.componentType, e.componentSubType, e.manufacturer, e.name, e.inputs, e.outputs,
                           this);
    m->setContext(context);
    char name[127];
    std::snprintf(name, sizeof name, "%s_%u", m->getDisplayName().c_str(), n);
    m->setDisplayName(name);
    return m;
}

// Empties the memory lists only; the cache file and the blacklist keep their contents.
void AUFactory::clear()
{
    instanceCounts_.clear();
    entries_.clear();
    types_.clear();
    typeList_.clear();
}

// Works from entries_ as they are, without asking the system or opening a unit.
void AUFactory::rebuildList()
{
    types_.clear();
    typeList_.clear();
    buildList();
}

void AUFactory::buildAliasMap(AliasMap& out)
{
    AliasMap map;
    for (const auto& [key, e] : entries_) {
        char alias[64];
        // A shorter id without manufacturer and type: key 7 with 2 inputs and 2 outputs is 7_2_2.
        // When two entries share an alias, the later one in entries_ wins.
        std::snprintf(alias, sizeof alias, "%u_%d_%d", e.key, e.inputs, e.outputs);
        map[alias] = {auTypeId(e), this};
    }
    // An alias already in out is replaced by this factory's.
    for (auto& [k, v] : map)
        out[k] = v;
}

namespace {
ModletFactory* makeAUFactory() { return new AUFactory; }
}  // namespace

// Registers the maker and not a factory, so the cache files are read when the maker is called.
void installAUFactory() { Factory::setFactoryMaker(FactoryKind::audioUnit, FactoryMaker{&makeAUFactory, nullptr}); }

}  // namespace taviro
