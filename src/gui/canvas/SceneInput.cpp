// The Scene's pointer state machine (idle, moving, linking, rubber band,
// pressed, link drop, cable end grabbed), its key commands and lookups, and
// the link gestures: drop on a port, Shift-drop for runs of ports, re-plug
// of a selected cable's end, Option-drag into or out of cables. Every graph
// change is an undoable command on the edit host's processor.
#include "core/Modlet.h"
#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "base/Log.h"
#include "gui/canvas/Scene.h"
#include "gui/dialogs/Dialogs.h"
#include "gui/skin/Skin.h"
#include "persistence/commands/CanvasEdits.h"

#include <wx/event.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace taviro::canvas {

namespace {

// Values of Scene::mouseState. A drag takes idle to rubberBand and pressed to moving. A press on a
// port leads to linking, or to endGrabbed when one of its cables is selected. linkDrop lasts just
// for the release that ends a linking drag.
enum State { idle = 0, moving = 1, linking = 2, rubberBand = 3, pressed = 4, linkDrop = 5, endGrabbed = 6 };

// Held during a press these keys toggle, during a drag they pan, on a drop they link runs of
// ports, and on a double-click they open a group.
bool severalKey(const wxMouseEvent& e) { return e.ShiftDown() || e.MetaDown() || e.ControlDown(); }

// What a press without Shift or Command takes: the topmost object, but a
// port under cables drawn across it before those cables (a cable takes
// presses only away from ports).
GLObject* pressTarget(const std::vector<GLObject*>& hits)
{
    // The topmost object comes last in hits, so the walk runs backwards. With {box, port, cable}
    // the cable is skipped and the port returned; with {box, cable} the walk stops at the box and
    // the cable is returned. hits must not be empty, because back() is called on it.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        if (dynamic_cast<Cable*>(*it))
            continue;
        if (dynamic_cast<Connector*>(*it))
            return *it;
        break;
    }
    return hits.back();
}

}  // namespace

CanvasEdits* Scene::editor()
{
    // Edits handed in from outside win over the Scene's own, which are built on first use.
    if (edits)
        return edits;
    if (!editHost)
        return nullptr;
    // The cached object is bound to one host, so it is rebuilt when editHost has changed since;
    // otherwise commands would go to the former host.
    if (!ownEdits_ || ownEdits_->editHost() != editHost)
        ownEdits_ = std::make_unique<CommandCanvasEdits>(editHost);
    return ownEdits_.get();
}

// Follows the same two sources as editor() but in the opposite order: editHost first, then the
// host behind the supplied edits. It is null when neither is set.
EditHost* Scene::host() const { return editHost ? editHost : (edits ? edits->editHost() : nullptr); }

void Scene::submitLinks(const std::vector<ModletLink>& links)
{
    // Without an editor or with an empty list nothing is submitted, so callers get no sign that
    // the edit was dropped.
    if (CanvasEdits* e = editor(); e && !links.empty())
        e->link(group, links);
}

void Scene::submitUnlinks(const std::vector<ModletLink>& links)
{
    if (CanvasEdits* e = editor(); e && !links.empty())
        e->unlink(group, links);
}

Modlet* Scene::moduleNamed(const std::string& name) const
{
    // Links join the shown group's modules and the group itself.
    if (!group)
        return nullptr;
    // The group's own name is tried first, since cables to the ports on the canvas edges carry the
    // group itself as one end.
    if (group->uniqueName() == name)
        return group;
    return group->getModlet(name);
}

bool Scene::hasLink(const ModletLink& link) const
{
    if (!group)
        return false;
    // Compares whole links, both ends and both port numbers. The link gestures ask this before
    // adding, so an existing link is not submitted twice.
    const auto& links = group->getLinks();
    return std::find(links.begin(), links.end(), link) != links.end();
}

void Scene::setLinkColour(int kind)
{
    // Indexed by channel kind, giving the skin's colour key. The last two are swapped: kind 2
    // takes key 3 and kind 3 takes key 2.
    static const unsigned keys[4] = {0, 1, 3, 2};  // cable colours: sample, MIDI, magnitude, frequency
    // The range test must come before the table lookup. On a bad kind the previous link colour
    // stays in place.
    if (kind < 0 || kind > 3) {
        LOG_E << "All Channel Type is invalid";
        return;
    }
    linkColour = Skin::getInstance()->getColourRGBA(keys[kind]);
}

void Scene::zoomBy(double step)
{
    if (!group)
        return;
    // The old zoom has to be saved before group->zoom is overwritten, because zoom() would
    // afterwards give the new value.
    previousZoom = zoom();
    zoomChanged = true;
    // Zoom is held at 0.25 or more and has no upper limit here: 0.3 with a step of -0.1 gives
    // 0.25, not 0.2.
    group->zoom = std::max(0.25, zoom() + step);
    layoutGroupPorts();
}

long Scene::countSelected()
{
    std::vector<GLObject*> out;
    // The base class name is spelled out because Scene's own collectSelected(), without arguments,
    // hides this overload. The count covers selected objects of all types, not just boxes.
    GLObject::collectSelected(out);
    return static_cast<long>(out.size());
}

long Scene::countSelectedBodies()
{
    std::vector<GLObject*> out;
    GLObject::collectSelected(out);
    return static_cast<long>(std::count_if(out.begin(), out.end(), [](GLObject* o) { return dynamic_cast<Body*>(o); }));
}

void Scene::highlightModule(const std::string& text)
{
    // Clears first, so the result holds this search's matches alone.
    unselectAll();
    std::vector<Body*> found;
    for (GLObject* c : children)
        if (auto* b = dynamic_cast<Body*>(c)) {
            auto* g = dynamic_cast<ModletGroup*>(b->module);
            // Plain substring search, case sensitive. Groups get a second chance through
            // matchesName(), so a group can be found although its display name does not contain
            // the text.
            if (b->module->getDisplayName().find(text) != std::string::npos || (g && g->matchesName(text))) {
                b->setSelected(true);
                found.push_back(b);
            }
        }
    bringIntoView(found);
    redraw();
}

void Scene::bringIntoView(const std::vector<Body*>& boxes, bool zoomOut)
{
    // The extent below reads the first box, and the fit divides the viewport by the boxes' size,
    // so an empty list or a window without a size ends here.
    if (boxes.empty() || viewport[2] <= 0 || viewport[3] <= 0)
        return;
    // The view in canvas units, and the boxes' extent.
    double z = zoom(), halfW = viewport[2] / 2.0 / z, halfH = viewport[3] / 2.0 / z;
    // A canvas point is shown at (point + position) * zoom from the window's centre, so the
    // visible range is the half size shifted by minus position. At width 800, zoom 2 and
    // position.x 50, halfW is 200 and the view spans -250 to 150.
    const double left = -halfW - position.x, right = halfW - position.x;
    const double bottom = -halfH - position.y, top = halfH - position.y;
    // Returns minX, maxX, minY, maxY over the boxes, starting from the first one; the list must
    // not be empty.
    auto extent = [](const std::vector<Body*>& of) {
        double e[4] = {of.front()->position.x, of.front()->position.x + of.front()->width, of.front()->position.y,
                       of.front()->position.y + of.front()->height};
        for (const Body* b : of) {
            e[0] = std::min(e[0], static_cast<double>(b->position.x));
            e[1] = std::max(e[1], b->position.x + b->width);
            e[2] = std::min(e[2], static_cast<double>(b->position.y));
            e[3] = std::max(e[3], b->position.y + b->height);
        }
        return std::array<double, 4>{e[0], e[1], e[2], e[3]};
    };
    std::array<double, 4> e = extent(boxes);
    // Boxes already wholly in view leave pan and zoom untouched.
    if (left <= e[0] && e[1] <= right && bottom <= e[2] && e[3] <= top)
        return;
    // Captures by reference, so the second call further down judges the extent against the half
    // sizes of the new zoom.
    const auto fits = [&] { return e[1] - e[0] <= 2 * halfW && e[3] - e[2] <= 2 * halfH; };
    if (!fits() && zoomOut && group) {
        // With the ports' strips above and below and a little room round
        // them.
        const double room = 20.0 * backingScale;
        // The tighter axis decides. For boxes 1000 by 300 in an 800 by 600 view with a room of 20,
        // the width gives 800 / 1040 = 0.77 and the height 600 / 340 = 1.76, so the zoom becomes
        // 0.77.
        const double fit =
            std::min(viewport[2] / (e[1] - e[0] + 2 * room), viewport[3] / (e[3] - e[2] + 2 * room));
        previousZoom = z;
        zoomChanged = true;
        // The current zoom is the upper bound, so this step can shrink the view but not enlarge
        // it. With the lower bound of 0.25, very spread out boxes may still not fit.
        group->zoom = std::clamp(fit, 0.25, z);
        z = zoom();
        halfW = viewport[2] / 2.0 / z;
        halfH = viewport[3] / 2.0 / z;
    }
    // Centred on all of them where they fit in the view, else on the first
    // (or, zoomed out as far as it goes, on all of them still).
    if (!fits() && !zoomOut)
        e = extent({boxes.front()});
    // The view adds position to each point, so centring means the negated middle: boxes from x 100
    // to 300 give position.x -200.
    position.x = static_cast<float>(-(e[0] + e[1]) / 2.0);
    position.y = static_cast<float>(-(e[2] + e[3]) / 2.0);
    // The group's ports sit on the canvas edges, so a changed pan or zoom needs them laid out
    // again.
    layoutGroupPorts();
}

void Scene::showInView(const std::vector<ModuleBox*>& boxes)
{
    // Converts from the interface type the edits use to the Scene's own boxes. Entries that are
    // not a Body are left out, and an empty result makes the call do nothing.
    std::vector<Body*> bodies;
    for (ModuleBox* b : boxes)
        if (auto* body = dynamic_cast<Body*>(b))
            bodies.push_back(body);
    bringIntoView(bodies, true);
}

bool Scene::onKeyDown(int flags, int keyCode)
{
    switch (keyCode) {
    case 8:
    case 127: {
        // With nothing selected or no editor the key counts as unhandled.
        std::vector<CanvasObject*> selection = collectSelected();
        CanvasEdits* e = editor();
        if (selection.empty() || !e)
            return false;
        // The hovered object may be among those deleted, and the next hover would call
        // setHovered() on it, so the pointer is dropped before the command runs.
        hoveredObject = nullptr;
        e->deleteSelection(group, selection);
        // A press or drag may have referred to the deleted selection, so the pointer state starts
        // afresh.
        mouseState = idle;
        return true;
    }
    case 9:
        // Steps out to the enclosing group. In the outermost group nothing happens, yet the key
        // still counts as handled.
        if (group && group->getParentGroup() && editor())
            editor()->changeGroup(group, group->getParentGroup());
        return true;
    case 27:
        unselectAll();
        return true;
    case 65:
    case 97:
        // The bare letter is left unhandled; select-all needs flag 8.
        if (!(flags & 8))
            return false;
        for (GLObject* c : children)
            c->setSelected(true);
        return true;
    case 313:
        position = {0, 0, 0};
        if (group)
            group->zoom = 1.0;
        layoutGroupPorts();
        return true;
    case 314:
    case 316:
        if (flags & 1)
            return false;
        // position is in canvas units, so a step of 5 moves the picture 10 pixels at zoom 2.
        position.x += keyCode == 314 ? 5.0f : -5.0f;
        layoutGroupPorts();
        return true;
    case 315:
    case 317:
        if (flags & 1)
            zoomBy(keyCode == 315 ? 0.1 : -0.1);
        else {
            // Canvas y grows upwards, so lowering position.y moves the content down and brings
            // what lies above into view.
            position.y += keyCode == 315 ? -5.0f : 5.0f;
            layoutGroupPorts();
        }
        return true;
    case 366:
        zoomBy(0.1);
        return true;
    case 367:
        zoomBy(-0.1);
        return true;
    default:
        return false;
    }
}

// ---- pointer ----

void Scene::onMouse(const wxMouseEvent& event)
{
    if (needsInit)
        return;
    // Events come in points while the viewport and all pointer state are in device pixels, hence
    // the scale.
    const int mx = static_cast<int>(event.GetX() * backingScale), my = static_cast<int>(event.GetY() * backingScale);
    pointer[0] = mx;
    pointer[1] = my;
    const wxEventType type = event.GetEventType();
    const double H = viewport[3];
    if (type == wxEVT_LEFT_UP) {
        switch (mouseState) {
        // The press already made the selection, so a release without a drag changes nothing.
        case pressed:
            return;
        case moving:
            // Back to pressed rather than idle, so the moved objects stay selected and the hit
            // test below merely refreshes the hover.
            mouseState = pressed;
            dragExtent[0] = dragExtent[1] = 0;
            anchor[0] = mx;
            anchor[1] = my;
            // Needs Option still held at the release as well as armed by the last drag step.
            if (event.AltDown() && insertArmed)
                insertIntoCables();
            break;
        case rubberBand: {
            // The band can be drawn in any direction, so the corners are sorted first. Window y
            // grows downwards, so the larger y is the bottom, and left with bottom gives the
            // smallest canvas corner.
            const int left = std::min(anchor[0], mx), right = std::max(anchor[0], mx);
            const int top = std::min(anchor[1], my), bottom = std::max(anchor[1], my);
            dragExtent[0] = dragExtent[1] = 0;
            anchor[0] = mx;
            anchor[1] = my;
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            unproject(left, bottom, x0, y0);
            unproject(right, top, x1, y1);
            std::vector<GLObject*> boxed;
            hitBox(x0, y0, x1, y1, boxed);
            if (boxed.empty()) {
                // An empty band clears the selection, unless a modifier says to keep it.
                if (!severalKey(event))
                    unselectAll();
                mouseState = idle;
                return;
            }
            // Must run while mouseState is still rubberBand: that is what makes applyPointer()
            // select the objects instead of hovering them. The state changes afterwards.
            applyPointer(boxed, event);
            mouseState = pressed;
            return;
        }
        case linking:
            // No return here: the hit test below finds what lies under the release point and hands
            // it to applyPointer(), which makes the link.
            mouseState = linkDrop;
            dragExtent[0] = dragExtent[1] = 0;
            anchor[0] = mx;
            anchor[1] = my;
            break;
        default:
            break;
        }
    }
    // The point in zoomed view units, before the pan offset.
    const double z = zoom();
    // Pixels from the window's centre over the zoom, with y turned upwards. At width 800, zoom 2
    // and mx 600, px is 100; with position.x 30 the canvas point is 70.
    const double px = (mx - viewport[2] / 2.0) / z, py = ((H - my) - H / 2.0) / z;
    if (type == wxEVT_LEFT_DOWN) {
        // The radar stays put when the canvas is panned, so it is tested before position is
        // subtracted. The two arrays differ in order: the frame is read as minX, minY, maxX, maxY,
        // the content as minX, maxX, minY, maxY.
        const bool inFrame = radarFrame[0] <= px && px <= radarFrame[2] && radarFrame[1] <= py && py <= radarFrame[3];
        const bool inContent =
            radarContent[0] <= px && px <= radarContent[1] && radarContent[2] <= py && py <= radarContent[3];
        const int rw = static_cast<int>(radarFrame[2] - radarFrame[0]), rh = static_cast<int>(radarFrame[3] - radarFrame[1]);
        // The frame's size is a divisor below, so a frame without a size is passed over.
        if ((inFrame || inContent) && rw > 0 && rh > 0) {
            // The distance from the frame's middle is scaled up to the viewport. With a viewport
            // 800 wide, a frame from 200 to 300 and a click at 270, the offset is 250 - 270 = -20,
            // and at zoom 1 position.x changes by 8 * -20 = -160.
            position.x += static_cast<float>(viewport[2] / static_cast<double>(rw) *
                                             std::trunc(static_cast<int>(rw / 2 + radarFrame[0]) - px) / z);
            position.y += static_cast<float>(H / static_cast<double>(rh) *
                                             std::trunc(static_cast<int>(rh / 2 + radarFrame[1]) - py) / z);
            return;
        }
    }
    std::vector<GLObject*> hits = hitAt(static_cast<int>(px - position.x), static_cast<int>(py - position.y));
    if (hits.empty()) {
        // A drag that starts on empty canvas measures its rubber band from this point.
        anchor[0] = mx;
        anchor[1] = my;
        // A link released over nothing is abandoned even with a modifier held; a plain press with
        // one keeps the selection.
        if (!severalKey(event) || mouseState == linkDrop) {
            linkSources.clear();
            unselectAll();
            mouseState = idle;
        }
    } else if (mouseState == idle || mouseState == pressed) {
        mouseState = pressed;
        // A modifier passes on the whole stack under the pointer, otherwise one object is chosen
        // from it.
        if (severalKey(event))
            applyPointer(hits, event);
        else
            applyPointer({pressTarget(hits)}, event);
    } else if (mouseState == linkDrop) {
        // The full list goes along because the port may lie under a cable or on top of its box;
        // dropLink() picks out the connectors.
        applyPointer(hits, event);
        mouseState = idle;
    }
    if (type == wxEVT_MIDDLE_DCLICK) {
        position = {0, 0, 0};
        if (group)
            group->zoom = 1.0;
        layoutGroupPorts();
    }
    if (mouseState == linkDrop)
        mouseState = idle;
}

void Scene::startLink(Connector* c)
{
    // A selected cable at this port means its end is being picked up. The cable is not detached
    // until the drag starts, in replug(), so a mere click leaves it connected.
    for (auto& [id_, cable] : c->cables)
        if (cable->selected) {
            grabbedConnector = c;
            mouseState = endGrabbed;
            return;
        }
    // The port becomes a link source, and the link being drawn starts at the pointer, which
    // onMouse() set before coming here.
    mouseState = linking;
    linkSources.push_back(c);
    setLinkColour(c->kind);
    anchor[0] = pointer[0];
    anchor[1] = pointer[1];
}

void Scene::applyPointer(const std::vector<GLObject*>& hits, const wxMouseEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_DOWN) {
        for (GLObject* o : hits) {
            // The Scene itself can be among the hits and must not be selected.
            if (!o || o->id == id)
                continue;
            if (auto* c = dynamic_cast<Connector*>(o)) {
                // startLink() changes the state, so a second port in the same stack cannot start
                // another link, and objects after it are not selected.
                if (mouseState == idle || mouseState == pressed)
                    startLink(c);
                continue;
            }
            if (mouseState == linking || mouseState == endGrabbed)
                continue;
            // Pressing an unselected object replaces the selection. Pressing a selected one keeps
            // it, so the whole selection can then be dragged.
            if (mouseState == pressed && !o->selected && !severalKey(event))
                unselectAll();
            // Read before the loop below selects everything hit, because the toggle needs the
            // earlier state. With Shift on one selected box, was is true, the loop selects it
            // again and the last step unselects it.
            const bool was = o->selected;
            for (GLObject* each : hits)
                if (each && each->id != id)
                    each->setSelected(true);
            if (severalKey(event))
                o->setSelected(!was);
        }
        return;
    }
    if (type == wxEVT_LEFT_DCLICK) {
        for (GLObject* o : hits) {
            if (auto* b = dynamic_cast<Body*>(o)) {
                unselectAll();
                auto* g = dynamic_cast<ModletGroup*>(b->module);
                if (g && severalKey(event)) {
                    Parameter* readOnly = g->getParameter(-11);
                    bool locked = false;
                    // Entry is refused when the parameter exists, its value can be read and it is
                    // true; a group without the parameter can be entered.
                    if (readOnly && readOnly->getValue(locked) && locked)
                        return;
                    if (editor())
                        editor()->changeGroup(group, g);
                    // The command may have replaced the shown group's objects, so the remaining
                    // hits are not looked at.
                    return;
                }
                if (Parameter* openUI = b->module->getParameter(-8)) {
                    // The value is set first and the update sent after it. A module without this
                    // parameter just has the selection cleared.
                    b->module->setParameter(openUI, true);
                    b->module->fireParameterUpdate(openUI, true);
                }
                return;
            }
            // Pinned ports are the candidates for renaming; renameGroupPort() itself checks that
            // the port belongs to the shown group.
            if (auto* c = dynamic_cast<Connector*>(o); c && c->pinned) {
                renameGroupPort(c);
                return;
            }
        }
        return;
    }
    if (mouseState == linkDrop) {
        dropLink(hits, severalKey(event));
        return;
    }
    for (GLObject* o : hits) {
        if (!o || o->id == id)
            continue;
        if (mouseState == rubberBand) {
            o->setSelected(true);
            // A banded cable also lights up the ports at its ends, apart from pinned ones.
            // quietHover is raised just around the setHovered() call, and the lock is set after
            // it.
            if (auto* k = dynamic_cast<Cable*>(o))
                for (Connector* end : {k->source, k->destination})
                    if (end && !end->pinned) {
                        end->quietHover = true;
                        end->setHovered(true);
                        end->hoverLocked = true;
                        end->quietHover = false;
                    }
            continue;
        }
        // The hover moves along the list, so it ends on the last hit. Each change clears the
        // former object first, which leaves one hovered at a time.
        if (hoveredObject && hoveredObject->id == o->id)
            continue;
        if (hoveredObject)
            hoveredObject->setHovered(false);
        o->setHovered(true);
        hoveredObject = o;
    }
}

void Scene::renameGroupPort(Connector* c)
{
    if (!group || c->module != group)
        return;
    // A port drawn as an output is one of the group's inputs.
    ModletGroup* shown = group;
    // Thus a connector with direction 1 is looked up in list 0.
    const int direction = c->direction == 1 ? 0 : 1;
    const int index = c->portIndex;
    const std::vector<ChannelInfo>& ports = shown->getChannels(direction);
    if (index < 0 || static_cast<size_t>(index) >= ports.size())
        return;
    // A copy, so cancelling the dialog leaves the port's name alone.
    std::string name = ports[static_cast<size_t>(index)].name;
    bool accepted = false;
    if (askName) {
        accepted = askName(name);
    } else {
        RenameDialog dialog(static_cast<wxWindow*>(parentWindow), name);
        accepted = dialog.ShowModal() == wxID_OK;
        if (accepted)
            name = dialog.getValue();
    }
    // The scene may show another group by now (undo, OSC, a file opened).
    if (!accepted || group != shown)
        return;
    // The list is fetched again and the index tested again, since ports may have gone while the
    // dialog was open.
    std::vector<ChannelInfo>& now = shown->getChannels(direction);
    if (static_cast<size_t>(index) < now.size())
        now[static_cast<size_t>(index)].name = name;
}

void Scene::dropLink(const std::vector<GLObject*>& hits, bool several)
{
    // Links of a plain drop are gathered and submitted together after the loops.
    std::vector<ModletLink> pending;
    bool linked = false;
    for (GLObject* hit : hits) {
        auto* t = dynamic_cast<Connector*>(hit);
        if (!t)
            continue;
        for (Connector* s : linkSources) {
            // Two ports can be joined when they carry the same kind, face opposite ways and both
            // belong to a module.
            if (t == s || t->kind != s->kind || t->direction == s->direction || !s->module || !t->module)
                continue;
            // Ports of the same box are not joined. The group's own ports all have the Scene as
            // parent and are exempt, so a group input can run straight to a group output.
            if (t->parent == s->parent && t->parent != this)
                break;
            // The drag may start at either end; from here on o is the producing port and i the
            // receiving one.
            Connector* o = s->direction == 1 ? s : t;
            Connector* i = o == s ? t : s;
            const std::string a = o->module->getUniqueName(), b = i->module->getUniqueName();
            if (!several) {
                const ModletLink l{a, static_cast<uint32_t>(o->portIndex), b, static_cast<uint32_t>(i->portIndex)};
                if (!hasLink(l))
                    pending.push_back(l);
                // Set even if the link was there already, so the gesture ends instead of leaving
                // its sources behind.
                linked = true;
                continue;
            }
            Modlet* ma = moduleNamed(a);
            Modlet* mb = moduleNamed(b);
            if (!ma || !mb)
                continue;
            const bool sameName = a == b;
            // A module produces from its outputs, list 1, but the shown group feeds its inside
            // from its inputs, list 0. For the receiving side it is the other way round.
            auto& from = ma->getChannels(sameName || ma == group ? 0 : 1);
            auto& to = mb->getChannels(mb == group || sameName ? 1 : 0);
            // Counts the receiving ports taken per kind, so the nth port of a kind meets the nth
            // of that kind. With producers of kinds 0, 0, 1 and receivers 0, 1, 0, the pairs are
            // 0-0, 1-2 and 2-1.
            int used[4] = {0, 0, 0, 0};
            std::vector<ModletLink> records;
            for (size_t e = static_cast<size_t>(std::max(0, o->portIndex)); e < from.size(); ++e) {
                const int kind = static_cast<int>(from[e].kind);
                if (kind < 0 || kind > 3)
                    continue;
                int skip = used[kind];
                for (size_t d = static_cast<size_t>(std::max(0, i->portIndex)); d < to.size(); ++d) {
                    if (static_cast<int>(to[d].kind) != kind)
                        continue;
                    if (skip-- > 0)
                        continue;
                    // Counted before the check for an existing link, so a pair already joined
                    // keeps its place and later pairs do not shift.
                    ++used[kind];
                    const ModletLink l{a, static_cast<uint32_t>(e), b, static_cast<uint32_t>(d)};
                    if (!hasLink(l))
                        records.push_back(l);
                    break;
                }
            }
            if (!records.empty())
                submitLinks(records);
            linked = true;
        }
    }
    if (!pending.empty())
        submitLinks(pending);
    if (linked) {
        linkSources.clear();
        mouseState = idle;
    }
}

bool Scene::replug(int mx, int my)
{
    if (!grabbedConnector)
        return false;
    std::vector<ModletLink> unlink;
    Connector* last = nullptr;
    for (auto& [id_, cable] : grabbedConnector->cables) {
        if (!cable->selected)
            continue;
        Connector* other = cable->source == grabbedConnector ? cable->destination : cable->source;
        if (other) {
            // The far end of each selected cable becomes a link source, so the drag goes on as if
            // the link had been started there.
            linkSources.push_back(other);
            last = other;
        }
        unlink.push_back(cable->getLink());
    }
    // The cables go with the command; the grabbed port may go with them.
    Connector* lastEnd = last;
    if (!unlink.empty())
        submitUnlinks(unlink);
    // The pointer is only compared until it is found in linkSources, never followed before that.
    // This relies on deleted ports being removed from that list.
    if (lastEnd && std::find(linkSources.begin(), linkSources.end(), lastEnd) != linkSources.end()) {
        setLinkColour(lastEnd->kind);
        const double z = zoom(), W = viewport[2], H = viewport[3];
        const double ax = lastEnd->position.x + lastEnd->width / 2.0;
        const double ay = lastEnd->position.y + (lastEnd->direction == 0 ? lastEnd->height : 0.0);
        // The reverse of the conversion in onMouse(), so the link is drawn from the far port. At
        // width 800, zoom 2, ax 60 and position.x 40 this gives 100 * 2 + 400 = 600.
        anchor[0] = static_cast<int>((ax + position.x) * z + W / 2.0);
        anchor[1] = static_cast<int>(H - ((ay + position.y) * z + H / 2.0));
    }
    pointer[0] = mx;
    pointer[1] = my;
    // The next drag steps and the release now follow the ordinary link path, ending in dropLink().
    mouseState = linking;
    return true;
}

void Scene::armOption(const std::vector<GLObject*>& selection)
{
    // Decided anew at each drag step with Option down: a module without connections can go into a
    // cable, a connected one is taken out. The module is read from the first selected object if
    // that is a port.
    insertArmed = true;
    extractArmed = false;
    auto* c = selection.empty() ? nullptr : dynamic_cast<Connector*>(selection.front());
    if (!c || !c->module)
        return;
    Modlet* m = c->module;
    // Going into a cable needs a way in and a way out.
    if (m->inputCount() == 0 || m->outputCount() == 0) {
        insertArmed = false;
        return;
    }
    for (int direction = 0; direction < 2; ++direction)
        for (const ChannelInfo& port : m->getChannels(direction))
            if (port.connectionCount > 0) {
                insertArmed = false;
                extractArmed = true;
                return;
            }
}

void Scene::findInsertCandidates(Connector* o, bool& touched)
{
    const int x0 = static_cast<int>(o->position.x), y0 = static_cast<int>(o->position.y);
    std::vector<GLObject*> boxed;
    hitBox(x0, y0, static_cast<int>(x0 + o->width), static_cast<int>(y0 + o->height), boxed);
    Cable* first = nullptr;
    for (GLObject* b : boxed)
        if ((first = dynamic_cast<Cable*>(b)))
            break;
    if (!first)
        return;
    // Tells onDrag() that a cable is still under some output port, so the candidates are kept for
    // this step.
    touched = true;
    const std::string own = o->module ? o->module->getUniqueName() : std::string();
    // A cable already joined to the dragged module is no place to insert it.
    const bool ownCable = (first->source && first->source->module && first->source->module->getUniqueName() == own) ||
                          (first->destination && first->destination->module &&
                           first->destination->module->getUniqueName() == own);
    // One output port claims one cable: once its index is matched, other cables it passes over are
    // not added.
    const bool portTaken = std::any_of(insertMatches.begin(), insertMatches.end(),
                                       [&](const auto& m) { return m.second->portIndex == o->portIndex; });
    if (!ownCable && !portTaken)
        insertMatches[first->id] = o;
    for (GLObject* b : boxed) {
        auto* k = dynamic_cast<Cable*>(b);
        // The count() test comes before the indexing, which would otherwise add an empty entry to
        // the map.
        if (!k || !insertMatches.count(k->id) || !k->destination || k->destination->kind != insertMatches[k->id]->kind)
            continue;
        // The drag calls this at each step, so a cable already listed is not added again.
        if (std::find(insertCandidates.begin(), insertCandidates.end(), k) == insertCandidates.end()) {
            k->setHovered(true);
            insertCandidates.push_back(k);
        }
    }
}

void Scene::forgetInsertCandidates()
{
    for (Cable* k : insertCandidates)
        k->setHovered(false);
    insertCandidates.clear();
    insertMatches.clear();
}

void Scene::insertIntoCables()
{
    std::vector<ModletLink> unlink, links;
    for (Cable* k : insertCandidates) {
        k->setHovered(false);
        std::vector<GLObject*> selection;
        GLObject::collectSelected(selection);
        std::vector<Body*> bodies;
        for (GLObject* s : selection)
            if (auto* b = dynamic_cast<Body*>(s))
                bodies.push_back(b);
        auto match = insertMatches.find(k->id);
        // Insertion works for exactly one selected box, and both ends of the cable must be known.
        if (bodies.size() != 1 || match == insertMatches.end() || !k->source || !k->destination)
            continue;
        Connector* o = match->second;
        Connector *out = nullptr, *in = nullptr;
        // Looks for the input and output at the same place within their kind as the matched port,
        // so a module's second output of a kind goes with its second input of that kind.
        for (GLObject* s : selection)
            if (auto* c = dynamic_cast<Connector*>(s); c && c->kind == o->kind && c->kindIndex == o->kindIndex)
                (c->direction == 1 ? out : in) = c;
        if (!out || !in || out->kind != in->kind)
            continue;
        const std::string m = bodies.front()->module->getUniqueName();
        // One link becomes two. A cable from A port 0 to B port 2, with the module M using input 1
        // and output 1, turns into A 0 to M 1 and M 1 to B 2.
        unlink.push_back(k->getLink());
        const ModletLink first{k->getLink().producerId, static_cast<uint32_t>(k->source->portIndex), m,
                               static_cast<uint32_t>(in->portIndex)};
        const ModletLink second{m, static_cast<uint32_t>(out->portIndex), k->getLink().listenerId,
                                static_cast<uint32_t>(k->destination->portIndex)};
        for (const ModletLink& l : {first, second})
            if (!hasLink(l))
                links.push_back(l);
    }
    // The cables' objects go while the commands run.
    insertMatches.clear();
    insertCandidates.clear();
    insertArmed = false;
    if (!unlink.empty())
        submitUnlinks(unlink);
    if (!links.empty())
        submitLinks(links);
}

void Scene::extractFromCables(const std::vector<GLObject*>& selection)
{
    extractArmed = false;
    Body* body = nullptr;
    int bodies = 0;
    std::map<int, Connector*> ports;
    for (GLObject* s : selection) {
        if (auto* b = dynamic_cast<Body*>(s)) {
            body = b;
            ++bodies;
        } else if (auto* c = dynamic_cast<Connector*>(s)) {
            // One map serves both directions: inputs use their index, outputs index + 1024, so
            // output 3 is found at 1027. Input indices have to stay below 1024.
            ports[c->direction == 0 ? c->portIndex : c->portIndex + 1024] = c;
        }
    }
    // With several boxes selected there is no single module to bridge over.
    if (bodies != 1)
        return;
    Modlet* m = body->module;
    std::vector<ModletLink> unlink, links;
    for (int kind = 0; kind < 4; ++kind) {
        std::vector<ChannelInfo> ins, outs;
        m->getChannelsOfKind(0, static_cast<ChannelKind>(kind), ins);
        m->getChannelsOfKind(1, static_cast<ChannelKind>(kind), outs);
        // The nth input of a kind is paired with the nth output of that kind, and ports without a
        // partner are ignored.
        for (size_t i = 0; i < std::min(ins.size(), outs.size()); ++i) {
            if (ins[i].connectionCount <= 0 || outs[i].connectionCount <= 0)
                continue;
            auto a = ports.find(static_cast<int>(ins[i].index));
            auto b = ports.find(static_cast<int>(outs[i].index) + 1024);
            if (a == ports.end() || b == ports.end())
                continue;
            std::vector<Cable*> inCables, outCables;
            for (auto& [id_, k] : a->second->cables)
                inCables.push_back(k);
            for (auto& [id_, k] : b->second->cables)
                outCables.push_back(k);
            if (inCables.empty() || outCables.empty() || !inCables[0]->source || !outCables[0]->destination)
                continue;
            // The first cable on each side is replaced by a direct one: A to M and M to B become A
            // to B.
            unlink.push_back(outCables[0]->getLink());
            unlink.push_back(inCables[0]->getLink());
            links.push_back({inCables[0]->getLink().producerId, static_cast<uint32_t>(inCables[0]->source->portIndex),
                             outCables[0]->getLink().listenerId,
                             static_cast<uint32_t>(outCables[0]->destination->portIndex)});
            // The longer side gives up as many more cables as it is longer. With one input cable
            // and three output cables d is 2, so output cables 1 and 2 go too. Index 0 is already
            // listed, and as neither side is empty, j stays in range.
            const long d = static_cast<long>(outCables.size()) - static_cast<long>(inCables.size());
            for (long j = 1; j <= -d; ++j)
                unlink.push_back(inCables[static_cast<size_t>(j)]->getLink());
            for (long j = 1; j <= d; ++j)
                unlink.push_back(outCables[static_cast<size_t>(j)]->getLink());
        }
    }
    // The links were copied into these lists beforehand, so nothing here depends on cable objects
    // that the first command removes.
    if (!unlink.empty())
        submitUnlinks(unlink);
    if (!links.empty())
        submitLinks(links);
}

bool Scene::onDrag(const wxMouseEvent& event)
{
    if (needsInit)
        return false;
    const int mx = static_cast<int>(event.GetX() * backingScale), my = static_cast<int>(event.GetY() * backingScale);
    if ((mouseState == idle || mouseState == pressed) && (severalKey(event) || event.MiddleIsDown())) {
        // Adds the motion since the last event, then moves pointer along. The y sign is reversed
        // because window y runs down and canvas y up.
        position.x += static_cast<float>(mx - pointer[0]);
        position.y -= static_cast<float>(my - pointer[1]);
        pointer[0] = mx;
        pointer[1] = my;
        return true;
    }
    // Has to come before the change to rubberBand, in which applyPointer() would select the
    // objects under the pointer. While linking it highlights the port about to be hit.
    if (mouseState == idle || mouseState == linking)
        onHover(event);
    if (mouseState == idle)
        mouseState = rubberBand;
    if (mouseState == pressed)
        mouseState = moving;
    switch (mouseState) {
    case linking:
    case rubberBand:
        // Measured from the anchor, so the extent covers the whole drag; the moving case measures
        // from the last event instead.
        dragExtent[0] = mx - anchor[0];
        dragExtent[1] = my - anchor[1];
        pointer[0] = mx;
        pointer[1] = my;
        return true;
    case moving: {
        dragExtent[0] = mx - pointer[0];
        dragExtent[1] = my - pointer[1];
        std::vector<GLObject*> selection;
        GLObject::collectSelected(selection);
        // Checked at each step, so letting go of Option in mid-drag disarms the insertion.
        if (event.AltDown())
            armOption(selection);
        else
            insertArmed = false;
        if (selection.empty()) {
            // pointer is updated although nothing moves, so a later step does not jump by the
            // distance missed.
            pointer[0] = mx;
            pointer[1] = my;
            forgetInsertCandidates();
            return true;
        }
        if (extractArmed) {
            // Clears extractArmed itself, so one arming leads to one extraction.
            extractFromCables(selection);
            // The commands removed cables that may have been selected.
            selection.clear();
            GLObject::collectSelected(selection);
        }
        const double z = zoom();
        // Pixels become canvas units: 10 pixels at zoom 2 move the objects by 5, which keeps them
        // under the pointer.
        const float dx = static_cast<float>((mx - pointer[0]) / z), dy = static_cast<float>(-(my - pointer[1]) / z);
        bool touched = false;
        for (GLObject* o : selection) {
            // Output ports alone do the search, as the matches are keyed to outputs; the input is
            // found when the cable is split.
            if (insertArmed)
                if (auto* c = dynamic_cast<Connector*>(o); c && c->direction == 1)
                    findInsertCandidates(c, touched);
            if (dynamic_cast<Cable*>(o))
                continue;
            if (EditHost* h = host())
                h->setModified(1);
            o->translate(dx, dy, 0.0f);
        }
        pointer[0] = mx;
        pointer[1] = my;
        // Once no output touches a cable, the highlighted cables are let go, so a release there
        // inserts nothing.
        if (!touched)
            forgetInsertCandidates();
        return true;
    }
    case endGrabbed:
        return replug(mx, my);
    default:
        return false;
    }
}

bool Scene::onHover(const wxMouseEvent& event)
{
    if (needsInit)
        return false;
    const int mx = static_cast<int>(event.GetX() * backingScale), my = static_cast<int>(event.GetY() * backingScale);
    int x = 0, y = 0;
    unproject(mx, my, x, y);
    std::vector<GLObject*> hits = hitAt(x, y);
    if (hits.empty()) {
        // Nothing was hovered and nothing is now, so no redraw is asked for.
        if (!hoveredObject)
            return false;
        hoveredObject->setHovered(false);
        hoveredObject = nullptr;
        return true;
    }
    applyPointer(hits, event);
    return true;
}

}  // namespace taviro::canvas
