// Selection documents: the writers of single modules, of a voice copy and
// of selected canvas objects, and the selection reader with its rules for
// pasting parameter and sync links.
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/VirtualParameter.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "persistence/LayoutServices.h"
#include "persistence/SerializerSupport.h"
#include "persistence/XMLSerializer.h"
#include "persistence/XmlText.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace taviro {
namespace {

bool named(const TiXmlElement* e, const char* name) { return std::strcmp(e->Value(), name) == 0; }

std::string raw(const TiXmlElement* e, const char* name) { return rawBytes(e->Attribute(name)); }

// True when a is a virtual parameter whose target is b. The test has a direction, so a caller that
// doesn't know which side is virtual asks twice with the arguments swapped.
bool isVirtualPairOf(Parameter* a, Parameter* b)
{
    auto* v = dynamic_cast<VirtualParameter*>(a);
    return v && v->getTarget() == b;
}

// The last selection text that parsed cleanly, with its document. A
// polyphonic container reads the same voice text once per voice, so each
// voice after the first skips the parse. Documents are only read once
// parsed; a reader holds its own reference while a nested read (a
// container inside the selection) replaces the entry.
struct ParsedSelection {
    // The key of the kept entry, compared in full. It stays empty in a document that is not kept.
    std::string text;
    TiXmlDocument document;
};

// Returns the document for text, either the kept one or a fresh parse, and sets stoppedEarly in
// both cases. A hit reports false because a parse that stopped early is never kept. The result is
// not null even when the parse failed, so callers have to look at stoppedEarly and at the root
// element.
std::shared_ptr<const ParsedSelection> parseSelection(const std::string& text, bool& stoppedEarly)
{
    // Large texts (a pasted layout) are not kept once read.
    constexpr size_t largestKeptBytes = 4u * 1024 * 1024;
    // The lock covers the lookup and the store but not the parse. Two threads may therefore parse
    // the same text at the same time; each gets its own document and the later store replaces the
    // earlier one.
    static std::mutex mutex;
    static std::shared_ptr<const ParsedSelection> last;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (last && last->text == text) {
            stoppedEarly = false;
            return last;
        }
    }
    auto parsed = std::make_shared<ParsedSelection>();
    const ParseResult result = parseLatin1Document(parsed->document, text);
    stoppedEarly = result.stoppedEarly;
    // Only clean parses are reused, so a faulty text logs its fault on
    // every read.
    if (!result.error && !result.stoppedEarly && text.size() <= largestKeptBytes) {
        // The text is filled in before the entry is published under the lock, since other threads
        // may compare against it from then on.
        parsed->text = text;
        std::lock_guard<std::mutex> lock(mutex);
        last = parsed;
    }
    return parsed;
}

// Called from the catch blocks of the three selection writers, which then still write the closing
// tag and flush. What had been written before the exception stays in the stream.
void selectionFailed()
{
    LOG_E << "Major error occurred while trying to save selection";
    layoutServices::showUserMessage(tr("Major error occurred while trying to save selection"), 0);
}

void writeFeedback(std::ostream& out, const std::string& source, const std::string& destination)
{
    out << "\t<MIDIFeedback source=\"" << escAttr(source) << "\" destination=\"" << escAttr(destination) << "\"/>\n";
}

}  // namespace

// ---- writers ----

void XMLSerializer::saveSingleSelection(Modlet* module, std::ostream& out)
{
    LOG_I << "--saveSingleSelection in";
    module->saveCustomData();
    out << xmlDeclaration << "<ModletSelection>\n";
    try {
        if (auto* g = dynamic_cast<ModletGroup*>(module))
            writeGroup(out, g, 1);
        else
            writeModule(out, module, 1);
        // Cables are held by the parent group, not by the module, so the ones that touch this
        // module are picked out of the parent's list. A module without a parent gets none.
        if (ModletGroup* parent = module->getParentGroup()) {
            std::vector<ModletLink> links;
            collectLinksOf(parent->getLinks(), module->uniqueName(), links);
            for (const ModletLink& l : links)
                writeLink(out, l, 1);
        }
        // Only needed to satisfy the signature: with deduplicate false the list is neither
        // searched nor filled, and links known only to the parameter pool are not written.
        std::vector<WrittenParameterLink> written;
        writeModuleParameterLinks(out, module, false, written);
        writeModuleSyncLink(out, module);
    } catch (...) {
        selectionFailed();
    }
    out << "</ModletSelection>";
    out.flush();
    LOG_I << "--saveSingleSelection group out";
}

void XMLSerializer::saveGroupSelection(ModletGroup* group, std::ostream& out, bool includeParameterLinks)
{
    LOG_I << "--saveSelection group in";
    group->saveCustomData();
    // This is state of the serializer, not an argument, and nothing here turns it back on after
    // the write.
    writeWindowVisibility = false;
    out << xmlDeclaration << "<ModletSelection>\n";
    try {
        writeGroup(out, group, 1);
        for (const ModletLink& l : group->getLinks())
            writeLink(out, l, 1);
        if (includeParameterLinks)
            writeParameterLinks(out, group, LinkMode::voiceCopy);
    } catch (...) {
        selectionFailed();
    }
    out << "</ModletSelection>";
    out.flush();
    LOG_I << "--saveSelection group out";
}

void XMLSerializer::saveSelection(const std::vector<SelectionItem>& objects, std::ostream& out)
{
    LOG_I << "--saveSelection objects in";
    out << xmlDeclaration << "<ModletSelection";
    // The first item that is a module decides the parentGroup attribute, and the search ends there
    // even if that module has no parent. The reader uses the attribute to tell whether a paste
    // goes back into the group it came from.
    for (const SelectionItem& item : objects) {
        if (!item.isCable && item.module) {
            if (ModletGroup* parent = item.module->getParentGroup())
                out << " parentGroup=\"" << escAttr(parent->uniqueName()) << "\"";
            break;
        }
    }
    out << ">\n";
    try {
        std::vector<std::string> names;
        // Modules are written before any link because the reader works through the elements in
        // document order and finds the ends of parameter and sync links by module name.
        for (const SelectionItem& item : objects) {
            if (item.isCable || !item.module)
                continue;
            item.module->saveCustomData();
            if (auto* g = dynamic_cast<ModletGroup*>(item.module))
                writeGroup(out, g, 1);
            else
                writeModule(out, item.module, 1);
            names.push_back(item.module->uniqueName());
        }
        for (const SelectionItem& item : objects)
            if (item.isCable)
                writeLink(out, item.link, 1);
        // One list serves all selected modules. When a link from A to B is reported by A and again
        // by the pool for B, both give the same four values and the second is dropped.
        std::vector<WrittenParameterLink> written;
        for (const std::string& n : names)
            if (Modlet* m = Modlet::findModlet(n))
                writeModuleParameterLinks(out, m, true, written);
        for (const std::string& n : names)
            if (Modlet* m = Modlet::findModlet(n))
                writeModuleSyncLink(out, m);
        for (const std::string& n : names)
            if (Modlet* m = Modlet::findModlet(n))
                writeModuleMIDIFeedback(out, m);
        const std::set<std::string> members(names.begin(), names.end());
        writeOSCExports(out, &members);
    } catch (...) {
        selectionFailed();
    }
    out << "</ModletSelection>";
    out.flush();
    LOG_I << "--saveSelection objects out";
}

void XMLSerializer::writeModuleParameterLinks(std::ostream& out, Modlet* module, bool deduplicate,
                                              std::vector<WrittenParameterLink>& written)
{
    // Writes one link unless a rule excludes it. The producer's name is passed in because the
    // module's own links use its unique name, while pooled links take the name from the producer's
    // owner.
    auto handle = [&](Parameter* producer, Parameter* listener, const std::string& producerName) {
        if (!producer || !listener || !listener->getOwner())
            return;
        // A virtual parameter and its target are already tied through getTarget, so that pair is
        // not written as a link, whichever side is the producer.
        if (isVirtualPairOf(producer, listener) || isVirtualPairOf(listener, producer))
            return;
        Modlet* listenerModule = listener->getOwner()->asModlet();
        // Only the listening side is tested: a link from a device to an ordinary module is still
        // written.
        if (layoutServices::isMIDIDevice(listenerModule) || layoutServices::isHostDevice(listenerModule))
            return;
        WrittenParameterLink w{producerName, producer->getId(), listener->getOwner()->getSourceName(),
                               listener->getId()};
        if (deduplicate && std::find(written.begin(), written.end(), w) != written.end())
            return;
        writeParameterLink(out, w.producer, w.producerId, w.listener, w.listenerId);
        if (deduplicate)
            written.push_back(std::move(w));
    };
    std::vector<ParameterLinkPair> pairs;
    module->getParameterLinks(pairs);
    for (const ParameterLinkPair& p : pairs)
        handle(p.source, p.target, module->uniqueName());
    if (deduplicate) {
        // Links that come from modules outside the selection.
        std::vector<ParameterLinkPair> pooled;
        if (ParameterPool* pool = ParameterPool::getInstance())
            pool->getLinksOf(module, pooled);
        for (const ParameterLinkPair& p : pooled)
            if (p.source && p.source->getOwner())
                handle(p.source, p.target, p.source->getOwner()->getSourceName());
    }
    // Children are visited with deduplicate off, so for them the pool is not asked and the list is
    // neither searched nor extended.
    if (auto* g = dynamic_cast<ModletGroup*>(module)) {
        std::vector<std::string> names;
        g->getModletNames(names);
        for (const std::string& n : names)
            if (Modlet* child = g->getModlet(n))
                writeModuleParameterLinks(out, child, false, written);
    }
}

void XMLSerializer::writeModuleSyncLink(std::ostream& out, Modlet* module)
{
    // A sync source that is not a module has no unique name to save, so the cast fails and no
    // element is written.
    if (auto* source = dynamic_cast<Modlet*>(module->getSyncSource()))
        out << "\t<SyncLink source=\"" << escAttr(source->uniqueName()) << "\" destination=\""
            << escAttr(module->uniqueName()) << "\"/>\n";
    if (auto* g = dynamic_cast<ModletGroup*>(module)) {
        std::vector<std::string> names;
        g->getModletNames(names);
        for (const std::string& n : names)
            if (Modlet* child = g->getModlet(n))
                writeModuleSyncLink(out, child);
    }
}

void XMLSerializer::writeModuleMIDIFeedback(std::ostream& out, Modlet* module)
{
    DeviceAccess* devices = layoutServices::devices();
    if (devices && devices->isMIDIDevice(module)) {
        // The kind decides which end this module takes: for kind 0 it is written as the source of
        // each pair, for other kinds as the destination.
        if (devices->midiDeviceKind(module) == 0) {
            for (Modlet* d : devices->feedbackDestinations(module))
                if (d)
                    writeFeedback(out, module->uniqueName(), d->uniqueName());
        } else {
            for (Modlet* s : devices->feedbackSources(module))
                if (s)
                    writeFeedback(out, s->uniqueName(), module->uniqueName());
        }
    }
    if (auto* g = dynamic_cast<ModletGroup*>(module)) {
        std::vector<std::string> names;
        g->getModletNames(names);
        for (const std::string& n : names)
            if (Modlet* child = g->getModlet(n))
                writeModuleMIDIFeedback(out, child);
    }
}

// ---- reader ----

bool XMLSerializer::loadSelection(const std::string& text, ModletGroup* target, ModletContext* ctx,
                                  std::vector<Modlet*>* windows, bool forVoices, Modlet** last, bool firstModuleOnly)
{
    VoiceBudget budget;
    windowsToOpen = windows;
    windowStacks.clear();
    context = ctx;
    // One serializer can read several texts, and an entry left from an earlier one would redirect
    // the ids of this document to the wrong modules.
    renameMap.clear();
    createdNames.clear();
    writeWindowVisibility = !forVoices;
    if (!target)
        return false;
    nestedTooDeep_ = false;
    bool stoppedEarly = false;
    const std::shared_ptr<const ParsedSelection> parsed = parseSelection(text, stoppedEarly);
    // A parse that stopped early builds nothing but still returns true, whereas a missing target
    // or a text without a root element returns false. In all these cases last is left untouched.
    if (stoppedEarly)
        return true;
    const TiXmlDocument& doc = parsed->document;
    const TiXmlElement* first = doc.FirstChildElement();
    if (!first)
        return false;
    ModletGroup* sourceGroup = nullptr;
    // The result is null when the attribute is absent, the name is unknown or the module found is
    // no group. The check on cables to the source group's ports further down is then off.
    if (first->Attribute("parentGroup"))
        sourceGroup = dynamic_cast<ModletGroup*>(Modlet::findModlet(raw(first, "parentGroup")));
    const std::string sourceName = sourceGroup ? sourceGroup->uniqueName() : std::string();

    Modlet* lastBuilt = nullptr;
    const TiXmlElement* selection = doc.FirstChildElement("ModletSelection");
    for (const TiXmlElement* e = selection ? selection->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
        // With firstModuleOnly the gate closes once a module has been built. A selection of two
        // modules and a cable then gives the first module alone, but if the target refuses the
        // first, the gate stays open and the second is tried. Parameter links, MIDI feedback and
        // OSC elements do not look at the gate.
        const bool gate = !lastBuilt || !firstModuleOnly;
        if (named(e, "Modlet")) {
            if (!gate)
                continue;
            if (Modlet* m = buildModlet(e, target)) {
                m->loadCustomData();
                // Once accepted, the module belongs to the target. A refused one still belongs to
                // this function, and its windows must be forgotten before the delete because the
                // list of windows to open holds plain pointers.
                if (target->addModlet(m)) {
                    lastBuilt = m;
                } else {
                    forgetWindows(m);
                    delete m;
                }
            }
        } else if (named(e, "ModletGroup")) {
            if (!gate)
                continue;
            ModletGroup* g = buildModletGroup(e, target);
            // The parent is set before the custom data is loaded and before the target accepts the
            // group.
            g->setParent(target);
            g->loadCustomData();
            if (target->addModlet(g)) {
                lastBuilt = g;
            } else {
                forgetWindows(g);
                delete g;
            }
        } else if (named(e, "PolyphonyAdapter")) {
            if (gate)
                if (Modlet* m = buildPolyphonyAdapter(e, target))
                    lastBuilt = m;
        } else if (named(e, "DSPAdapter")) {
            if (gate)
                if (Modlet* m = buildDSPAdapter(e, target))
                    lastBuilt = m;
        } else if (named(e, "Link")) {
            if (!gate)
                continue;
            ModletLink link;
            if (!readLink(e, link))
                continue;
            // A cable to the source group's own ports only fits when the
            // selection goes back into that group.
            if (sourceGroup && sourceName != target->uniqueName() &&
                (link.listenerId == sourceName || link.producerId == sourceName))
                continue;
            // With source group A and target B, a cable that names A as one end was dropped above,
            // while a cable between two modules of the selection arrives here.
            target->linkModlets(link, true);
        } else if (named(e, "ParameterLink")) {
            if (forVoices)
                buildParameterLink(e);
            else
                pasteParameterLink(e);
        } else if (named(e, "SyncLink")) {
            // Voice copies take no sync links, and a firstModuleOnly read skips those that follow
            // the module it built.
            if (!forVoices && !(firstModuleOnly && lastBuilt))
                pasteSyncLink(e);
        } else if (named(e, "MIDIFeedback")) {
            buildMIDIFeedback(e);
        } else if (named(e, "OSCServer")) {
            buildOSCServer(e);
        }
    }
    // Written only when something was built, so the caller must give the variable a value
    // beforehand.
    if (last && lastBuilt)
        *last = lastBuilt;
    // True says that the text had a root element, not that a module was built.
    return true;
}

// Links two parameters after a paste. Each end is looked up under its new name when renameMap has
// one, otherwise under the saved name, which can be a module outside the selection.
void XMLSerializer::pasteParameterLink(const TiXmlElement* e)
{
    const std::string producerSaved = raw(e, "producerId");
    const std::string listenerSaved = raw(e, "listenerId");
    int64_t producerParam = 0, listenerParam = 0;
    if (!integerAttribute(e, "producerParamId", minInt32, maxInt32, producerParam, "link skipped") ||
        !integerAttribute(e, "listenerParamId", minInt32, maxInt32, listenerParam, "link skipped"))
        return;
    // The range given above makes these casts exact.
    const int producerId = static_cast<int>(producerParam);
    const int listenerId = static_cast<int>(listenerParam);
    auto p = renameMap.find(producerSaved);
    auto l = renameMap.find(listenerSaved);
    const bool producerRenamed = p != renameMap.end();
    const bool listenerRenamed = l != renameMap.end();
    // If the map holds only "Gain" to "Gain2", a saved link from "Gain" to "Mixer" becomes one
    // from "Gain2" to "Mixer", and the check for an existing link below applies.
    const std::string producerName = producerRenamed ? p->second : producerSaved;
    const std::string listenerName = listenerRenamed ? l->second : listenerSaved;
    if (producerRenamed && !listenerRenamed) {
        // A copy linked to a module outside the selection: once is enough.
        if (Modlet* np = Modlet::findModlet(producerName)) {
            std::vector<ParameterLinkPair> pairs;
            np->getParameterLinks(producerId, pairs);
            for (const ParameterLinkPair& pair : pairs)
                if (pair.target && pair.target->getId() == listenerId && pair.target->getOwner() &&
                    pair.target->getOwner()->getSourceName() == listenerName)
                    return;
        }
    }
    Modlet* producer = Modlet::findModlet(producerName);
    Modlet* listener = Modlet::findModlet(listenerName);
    if (!producer || !listener) {
        LOG_E << "Cannot find either the producer or the listener of this paramlink";
        return;
    }
    // A lookup that creates nothing, so a placeholder module does not gain a parameter just
    // because a link names it. If either parameter is missing, the link is dropped without a log
    // line.
    Parameter* source = existingParameter(producer, producerId);
    Parameter* target = existingParameter(listener, listenerId);
    if (source && target)
        if (ParameterPool* pool = ParameterPool::getInstance())
            pool->linkParameters(source, target, nullptr, false);
}

void XMLSerializer::pasteSyncLink(const TiXmlElement* e)
{
    const std::string sourceSaved = raw(e, "source");
    const std::string destinationSaved = raw(e, "destination");
    const bool sourceRenamed = renameMap.count(sourceSaved) != 0;
    const bool destinationRenamed = renameMap.count(destinationSaved) != 0;
    Modlet* sourceModule = Modlet::findModlet(renameSavedId(sourceSaved));
    auto* source = dynamic_cast<SyncSource*>(sourceModule);
    Modlet* destination = Modlet::findModlet(renameSavedId(destinationSaved));
    // Drops a link whose destination does not exist, and one that would sync a module to itself.
    if (!destination || destination == sourceModule)
        return;
    // A pasted source does not take over a module outside the selection that already has a sync
    // source; one that has none is connected to the copy.
    if (sourceRenamed && !destinationRenamed && destination->getSyncSource())
        return;
    // source is null when the saved module is missing or cannot act as a sync source, and the
    // destination is then given null.
    destination->setSyncSource(source);
    if (source)
        source->addListener(destination);
}

// Looks only at the first root element and accepts a text with a parse error, provided the parse
// did not stop early. It parses anew each time and leaves the kept selection alone.
bool XMLSerializer::isSelectionDocument(const std::string& text)
{
    TiXmlDocument doc;
    const ParseResult r = parseLatin1Document(doc, text);
    if (r.stoppedEarly)
        return false;
    const TiXmlElement* first = doc.FirstChildElement();
    return first && named(first, "ModletSelection");
}

// Stricter than isSelectionDocument: any parse error refuses the text. Only direct children of the
// root are examined, so a selection made up of nothing but links gives false.
bool XMLSerializer::selectionHoldsModule(const std::string& text)
{
    TiXmlDocument doc;
    const ParseResult r = parseLatin1Document(doc, text);
    if (r.error || r.stoppedEarly)
        return false;
    const TiXmlElement* first = doc.FirstChildElement();
    if (!first || !named(first, "ModletSelection"))
        return false;
    for (const TiXmlElement* e = first->FirstChildElement(); e; e = e->NextSiblingElement())
        if (named(e, "Modlet") || named(e, "ModletGroup") || named(e, "PolyphonyAdapter") || named(e, "DSPAdapter"))
            return true;
    return false;
}

// ---- SelectionCodec ----

bool XMLSerializer::saveSelection(ModletGroup* group, std::ostream& out, bool includeParameterLinks)
{
    if (!group)
        return false;
    // Rename map, window lists and flags live in the serializer, so each call through the codec
    // uses a fresh one and the installed instance carries nothing from one call to the next.
    XMLSerializer serializer;
    serializer.saveGroupSelection(group, out, includeParameterLinks);
    // Reports the state of the stream; an exception caught inside the writer is announced by
    // selectionFailed instead.
    return static_cast<bool>(out);
}

bool XMLSerializer::loadSelection(const std::string& text, ModletGroup* target, ModletContext* ctx)
{
    XMLSerializer serializer;
    // Reads through the codec always follow the rules for voices: no windows are collected, sync
    // links are skipped and parameter links go to buildParameterLink.
    return serializer.loadSelection(text, target, ctx, nullptr, true, nullptr, false);
}

void XMLSerializer::install()
{
    // Static because the service is handed a pointer to it, which has to stay valid after this
    // function returns.
    static XMLSerializer codec;
    services::setSelectionCodec(&codec);
    PresetFiles::install();
}

}  // namespace taviro
