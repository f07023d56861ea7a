// The layout writer: element writers shared by layout files and selections,
// and the records after the root group.
#include "core/DSPInfo.h"
#include "core/ModletGroup.h"
#include "core/WindowStacking.h"
#include "core/ParameterPool.h"
#include "core/PolyphonicModlet.h"
#include "core/UnknownModlet.h"
#include "core/VirtualParameter.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "persistence/LayoutServices.h"
#include "persistence/SerializerSupport.h"
#include "persistence/XMLSerializer.h"
#include "persistence/XmlText.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>

namespace taviro {
namespace {

// Shared by window rectangles, a group's own box and a module's connectors. The numbers go through
// xmlReal, and depth only sets the indentation.
void writeGeometry(std::ostream& out, int depth, double x, double y, double w, double h)
{
    out << tabs(depth) << "<Geometry x=\"" << xmlReal(x) << "\" y=\"" << xmlReal(y) << "\" w=\"" << xmlReal(w)
        << "\" h=\"" << xmlReal(h) << "\"/>\n";
}

// Ports of one direction counted by kind (indexed by ChannelKind).
void countPorts(Modlet* m, int direction, uint32_t (&counts)[4])
{
    // Adds to the caller's counts without clearing them, so the array must come in zeroed, as
    // writeModule passes it. A kind outside 0 to 3 is skipped, because counts has just four slots
    // and the value is used as an index.
    for (const ChannelInfo& c : m->getChannels(direction)) {
        const auto k = static_cast<int32_t>(c.kind);
        if (k >= 0 && k < 4)
            ++counts[k];
    }
}

// True only when a is a virtual parameter whose direct target is b. The test runs one way, so a
// caller that doesn't know which side is virtual must ask twice with the arguments swapped.
bool isVirtualPairOf(Parameter* a, Parameter* b)
{
    auto* v = dynamic_cast<VirtualParameter*>(a);
    return v && v->getTarget() == b;
}


// A pooled file among the plug-in's resources is written relative to them,
// as the reader looks for it: the layout plays wherever they are installed.
std::string shippedRelative(const std::string& path, const std::string& resources)
{
    if (resources.empty() || !isPathInside(path, resources))
        return path;
    // Both sides are normalized as text, without touching the disk, so that dot segments don't
    // spoil the comparison. With resources "/res", the path "/res/loops/../kick.wav" becomes
    // "/res/kick.wav" and comes out as "kick.wav".
    const std::filesystem::path relative = std::filesystem::path(path).lexically_normal().lexically_relative(
        std::filesystem::path(resources).lexically_normal());
    const std::string text = relative.string();
    // Falls back to the full path when the result isn't a usable name below the folder: empty,
    // still absolute, the folder itself, or climbing out of it. The last test looks at the first
    // two characters only, so a file whose name begins with two dots keeps its full path too.
    if (text.empty() || text.front() == '/' || text == "." || text.rfind("..", 0) == 0)
        return path;
    return text;
}

}  // namespace

XMLSerializer::XMLSerializer() = default;
XMLSerializer::~XMLSerializer() = default;

// Opens the file, lets the stream overload write the whole document, then checks that the bytes
// got out. Failures reach the caller as false and the user as a message. Opening truncates, so the
// previous content is gone before the first record is written.
bool XMLSerializer::save(ModletGroup* root, const std::string& path, ModletContext* context, bool keepMediaReferences)
{
    LOG_I << "--Saving " << path;
    saveRoot = root;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        LOG_E << "XMLSerializer::save failed, filestream is not good: " << path;
        layoutServices::showUserMessage(tr("Major error occurred while trying to save file"), 0);
        saveRoot = nullptr;
        return false;
    }
    bool ok = save(root, file, context, keepMediaReferences);
    // Closing pushes out what is still buffered, so a write error may only show here. The state is
    // therefore tested after the close, and a failure overrides a true result from the stream
    // overload.
    file.close();
    if (file.fail()) {
        LOG_E << "XMLSerializer::save failed, filestream is not good (disk full?) " << path;
        layoutServices::showUserMessage(tr("Major error occurred while trying to save file"), 0);
        ok = false;
    }
    saveRoot = nullptr;
    LOG_I << "--Saving " << path << " done";
    return ok;
}

// Writes the complete document to any stream. The module tree comes first, then the flat records
// that refer to modules by name: parameter links, sync links, MIDI feedback and OSC exports. A
// null root returns false before anything is written.
bool XMLSerializer::save(ModletGroup* root, std::ostream& out, ModletContext* ctx, bool keepMediaReferences)
{
    if (!root)
        return false;
    // writeSyncLinks and writeOSCExports read saveRoot to decide what belongs to the layout, so it
    // must be set before they run. The earlier value is put back at the end, also after an
    // exception, since the catch below lets control reach that line.
    ModletGroup* previousRoot = saveRoot;
    saveRoot = root;
    out << xmlDeclaration;
    const bool offline = applyOffline && ctx && ctx->isOffline();
    // Without a context, or with a factor of zero or less, the attribute is still written, with
    // the value -1.
    double scale = -1.0;
    if (ctx && ctx->getCanvasScaleFactor() > 0.0)
        scale = ctx->getCanvasScaleFactor();
    out << "<BoardLayout xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:noNamespaceSchemaLocation='Modlet.xsd'"
        << (offline ? " offline=\"true\"" : "") << " scaleFactor=\"" << xmlReal(scale) << "\">\n";
    bool ok = true;
    try {
        // When references are wanted but there is no pool service, an empty MediaPool element is
        // written. When they aren't wanted, the element is left out altogether.
        if (keepMediaReferences) {
            out << "\t<MediaPool>\n";
            if (MediaPoolAccess* pool = layoutServices::mediaPool()) {
                std::vector<std::string> files;
                pool->getAllFiles(files);
                const std::string resources = layoutServices::resourcesFolder();
                for (const std::string& f : files)
                    out << "\t\t<MediaEntry filename =\"" << latinAttr(shippedRelative(f, resources)) << "\" />\n";
            }
            out << "\t</MediaPool>\n";
        }
        writeGroup(out, root, 1);
        out << "\t<Automation id=\"Automation\"/>\n";
        writeParameterLinks(out, root, LinkMode::layout);
        writeSyncLinks(out, root);
        writeMIDIFeedback(out, root);
        // A null name set makes saveRoot the measure of what may be exported.
        writeOSCExports(out, nullptr);
    } catch (...) {
        LOG_E << "Major error occurred while trying to save file " << root->uniqueName();
        layoutServices::showUserMessage(tr("Major error occurred while trying to save file"), 0);
        ok = false;
    }
    out << "</BoardLayout>\n";
    // Flushing before the test lets errors held back by buffering count in the returned result.
    out.flush();
    saveRoot = previousRoot;
    return ok && !out.fail();
}

// Writes one OSCServer record per server that exports something from the written modules. With
// names given, membership means being in that set; with null, it means being found at any depth
// below saveRoot, and nothing qualifies if saveRoot is null.
void XMLSerializer::writeOSCExports(std::ostream& out, const std::set<std::string>* names)
{
    OSCClientAccess* osc = layoutServices::oscClient();
    if (!osc)
        return;
    auto member = [&](const std::string& n) {
        if (names)
            return names->count(n) != 0;
        return saveRoot && saveRoot->hasModlet(n, true);
    };
    for (int id : osc->getServerIds()) {
        // Keeps the first occurrence of each name in the server's order: exports a, b, a give a,
        // b. The list is built before any output, so that a server with nothing to export leaves
        // no empty element behind.
        std::vector<std::string> exported;
        for (const std::string& n : osc->getExports(id))
            if (member(n) && std::find(exported.begin(), exported.end(), n) == exported.end())
                exported.push_back(n);
        if (exported.empty())
            continue;
        std::string name, address;
        unsigned port = 0;
        // The server's details are fetched before the opening tag, so a failed lookup drops the
        // whole record instead of leaving a half-written one.
        if (!osc->getServer(id, name, address, port))
            continue;
        out << "\t<OSCServer name=\"" << escAttr(name) << "\" ipAddress=\"" << escAttr(address) << "\" portNumber=\""
            << port << "\">\n";
        for (const std::string& n : exported)
            out << "\t\t<OSCExport modletID=\"" << escAttr(n) << "\"/>\n";
        out << "\t</OSCServer>\n";
    }
}

// GUI type 2 produces no record at all, and type 0 is marked generic. With writeWindowVisibility
// off, every window goes out as hidden, whatever is on screen.
void XMLSerializer::writeGui(std::ostream& out, Modlet* module, int depth)
{
    const int kind = module->getGUIType();
    if (kind == 2)
        return;
    ModuleWindow* window = module->getGUI();
    // A hosted plug-in's frame is no module window: the module says
    // whether it is shown.
    const bool shown = (window ? window->isVisible() : module->isWindowVisible()) && writeWindowVisibility;
    // A live window gives its current geometry; without one, the geometry kept by the module is
    // used, so a closed window's position is saved as well.
    WindowGeometry g = window ? window->getGeometry() : *module->getWindowGeometry();
    // The stacking rank is asked for only when the window counts as shown, and a negative rank
    // leaves the attribute out.
    out << tabs(depth) << "<Gui state=\"normal\" hidden=\"" << (shown ? "false" : "true") << "\" generic=\""
        << (kind == 0 ? "true" : "false") << "\"";
    // Where it stands among the windows, for the next opening to keep.
    if (const int stack = shown ? windowStackingRank(module) : -1; stack >= 0)
        out << " stack=\"" << stack << "\"";
    out << ">\n";
    writeGeometry(out, depth + 1, g.x, g.y, g.width, g.height);
    out << tabs(depth) << "</Gui>\n";
}

// Writes a group and, by recursion, all it contains. Its own box, channels, window, presets and
// parameters come first, then the children, then the links between them, and last the virtual
// parameters. Depth grows by one for each level of nesting.
void XMLSerializer::writeGroup(std::ostream& out, ModletGroup* group, int depth)
{
    out << tabs(depth) << "<ModletGroup id=\"" << escAttr(group->uniqueName()) << "\" displayName=\""
        << latinAttr(group->getDisplayName()) << "\" zoom=\"" << xmlReal(group->zoom) << "\"";
    // Type, author and display path are optional attributes: an empty string means the attribute
    // is absent, not present and empty.
    const std::string type = groupTypeOf(group);
    if (!type.empty())
        out << " type=\"" << latinAttr(type) << "\"";
    out << " processingMode=\"" << processingModeText(group->getProcessingMode()) << "\"";
    if (!group->author.empty())
        out << " author=\"" << escAttr(group->author) << "\"";
    if (!group->displayPath.empty())
        out << " displayPath=\"" << escAttr(group->displayPath) << "\"";
    out << " version=\"" << group->versionMajor << "." << group->versionMinor << "\">\n";

    // A group takes its box from connector 0 alone, whereas writeModule writes a geometry for each
    // connector.
    const ConnectorEntry* box = group->getConnector(0);
    writeGeometry(out, depth + 1, box->x, box->y, box->width, box->height);
    // Direction 0 is input and 1 is output, the same numbering that writeModule uses with
    // countPorts.
    for (int direction = 0; direction < 2; ++direction)
        for (const ChannelInfo& c : group->getChannels(direction))
            out << tabs(depth + 1) << "<Channel index=\"" << c.index << "\" name=\"" << escAttr(c.name)
                << "\" direction=\"" << (direction == 0 ? "input" : "output") << "\" type=\""
                << channelKindText(c.kind) << "\"/>\n";
    writeGui(out, group, depth + 1);
    savePresetsToStreamCompressed(out, group, depth + 1);
    writeParameters(out, group, depth + 1);

    std::vector<std::string> names;
    group->getModletNames(names);
    for (const std::string& n : names) {
        Modlet* child = group->getModlet(n);
        if (!child)
            continue;
        // The order of the tests decides: a child that is a polyphonic container or a DSP adapter
        // gets its own element, even if it would pass as a group too. writeModule tests in the
        // same order, so keep the two in step.
        if (auto* poly = dynamic_cast<PolyphonicModlet*>(child))
            writePolyphonyAdapter(out, poly, depth + 1);
        else if (asDSPAdapter(child))
            writeDSPAdapter(out, child, depth + 1);
        else if (auto* g = dynamic_cast<ModletGroup*>(child))
            writeGroup(out, g, depth + 1);
        else
            writeModule(out, child, depth + 1);
    }
    for (const ModletLink& l : group->getLinks())
        writeLink(out, l, depth + 1);

    std::vector<Parameter*> all;
    group->getParameters(all);
    for (Parameter* p : all) {
        auto* v = dynamic_cast<VirtualParameter*>(p);
        if (!v)
            continue;
        Parameter* target = v->getTarget();
        // The record names its target by owner and parameter id, so a virtual parameter without a
        // target, or whose target has no owner, can't be expressed and is skipped.
        if (!target || !target->getOwner())
            continue;
        out << tabs(depth + 1) << "<VirtualParameter id=\"" << v->getId() << "\" source=\""
            << escAttr(target->getOwner()->getSourceName()) << "\" param=\"" << target->getId()
            << "\" displayName=\"" << latinAttr(v->getName()) << "\"";
        // The GUI kind is written only where it differs from the target's. A differing kind that
        // has no text form is logged, and the record goes out without the attribute.
        if (v->getGUIKind() != target->getGUIKind()) {
            if (const char* kind = guiKindText(v->getGUIKind()))
                out << " GUI=\"" << kind << "\"";
            else
                LOG_E << "UNSUPPORTED GUI TYPE";
        }
        out << "/>\n";
    }
    out << tabs(depth) << "</ModletGroup>\n";
}

// Accepts any module and passes containers, adapters and groups on to their own writers, so a
// caller needn't sort them first. What remains is written as a plain Modlet element.
void XMLSerializer::writeModule(std::ostream& out, Modlet* module, int depth)
{
    if (auto* poly = dynamic_cast<PolyphonicModlet*>(module)) {
        writePolyphonyAdapter(out, poly, depth);
        return;
    }
    if (asDSPAdapter(module)) {
        writeDSPAdapter(out, module, depth);
        return;
    }
    if (auto* g = dynamic_cast<ModletGroup*>(module)) {
        writeGroup(out, g, depth);
        return;
    }
    std::string type = module->getTypeId();
    // A placeholder is saved under the type it was read with, not under its own, so saving a
    // layout again keeps the identity of a module that couldn't be created.
    if (type == "com.taviro.UnknownModlet") {
        if (auto* placeholder = dynamic_cast<UnknownModlet*>(module))
            type = placeholder->getSavedType();
        else
            LOG_E << "Smells like teen spirit. Simili unknown modlet.";
    }
    out << tabs(depth) << "<Modlet id=\"" << escAttr(module->uniqueName()) << "\" type=\"" << latinAttr(type)
        << "\" displayName=\"" << latinAttr(module->getDisplayName()) << "\" processingMode=\""
        << processingModeText(module->getProcessingMode()) << "\">\n";
    for (const ConnectorEntry& c : module->getConnectors())
        writeGeometry(out, depth + 1, c.x, c.y, c.width, c.height);
    // Zeroed here because countPorts only adds. Every count is written, including zeros.
    uint32_t in[4] = {}, outs[4] = {};
    countPorts(module, 0, in);
    countPorts(module, 1, outs);
    using K = ChannelKind;
    auto at = [](const uint32_t (&c)[4], K k) { return c[static_cast<int32_t>(k)]; };
    out << tabs(depth + 1) << "<ChannelConfig numSampleIn=\"" << at(in, K::sample) << "\" numSampleOut=\""
        << at(outs, K::sample) << "\" numMidiIn=\"" << at(in, K::midi) << "\" numMidiOut=\"" << at(outs, K::midi)
        << "\" numFreqIn=\"" << at(in, K::frequency) << "\" numFreqOut=\"" << at(outs, K::frequency)
        << "\" numMagIn=\"" << at(in, K::magnitude) << "\" numMagOut=\"" << at(outs, K::magnitude) << "\"/>\n";
    writeGui(out, module, depth + 1);
    // Presets depend on the module's flag here, while writeGroup writes them for every group.
    if (module->hasFlags(ModletFlags::presets))
        savePresetsToStreamCompressed(out, module, depth + 1);
    writeParameters(out, module, depth + 1);
    out << tabs(depth) << "</Modlet>\n";
}

void XMLSerializer::writeParameters(std::ostream& out, Modlet* module, int depth)
{
    std::vector<Parameter*> all;
    // The qualified call picks the ParameterSource version and bypasses any override in the
    // module's class. writeGroup makes the unqualified call when it looks for virtual parameters.
    module->ParameterSource::getParameters(all);
    for (Parameter* p : all) {
        if (!p->isSaveable())
            continue;
        std::string value;
        p->getValueText(value);
        // Text that holds a file name is encoded with latinText, as the media pool's entries use
        // latinAttr; other values go through escText.
        const bool fileName = p->getType() == ParameterType::text && p->hasAttribute(ParameterAttribute::isFilename);
        // An integer's range goes out exactly: six digits would cut a range
        // above a million below the value, which then reads back rescaled.
        auto range = [&](double v) {
            // Rounding to the nearest integer rather than cutting matters when a bound is slightly
            // off: 126.9999 gives 127, not 126. A bound of 2500000.0 is written as 2500000.
            return p->getType() == ParameterType::integer ? std::to_string(std::llround(v)) : xmlReal(v);
        };
        out << tabs(depth) << "<Parameter id=\"" << p->getId() << "\" userMin=\"" << range(p->getUserMin())
            << "\" userMax=\"" << range(p->getUserMax()) << "\" lockedForRandom=\""
            << (p->isLockedForRandom() ? "true" : "false") << "\" mutationFactor=\""
            << xmlReal(p->getMutationFactor()) << "\">" << (fileName ? latinText(value) : escText(value))
            << "</Parameter>\n";
    }
    // Keys without data and keys with an empty value are both skipped, so the file makes no
    // difference between the two.
    for (const std::string& key : module->getCustomDataKeys()) {
        if (!module->hasCustomData(key))
            continue;
        const std::string& value = module->getCustomData(key);
        if (value.empty())
            continue;
        out << tabs(depth) << "<CustomData name=\"" << escAttr(key) << "\">" << escText(value) << "</CustomData>\n";
    }
}

// Only voice 0 is written out; the other voices appear just as the polyphony number. The display
// name is also taken from that voice, with the container's own as a fallback when there is none,
// in which case the element has no group inside.
void XMLSerializer::writePolyphonyAdapter(std::ostream& out, PolyphonicModlet* container, int depth)
{
    ModletGroup* first = container->getVoice(0);
    out << tabs(depth) << "<PolyphonyAdapter id=\"" << escAttr(container->uniqueName()) << "\" displayName=\""
        << latinAttr(first ? first->getDisplayName() : container->getDisplayName()) << "\" processingMode=\""
        << processingModeText(container->getProcessingMode()) << "\" retrigger=\""
        << (container->retrigger ? "true" : "false") << "\" noteProtection=\""
        << noteProtectionText(static_cast<int32_t>(container->noteProtection.load())) << "\" stealingPriority=\""
        << stealingPriorityText(static_cast<int32_t>(container->stealingPriority.load())) << "\" polyphony=\""
        << static_cast<unsigned long long>(container->getPolyphony()) << "\">\n";
    if (first)
        writeGroup(out, first, depth + 1);
    out << tabs(depth) << "</PolyphonyAdapter>\n";
}

// Wraps the adapter's inner group together with its processing settings. The display name is the
// inner group's, or empty without one. Without DSP info the block size, sample rate and FFT values
// are written as 0, so the attributes are present either way.
void XMLSerializer::writeDSPAdapter(std::ostream& out, Modlet* adapter, int depth)
{
    DSPAdapterInterface* a = asDSPAdapter(adapter);
    if (!a)
        return;
    ModletGroup* group = a->getGroup();
    const DSPInfo* info = a->getAdapterDSPInfo();
    out << tabs(depth) << "<DSPAdapter id=\"" << escAttr(adapter->uniqueName()) << "\" processingMode=\""
        << processingModeText(adapter->getProcessingMode()) << "\" displayName=\""
        << latinAttr(group ? group->getDisplayName() : std::string()) << "\" bufferSize=\""
        << (info ? info->blockSize : 0u) << "\" sampleRate=\"" << (info ? info->sampleRateInt : 0u) << "\"";
    // Written only for adapters that have a multiplier, so its absence is distinct from a
    // multiplier of 1.
    if (a->hasSampleRateMultiplier())
        out << " sampleRateMultiplier=\"" << xmlReal(a->getSampleRateMultiplier()) << "\"";
    out << " fftWindowSize=\"" << (info ? info->fftSize : 0u) << "\" fftOverlap=\"" << (info ? info->fftOverlap : 0u)
        << "\" resamplingAlgorithm=\"default\">\n";
    if (group)
        writeGroup(out, group, depth + 1);
    out << tabs(depth) << "</DSPAdapter>\n";
}

void XMLSerializer::writeLink(std::ostream& out, const ModletLink& l, int depth)
{
    out << tabs(depth) << "<Link producerId=\"" << escAttr(l.producerId) << "\" producerChannel=\""
        << l.producerChannel << "\" listenerId=\"" << escAttr(l.listenerId) << "\" listenerChannel=\""
        << l.listenerChannel << "\"/>\n";
}

// The indentation is fixed at one tab because these records sit directly below the root element,
// unlike writeLink's, which are nested in their group.
void XMLSerializer::writeParameterLink(std::ostream& out, const std::string& producer, int32_t producerId,
                                       const std::string& listener, int32_t listenerId)
{
    out << "\t<ParameterLink producerId=\"" << escAttr(producer) << "\" producerParamId=\"" << producerId
        << "\" listenerId=\"" << escAttr(listener) << "\" listenerParamId=\"" << listenerId << "\"/>\n";
}

// Decides whether a link's end belongs to what is being written. In layout mode a group with
// containerMark set and a container name is tested under that name instead of its own; other modes
// take the name as it is.
bool XMLSerializer::inWrittenGroup(const std::string& name, const std::unordered_set<std::string>& written,
                                   LinkMode mode) const
{
    std::string tested = name;
    if (mode == LinkMode::layout)
        if (auto* g = dynamic_cast<ModletGroup*>(Modlet::findModlet(name)))
            if (g->containerMark && !g->containerName.empty())
                tested = g->containerName;
    // With the registry in use, any module that can be found by name counts and the written set is
    // ignored.
    if (useNameRegistry)
        return Modlet::findModlet(tested) != nullptr;
    // Modules inside DSP adapters and polyphonic containers count too, so a
    // file keeps their links as the host chunk does.
    return written.count(tested) != 0;
}

void XMLSerializer::writeParameterLinks(std::ostream& out, ModletGroup* group, LinkMode mode)
{
    // Owners: every module of the written group (adapters and containers
    // included) and every owner registered in the parameter pool, by name so
    // that the records come in a stable order. The group's own names are
    // gathered once, so the save stays n log n in the number of modules.
    std::map<std::string, Modlet*> owners;
    collectDeep(group, owners);
    // Taken from collectDeep's result before the group itself and the pool's owners join the map.
    // An owner known only through the pool is thus in owners but not in written, which is how
    // links from outside the group are told apart.
    std::unordered_set<std::string> written;
    written.reserve(owners.size());
    for (const auto& entry : owners)
        written.insert(entry.first);
    // emplace leaves an existing entry alone, so a module found both in the group and through the
    // pool is visited once.
    owners.emplace(group->uniqueName(), group);
    if (ParameterPool* pool = ParameterPool::getInstance())
        for (Parameter* p : pool->getParameterSet())
            if (ParameterSource* s = p->getOwner())
                if (Modlet* m = s->asModlet())
                    owners.emplace(m->uniqueName(), m);

    const std::string& self = group->uniqueName();
    for (auto& [name, owner] : owners) {
        // The group's own name is accepted separately because it is added to owners after the
        // written set was filled. The listener is tested in the same way below: both ends must
        // belong for a link to be written.
        if (name != self && !inWrittenGroup(name, written, mode))
            continue;
        std::vector<ParameterLinkPair> pairs;
        owner->getParameterLinks(pairs);
        for (const ParameterLinkPair& pair : pairs) {
            Parameter* producer = pair.source;
            Parameter* listener = pair.target;
            if (!producer || !listener || !listener->getOwner())
                continue;
            Modlet* listenerModule = listener->getOwner()->asModlet();
            if (!listenerModule)
                continue;
            const std::string& listenerName = listenerModule->uniqueName();
            if (listenerName != self && !inWrittenGroup(listenerName, written, mode))
                continue;
            // For a MIDI device as listener, only links to negative parameter ids are kept.
            if (layoutServices::isMIDIDevice(listenerModule) && listener->getId() >= 0)
                continue;
            // For a host device as listener, ids from 64000 up are kept: 63999 is skipped, 64000
            // is written.
            if (layoutServices::isHostDevice(listenerModule) && listener->getId() < 64000)
                continue;
            // A virtual parameter and its target are paired by the VirtualParameter record in
            // writeGroup, so that pairing isn't repeated as a link. Either end may be the virtual
            // one, hence both orders.
            if (isVirtualPairOf(producer, listener) || isVirtualPairOf(listener, producer))
                continue;
            // Both ends are written under their source names, while the membership tests above use
            // unique names.
            writeParameterLink(out, owner->getSourceName(), producer->getId(), listener->getOwner()->getSourceName(),
                               listener->getId());
        }
    }
}

// Walks the group and its nested groups and writes a record for each child that has a sync source
// inside the saved layout. The source is checked against saveRoot, not against the group at hand,
// so a link between different subgroups is kept.
void XMLSerializer::writeSyncLinks(std::ostream& out, ModletGroup* group)
{
    std::vector<std::string> names;
    group->getModletNames(names);
    for (const std::string& n : names) {
        Modlet* child = Modlet::findModlet(n);
        if (!child)
            continue;
        if (auto* source = dynamic_cast<Modlet*>(child->getSyncSource()))
            if (saveRoot && (source == saveRoot || saveRoot->hasModlet(source->uniqueName(), true)))
                out << "\t<SyncLink source=\"" << escAttr(source->uniqueName()) << "\" destination=\"" << escAttr(n)
                    << "\"/>\n";
        if (auto* g = dynamic_cast<ModletGroup*>(child))
            writeSyncLinks(out, g);
    }
}

// Walks the tree as writeSyncLinks does. Live MIDI devices are asked for their current feedback
// destinations, while placeholders supply the pairs stored with them, so those links survive
// another save.
void XMLSerializer::writeMIDIFeedback(std::ostream& out, ModletGroup* group)
{
    DeviceAccess* devices = layoutServices::devices();
    std::vector<std::string> names;
    group->getModletNames(names);
    for (const std::string& n : names) {
        Modlet* child = Modlet::findModlet(n);
        if (!child)
            continue;
        if (devices && devices->isMIDIDevice(child)) {
            for (Modlet* d : devices->feedbackDestinations(child))
                if (d)
                    out << "\t<MIDIFeedback source=\"" << escAttr(n) << "\" destination=\"" << escAttr(d->uniqueName())
                        << "\"/>\n";
        } else if (auto* placeholder = dynamic_cast<UnknownModlet*>(child)) {
            // The kept text is a comma-separated list in which source and destination alternate.
            auto kept = placeholder->keptData().find("MIDIFeedback");
            if (kept != placeholder->keptData().end()) {
                std::vector<std::string> pairs;
                split(kept->second, ",", pairs);
                // Steps through whole pairs: with entries a, b, c it writes a to b and drops c.
                // Comparing i + 1 with the size also copes with an empty list, where size() - 1
                // would wrap around. A pair is written only if both modules can be found by name.
                for (size_t i = 0; i + 1 < pairs.size(); i += 2)
                    if (Modlet::findModlet(pairs[i]) && Modlet::findModlet(pairs[i + 1]))
                        out << "\t<MIDIFeedback source=\"" << escAttr(pairs[i]) << "\" destination=\""
                            << escAttr(pairs[i + 1]) << "\"/>\n";
            }
        }
        // Done whichever branch was taken above, so nested groups are visited to any depth.
        if (auto* g = dynamic_cast<ModletGroup*>(child))
            writeMIDIFeedback(out, g);
    }
}

}  // namespace taviro
