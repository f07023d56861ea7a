#include "persistence/commands/SelectionCommands.h"

#include "core/ModletGroup.h"
#include "base/Translate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace taviro {
namespace {

// A box is 20 units high with ports of 8 above and below (at scale 1).
constexpr double pasteStep = 20.0 + 2 * 8.0 + 4.0;

template <class T>
bool contains(const std::vector<T>& list, const T& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// What a box takes of the canvas: itself, its ports above and below, and a
// little room beside it.
struct Footprint {
    double x0, y0, x1, y1;
};

Footprint footprint(const ModuleBox& b, double scale)
{
    const double ports = 8.0 * scale, gap = 2.0 * scale;
    return {b.getX() - gap, b.getY() - ports, b.getX() + b.getWidth() + gap, b.getY() + b.getHeight() + ports};
}

bool overlap(const Footprint& a, const Footprint& b, double dx, double dy)
{
    return a.x0 + dx < b.x1 && b.x0 < a.x1 + dx && a.y0 + dy < b.y1 && b.y0 < a.y1 + dy;
}

// Steps around a point, nearest first: the shifts tried for a paste that
// would cover another box.
const std::vector<std::pair<int, int>>& shiftsNearestFirst()
{
    static const std::vector<std::pair<int, int>> shifts = [] {
        constexpr int reach = 60;
        std::vector<std::pair<int, int>> out;
        for (int i = reach; i >= -reach; --i)
            for (int j = reach; j >= -reach; --j)
                if (i != 0 || j != 0)
                    out.emplace_back(i, j);
        // Of two as near, the one to the right, then the one below: the
        // way a paste's offsets go.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second;
        });
        return out;
    }();
    return shifts;
}

// The footprints of the other boxes by square cells of the canvas, so that
// a shifted box is tried against its neighbours alone: a paste of hundreds
// of modules into a layout of hundreds is tried at every step within reach.
class TakenCells {
public:
    TakenCells(const std::vector<Footprint>& taken, double cell) : taken_(taken), cell_(cell)
    {
        for (size_t i = 0; i < taken_.size(); ++i) {
            if (!fewCells(taken_[i])) {
                large_.push_back(i);
                continue;
            }
            forCells(taken_[i], [&](int64_t key) {
                cells_[key].push_back(i);
                return false;
            });
        }
    }
    bool covers(const Footprint& a, double dx, double dy) const
    {
        const Footprint moved{a.x0 + dx, a.y0 + dy, a.x1 + dx, a.y1 + dy};
        for (size_t i : large_)
            if (overlap(moved, taken_[i], 0.0, 0.0))
                return true;
        if (!fewCells(moved)) {
            for (const Footprint& t : taken_)
                if (overlap(moved, t, 0.0, 0.0))
                    return true;
            return false;
        }
        return forCells(moved, [&](int64_t key) {
            const auto it = cells_.find(key);
            if (it == cells_.end())
                return false;
            for (size_t i : it->second)
                if (overlap(moved, taken_[i], 0.0, 0.0))
                    return true;
            return false;
        });
    }

private:
    static constexpr int64_t maxSpan = 64;
    // Positions come from files: whatever they hold stays a cell number.
    int64_t cellOf(double v) const
    {
        const double c = std::floor(v / cell_);
        return c >= -1e9 && c <= 1e9 ? static_cast<int64_t>(c) : (c > 0 ? int64_t(1e9) : int64_t(-1e9));
    }
    bool fewCells(const Footprint& f) const
    {
        return cellOf(f.x1) - cellOf(f.x0) < maxSpan && cellOf(f.y1) - cellOf(f.y0) < maxSpan;
    }
    // Calls visit with each cell the footprint touches until it says stop.
    template <class F>
    bool forCells(const Footprint& f, F&& visit) const
    {
        for (int64_t cx = cellOf(f.x0); cx <= cellOf(f.x1); ++cx)
            for (int64_t cy = cellOf(f.y0); cy <= cellOf(f.y1); ++cy)
                if (visit(cx * 4294967296LL + (cy & 0xFFFFFFFFLL)))
                    return true;
        return false;
    }
    const std::vector<Footprint>& taken_;
    double cell_;
    std::unordered_map<int64_t, std::vector<size_t>> cells_;
    // Those too wide or too tall for the cells (or off at no place).
    std::vector<size_t> large_;
};

// The smallest footprint holding all of them.
Footprint bounds(const std::vector<Footprint>& fs)
{
    Footprint b = fs.front();
    for (const Footprint& f : fs)
        b = {std::min(b.x0, f.x0), std::min(b.y0, f.y0), std::max(b.x1, f.x1), std::max(b.y1, f.y1)};
    return b;
}

// Moves the pasted modules' boxes together, as one block, by the least
// shift that leaves the block's whole area (every box with its ports'
// strips and what lies between them) clear of the others' boxes, so the
// paste never weaves into what is there and a rubber band takes it alone;
// a block of several boxes keeps a box's step from them besides, so that
// it reads as a block of its own. They stay where they are when that area
// is clear. When no step within reach is clear (a paste as large as the
// layout around it), they go beside the others' boxes, right of them or
// below them, whichever is the shorter way.
void moveClearOfOthers(Canvas& canvas, ModletGroup* group, const std::vector<std::string>& others,
                       const std::vector<std::string>& pasted, double scale)
{
    std::vector<ModuleBox*> mine;
    std::vector<Footprint> taken;
    for (const std::string& n : pasted)
        if (Modlet* m = group->getModlet(n))
            for (ModuleBox* b : canvas.collectModuleBodies(m))
                mine.push_back(b);
    for (const std::string& n : others)
        if (Modlet* m = group->getModlet(n))
            for (ModuleBox* b : canvas.collectModuleBodies(m))
                taken.push_back(footprint(*b, scale));
    if (mine.empty() || taken.empty())
        return;
    std::vector<Footprint> moving;
    for (ModuleBox* b : mine)
        moving.push_back(footprint(*b, scale));
    const double margin = moving.size() > 1 ? pasteStep * scale : 0.0;
    const Footprint set = bounds(moving);
    const Footprint block{set.x0 - margin, set.y0 - margin, set.x1 + margin, set.y1 + margin};
    const TakenCells cells(taken, 128.0 * scale);
    auto clearAt = [&](double dx, double dy) { return !cells.covers(block, dx, dy); };
    auto moveAll = [&](double dx, double dy) {
        for (ModuleBox* b : mine)
            b->moveTo(static_cast<float>(b->getX() + dx), static_cast<float>(b->getY() + dy), 0.0f);
    };
    if (clearAt(0.0, 0.0))
        return;
    const double step = 10.0 * scale;
    for (const auto& [i, j] : shiftsNearestFirst()) {
        const double dx = i * step, dy = -j * step;
        if (clearAt(dx, dy)) {
            moveAll(dx, dy);
            return;
        }
    }
    // Beyond every other box: clear whatever the layout holds. Whole steps,
    // so the boxes keep to the grid they stood on.
    const Footprint all = bounds(taken);
    const double right = std::ceil((all.x1 - block.x0) / step) * step;
    const double down = std::ceil((block.y1 - all.y0) / step) * step;
    if (right <= down)
        moveAll(right, 0.0);
    else
        moveAll(0.0, -down);
}

// The windows shown now of a module and of the modules inside it, with
// where they stand.
void collectShownWindows(Modlet* m, std::vector<std::pair<std::string, WindowGeometry>>& out)
{
    ModuleWindow* w = m->getGUI();
    // A hosted plug-in's frame is no module window: the module says
    // whether it is shown.
    if (w ? w->isVisible() : m->isWindowVisible())
        out.emplace_back(m->uniqueName(), w ? w->getGeometry() : *m->getWindowGeometry());
    if (auto* g = dynamic_cast<ModletGroup*>(m))
        for (const auto& [name, child] : g->getChildren())
            collectShownWindows(child, out);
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

std::string copiedSelection(const std::vector<CanvasObject*>& objects)
{
    std::vector<std::string> names;
    std::vector<ModletLink> links;
    return captureSelection(gatherSelection(objects, nullptr, names, links));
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
    // Text that is not a selection never enters the history; the user is
    // told why nothing came.
    auto refuse = [this](const char* why) { return commands::refuse(*host_, "Paste", why); };
    if (text_.empty())
        return refuse("Not pasted: the clipboard is empty");
    if (!XMLSerializer::isSelectionDocument(text_))
        return refuse("Not pasted: the text holds no modules");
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
        return refuse("Not pasted: the selection is unreadable");
    for (auto& [saved, given] : serializer.renameMap)
        names_[saved] = given;
    namesAfter_.clear();
    group->getModletNames(namesAfter_);
    linksAfter_ = group->getLinks();
    // A redo brings the windows back as the undo found them (the document
    // knows only those shown when it was copied), each where it stood.
    if (undone_) {
        windows.clear();
        const std::vector<std::string> added = addedNames();
        for (const auto& [name, geometry] : shownAtUndo_) {
            Modlet* m = Modlet::findModlet(name);
            Modlet* top = m;
            while (top && top->getParentGroup() && top->getParentGroup() != group)
                top = top->getParentGroup();
            if (!top || !contains(added, top->uniqueName()))
                continue;
            m->setWindowGeometry(geometry);
            windows.push_back(m);
        }
    }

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
    if (c && c->getShownGroup() == group) {
        moveClearOfOthers(*c, group, namesBefore_, added, scale);
        // The view follows the paste wherever it had to go.
        std::vector<ModuleBox*> boxes;
        for (const std::string& n : added)
            if (Modlet* m = group->getModlet(n))
                for (ModuleBox* b : c->collectModuleBodies(m))
                    boxes.push_back(b);
        c->showInView(boxes);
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
    shownAtUndo_.clear();
    for (const std::string& n : addedNames())
        if (Modlet* m = group->getModlet(n))
            collectShownWindows(m, shownAtUndo_);
    undone_ = true;
    commands::removeModules(*host_, group, addedNames(), addedLinks());
    commands::redraw(*host_);
    return true;
}

}  // namespace taviro
