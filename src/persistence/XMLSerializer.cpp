/*
 * Turns a module group into a ModletSelection XML document and builds such a document back into
 * live modules. Writing runs from saveSelection through writeGroup and writeModule, which call
 * each other for nested groups; reading mirrors this with loadSelection, readGroup and readModule.
 * Modules refer to one another by unique name, so renames_ carries changed names from the builders
 * to the code that resolves links. Order therefore matters when reading: a group's modules come
 * first, then its cables and virtual parameters, and parameter links last, once the whole tree
 * exists.
 */
#include "persistence/XMLSerializer.h"

#include "core/DSPInfo.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/VirtualParameter.h"
#include "core/base/Log.h"
#include "factory/Factory.h"
#include "persistence/XmlText.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

namespace taviro {
namespace {

std::string tabs(int depth) { return std::string(static_cast<size_t>(depth), '\t'); }

// Turns a missing attribute into an empty string, so callers can build a std::string from it or
// pass it to strcmp without a null check.
const char* attr(const TiXmlElement* e, const char* name)
{
    const char* v = e->Attribute(name);
    return v ? v : "";
}

// Gives the fallback when the attribute is missing, empty or does not start with a number.
// Trailing text is ignored: "12abc" gives 12, "abc" gives the fallback.
long attrLong(const TiXmlElement* e, const char* name, long fallback)
{
    const char* v = e->Attribute(name);
    if (!v || !*v)
        return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end == v ? fallback : n;
}

bool isGroupElement(const TiXmlElement* e) { return std::strcmp(e->Value(), "ModletGroup") == 0; }

// Port counts are bounded so a damaged document cannot ask for huge buffers.
constexpr uint32_t maxPortsPerKind = 4096;

}  // namespace

void XMLSerializer::install()
{
    // The static object outlives this call, so the registered pointer stays valid. It also means
    // every load through the codec shares one renames_ map.
    static XMLSerializer serializer;
    services::setSelectionCodec(&serializer);
}

void XMLSerializer::writeParameters(std::ostream& out, Modlet* module, int depth)
{
    std::vector<Parameter*> all;
    module->ParameterSource::getParameters(all);
    for (Parameter* p : all) {
        if (!p->isSaveable())
            continue;
        std::string value;
        p->getValueText(value);
        out << tabs(depth) << "<Parameter id=\"" << p->getId() << "\" userMin=\"" << xmlReal(p->getUserMin())
            << "\" userMax=\"" << xmlReal(p->getUserMax()) << "\" lockedForRandom=\""
            << (p->isLockedForRandom() ? "true" : "false") << "\" mutationFactor=\"" << xmlReal(p->getMutationFactor())
            << "\">" << xmlEscape(value) << "</Parameter>\n";
    }
    for (const std::string& key : module->Modlet::getCustomDataKeys()) {
        const std::string& value = module->Modlet::getCustomData(key);
        // An empty entry can be left out because readParameters has nothing to restore for it.
        if (value.empty())
            continue;
        out << tabs(depth) << "<CustomData name=\"" << xmlEscape(key) << "\">" << xmlEscape(value) << "</CustomData>\n";
    }
}

void XMLSerializer::writeModule(std::ostream& out, Modlet* module, int depth)
{
    // Groups have to be sorted out first: a ModletGroup is also a Modlet, and the plain element
    // below would lose its children and cables.
    if (auto* g = dynamic_cast<ModletGroup*>(module)) {
        writeGroup(out, g, depth);
        return;
    }
    const Modlet::PortCounts& c = module->portCounts();
    out << tabs(depth) << "<Modlet id=\"" << xmlEscape(module->uniqueName()) << "\" type=\""
        << xmlEscape(module->getTypeId()) << "\" displayName=\"" << xmlEscape(module->getDisplayName())
        << "\" processingMode=\"" << processingModeText(module->getProcessingMode()) << "\">\n";
    out << tabs(depth + 1) << "<ChannelConfig numSampleIn=\"" << c.sampleIn << "\" numSampleOut=\"" << c.sampleOut
        << "\" numMidiIn=\"" << c.midiIn << "\" numMidiOut=\"" << c.midiOut << "\" numFreqIn=\"" << c.frequencyIn
        << "\" numFreqOut=\"" << c.frequencyOut << "\" numMagIn=\"" << c.magnitudeIn << "\" numMagOut=\""
        << c.magnitudeOut << "\"/>\n";
    writeParameters(out, module, depth + 1);
    out << tabs(depth) << "</Modlet>\n";
}

void XMLSerializer::writeGroup(std::ostream& out, ModletGroup* group, int depth)
{
    out << tabs(depth) << "<ModletGroup id=\"" << xmlEscape(group->uniqueName()) << "\" displayName=\""
        << xmlEscape(group->getDisplayName()) << "\" zoom=\"" << xmlReal(group->zoom) << "\" processingMode=\""
        << processingModeText(group->getProcessingMode()) << "\" version=\"" << group->versionMajor << "."
        << group->versionMinor << "\">\n";
    // The order of these lines carries meaning: readGroup hands names to ports by position and
    // does not read the index attribute. Inputs are written before outputs.
    for (int direction = 0; direction < 2; ++direction)
        for (const ChannelInfo& ci : group->getChannels(direction))
            out << tabs(depth + 1) << "<Channel index=\"" << ci.index << "\" name=\"" << xmlEscape(ci.name)
                << "\" direction=\"" << (direction == 0 ? "input" : "output") << "\" type=\""
                << channelKindText(ci.kind) << "\"/>\n";
    writeParameters(out, group, depth + 1);
    for (auto& [name, child] : group->getChildren())
        writeModule(out, child, depth + 1);
    for (const ModletLink& l : group->getLinks())
        out << tabs(depth + 1) << "<Link producerId=\"" << xmlEscape(l.producerId) << "\" producerChannel=\""
            << l.producerChannel << "\" listenerId=\"" << xmlEscape(l.listenerId) << "\" listenerChannel=\""
            << l.listenerChannel << "\"/>\n";
    for (auto& [id, p] : group->parameterMap()) {
        auto* v = dynamic_cast<VirtualParameter*>(p);
        // The element names its target by owner and parameter id, so a virtual parameter lacking
        // either has nothing to be resolved from and is not written.
        if (!v || !v->getTarget() || !v->getTarget()->getOwner())
            continue;
        out << tabs(depth + 1) << "<VirtualParameter id=\"" << id << "\" source=\""
            << xmlEscape(v->getTarget()->getOwner()->getSourceName()) << "\" param=\"" << v->getTarget()->getId()
            << "\" displayName=\"" << xmlEscape(v->getName()) << "\" GUIKind=\"" << v->getGUIKind() << "\"/>\n";
    }
    out << tabs(depth) << "</ModletGroup>\n";
}

bool XMLSerializer::saveSelection(ModletGroup* group, std::ostream& out, bool includeParameterLinks)
{
    if (!group)
        return false;
    LOG_I << "--saveSelection group in";
    out << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ModletSelection>\n";
    writeGroup(out, group, 1);
    if (includeParameterLinks) {
        // Links whose both ends lie inside the saved group.
        std::vector<Modlet*> stack{group};
        // Walks the group and everything nested in it with an explicit stack. Modules come out in
        // no particular order, which is harmless because loadSelection resolves these links only
        // after all modules are built.
        while (!stack.empty()) {
            Modlet* m = stack.back();
            stack.pop_back();
            if (auto* g = dynamic_cast<ModletGroup*>(m))
                for (auto& [n, c] : g->getChildren())
                    stack.push_back(c);
            std::vector<ParameterLinkPair> links;
            m->ParameterSource::getParameterLinks(links);
            for (const ParameterLinkPair& l : links) {
                // Links that end on a virtual parameter are left out here, as are those with a
                // missing end or an ownerless target, which could not be named.
                if (!l.source || !l.target || !l.target->getOwner() || dynamic_cast<VirtualParameter*>(l.target))
                    continue;
                const std::string targetName = l.target->getOwner()->getSourceName();
                // The target may be the saved group itself, which is tested by name, or a module
                // that hasModlet finds in it. A link leaving the group is dropped.
                if (targetName != group->uniqueName() && !group->hasModlet(targetName, true))
                    continue;
                out << "\t<ParameterLink producerId=\"" << xmlEscape(m->uniqueName()) << "\" producerParamId=\""
                    << l.source->getId() << "\" listenerId=\"" << xmlEscape(targetName) << "\" listenerParamId=\""
                    << l.target->getId() << "\"/>\n";
            }
        }
    }
    out << "</ModletSelection>";
    LOG_I << "--saveSelection group out";
    // A stream keeps its failure state once a write fails, so this single test covers everything
    // written above.
    return static_cast<bool>(out);
}

// A name without an entry comes back unchanged. With renames_ holding "Osc1" -> "Osc7", "Osc1"
// gives "Osc7" and "Gain1" stays "Gain1".
std::string XMLSerializer::renamed(const std::string& saved) const
{
    auto it = renames_.find(saved);
    return it == renames_.end() ? saved : it->second;
}

// Looks at direct children only and ignores other element names, so it can run on a group element
// without touching the parameters of nested modules. A value that is refused is logged and the
// rest still apply.
void XMLSerializer::readParameters(const TiXmlElement* element, Modlet* module)
{
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Value(), "Parameter") == 0) {
            const int id = static_cast<int>(attrLong(e, "id", 0));
            // GetText returns null for an element without text, which is how an empty value reads
            // back, hence the replacement with "" below.
            const char* text = e->GetText();
            if (!module->setParameter(id, std::string(text ? text : "")))
                LOG_E << "Failed to setParameter(" << id << ", " << (text ? text : "") << ")";
        } else if (std::strcmp(e->Value(), "CustomData") == 0) {
            const char* text = e->GetText();
            module->setCustomData(attr(e, "name"), text ? text : "");
        }
    }
}

// Builds one element and adds it to parent, which must not be null here, unlike in readGroup. Null
// means nothing was added; loading goes on with the next element because the callers ignore the
// result.
Modlet* XMLSerializer::readModule(const TiXmlElement* element, ModletGroup* parent, ModletContext* context)
{
    if (isGroupElement(element))
        return readGroup(element, parent, context);
    const std::string saved = attr(element, "id");
    Modlet* module = nullptr;
    try {
        module = Factory::getInstance()->newInstance(context, attr(element, "type"), saved);
    } catch (const InstantiationException& e) {
        LOG_E << "cannot create " << attr(element, "type") << ": " << e.what();
        return nullptr;
    }
    if (!module)
        return nullptr;
    // The factory is asked for the saved name but may return a module under another one. The
    // difference has to be recorded now, before the links naming this module are read.
    if (!saved.empty() && module->uniqueName() != saved)
        renames_[saved] = module->uniqueName();
    module->NamedObject::setName(attr(element, "displayName"));
    // The parent's DSPInfo wins over the context's; with neither, init receives null.
    DSPInfo* info = parent->getDSPInfo() ? parent->getDSPInfo() : (context ? context->getDSPInfo() : nullptr);
    module->init(context, info);
    readParameters(element, module);
    module->setProcessingMode(processingModeFromText(element->Attribute("processingMode")), false);
    // Has to follow readParameters, which is what puts the CustomData entries into the module.
    module->loadCustomData();
    if (!parent->addModlet(module)) {
        delete module;
        return nullptr;
    }
    return module;
}

// Builds a group with all its contents and attaches it to parent last. With a null parent the
// group is returned unattached and the caller has to keep it.
ModletGroup* XMLSerializer::readGroup(const TiXmlElement* element, ModletGroup* parent, ModletContext* context)
{
    auto* group = new ModletGroup(parent);
    const std::string saved = attr(element, "id");
    if (!saved.empty()) {
        // A live module already holds the saved name, for instance when a copy is loaded beside
        // its original, so the group keeps its generated name and references are redirected.
        if (Modlet::findModlet(saved)) {
            renames_[saved] = group->uniqueName();
        } else {
            group->setUniqueName(saved);
        }
    }
    group->NamedObject::setName(attr(element, "displayName"));
    DSPInfo* info = parent && parent->getDSPInfo() ? parent->getDSPInfo() : (context ? context->getDSPInfo() : nullptr);
    group->setContext(context);
    group->init(context, info);
    // Indexed by direction (0 input, 1 output), then by kind. Two "samples" inputs and one "midi"
    // output give counts[0][0] = 2 and counts[1][1] = 1, so setChannels below receives 2, 0, 0, 1
    // and four zeros.
    uint32_t counts[2][4] = {};
    std::vector<std::string> names[2];
    for (const TiXmlElement* e = element->FirstChildElement("Channel"); e; e = e->NextSiblingElement("Channel")) {
        const int direction = std::strcmp(attr(e, "direction"), "input") == 0 ? 0 : 1;
        const std::string type = attr(e, "type");
        // Any type text other than the three named here counts as kind 2. Kind 3 is passed to
        // setChannels before kind 2, so the index order is not the argument order.
        const int kind = type == "samples" ? 0 : type == "midi" ? 1 : type == "frequencies" ? 3 : 2;
        // The limit holds per direction and kind: the 4096th port is accepted, the next one
        // dropped. Its name is skipped too, which keeps names in step with the counts.
        if (counts[direction][kind] >= maxPortsPerKind) {
            LOG_E << "XMLSerializer: too many ports in group " << saved;
            continue;
        }
        ++counts[direction][kind];
        names[direction].push_back(attr(e, "name"));
    }
    group->setChannels(counts[0][0], counts[1][0], counts[0][1], counts[1][1], counts[0][3], counts[1][3], counts[0][2],
                       counts[1][2], false);
    for (int direction = 0; direction < 2; ++direction) {
        // The ports exist only after setChannels, and the reference lets the names be written
        // straight into the group.
        std::vector<ChannelInfo>& ports = group->getChannels(direction);
        // Lines are written by port order, which groups kinds in port order.
        for (size_t i = 0; i < ports.size() && i < names[direction].size(); ++i)
            ports[i].name = names[direction][i];
    }
    readParameters(element, group);
    // Children are built before the links below, since building them creates the link ends and
    // fills renames_ with their new names.
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (isGroupElement(e) || std::strcmp(e->Value(), "Modlet") == 0)
            readModule(e, group, context);
    }
    for (const TiXmlElement* e = element->FirstChildElement("Link"); e; e = e->NextSiblingElement("Link")) {
        ModletLink link;
        link.producerId = attr(e, "producerId");
        link.listenerId = attr(e, "listenerId");
        // A cable may end on the group itself, so its saved name is compared first. If "Group1"
        // was built as "Group4" and its child "Osc1" as "Osc6", a link from Osc1 to Group1 joins
        // Osc6 to Group4.
        link.producerId = link.producerId == saved ? group->uniqueName() : renamed(link.producerId);
        link.listenerId = link.listenerId == saved ? group->uniqueName() : renamed(link.listenerId);
        link.producerChannel = static_cast<uint32_t>(attrLong(e, "producerChannel", 0));
        link.listenerChannel = static_cast<uint32_t>(attrLong(e, "listenerChannel", 0));
        group->linkModlets(link, false);
    }
    for (const TiXmlElement* e = element->FirstChildElement("VirtualParameter"); e;
         e = e->NextSiblingElement("VirtualParameter")) {
        // The source is looked up by its current name and must already exist, which holds for
        // modules inside this group because they were built above. An unresolved source or
        // parameter skips the element.
        Modlet* source = Modlet::findModlet(renamed(attr(e, "source")));
        if (!source)
            continue;
        Parameter* target = source->getParameter(static_cast<int>(attrLong(e, "param", 0)));
        if (!target)
            continue;
        const int id = static_cast<int>(attrLong(e, "id", 0));
        auto* v = new VirtualParameter(group, id, target, attr(e, "displayName"),
                                       static_cast<int32_t>(attrLong(e, "GUIKind", target->getGUIKind())));
        // The group takes over the virtual parameter only when it accepts it; otherwise it is
        // still ours to delete.
        if (!group->addVirtualParameter(v))
            delete v;
    }
    group->setProcessingMode(processingModeFromText(element->Attribute("processingMode")), false);
    group->loadCustomData();
    if (parent && !parent->addModlet(group)) {
        delete group;
        return nullptr;
    }
    return group;
}

// True means the text was a selection document, not that every module in it could be built. False
// is returned before target is touched.
bool XMLSerializer::loadSelection(const std::string& text, ModletGroup* target, ModletContext* context)
{
    // Entries left from an earlier document would send this one's references to the wrong modules.
    renames_.clear();
    TiXmlDocument doc;
    // Legacy encoding makes TinyXML take the bytes as they are instead of as UTF-8, in line with
    // the ISO-8859-1 header that saveSelection writes.
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    const TiXmlElement* root = doc.RootElement();
    if (doc.Error() || !root || std::strcmp(root->Value(), "ModletSelection") != 0) {
        LOG_E << "loadSelection: not a selection document";
        return false;
    }
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement())
        if (isGroupElement(e) || std::strcmp(e->Value(), "Modlet") == 0)
            readModule(e, target, context);
    // A second pass, because a link may name a module that stands later in the document or inside
    // another group.
    for (const TiXmlElement* e = root->FirstChildElement("ParameterLink"); e;
         e = e->NextSiblingElement("ParameterLink")) {
        Modlet* producer = Modlet::findModlet(renamed(attr(e, "producerId")));
        Modlet* listener = Modlet::findModlet(renamed(attr(e, "listenerId")));
        if (!producer || !listener)
            continue;
        Parameter* s = producer->getParameter(static_cast<int>(attrLong(e, "producerParamId", 0)));
        Parameter* t = listener->getParameter(static_cast<int>(attrLong(e, "listenerParamId", 0)));
        // A link that would close a loop of parameters is dropped without a message, as is one
        // whose parameter id is not found.
        if (s && t && !ParameterPool::wouldCreateCycle(s, t))
            producer->addParameterLink(s->getId(), t);
    }
    return true;
}

}  // namespace taviro
