#include "persistence/commands/SelectionCommands.h"

#include "core/ModletGroup.h"
#include "base/Translate.h"

#include <algorithm>

namespace taviro {
namespace {

// A box is 20 units high with ports of 8 above and below (at scale 1).
constexpr double pasteStep = 20.0 + 2 * 8.0 + 4.0;

template <class T>
bool contains(const std::vector<T>& list, const T& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

namespace commands {

std::vector<SelectionItem> selectionItems(const std::vector<CanvasObject*>& objects)
{
    std::vector<SelectionItem> items;
    std::vector<std::string> names;
    for (CanvasObject* o : objects) {
        if (auto* box = dynamic_cast<ModuleBox*>(o)) {
            Modlet* m = box->getModule();
            if (!m || contains(names, m->uniqueName()))
                continue;
            names.push_back(m->uniqueName());
            items.push_back(SelectionItem{m, false, {}});
        } else if (auto* cable = dynamic_cast<CableObject*>(o)) {
            items.push_back(SelectionItem{nullptr, true, cable->getLink()});
        }
    }
    return items;
}

std::vector<SelectionItem> gatherSelection(const std::vector<CanvasObject*>& objects, ModletGroup* linksFrom,
                                           std::vector<std::string>& names, std::vector<ModletLink>& links)
{
    std::vector<SelectionItem> items;
    auto addLink = [&](const ModletLink& l) {
        if (contains(links, l))
            return;
        links.push_back(l);
        items.push_back(SelectionItem{nullptr, true, l});
    };
    for (CanvasObject* o : objects) {
        if (auto* box = dynamic_cast<ModuleBox*>(o)) {
            Modlet* m = box->getModule();
            if (!m || contains(names, m->uniqueName()))
                continue;
            names.push_back(m->uniqueName());
            items.push_back(SelectionItem{m, false, {}});
            // Saved whether or not the canvas draws them, so undo can always
            // make them again.
            if (linksFrom)
                for (const ModletLink& l : linksOf(linksFrom, m->uniqueName()))
                    addLink(l);
        } else if (auto* cable = dynamic_cast<CableObject*>(o)) {
            addLink(cable->getLink());
        }
    }
    return items;
}

}  // namespace commands

// ---- cut, copy, delete ----

CutSelectionCommand::CutSelectionCommand(ModletGroup* group, const std::vector<CanvasObject*>& objects, EditHost* host,
                                         int32_t mode, const std::string& name)
    : CommandBase(name, host), groupName_(group ? group->uniqueName() : std::string()), mode_(mode)
{
    const std::vector<SelectionItem> save =
        commands::gatherSelection(objects, mode_ == copy ? nullptr : group, moduleNames_, links_);
    // Held in memory, so an undo can always rebuild what the command removed.
    text_ = commands::captureSelection(save);
}

bool CutSelectionCommand::Do()
{
    markModified();
    if (mode_ == cut || mode_ == copy)
        if (Clipboard* clip = host_->getClipboard())
            clip->setText(text_);
    if (mode_ == copy)
        return true;
    ModletGroup* group = commands::findGroup(groupName_);
    if (!group)
        return false;
    commands::collectLinksOf(group, moduleNames_, links_);
    commands::removeModules(*host_, group, moduleNames_, links_);
    commands::redraw(*host_);
    return true;
}

bool CutSelectionCommand::Undo()
{
    restoreModified();
    if (mode_ == cut || mode_ == copy)
        if (Clipboard* clip = host_->getClipboard())
            clip->clear();
    if (mode_ == copy)
        return true;
    ModletGroup* group = commands::findGroup(groupName_);
    if (!group)
        return false;
    commands::loadSelectionShown(*host_, group, text_, false, moduleNames_, links_);
    return true;
}

// ---- paste ----

PasteSelectionCommand::PasteSelectionCommand(ModletGroup* group, EditHost* host)
    : PasteSelectionCommand(group, host, std::string())
{
    if (Clipboard* clip = host->getClipboard()) {
        std::string text;
        if (clip->getText(text))
            text_ = text;
    }
}

PasteSelectionCommand::PasteSelectionCommand(ModletGroup* group, EditHost* host, std::string text)
    : CommandBase(tr("Paste Selection"), host), groupName_(group ? group->uniqueName() : std::string()),
      text_(std::move(text))
{
}

std::vector<std::string> PasteSelectionCommand::addedNames() const
{
    std::vector<std::string> added;
    for (const std::string& n : namesAfter_)
        if (!contains(namesBefore_, n))
            added.push_back(n);
    return added;
}

std::vector<ModletLink> PasteSelectionCommand::addedLinks() const
{
    std::vector<ModletLink> added;
    for (const ModletLink& l : linksAfter_)
        if (!contains(linksBefore_, l))
            added.push_back(l);
    return added;
}

bool PasteSelectionCommand::Do()
{
    // Text that is not a selection never enters the history.
    if (text_.empty() || !XMLSerializer::isSelectionDocument(text_))
        return false;
    markModified();
    ModletGroup* group = commands::findGroup(groupName_);
    if (!group)
        return false;
    namesBefore_.clear();
    group->getModletNames(namesBefore_);
    linksBefore_ = group->getLinks();
    XMLSerializer serializer;
    serializer.preferredNames = names_;
    std::vector<Modlet*> windows;
    if (!serializer.loadSelection(text_, group, context(), &windows, false, nullptr, false))
        return false;
    for (auto& [saved, given] : serializer.renameMap)
        names_[saved] = given;
    namesAfter_.clear();
    group->getModletNames(namesAfter_);
    linksAfter_ = group->getLinks();

    Canvas* c = canvas();
    if (c)
        c->unselectAll();
    const double scale = c ? c->getScaleFactor() : 1.0;
    const std::vector<std::string> added = addedNames();
    float anchorX = 12345.0f, anchorY = -12345.0f;
    if (hasClickPoint_) {
        for (const std::string& n : added) {
            const ConnectorEntry e = commands::boxEntry(group->getModlet(n), 0);
            if (e.x < anchorX && e.y > anchorY) {
                anchorX = e.x;
                anchorY = e.y;
            }
        }
    }
    if (counter_ < 0)
        counter_ = c ? c->getPasteCounter() : 0;
    const int counter = counter_;
    for (const std::string& n : added) {
        Modlet* m = group->getModlet(n);
        if (!m)
            continue;
        // A copy beside its original is numbered past it before its OSC
        // address is made.
        commands::keepDisplayNameFree(m, group);
        commands::registerParameters(m);
        ConnectorEntry e = commands::boxEntry(m, 0);
        if (hasClickPoint_) {
            e.x = e.x + clickX_ - anchorX;
            e.y = e.y + clickY_ - anchorY;
        } else {
            // Each paste one box lower (its height, its ports above and
            // below and a gap), so no copy covers the title of what it
            // copied or of the copy before it.
            const float step = static_cast<float>(pasteStep * scale);
            e.x += 10.0f * static_cast<float>(counter);
            e.y -= step * static_cast<float>(counter);
        }
        m->setConnector(e, 0);
        if (ModuleBox* box = commands::addBoxes(*host_, m, 0.0f, 0.0f, 30.0, 20.0 * scale))
            box->setSelected(true);
    }
    if (c)
        for (const ModletLink& l : addedLinks())
            if (CableObject* cable = c->createCable(l))
                cable->setSelected(true);
    commands::reopenWindows(windows);
    commands::redraw(*host_);
    return true;
}

bool PasteSelectionCommand::Undo()
{
    restoreModified();
    ModletGroup* group = commands::findGroup(groupName_);
    if (!group)
        return false;
    commands::removeModules(*host_, group, addedNames(), addedLinks());
    commands::redraw(*host_);
    return true;
}

}  // namespace taviro
