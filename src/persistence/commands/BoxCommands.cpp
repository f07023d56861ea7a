/*
 * Aligns boxes and colours them, changing the data stored in the module together with the boxes on
 * the canvas. The commands hold unique module names instead of pointers; Do and Undo look each
 * module up again and pass over those that no longer exist. AlignCommand records the old places
 * when it is built, while the colour commands record old colours as Do runs. Without a canvas the
 * helpers skip the boxes and only the module's own data changes.
 */
#include "persistence/commands/BoxCommands.h"

#include "core/Modlet.h"
#include "base/Translate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace taviro {

AlignMode alignModeForMenuId(int id)
{
    // The table follows the order of the menu ids, not that of the enum: 60021 gives left (4) and
    // 60024 gives bottom (2). Any id outside the range gives left, so callers that must tell the
    // difference check the range first.
    static constexpr AlignMode table[] = {AlignMode::left,   AlignMode::right,
                                          AlignMode::top,    AlignMode::bottom,
                                          AlignMode::centreHorizontally, AlignMode::centreVertically,
                                          AlignMode::distributeHorizontally, AlignMode::distributeVertically};
    const int i = id - 60021;
    return i >= 0 && i < 8 ? table[i] : AlignMode::left;
}

namespace commands {

std::vector<std::string> boxModuleNames(const std::vector<CanvasObject*>& objects)
{
    std::vector<std::string> names;
    for (CanvasObject* o : objects)
        if (auto* box = dynamic_cast<ModuleBox*>(o))
            if (box->getModule())
                names.push_back(box->getModule()->uniqueName());
    return names;
}

}  // namespace commands

namespace {

// A module can have several boxes, told apart by their index; only those with the given index
// move.
void moveBoxes(EditHost& host, Modlet* module, int index, float x, float y)
{
    if (Canvas* c = host.getCanvas())
        for (ModuleBox* box : c->collectModuleBodies(module))
            if (box->getBoxIndex() == index)
                box->moveTo(x, y, 0.0f);
}

// A null rgba puts the boxes back to their standard colour. The pointer to a whole array keeps the
// length of four in the type.
void colourBoxes(EditHost& host, Modlet* module, const float (*rgba)[4])
{
    if (Canvas* c = host.getCanvas())
        for (ModuleBox* box : c->collectModuleBodies(module)) {
            if (rgba)
                box->setCustomColour(*rgba);
            else
                box->resetColour();
        }
}

std::array<float, 4> colourOf(Modlet* m)
{
    const float* c = m->getCustomColour();
    return {c[0], c[1], c[2], c[3]};
}

void applyColour(EditHost& host, Modlet* m, const std::array<float, 4>& c)
{
    m->setCustomColour(c[0], c[1], c[2], c[3]);
    const float rgba[4] = {c[0], c[1], c[2], c[3]};
    colourBoxes(host, m, &rgba);
}

void clearColour(EditHost& host, Modlet* m)
{
    m->clearCustomColour();
    colourBoxes(host, m, nullptr);
}

}  // namespace

// ---- align ----

AlignCommand::AlignCommand(const std::vector<CanvasObject*>& selection, EditHost* host, int32_t mode)
    : CommandBase(tr("Align Selection"), host), mode_(mode)
{
    // The place comes from the module's stored entry, the size from the box on the canvas. Name
    // and index together form the key, so two boxes of one module stay apart, and emplace ignores
    // a box that is listed twice.
    for (CanvasObject* o : selection) {
        auto* box = dynamic_cast<ModuleBox*>(o);
        if (!box || !box->getModule())
            continue;
        const int index = box->getBoxIndex();
        const ConnectorEntry entry = commands::boxEntry(box->getModule(), static_cast<unsigned>(index));
        records_.emplace(std::make_pair(box->getModule()->uniqueName(), index),
                         Record{entry.x, entry.y, static_cast<float>(box->getWidth()),
                                static_cast<float>(box->getHeight()), entry});
    }
}

bool AlignCommand::Do()
{
    markModified();
    // Nothing to align counts as success. The return also guarantees at least one record below,
    // which order.front() relies on.
    if (mode_ < 0 || mode_ > 7 || records_.empty()) {
        commands::redraw(*host_);
        return true;
    }
    const auto mode = static_cast<AlignMode>(mode_);
    float lowX = std::numeric_limits<float>::max(), lowY = lowX;
    // lowest() is needed here: min() is the smallest positive float and would win over boxes that
    // lie at negative coordinates.
    float highX = std::numeric_limits<float>::lowest(), highY = highX, highXW = highX, highYH = highX;
    for (auto& [key, r] : records_) {
        lowX = std::min(lowX, r.x);
        lowY = std::min(lowY, r.y);
        highX = std::max(highX, r.x);
        highY = std::max(highY, r.y);
        highXW = std::max(highXW, r.x + r.width);
        highYH = std::max(highYH, r.y + r.height);
    }
    std::map<std::pair<std::string, int>, std::pair<float, float>> placed;
    std::map<std::string, float> firstX;
    for (auto& [key, r] : records_) {
        float x = r.x, y = r.y;
        bool shift = false;
        switch (mode) {
        case AlignMode::centreHorizontally: y = (lowY + highYH) * 0.5f; shift = true; break;
        case AlignMode::top: y = highY; shift = true; break;
        case AlignMode::bottom: y = lowY; shift = true; break;
        // Centres each box within the span of them all: with a span from 0 to 300, a box 100 wide
        // lands at x 100 and has its middle at 150.
        case AlignMode::centreVertically: x = (lowX + highXW - r.width) * 0.5f; break;
        case AlignMode::left: x = lowX; break;
        case AlignMode::right: x = highXW - r.width; break;
        default: break;
        }
        if (shift) {
            // The second box of a device would land on the first.
            auto first = firstX.find(key.first);
            // Compares the places from before the command. With the first box at x 100, a second
            // one at 120 that is 80 wide is only 20 away and goes to 145; one further off than its
            // own width keeps its x.
            if (first == firstX.end())
                firstX.emplace(key.first, r.x);
            else if (std::fabs(r.x - first->second) <= r.width)
                x = r.x + 25.0f;
        }
        placed[key] = {x, y};
    }
    if (mode == AlignMode::distributeHorizontally || mode == AlignMode::distributeVertically) {
        const bool horizontal = mode == AlignMode::distributeHorizontally;
        std::vector<std::pair<std::pair<std::string, int>, const Record*>> order;
        for (auto& [key, r] : records_)
            order.emplace_back(key, &r);
        // Places are compared without their fractions, so boxes at 10.2 and 10.9 count as level.
        // The stable sort then leaves them in record order, by name and box index.
        auto whole = [&](const Record* r) { return std::trunc(horizontal ? r->x : r->y); };
        std::stable_sort(order.begin(), order.end(),
                         [&](const auto& a, const auto& b) { return whole(a.second) < whole(b.second); });
        // Each box starts where the one before it ends, plus a gap of 20 in x or 50 in y. Starting
        // at 10 with widths of 100 and 60, three boxes land at 10, 130 and 210.
        float running = whole(order.front().second);
        for (auto& [key, r] : order) {
            if (horizontal) {
                placed[key].first = running;
                running += 20.0f + r->width;
            } else {
                placed[key].second = running;
                running += 50.0f + r->height;
            }
        }
    }
    const bool movesFirst = mode_ <= 2;
    for (auto& [key, r] : records_) {
        Modlet* m = Modlet::findModlet(key.first);
        if (!m)
            continue;
        const auto [x, y] = placed[key];
        // Read afresh, so that whatever else the entry holds keeps its present value; only place
        // and size are replaced.
        ConnectorEntry e = commands::boxEntry(m, static_cast<unsigned>(key.second));
        e.x = x;
        e.y = y;
        e.width = r.width;
        e.height = r.height;
        if (movesFirst) {
            moveBoxes(*host_, m, key.second, x, y);
            m->setConnector(e, key.second);
        } else {
            m->setConnector(e, key.second);
            moveBoxes(*host_, m, key.second, x, y);
        }
    }
    commands::redraw(*host_);
    return true;
}

bool AlignCommand::Undo()
{
    restoreModified();
    for (auto& [key, r] : records_) {
        Modlet* m = Modlet::findModlet(key.first);
        if (!m)
            continue;
        moveBoxes(*host_, m, key.second, r.x, r.y);
        // Do also wrote the size of the box into the stored entry, so the whole saved entry goes
        // back and not just its place.
        m->setConnector(r.entry, key.second);
    }
    commands::redraw(*host_);
    return true;
}

// ---- colours ----

ChangeColourCommand::ChangeColourCommand(EditHost* host, const BoxColour& colour,
                                         const std::vector<std::string>& moduleNames)
    : CommandBase(tr("Change modlets colour"), host), names_(moduleNames), colour_(colour)
{
}

bool ChangeColourCommand::Do()
{
    markModified();
    // Brings the bytes 0 to 255 to the range 0 to 1: 255 becomes 1, 51 about 0.2.
    constexpr float scale = 1.0f / 255.0f;
    const std::array<float, 4> c = {colour_.red * scale, colour_.green * scale, colour_.blue * scale,
                                    colour_.alpha * scale};
    for (const std::string& n : names_) {
        Modlet* m = Modlet::findModlet(n);
        if (!m)
            continue;
        // The old colour must be read before applyColour replaces it. emplace keeps the first
        // value stored for a name, so a module listed twice because it has two boxes, or a redo,
        // does not save the new colour as the old one.
        if (m->hasCustomColour())
            before_.emplace(n, colourOf(m));
        else
            before_.emplace(n, std::nullopt);
        applyColour(*host_, m, c);
    }
    commands::redraw(*host_);
    return true;
}

bool ChangeColourCommand::Undo()
{
    restoreModified();
    for (const std::string& n : names_) {
        Modlet* m = Modlet::findModlet(n);
        if (!m)
            continue;
        auto it = before_.find(n);
        // An empty value means the module had no colour of its own. A module that Do did not find
        // has no entry and is cleared in the same way.
        if (it != before_.end() && it->second)
            applyColour(*host_, m, *it->second);
        else
            clearColour(*host_, m);
    }
    commands::redraw(*host_);
    return true;
}

ResetColourCommand::ResetColourCommand(const std::vector<CanvasObject*>& selection, EditHost* host)
    : CommandBase(tr("Reset modlets colour"), host), names_(commands::boxModuleNames(selection))
{
}

bool ResetColourCommand::Do()
{
    markModified();
    for (const std::string& n : names_) {
        Modlet* m = Modlet::findModlet(n);
        if (!m)
            continue;
        // Only custom colours are saved. When a name comes up a second time its colour is already
        // cleared, so the saved one stays.
        if (m->hasCustomColour())
            saved_.emplace(n, colourOf(m));
        clearColour(*host_, m);
    }
    commands::redraw(*host_);
    return true;
}

bool ResetColourCommand::Undo()
{
    restoreModified();
    for (const std::string& n : names_) {
        Modlet* m = Modlet::findModlet(n);
        auto it = saved_.find(n);
        // A module without an entry had no custom colour before, so there is nothing to give back.
        if (m && it != saved_.end())
            applyColour(*host_, m, it->second);
    }
    commands::redraw(*host_);
    return true;
}

}  // namespace taviro
