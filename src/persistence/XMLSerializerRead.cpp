// The layout reader: documents, modules, groups, adapters, cables, the
// settings inside an element and the records after the root group.
#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "core/DSPInfo.h"
#include "core/LateParameters.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/PolyphonicModlet.h"
#include "core/UnknownModlet.h"
#include "core/VirtualParameter.h"
#include "base/Log.h"
#include "base/ThreadLocal.h"
#include "base/PathCheck.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "factory/Factory.h"
#include "persistence/FileBytes.h"
#include "persistence/LayoutServices.h"
#include "persistence/SerializerSupport.h"
#include "persistence/XMLSerializer.h"
#include "persistence/XmlText.h"

#include <tinyxml.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace taviro {
namespace {

// Groups nested deeper than this are refused (each level is a recursion).
constexpr int maxGroupDepth = 64;

bool named(const TiXmlElement* e, const char* name) { return std::strcmp(e->Value(), name) == 0; }

bool attrIs(const TiXmlElement* e, const char* name, const char* value)
{
    const char* v = e->Attribute(name);
    return v && std::strcmp(v, value) == 0;
}

// A byte-for-byte field.
std::string raw(const TiXmlElement* e, const char* name) { return rawBytes(e->Attribute(name)); }

// A converted (user text) field, in the system encoding.
std::string text(const TiXmlElement* e, const char* name)
{
    const char* v = e->Attribute(name);
    return v ? std::string(v) : std::string();
}

// The values of the named attributes of an element (null where absent) in
// one walk over its list; Attribute(name) builds a string for each search.
// A document names an attribute once at most (the parser refuses more).
template <size_t N>
void readAttributes(const TiXmlElement* e, const std::string_view (&names)[N], const char* (&values)[N])
{
    // Slots are matched by position, so the caller must hand in values that are all null. A slot
    // that already holds a pointer is skipped, and the attribute of that name would go unread.
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        const std::string_view name = a->NameTStr();
        for (size_t k = 0; k < N; ++k) {
            if (!values[k] && name == names[k]) {
                values[k] = a->Value();
                break;
            }
        }
    }
}

// Yields text only when the very first child is a text node; a comment or an element standing
// first gives "". The result is not null for an empty element either, so callers may assign it to
// a std::string directly.
const char* firstChildText(const TiXmlElement* e)
{
    const TiXmlNode* n = e->FirstChild();
    return n && n->ToText() ? n->Value() : "";
}

// Parses x, y, w, h of a Geometry element; an unreadable value is logged
// and stays 0.
void readRectangle(const TiXmlElement* e, const char* logPrefix, float (&v)[4])
{
    // The order of these names fixes the order of the output: v[0] is x, v[1] is y, v[2] is w and
    // v[3] is h.
    static constexpr std::string_view letters[4] = {"x", "y", "w", "h"};
    const char* texts[4] = {};
    readAttributes(e, letters, texts);
    for (int i = 0; i < 4; ++i) {
        // Cleared before the text is looked at, because callers pass an uninitialised array. An
        // absent attribute therefore gives 0 without a log line.
        v[i] = 0.0f;
        const char* t = texts[i];
        if (!t)
            continue;
        double d = 0.0;
        if (TStringToDouble(t, d))
            v[i] = static_cast<float>(d);
        else
            LOG_E << logPrefix << letters[i] << " TStringToDouble";
    }
}

struct PortCount {
    uint32_t sampleIn = 0, sampleOut = 0, midiIn = 0, midiOut = 0;
    uint32_t frequencyIn = 0, frequencyOut = 0, magnitudeIn = 0, magnitudeOut = 0;
};

// Fills c only when all eight counts are within the limit; on false it is left untouched.
bool readChannelConfig(const TiXmlElement* cc, PortCount& c)
{
    // Kept in 64 bits until the limit has been checked. Narrowed first, a saved 4294967298 would
    // wrap to 2 and pass.
    const unsigned long long v[8] = {
        countAttribute(cc, "numSampleIn"), countAttribute(cc, "numSampleOut"), countAttribute(cc, "numMidiIn"),
        countAttribute(cc, "numMidiOut"),  countAttribute(cc, "numFreqIn"),    countAttribute(cc, "numFreqOut"),
        countAttribute(cc, "numMagIn"),    countAttribute(cc, "numMagOut")};
    for (unsigned long long n : v)
        if (n > XMLSerializer::maxPortsPerKind)
            return false;
    c.sampleIn = static_cast<uint32_t>(v[0]);
    c.sampleOut = static_cast<uint32_t>(v[1]);
    c.midiIn = static_cast<uint32_t>(v[2]);
    c.midiOut = static_cast<uint32_t>(v[3]);
    c.frequencyIn = static_cast<uint32_t>(v[4]);
    c.frequencyOut = static_cast<uint32_t>(v[5]);
    c.magnitudeIn = static_cast<uint32_t>(v[6]);
    c.magnitudeOut = static_cast<uint32_t>(v[7]);
    return true;
}

// Counts the audio ports only, which correctHostPort needs to find where the MIDI ports begin
// today.
uint32_t samplePorts(Modlet* m, int direction)
{
    uint32_t n = 0;
    for (const ChannelInfo& c : m->getChannels(direction))
        if (c.kind == ChannelKind::sample)
            ++n;
    return n;
}

// A host device saved with another number of ports keeps its MIDI cables
// on its MIDI ports, which follow the audio ports.
void correctHostPort(Modlet* device, int direction, uint32_t& channel)
{
    if (!layoutServices::isHostDevice(device))
        return;
    // Direction 1 is the output side, used for the producer of a cable, and 0 the input side, used
    // for its listener. The saved totals are custom data of the device, so the device must have
    // been read before its cables.
    const char* totalKey = direction == 1 ? "numOutputs" : "numInputs";
    const char* audioKey = direction == 1 ? "numAudioOutsToUse" : "numAudioInsToUse";
    if (!device->hasCustomData(totalKey))
        return;
    // Text that is no number reads as 0 here, which then counts as a changed total unless the
    // device now has no ports.
    const long saved = std::strtol(device->getCustomData(totalKey).c_str(), nullptr, 10);
    const long now = static_cast<long>(direction == 1 ? device->outputCount() : device->inputCount());
    if (saved == now)
        return;
    const long audio = device->hasCustomData(audioKey) ? std::strtol(device->getCustomData(audioKey).c_str(), nullptr, 10) : 0;
    const long current = static_cast<long>(samplePorts(device, direction));
    // A channel below the saved audio count is an audio port; its number is left as it stands.
    if (static_cast<long>(channel) < audio)
        return;
    // Moves the MIDI port by the change in audio ports. Saved with 8 audio and 2 MIDI outputs,
    // channel 9 is the second MIDI port; if the device now has 2 audio outputs, 9 + 2 - 8 gives
    // channel 3, again the second MIDI port.
    const long corrected = static_cast<long>(channel) + current - audio;
    // The sum is made in a signed type so that a result outside the range of a channel number can
    // be seen; the channel then keeps its saved value.
    if (corrected >= 0 && corrected <= static_cast<long>(UINT32_MAX))
        channel = static_cast<uint32_t>(corrected);
}

void reportCreationError(ModletContext* context, const std::string& type, const char* message, bool messageBox)
{
    // Logged before the window test, so a load without a main window still leaves a trace although
    // it shows nothing.
    LOG_E << "buildModlet: cannot create modlet " << type << " " << message;
    if (!context || !context->hasMainWindow())
        return;
    if (UserDialogs* d = layoutServices::userDialogs())
        d->setStatusText(context, tr("Cannot create modlet"));
    if (messageBox)
        layoutServices::showUserMessage(tr("Cannot create modlet") + "\n" + message, 0);
}

// The voices of the load this thread runs, however its loads nest (loads
// run off the audio thread). Without a slot of its own (no pthread key
// left) a thread counts in one budget all such threads share: stricter,
// never looser.
struct LoadBudget {
    // Counts the VoiceBudget objects alive on this budget; voicesUsed starts again from 0 only
    // when the first of them appears.
    int nesting = 0;
    uint64_t voicesUsed = 0;
};
// Guards sharedBudget alone; a budget in a thread's own slot is reached without a lock.
std::mutex sharedBudgetMutex;
LoadBudget sharedBudget;
// One slot for every use (not one per caller's function).
ThreadSlot<LoadBudget>& loadBudgets()
{
    static ThreadSlot<LoadBudget> slot;
    return slot;
}
template <class F>
auto withLoadBudget(F&& f)
{
    // The callback may run while sharedBudgetMutex is held. It must therefore not call
    // withLoadBudget again, as the mutex is not recursive and the thread would wait for itself.
    if (LoadBudget* own = loadBudgets().get())
        return f(*own);
    const std::lock_guard<std::mutex> lock(sharedBudgetMutex);
    return f(sharedBudget);
}

}  // namespace

// Opens a budget scope. Only the outermost one clears the count, so a load started inside another
// on the same thread adds to the same total instead of getting a fresh allowance.
VoiceBudget::VoiceBudget()
{
    withLoadBudget([](LoadBudget& b) {
        if (b.nesting++ == 0)
            b.voicesUsed = 0;
    });
}

// Leaves voicesUsed alone: when a nested scope ends, the outer load still has to answer for the
// voices the nested one took.
VoiceBudget::~VoiceBudget()
{
    withLoadBudget([](LoadBudget& b) { --b.nesting; });
}

// Reserves voices for the running load, or returns false and reserves nothing. There is no way to
// give voices back before the next outermost scope. Callers bound the request first, as
// buildPolyphonyAdapter does with maxVoices.
bool VoiceBudget::take(uint64_t voices)
{
    return withLoadBudget([voices](LoadBudget& b) {
        if (b.voicesUsed + voices > XMLSerializer::maxVoicesPerLoad)
            return false;
        b.voicesUsed += voices;
        return true;
    });
}

// Translates an id written in the document to the name the module really received. The map holds
// changed names only, so an id without an entry comes back as it is. References between modules
// must pass through here, or they could reach a module of the same name from elsewhere.
std::string XMLSerializer::renameSavedId(const std::string& saved) const
{
    auto it = renameMap.find(saved);
    return it == renameMap.end() ? saved : it->second;
}

// Picks the name to ask for: the saved one if it is free, else the preferred one listed for it if
// that is free. When both are taken the saved name is returned all the same, and the caller has to
// expect that the module ends up with another.
std::string XMLSerializer::wantedName(const std::string& saved) const
{
    if (saved.empty() || !Modlet::findModlet(saved))
        return saved;
    auto it = preferredNames.find(saved);
    if (it != preferredNames.end() && !it->second.empty() && !Modlet::findModlet(it->second))
        return it->second;
    return saved;
}

// Names a module that already exists, unlike buildModlet, which passes the wanted name to the
// creation call. If the wanted name is taken, the module keeps the one it has.
void XMLSerializer::applyName(Modlet* module, const std::string& saved)
{
    if (saved.empty())
        return;
    const std::string wanted = wantedName(saved);
    if (!Modlet::findModlet(wanted))
        module->setUniqueName(wanted);
    // Recorded for both outcomes, a preferred name and a kept one. If "A" was taken and the module
    // stays "A7", later references to "A" are turned into "A7".
    if (module->uniqueName() != saved)
        renameMap[saved] = module->uniqueName();
}

// Settings of the enclosing group come first, then those of the context. The result is null when
// neither has any, which buildDSPAdapter tests for.
DSPInfo* XMLSerializer::parentInfo(ModletGroup* parent) const
{
    if (parent && parent->getDSPInfo())
        return parent->getDSPInfo();
    return context ? context->getDSPInfo() : nullptr;
}

// ---- documents ----

ModletGroup* XMLSerializer::load(const std::string& path, ModletContext* ctx, std::vector<Modlet*>* windows)
{
    LOG_I << "XMLSerializer::load in";
    std::string bytes;
    ModletGroup* result = nullptr;
    const bool readable = readFileBytes(path, bytes);
    LOG_I << "--Loading " << path;
    // With the error code, a path that cannot be made absolute gives an empty folder instead of an
    // exception.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // Must be set before loadText, because applyMediaPool looks for relative media files in this
    // folder while the document is being built.
    documentFolder_ = ec ? std::string() : absolute.lexically_normal().parent_path().string();
    if (readable)
        result = loadText(bytes, ctx, windows);
    else
        LOG_E << "XMLSerializer::load cannot read " << path;
    // Cleared so that a later loadText call, which has no file behind it, does not search beside
    // the previous layout.
    documentFolder_.clear();
    LOG_I << "XMLSerializer::load out";
    LOG_I << "--Loading " << path << " done!";
    return result;
}

// Entry point for a layout held in memory. Returns null when the text does not parse, before any
// state of an earlier load is touched.
ModletGroup* XMLSerializer::loadText(const std::string& bytes, ModletContext* ctx, std::vector<Modlet*>* windows)
{
    TiXmlDocument doc;
    if (parseLatin1Document(doc, bytes).error)
        return nullptr;
    return loadDocument(doc, ctx, windows);
}

ModletGroup* XMLSerializer::loadDocument(const TiXmlDocument& doc, ModletContext* ctx, std::vector<Modlet*>* windows)
{
    // Lives until the whole document is built, so the voices of all its polyphony adapters count
    // against one limit.
    VoiceBudget budget;
    usePresetCache = true;
    PresetCache::getInstance();
    context = ctx;
    windowsToOpen = windows;
    // Names and window ranks belong to one document. Ids kept from an earlier load would redirect
    // the references of this one or let its cables join modules it did not create.
    windowStacks.clear();
    renameMap.clear();
    createdNames.clear();
    // With -1 the comparisons with 1.0 and 2.0 in readParameters both fail, so positions stay as
    // saved when the context gives no scale.
    canvasScale = -1.0;
    if (ctx && ctx->getCanvasScaleFactor() > 0.0)
        canvasScale = ctx->getCanvasScaleFactor();
    LOG_I << "XMLSerializer::load Building DOC in";
    const TiXmlNode* node = doc.FirstChild();
    // The XML declaration and comments may stand before the root element.
    while (node && node->Type() != TiXmlNode::TINYXML_ELEMENT)
        node = node->NextSibling();
    LOG_I << "XMLSerializer::build in";
    ModletGroup* result = nullptr;
    // A root element of any other name gives a null result without a log line of its own.
    if (node && std::strcmp(node->Value(), "BoardLayout") == 0)
        result = build(node->ToElement());
    LOG_I << "XMLSerializer::build out";
    LOG_I << "XMLSerializer::load Building DOC out";
    return result;
}

ModletGroup* XMLSerializer::build(const TiXmlElement* layout)
{
    // Only read here. It is applied at the end, so a refused layout does not change the context.
    const bool offline = attrIs(layout, "offline", "true");
    if (const char* scale = layout->Attribute("scaleFactor")) {
        double v = 0.0;
        if (TStringToDouble(scale, v))
            fileScale = v;
    }
    LOG_I << "read ScaleFactor " << fileScale;
    nestedTooDeep_ = false;
    ModletGroup* result = nullptr;
    // Records are handled in document order and find their modules by name, so links, feedback and
    // exports take effect only when they stand after the root group.
    for (const TiXmlElement* e = layout->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (named(e, "ModletGroup")) {
            ModletGroup* group = buildModletGroup(e, nullptr);
            if (result && group) {
                // Only the last root group is kept; earlier ones would leak.
                LOG_E << "XMLSerializer::build: several root groups, " << result->uniqueName() << " dropped";
                // Has to come before the delete: the window list holds bare pointers, and
                // forgetWindows still asks the group what it contains.
                forgetWindows(result);
                delete result;
            }
            if (group)
                result = group;
        } else if (named(e, "MediaPool")) {
            applyMediaPool(e);
        } else if (named(e, "ParameterLink")) {
            buildParameterLink(e);
        } else if (named(e, "SyncLink")) {
            buildSyncLink(e);
        } else if (named(e, "MIDIFeedback")) {
            buildMIDIFeedback(e);
        } else if (named(e, "OSCServer")) {
            buildOSCServer(e);
        }
    }
    // Checked after the loop, since a group that is too deep returns normally from its recursion.
    // A tree with its deepest part cut off is not handed out; the whole of it is deleted.
    if (nestedTooDeep_) {
        if (result) {
            forgetWindows(result);
            delete result;
        }
        layoutServices::showUserMessage(tr("The layout nests groups too deeply and was not loaded"), 0);
        return nullptr;
    }
    if (context && applyOffline)
        context->setOffline(offline);
    return result;
}

// Takes a module, and for a group everything inside it, off the list of windows to open. Call it
// before deleting the module, as the entries are dereferenced for their names here.
void XMLSerializer::forgetWindows(Modlet* module)
{
    if (!windowsToOpen || !module)
        return;
    auto* group = dynamic_cast<ModletGroup*>(module);
    // The pointer test catches the module itself; modules deeper down are recognised by their
    // unique names.
    auto inside = [&](Modlet* m) { return m == module || (group && containsDeep(group, m->uniqueName())); };
    windowsToOpen->erase(std::remove_if(windowsToOpen->begin(), windowsToOpen->end(), inside), windowsToOpen->end());
}

namespace {

// A relative path a layout names, loaded from inside folder: through the
// path check, so that it never leads out of the folder.
int loadMediaInside(MediaPoolAccess* pool, const std::string& folder, const std::string& relative)
{
    // Uses the result code 3, which applyMediaPool treats as "not found", so its search goes on to
    // the next folder.
    if (folder.empty())
        return 3;
    // Filled by the path check; this path, and not the joined text, is the one loaded.
    std::string path;
    if (!checkPathInside(folder + "/" + relative, folder, "media file", path))
        return 3;
    return pool->load(path);
}

}  // namespace

// Loads each named media file, trying the stored path, the layout's folder, the resources, the
// configured media and base folders, and last the user. Result 3 means not found and continues the
// search, 4 and 5 are load failures, and other values finish the entry.
void XMLSerializer::applyMediaPool(const TiXmlElement* element)
{
    MediaPoolAccess* pool = layoutServices::mediaPool();
    if (!pool) {
        LOG_E << "XMLSerializer: no media pool, media entries skipped";
        return;
    }
    UserDialogs* dialogs = layoutServices::userDialogs();
    const std::string resources = layoutServices::resourcesFolder();
    // Turned off once the user declines to browse. The entries after that skip the configured
    // folders too and go straight to the missing list.
    bool relocate = true;
    // The question is put once for the whole pool; after a yes, the file dialog opens for each
    // further file that is not found.
    bool askFirst = true;
    std::vector<std::string> missing;
    for (const TiXmlElement* e = element->FirstChildElement("MediaEntry"); e; e = e->NextSiblingElement("MediaEntry")) {
        if (!e->Attribute("filename"))
            continue;
        const std::string stored = text(e, "filename");
        int result = pool->load(stored);
        // A relative path not found where it stands: beside the layout,
        // then among the plug-in's resources (a host's state has no file).
        if (result == 3 && !stored.empty() && stored.front() != '/')
            for (const std::string& folder : {documentFolder_, resources})
                if (result == 3)
                    result = loadMediaInside(pool, folder, stored);
        // The file was found but could not be loaded, so looking in other folders is pointless.
        if (result == 4 || result == 5) {
            layoutServices::showUserMessage(tr("Unable to load: ") + stored, 0);
            continue;
        }
        if (result != 3)
            continue;
        if (!relocate) {
            missing.push_back(stored);
            continue;
        }
        // The two configured folders are tried differently. For a stored "kit/kick.wav" the media
        // folder is searched for "kick.wav" and the base folder for "kit/kick.wav".
        const std::string name = fileNameOf(stored);
        std::string mediaDir;
        // Read again for every entry, because a folder the user picks below is written back to
        // this setting and should serve the next files without another dialog.
        readConfigString("Application.mediaDir", mediaDir);
        if (pool->load(mediaDir + "/" + name) != 3)
            continue;
        std::string baseDir;
        readConfigString("Application.baseDir", baseDir);
        if (pool->load(baseDir + "/" + stored) != 3)
            continue;
        if (askFirst) {
            askFirst = false;
            // Without dialogs the answer counts as no, so a load with no user interface lists the
            // files as missing and does not wait.
            const bool browse =
                dialogs && dialogs->askYesNo(tr("Cannot find some Mediapool files. Browse for them?"), tr("Taviro Modlet"));
            if (!browse) {
                relocate = false;
                missing.push_back(stored);
                continue;
            }
        }
        std::string chosen;
        // The dialog starts in the media folder only if that still exists; otherwise it is given
        // no folder.
        const std::string folder = !mediaDir.empty() && fileExists(mediaDir) ? mediaDir : std::string();
        if (!dialogs || !dialogs->chooseFile(tr("Locate media file: ") + name, folder, name, chosen)) {
            missing.push_back(stored);
            continue;
        }
        // Remembers the folder of the chosen file: "/audio/kit/kick.wav" stores "/audio/kit". A
        // choice without a slash stores an empty string.
        const size_t slash = chosen.rfind('/');
        writeConfigString("Application.mediaDir", slash == std::string::npos ? std::string() : chosen.substr(0, slash));
        result = pool->load(chosen);
        if (result == 4 || result == 5)
            layoutServices::showUserMessage(tr("Unable to load: ") + stored, 0);
        else if (result == 3)
            missing.push_back(stored);
    }
    if (missing.empty())
        return;
    // Told where the musician looks, the editor's status row, not only here.
    std::string status = tr("Media file not found: ") + missing.front();
    // Only the first file is named. With three missing, the text ends in " (+2)".
    if (missing.size() > 1)
        status += " (+" + std::to_string(missing.size() - 1) + ")";
    for (const std::string& m : missing)
        LOG_E << "XMLSerializer: media file not found: " << m
              << (documentFolder_.empty() ? std::string() : " (nor beside the layout in " + documentFolder_ + ")")
              << (resources.empty() ? std::string() : " (nor in the resources " + resources + ")");
    // The log above has every missing file, whether or not there is a status row to write to.
    if (dialogs)
        dialogs->setStatusText(context, status);
}

// ---- records ----

void XMLSerializer::buildParameterLink(const TiXmlElement* e)
{
    // Both ends are found by their current names, so the modules must exist and renameMap must be
    // filled before this record is read.
    Modlet* producer = Modlet::findModlet(renameSavedId(raw(e, "producerId")));
    Modlet* listener = Modlet::findModlet(renameSavedId(raw(e, "listenerId")));
    if (!producer || !listener) {
        LOG_E << "Cannot find either the producer or the listener of this paramlink";
        return;
    }
    int64_t producerId = 0, listenerId = 0;
    // Limited to 32 bits here so that the casts to int below keep the value. An id that is absent
    // or unreadable drops the link.
    if (!integerAttribute(e, "producerParamId", minInt32, maxInt32, producerId, "link skipped") ||
        !integerAttribute(e, "listenerParamId", minInt32, maxInt32, listenerId, "link skipped"))
        return;
    // Placeholders create missing parameters, so links between them survive.
    Parameter* source = producer->getParameter(static_cast<int>(producerId));
    // The producer's parameter was looked up first and the listener's second; a null on either
    // side drops the link silently.
    Parameter* target = listener->getParameter(static_cast<int>(listenerId));
    if (source && target)
        if (ParameterPool* pool = ParameterPool::getInstance())
            pool->linkParameters(source, target, nullptr, true);
}

// Makes one module follow the clock of another. All conditions are tested before either module is
// changed, so a refused link leaves both as they were.
void XMLSerializer::buildSyncLink(const TiXmlElement* e)
{
    Modlet* source = Modlet::findModlet(renameSavedId(raw(e, "source")));
    Modlet* destination = Modlet::findModlet(renameSavedId(raw(e, "destination")));
    if (!source || !destination) {
        LOG_E << "buildSyncLink, source or destination missing";
        return;
    }
    if (source == destination) {
        LOG_E << "buildSyncLink, a module cannot follow itself";
        return;
    }
    // True when the source is a group with the destination somewhere inside it. Such a group may
    // lead its own modules without carrying the syncSource flag.
    bool inside = false;
    if (auto* g = dynamic_cast<ModletGroup*>(source))
        inside = g->hasModlet(destination->uniqueName(), true);
    auto* master = dynamic_cast<SyncSource*>(source);
    ModuleKinds* kinds = layoutServices::moduleKinds();
    // A module whose init failed in buildModlet was disabled there but kept, so it can turn up
    // here.
    if (!source->isEnabled()) {
        LOG_E << "buildSyncLink, source is malfunctioning!";
        return;
    }
    if (!master) {
        LOG_E << "buildSyncLink, source is NOT a Master!";
        return;
    }
    if (!source->hasFlags(ModletFlags::syncSource) && !inside) {
        LOG_E << "buildSyncLink, source is NOT in a state to be master!";
        return;
    }
    if (!destination->isEnabled()) {
        LOG_E << "buildSyncLink, destination is malfunctioning!";
        return;
    }
    // Groups and hosted VST2 or Audio Unit plug-ins may follow regardless of their flags; any
    // other module needs followsSync. Without the kinds service, hosted plug-ins depend on the
    // flag as well.
    const bool follower = dynamic_cast<ModletGroup*>(destination) ||
                          (kinds && (kinds->isHostedVST2(destination) || kinds->isHostedAudioUnit(destination))) ||
                          destination->hasFlags(ModletFlags::followsSync);
    if (!follower) {
        LOG_E << "buildSyncLink, destination is NOT a Slave!";
        return;
    }
    // The link has two halves, and both are needed: the destination knows its source, and the
    // source has the destination among its listeners.
    destination->setSyncSource(master);
    master->addListener(destination);
}

// Connects two MIDI devices for feedback, or keeps the pair as text on a placeholder when one of
// them is not a device.
void XMLSerializer::buildMIDIFeedback(const TiXmlElement* e)
{
    const std::string sourceName = renameSavedId(raw(e, "source"));
    const std::string destinationName = renameSavedId(raw(e, "destination"));
    Modlet* source = Modlet::findModlet(sourceName);
    Modlet* destination = Modlet::findModlet(destinationName);
    if (!source || !destination)
        return;
    DeviceAccess* devices = layoutServices::devices();
    const bool sourceDevice = devices && devices->isMIDIDevice(source);
    const bool destinationDevice = devices && devices->isMIDIDevice(destination);
    // The pair is recorded on both devices, each with the other as its partner.
    if (sourceDevice && destinationDevice) {
        devices->addFeedbackSource(source, destination);
        devices->addToFeedbackSources(destination, source);
        return;
    }
    // The source is preferred when neither end is a MIDI device, so the pair is kept once and not
    // on both ends.
    Modlet* other = !sourceDevice ? source : destination;
    if (auto* placeholder = dynamic_cast<UnknownModlet*>(other)) {
        // Pairs are joined in one comma-separated text: feedback from A to B and then from C to D
        // gives "A,B,C,D". The names stored are the current ones, after renaming.
        std::string& kept = placeholder->keptData()["MIDIFeedback"];
        if (!kept.empty())
            kept += ",";
        kept += sourceName + "," + destinationName;
    }
}

// Reuses a server of the same name or adds one, then registers the modules it exports.
void XMLSerializer::buildOSCServer(const TiXmlElement* e)
{
    OSCClientAccess* osc = layoutServices::oscClient();
    if (!osc)
        return;
    const std::string name = raw(e, "name");
    const std::string address = raw(e, "ipAddress");
    // Clamped rather than cast, so an oversized saved port is refused by the
    // client instead of wrapping into a valid one.
    const auto port = static_cast<unsigned>(std::min<unsigned long long>(countAttribute(e, "portNumber"), 0xFFFFFFFFull));
    // An existing server is matched by name alone. Its own address and port stay in force, and the
    // saved ones are used only when a server is added. If several share the name, the last one
    // listed is taken.
    int id = -1;
    for (int sid : osc->getServerIds()) {
        std::string n, a;
        unsigned p = 0;
        if (osc->getServer(sid, n, a, p) && n == name)
            id = sid;
    }
    if (id < 0)
        id = osc->addServer(name, address, port);
    // The client refused the server, so there is no id to attach the exports to.
    if (id < 0)
        return;
    // The ids go through the rename map, so the modules must have been built before this record.
    for (const TiXmlElement* x = e->FirstChildElement("OSCExport"); x; x = x->NextSiblingElement("OSCExport"))
        osc->addExport(renameSavedId(raw(x, "modletID")), id);
}

// ---- modules ----

Modlet* XMLSerializer::buildModlet(const TiXmlElement* e, ModletGroup* parent)
{
    // Positions in this list are the indices used below: 0 type, 1 id, 2 displayName, 3
    // processingMode. An absent attribute stays null, hence the tests before a string is made from
    // it.
    static constexpr std::string_view attributeNames[4] = {"type", "id", "displayName", "processingMode"};
    const char* attributes[4] = {};
    readAttributes(e, attributeNames, attributes);
    const std::string type = attributes[0] ? std::string(attributes[0]) : std::string();
    const std::string saved = rawBytes(attributes[1]);
    const std::string displayName = attributes[2] ? std::string(attributes[2]) : std::string();
    LOG_I << "XMLSerializer::buildModlet of type: " << type << " with ID: " << saved;
    auto typeHas = [&](const char* part) { return type.find(part) != std::string::npos; };
    DeviceAccess* devices = layoutServices::devices();
    Factory* factory = Factory::getInstance();
    if (!factory)
        return nullptr;
    // Stays null while no branch has made the module. The device branches leave it null on purpose
    // in some cases, and the factory then builds from the type identifier further down.
    Modlet* module = nullptr;

    if (typeHas("MidiInput_") || typeHas("MidiOutput_") || typeHas("AudioOutput_") || typeHas("AudioDuplex_") ||
        typeHas("SlaveDuplex_")) {
        // The device name saved as custom data is preferred; the display name serves when there is
        // none.
        std::string deviceName = displayName;
        for (const TiXmlElement* c = e->FirstChildElement("CustomData"); c; c = c->NextSiblingElement("CustomData"))
            if (attrIs(c, "name", "DeviceName")) {
                deviceName = firstChildText(c);
                break;
            }
        // Types with SlaveDuplex_ are not opened by device name and go on to the factory call
        // below.
        if (!typeHas("SlaveDuplex_")) {
            // Notes that reportCreationError has already logged, so the failure is not written
            // twice.
            bool thrown = false;
            try {
                if (devices)
                    module = devices->newInstanceByDeviceName(context, deviceName, type, wantedName(saved));
            } catch (const InstantiationException& ex) {
                thrown = true;
                reportCreationError(context, type, ex.what(), true);
            }
            if (!module) {
                if (!thrown)
                    LOG_E << "buildModlet nothing found for name: " << deviceName << " (type: " << type << ")";
                // With the setting at 1, a missing device becomes a placeholder that keeps the
                // name of the device. Otherwise the module stays null, and the factory creates one
                // from the type alone.
                int never = 0;
                readConfigInt("MIDI.neverSubstituteDevice", never);
                if (never == 1) {
                    LOG_I << "Never substitute is on, creating an unknown for: " << displayName;
                    module = factory->newUnknownInstance(context, type, wantedName(saved));
                    module->setDeviceName(deviceName);
                }
            }
        }
    } else if (typeHas("MidiVirtual_")) {
        const TiXmlElement* cc = e->FirstChildElement("ChannelConfig");
        if (!cc) {
            // Without port counts there is nothing to create a virtual device from, so a
            // placeholder takes its place.
            module = factory->newUnknownInstance(context, type, wantedName(saved));
            module->setDeviceName(displayName);
        } else {
            const unsigned long long outputs = countAttribute(cc, "numMidiOut");
            // Tested in 64 bits before the cast to uint32_t below, which would otherwise wrap a
            // huge count into a small one.
            if (outputs > maxPortsPerKind) {
                LOG_E << "buildModlet: " << saved << " asks for " << outputs << " virtual MIDI ports; refused";
                return nullptr;
            }
            std::string deviceName = displayName;
            // For virtual devices the name is looked for inside ChannelConfig, not directly under
            // the module as for the other devices.
            for (const TiXmlElement* c = cc->FirstChildElement("CustomData"); c; c = c->NextSiblingElement("CustomData"))
                if (attrIs(c, "name", "DeviceName")) {
                    deviceName = firstChildText(c);
                    break;
                }
            // A module left null here is created by its type identifier below.
            int direction = 0;
            // Also fills in direction, which together with the output count decides the cases
            // below.
            const bool found = devices && devices->findMIDIDevice(type, direction);
            if (!found) {
                module = factory->newUnknownInstance(context, type, wantedName(saved));
                module->setDeviceName(displayName);
            } else if (!(outputs == 0 && direction == 1)) {
                // Reached for every combination but no outputs with direction 1; that one leaves
                // the module null and goes to the factory.
                try {
                    module = devices->newInstanceByDeviceNames(context, deviceName, type, wantedName(saved),
                                                               static_cast<uint32_t>(outputs));
                } catch (const InstantiationException& ex) {
                    reportCreationError(context, type, ex.what(), false);
                }
                // When creation failed, outputs with direction 0 still go to the factory, and the
                // rest become placeholders. So 2 outputs with direction 1 give a placeholder,
                // while 2 outputs with direction 0 leave the module null.
                if (!module && !(outputs != 0 && direction == 0)) {
                    module = factory->newUnknownInstance(context, type, wantedName(saved));
                    module->setDeviceName(displayName);
                }
            }
        }
    }

    if (!module) {
        try {
            module = factory->newInstance(context, type, wantedName(saved));
        } catch (const InstantiationException& ex) {
            reportCreationError(context, type, ex.what(), false);
            // Remembered with a cable count of 0. The cables of this module come later in the
            // document, and buildCable adds them to this entry.
            leftOut.push_back({saved, displayName, ex.what(), 0});
            return nullptr;
        }
        if (!module)
            return nullptr;
    }

    // The name went into the creation call, but the module may have received another. This must be
    // recorded before any cable or record refers to the saved id.
    if (!saved.empty() && module->uniqueName() != saved)
        renameMap[saved] = module->uniqueName();
    module->setProcessingMode(processingModeFromText(attributes[3]), false);
    if (!displayName.empty())
        module->applyDisplayName(displayName);
    // Parameters and custom data go in before init, so the module starts up with its saved
    // settings.
    readParameters(module, e);

    // The first port counts and presets, found in one walk over the children.
    const TiXmlElement* config = nullptr;
    const TiXmlElement* presets = nullptr;
    // Ends as soon as both elements are found; later elements of the same names are not used here.
    for (const TiXmlElement* c = e->FirstChildElement(); c && (!config || !presets); c = c->NextSiblingElement()) {
        if (!config && named(c, "ChannelConfig"))
            config = c;
        else if (!presets && named(c, "Presets"))
            presets = c;
    }
    // Port counts are set before init. The single saved MIDI count is passed for both MIDI
    // arguments.
    if (devices && config && devices->isReWireDevice(module)) {
        const unsigned long long audio = countAttribute(config, "numSampleOut");
        const unsigned long long midi = countAttribute(config, "numMidiIn");
        if (audio > maxPortsPerKind || midi > maxPortsPerKind)
            LOG_E << "buildModlet: port counts of " << module->uniqueName() << " out of range; kept as built";
        else
            devices->setReWirePorts(module, static_cast<uint32_t>(audio), static_cast<uint32_t>(midi),
                                    static_cast<uint32_t>(midi));
    }

    // A module that fails to start is disabled but stays in the layout, so its cables still find
    // it. It is also still entered in createdNames.
    if (!module->init(context, parentInfo(parent))) {
        LOG_E << "ERROR!! eff->init failed!";
        module->setEnabled(false);
    }
    // A module that names itself when it starts (the host device counts the
    // devices of the process) keeps the name the layout stored.
    if (!displayName.empty() && module->getDisplayName() != displayName)
        module->applyDisplayName(displayName);

    if (presets) {
        // Presets are read after init, and only for modules that declare them.
        if (module->hasFlags(ModletFlags::presets)) {
            std::vector<Parameter*> published;
            module->getPublishedParameters(published);
            loadPresetsCompressed(presets, module);
            // Announces the preset number after loading, so that its listeners learn of the
            // change.
            module->fireParameterUpdate(module->getParameter(ModletParameterId::presetNumber), false);
        }
    }

    // A placeholder gets its ports from the saved counts, as no real module is there to define
    // them. They have to exist before the cables to it are read.
    auto* placeholder = dynamic_cast<UnknownModlet*>(module);
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (named(c, "GUI") || named(c, "Gui")) {
            buildGUIForModlet(module, c);
        } else if (placeholder && named(c, "ChannelConfig")) {
            PortCount pc;
            if (!readChannelConfig(c, pc)) {
                LOG_E << "buildModlet: port counts of " << module->uniqueName() << " out of range; ports not made";
                // Only the ports are given up; a GUI element that follows is still applied.
                continue;
            }
            Modlet::PortCounts counts;
            counts.sampleIn = pc.sampleIn;
            counts.sampleOut = pc.sampleOut;
            counts.midiIn = pc.midiIn;
            counts.midiOut = pc.midiOut;
            counts.frequencyIn = pc.frequencyIn;
            counts.frequencyOut = pc.frequencyOut;
            counts.magnitudeIn = pc.magnitudeIn;
            counts.magnitudeOut = pc.magnitudeOut;
            // The counts must be in place before createChannels, which takes no arguments of its
            // own.
            placeholder->setPortCounts(counts);
            placeholder->createChannels();
        }
    }

    // Last step, once parameters, presets and ports are complete. In a context that is already
    // playing, the module has to be started here to join in.
    module->acquire();
    if (layoutServices::isPlaying(context))
        module->start();
    // Entered only when the module is handed back. buildCable joins nothing that is absent from
    // this set.
    createdNames.insert(module->uniqueName());
    return module;
}

// ---- groups, containers, adapters ----

ModletGroup* XMLSerializer::buildModletGroup(const TiXmlElement* e, ModletGroup* parent)
{
    // Created before anything can fail and returned on every path. The callers rely on this and
    // use the result without testing for null.
    auto* group = new ModletGroup(parent);
    group->init(context, parentInfo(parent));
    applyName(group, raw(e, "id"));
    createdNames.insert(group->uniqueName());

    // The outermost group sees depth 0, so 64 levels are read and the 65th is refused. Groups
    // inside polyphony and DSP adapters pass through here and count too. The empty group is
    // returned normally, and build discards the whole document because of the flag.
    if (groupDepth_ >= maxGroupDepth) {
        LOG_E << "buildModletGroup: groups nested deeper than " << maxGroupDepth << " at " << group->uniqueName()
              << "; the document is refused";
        nestedTooDeep_ = true;
        return group;
    }
    // Lowers the depth again on every way out, including an exception, so that sibling groups
    // start from the same level.
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(groupDepth_);

    group->setProcessingMode(processingModeFromText(e->Attribute("processingMode")), false);
    if (const char* name = e->Attribute("displayName"))
        group->applyDisplayName(name);
    if (const char* zoom = e->Attribute("zoom")) {
        double z = 1.0;
        // A failed conversion may have altered z, so it is put back to 1.
        if (!TStringToDouble(zoom, z)) {
            LOG_E << "XML zoom decoding error";
            z = 1.0;
        }
        group->zoom = z;
    }
    // An empty type is ignored, and the group keeps the type id it has.
    if (const char* type = e->Attribute("type"))
        if (*type)
            group->setTypeId(type);
    if (e->Attribute("author"))
        group->author = raw(e, "author");
    if (e->Attribute("displayPath"))
        group->displayPath = raw(e, "displayPath");
    // Both parts must be whole numbers from 0 to 65535 before either is stored: "2.13" gives 2 and
    // 13, while "2" has no dot and "70000.1" is out of range, so both leave the current version.
    if (const char* version = e->Attribute("version")) {
        const std::string v = version;
        const size_t dot = v.find('.');
        int64_t major = 0, minor = 0;
        if (dot != std::string::npos &&
            readStrictInteger(v.substr(0, dot).c_str(), 0, 65535, major) == NumberRead::ok &&
            readStrictInteger(v.substr(dot + 1).c_str(), 0, 65535, minor) == NumberRead::ok) {
            group->versionMajor = static_cast<uint16_t>(major);
            group->versionMinor = static_cast<uint16_t>(minor);
        } else {
            LOG_E << "XML reader: <ModletGroup> version=\"" << v << "\" is not two numbers up to 65535; "
                  << group->versionMajor << "." << group->versionMinor << " kept";
        }
    }

    // Indexed by direction, 0 for inputs and 1 for outputs, and then by the numeric value of
    // ChannelKind. The four kinds must therefore have the values 0 to 3.
    uint32_t counts[2][4] = {};
    std::vector<std::string> names[2];
    for (const TiXmlElement* c = e->FirstChildElement("Channel"); c; c = c->NextSiblingElement("Channel")) {
        // Whatever is not marked "input" counts as an output, including an element with no
        // direction.
        const int direction = attrIs(c, "direction", "input") ? 0 : 1;
        const char* t = c->Attribute("type");
        // The kind when the type is absent or is none of the three names tested below.
        ChannelKind kind = ChannelKind::magnitude;
        if (t && std::strcmp(t, "samples") == 0)
            kind = ChannelKind::sample;
        else if (t && std::strcmp(t, "midi") == 0)
            kind = ChannelKind::midi;
        else if (t && std::strcmp(t, "frequencies") == 0)
            kind = ChannelKind::frequency;
        uint32_t& n = counts[direction][static_cast<int32_t>(kind)];
        // The limit holds for each kind in each direction separately. A skipped port adds no name
        // either, so the names do not run ahead of the ports.
        if (n >= maxPortsPerKind) {
            LOG_E << "buildModletGroup: too many ports in " << group->uniqueName() << "; port skipped";
            continue;
        }
        ++n;
        names[direction].push_back(raw(c, "name"));
    }
    const auto s = static_cast<int32_t>(ChannelKind::sample), m = static_cast<int32_t>(ChannelKind::midi),
               f = static_cast<int32_t>(ChannelKind::frequency), g = static_cast<int32_t>(ChannelKind::magnitude);
    group->setChannels(counts[0][s], counts[1][s], counts[0][m], counts[1][m], counts[0][f], counts[1][f], counts[0][g],
                       counts[1][g], false);
    // Names are given by position: the third input Channel names the third port in the input list.
    // The elements must therefore stand in the order in which setChannels lays out the ports.
    for (int direction = 0; direction < 2; ++direction) {
        std::vector<ChannelInfo>& ports = group->getChannels(direction);
        for (size_t i = 0; i < ports.size() && i < names[direction].size(); ++i)
            ports[i].name = names[direction][i];
    }

    readParameters(group, e);
    // One pass in document order. A Link or VirtualParameter looks for its modules among those
    // already built, so it has to stand after them.
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (named(c, "PolyphonyAdapter")) {
            // The adapter builders add their result to the group themselves, so the return value
            // is not needed here.
            buildPolyphonyAdapter(c, group);
        } else if (named(c, "Modlet")) {
            if (Modlet* child = buildModlet(c, group))
                if (!group->addModlet(child)) {
                    // addModlet returned false, so the child still belongs to this method. Its
                    // windows leave the list before it is destroyed.
                    forgetWindows(child);
                    delete child;
                }
        } else if (named(c, "ModletGroup")) {
            ModletGroup* child = buildModletGroup(c, group);
            if (!group->addModlet(child)) {
                forgetWindows(child);
                delete child;
            }
        } else if (named(c, "DSPAdapter")) {
            buildDSPAdapter(c, group);
        } else if (named(c, "Link")) {
            buildCable(c, group);
        } else if (named(c, "VirtualParameter")) {
            buildGroupParameter(c, group);
        }
    }
    // Read after the children, when the group parameters that they define have been added.
    if (const TiXmlElement* presets = e->FirstChildElement("Presets")) {
        loadPresetsCompressed(presets, group);
        group->fireParameterUpdate(group->getParameter(ModletParameterId::presetNumber), false);
    }
    // Both spellings of the element are accepted, with "GUI" taking precedence.
    const TiXmlElement* gui = e->FirstChildElement("GUI");
    if (!gui)
        gui = e->FirstChildElement("Gui");
    if (gui)
        buildGUIForModlet(group, gui);
    return group;
}

// Fills the link with current names and channel numbers. Returns false only for a channel that is
// present but unreadable or out of range. Whether the two modules exist is left to buildCable.
bool XMLSerializer::readLink(const TiXmlElement* e, ModletLink& link)
{
    static constexpr std::string_view attributeNames[4] = {"producerId", "listenerId", "producerChannel",
                                                           "listenerChannel"};
    const char* attributes[4] = {};
    readAttributes(e, attributeNames, attributes);
    link.producerId = renameSavedId(rawBytes(attributes[0]));
    link.listenerId = renameSavedId(rawBytes(attributes[1]));
    // An absent channel is channel 0, as older files left it out.
    int64_t producerChannel = 0, listenerChannel = 0;
    if ((attributes[2] && !integerAttributeText(e, "producerChannel", attributes[2], 0, 0xFFFFFFFFLL, producerChannel,
                                                "cable skipped")) ||
        (attributes[3] && !integerAttributeText(e, "listenerChannel", attributes[3], 0, 0xFFFFFFFFLL, listenerChannel,
                                                "cable skipped")))
        return false;
    // The range test above ends at 0xFFFFFFFF, so this narrowing keeps the value.
    link.producerChannel = static_cast<uint32_t>(producerChannel);
    link.listenerChannel = static_cast<uint32_t>(listenerChannel);
    // Corrected after renaming, as the device is looked up by its current name. The producer end
    // concerns outputs, direction 1, and the listener end inputs, direction 0.
    if (Modlet* producer = Modlet::findModlet(link.producerId))
        correctHostPort(producer, 1, link.producerChannel);
    if (Modlet* listener = Modlet::findModlet(link.listenerId))
        correctHostPort(listener, 0, link.listenerChannel);
    return true;
}

// Joins two modules of this document, or counts the cable as lost with the module that was left
// out.
void XMLSerializer::buildCable(const TiXmlElement* e, ModletGroup* group)
{
    ModletLink link;
    if (!readLink(e, link))
        return;
    // Tested against the names this load created and not with findModlet, which could find a
    // module of the same name that belongs to another layout.
    const bool listener = createdNames.count(link.listenerId) != 0;
    const bool producer = createdNames.count(link.producerId) != 0;
    if (!listener)
        LOG_E << "buildModletGroup - can't find link listener : " << link.listenerId;
    if (!producer)
        LOG_E << "buildModletGroup - can't find link producer : " << link.producerId;
    if (listener && producer) {
        group->linkModlets(link, true);
        return;
    }
    // Only one end is charged with the lost cable: the producer if the listener exists, otherwise
    // the listener, even when both are missing. Modules left out have no entry in the rename map,
    // so the id in the link is still the saved one.
    for (LeftOut& l : leftOut)
        if (l.saved == (listener ? link.producerId : link.listenerId)) {
            ++l.cables;
            break;
        }
}

// Publishes a parameter of an inner module as a parameter of the group.
void XMLSerializer::buildGroupParameter(const TiXmlElement* e, ModletGroup* group)
{
    const std::string sourceName = renameSavedId(raw(e, "source"));
    // A group parameter forwards to a parameter inside the group: one that
    // pointed elsewhere could outlive its target.
    if (!containsDeep(group, sourceName))
        return;
    Modlet* source = Modlet::findModlet(sourceName);
    int64_t targetId = 0, id = 0;
    // Both ids are held to 32 bits before they are narrowed. If either is absent or unreadable, no
    // group parameter is made.
    if (!integerAttribute(e, "param", minInt32, maxInt32, targetId, "group parameter skipped") ||
        !integerAttribute(e, "id", minInt32, maxInt32, id, "group parameter skipped"))
        return;
    Parameter* target = existingParameter(source, static_cast<int>(targetId));
    if (!target)
        return;
    auto* parameter = new VirtualParameter(group, static_cast<int32_t>(id), target);
    if (const char* gui = e->Attribute("GUI"))
        parameter->setGUIKind(guiKindFromText(gui));
    const std::string name = text(e, "displayName");
    if (!name.empty())
        parameter->NamedObject::setName(name);
    // The group takes the parameter over only when it accepts it; on false it is still owned here.
    if (!group->addVirtualParameter(parameter))
        delete parameter;
}

// Builds the inner group, checks that it can be played, wraps it in a container and adds that to
// the parent. Null means that nothing was added.
Modlet* XMLSerializer::buildPolyphonyAdapter(const TiXmlElement* e, ModletGroup* parent)
{
    if (!parent)
        return nullptr;
    const unsigned long long voices = countAttribute(e, "polyphony");
    const std::string saved = raw(e, "id");
    // The order matters: an oversized request fails the first test and takes nothing from the
    // budget. Voices taken here stay counted even if the adapter is refused further down.
    if (voices > maxVoices || !VoiceBudget::take(voices)) {
        LOG_E << "buildPolyphonyAdapter: " << saved << " asks for " << voices << " voices; refused";
        return nullptr;
    }
    const TiXmlElement* groupElement = e->FirstChildElement("ModletGroup");
    if (!groupElement)
        return nullptr;
    // Built without a parent, since it belongs inside the container and not directly in the
    // surrounding group. Its settings therefore come from the context.
    ModletGroup* group = buildModletGroup(groupElement, nullptr);
    uint32_t midiIn = 0, audioOut = 0;
    for (const ChannelInfo& c : group->getChannels(0))
        midiIn += c.kind == ChannelKind::midi ? 1 : 0;
    for (const ChannelInfo& c : group->getChannels(1))
        audioOut += c.kind == ChannelKind::sample ? 1 : 0;
    if (midiIn != 1 || audioOut < 2) {
        // The container plays notes from one MIDI input and watches the
        // last audio output for the end of each voice.
        LOG_E << "buildPolyphonyAdapter: the group of " << saved << " needs one MIDI input and two audio outputs";
        // Building the group may already have listed windows of its modules, so these go first.
        forgetWindows(group);
        delete group;
        return nullptr;
    }
    group->loadCustomData();
    auto* container = new PolyphonicModlet(context, group, voices);
    const std::string displayName = text(e, "displayName");
    if (!displayName.empty())
        container->applyDisplayName(displayName);
    // Done before the container is added to the parent, so that it joins under its final name.
    applyName(container, saved);
    container->retrigger = attrIs(e, "retrigger", "true");
    container->noteProtection = static_cast<NoteProtection>(noteProtectionFromText(e->Attribute("noteProtection")));
    container->stealingPriority =
        static_cast<StealingPriority>(stealingPriorityFromText(e->Attribute("stealingPriority")));
    container->init(context, parentInfo(parent));
    if (!parent->addModlet(container)) {
        // The group was handed to the container, so only the container is deleted. The windows
        // listed so far are those of the group and its modules, as no GUI element is read for the
        // container itself.
        forgetWindows(group);
        delete container;
        return nullptr;
    }
    createdNames.insert(container->uniqueName());
    container->setProcessingMode(processingModeFromText(e->Attribute("processingMode")), false);
    return container;
}

// Wraps a group so that it runs with processing settings of its own. Everything that can be
// refused from the attributes is checked before the group is built, so the early returns have
// nothing to free.
Modlet* XMLSerializer::buildDSPAdapter(const TiXmlElement* e, ModletGroup* parent)
{
    const std::string saved = raw(e, "id");
    DSPAdapterMaker* maker = layoutServices::dspAdapterMaker();
    if (!maker) {
        LOG_E << "buildDSPAdapter: DSP adapters are not available, " << saved << " skipped";
        return nullptr;
    }
    double multiplier = 1.0;
    if (const char* t = e->Attribute("sampleRateMultiplier")) {
        const NumberRead r = readStrictReal(t, -DBL_MAX, DBL_MAX, multiplier);
        // Unreadable text falls back to 1 and the load goes on, whereas a readable number outside
        // the limits refuses the adapter below.
        if (r != NumberRead::ok) {
            LOG_E << "buildDSPAdapter: sample rate multiplier \"" << t << "\" of " << saved << " is "
                  << numberReadText(r) << "; 1 kept";
            multiplier = 1.0;
        }
    }
    // Accepts values from 1 / maxSampleRateMultiplier up to maxSampleRateMultiplier. Zero,
    // negative numbers, infinities and NaN are refused, as they would give no usable sample rate
    // or block size.
    if (!std::isfinite(multiplier) || multiplier <= 0.0 || multiplier > maxSampleRateMultiplier ||
        multiplier < 1.0 / maxSampleRateMultiplier) {
        LOG_E << "buildDSPAdapter: sample rate multiplier " << multiplier << " of " << saved << " refused";
        return nullptr;
    }
    const TiXmlElement* groupElement = e->FirstChildElement("ModletGroup");
    DSPInfo* info = parentInfo(parent);
    if (!groupElement || !parent)
        return nullptr;
    if (!info) {
        LOG_E << "buildDSPAdapter: no processing settings for " << saved;
        return nullptr;
    }
    ModletGroup* group = buildModletGroup(groupElement, nullptr);
    group->loadCustomData();
    // The exact comparison suffices: the default is exactly 1.0, and a saved "1" converts to the
    // same value.
    const bool resampling = multiplier != 1.0;
    // Freed when this method returns, so the maker must not keep a reference to it in the adapter.
    std::unique_ptr<DSPInfo> settings;
    // When resampling, rate and block grow together, so a block lasts as long as outside: 48000 Hz
    // with 256 samples and a multiplier of 2 give 96000 Hz with 512. Without resampling the rate
    // is kept and the block is 1 sample.
    if (resampling)
        settings = std::make_unique<DSPInfo>(saturatingCast<int>(info->sampleRateInt * multiplier),
                                             saturatingCast<int>(info->blockSize * multiplier),
                                             static_cast<int>(info->fftSize), static_cast<int>(info->fftOverlap),
                                             info->fftHigherPrecision, true);
    else
        settings = std::make_unique<DSPInfo>(static_cast<int>(info->sampleRateInt), 1, static_cast<int>(info->fftSize),
                                             static_cast<int>(info->fftOverlap), info->fftHigherPrecision, false);
    Modlet* adapter = maker->createDSPAdapter(context, group, *settings, resampling, multiplier);
    // An object that is no DSP adapter counts as a failure as well. Who deletes the group depends
    // on whether an adapter was made.
    if (!adapter || !asDSPAdapter(adapter)) {
        LOG_E << "buildDSPAdapter: the adapter for " << saved << " could not be made";
        forgetWindows(group);
        if (adapter)
            delete adapter;  // it owns the group
        else
            delete group;
        return nullptr;
    }
    // The display name goes to the inner group, while the saved id names the adapter.
    const std::string displayName = text(e, "displayName");
    if (!displayName.empty())
        group->applyDisplayName(displayName);
    applyName(adapter, saved);
    group->adapterMark = true;
    // Copied after applyName, so that the group holds the name the adapter really received.
    group->adapterName = adapter->uniqueName();
    // The adapter faces the surrounding group and gets the outer settings; the changed ones went
    // to the maker.
    adapter->init(context, info);
    if (!parent->addModlet(adapter)) {
        forgetWindows(group);
        delete adapter;
        return nullptr;
    }
    createdNames.insert(adapter->uniqueName());
    const ProcessingMode mode = processingModeFromText(e->Attribute("processingMode"));
    // Adapter and inner group are kept in the same mode.
    adapter->setProcessingMode(mode, false);
    group->setProcessingMode(mode, false);
    return adapter;
}

// ---- settings inside an element ----

void XMLSerializer::readParameters(Modlet* module, const TiXmlElement* element)
{
    // A module with this interface is also given every value by parameter id, so nothing is lost
    // when the parameter does not exist yet. Null for other modules.
    auto* late = dynamic_cast<LateParameters*>(module);
    const bool placeholder = isPlaceholderModule(module);
    UserDialogs* dialogs = layoutServices::userDialogs();
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (named(e, "Parameter")) {
            // The id and the four settings in one walk over the attributes.
            static constexpr std::string_view attributeNames[5] = {"id", "userMin", "userMax", "lockedForRandom",
                                                                   "mutationFactor"};
            const char* attributes[5] = {};
            readAttributes(e, attributeNames, attributes);
            // Leaves out the id, so the settings are numbered 0 userMin, 1 userMax, 2
            // lockedForRandom and 3 mutationFactor.
            const char* const* settings = attributes + 1;
            int64_t readId = 0;
            if (!integerAttributeText(e, "id", attributes[0], minInt32, maxInt32, readId, "parameter skipped")) {
                // Names the module in the log, but only for an absent id.
                if (!attributes[0])
                    LOG_E << "XML reader: <Parameter> of " << module->uniqueName() << " without an id; skipped";
                continue;
            }
            const int id = static_cast<int>(readId);
            // May be null for an id the module does not have, so each use below is guarded.
            Parameter* p = existingParameter(module, id, placeholder);
            const char* parsed = firstChildText(e);
            std::string value = rawBytes(parsed);
            // File names are taken as converted text because they have to match names in the file
            // system; other values are handed on through rawBytes.
            if (p && p->getType() == ParameterType::text && p->hasAttribute(ParameterAttribute::isFilename)) {
                value = parsed;
                std::string operation;
                p->getAttribute(ParameterAttribute::fileOperation, operation);
                const bool pooled = p->hasAttribute(ParameterAttribute::isMediaPoolAudio) ||
                                    p->hasAttribute(ParameterAttribute::isMediaPoolMIDI) ||
                                    p->hasAttribute(ParameterAttribute::isMediaPoolPVOC);
                // The user is asked only for a file that is to be loaded and is gone. Files of the
                // media pool are left to applyMediaPool. If the dialog is cancelled or
                // unavailable, the stored name is kept.
                if (!pooled && operation == "load" && !value.empty() && !fileExists(value)) {
                    const std::string name = fileNameOf(value);
                    std::string chosen;
                    if (dialogs && dialogs->chooseFile(tr("Locate file ") + name, std::string(), name, chosen))
                        value = chosen;
                }
            }
            // No error for a module with late parameters, which receives the value by id just
            // below.
            if (!module->setParameter(id, value) && !late)
                LOG_E << "Failed to setParameter(" << id << ", " << value << ")";
            if (late)
                late->setValueText(id, value);
            // Looked up again, so that the limits below go to the parameter as it stands after the
            // value was set.
            p = existingParameter(module, id, placeholder);
            // Returns false only when the attribute is absent, which leaves the setting alone. A
            // value that is present but infinite or NaN is applied as 0.
            auto number = [&](int setting, const char* failure, double& v) {
                const char* t = settings[setting];
                if (!t)
                    return false;
                v = 0.0;
                if (!TStringToDouble(t, v))
                    LOG_E << failure;
                if (!std::isfinite(v))
                    v = 0.0;
                return true;
            };
            double userMin = 0.0, userMax = 0.0, mutation = 0.0;
            const bool hasMin = number(0, "XML TStringToDouble uMin", userMin);
            if (hasMin) {
                if (p)
                    p->setUserMin(userMin);
                if (late)
                    late->setUserMin(id, userMin);
            }
            if (number(1, "XML TStringToDouble uMax", userMax)) {
                if (p)
                    p->setUserMax(userMax);
                if (late)
                    late->setUserMax(id, userMax);
            }
            // Given a second time so that the minimum is last judged against the new maximum. With
            // a range of 0 to 1 in place and 5 to 10 saved, the first call meets the maximum 1 and
            // this one meets 10.
            if (hasMin && p)
                p->setUserMin(userMin);
            // Any text other than "true" unlocks the parameter; an absent attribute changes
            // nothing.
            if (settings[2]) {
                const bool locked = std::strcmp(settings[2], "true") == 0;
                if (p)
                    p->setLockedForRandom(locked);
                if (late)
                    late->setLockedForRandom(id, locked);
            }
            if (number(3, "XML mutationFactor", mutation)) {
                if (p)
                    p->setMutationFactor(mutation);
                if (late)
                    late->setMutationFactor(id, mutation);
            }
        } else if (named(e, "CustomData")) {
            const TiXmlNode* content = e->FirstChild();
            // An element without a name or without text is passed over, so a value the module
            // already has is not replaced by an empty one.
            if (e->Attribute("name") && content && content->ToText())
                module->setCustomData(raw(e, "name"), rawBytes(content->Value()));
        } else if (named(e, "Geometry")) {
            // A Geometry directly under the module describes a connector box. The one for the
            // window stands inside GUI, where this walk does not look.
            float v[4];
            readRectangle(e, "XML setparams ", v);
            // Sizes outside 1 to 10000 become 0. The condition is written as a negated range so
            // that NaN, which fails every comparison, is caught too.
            for (int i = 2; i < 4; ++i)
                if (!(v[i] >= 1.0f && v[i] <= 10000.0f))
                    v[i] = 0.0f;
            // Positions are converted between single and double scale only: x = 100 from a file of
            // scale 1 becomes 200 on a canvas of scale 2, and the reverse halves it. Other pairs
            // of scales, and the box size, are left as saved.
            if (canvasScale == 2.0 && fileScale == 1.0) {
                v[0] *= 2.0f;
                v[1] *= 2.0f;
            } else if (canvasScale == 1.0 && fileScale == 2.0) {
                v[0] *= 0.5f;
                v[1] *= 0.5f;
            }
            ConnectorEntry box;
            box.x = v[0];
            box.y = v[1];
            box.width = v[2];
            box.height = v[3];
            module->addConnector(box);
        }
    }
}

// Stores the saved window position and, for a window that was open, puts the module on the list of
// windows to open.
void XMLSerializer::buildGUIForModlet(Modlet* module, const TiXmlElement* element)
{
    // Only the exact text "false" counts as visible, so a window without the attribute stays
    // closed.
    const bool visible = attrIs(element, "hidden", "false");
    const TiXmlElement* geometry = element->FirstChildElement("Geometry");
    if (!geometry)
        return;
    float v[4];
    readRectangle(geometry, "XML buildGUIForModlet ", v);
    WindowGeometry g;
    g.x = v[0];
    g.y = v[1];
    g.width = v[2];
    g.height = v[3];
    // Done before the tests below, so a hidden window still has its saved place when it is opened
    // later.
    module->setWindowGeometry(g);
    // The last test keeps a module with more than one GUI element from being listed twice.
    if (!visible || !writeWindowVisibility || !windowsToOpen ||
        std::find(windowsToOpen->begin(), windowsToOpen->end(), module) != windowsToOpen->end())
        return;
    // Opened bottom first, each new window on top, they stand as saved.
    int64_t stack = -1;
    // A missing or unreadable order leaves -1, which ranks below every saved value, as those start
    // at 0.
    if (element->Attribute("stack") && !integerAttribute(element, "stack", 0, maxInt32, stack, "stacking order ignored"))
        stack = -1;
    windowStacks[module] = stack;
    // Modules that the caller had in the list beforehand have no recorded rank and count as -1.
    auto rankOf = [this](const Modlet* m) {
        const auto it = windowStacks.find(m);
        return it == windowStacks.end() ? int64_t(-1) : it->second;
    };
    // Keeps the list in ascending order. With ranks -1, 2, 5 a new 3 goes in front of the 5, and a
    // new 2 goes behind the existing 2, so equal ranks keep document order. If no rank is greater,
    // the module goes to the end.
    auto at = std::find_if(windowsToOpen->begin(), windowsToOpen->end(),
                           [&](const Modlet* m) { return rankOf(m) > stack; });
    windowsToOpen->insert(at, module);
}

}  // namespace taviro
