#include "persistence/commands/Headless.h"

#include "core/ModletGroup.h"
#include "base/Log.h"
#include "persistence/commands/CommandBase.h"

#include <algorithm>

namespace taviro {

HeadlessBox::HeadlessBox(Modlet* module, int index, float x, float y, float z, double width, double height)
    : module_(module), name_(module->uniqueName()), index_(index), x_(x), y_(y), z_(z), width_(width), height_(height)
{
}

void HeadlessBox::moveTo(float x, float y, float z)
{
    x_ = x;
    y_ = y;
    z_ = z;
    if (Modlet::findModlet(name_) == module_) {
        ConnectorEntry e;
        e.x = x;
        e.y = y;
        module_->setConnector(e, index_);
    }
}

void HeadlessBox::setCustomColour(const float (&rgba)[4])
{
    std::copy(rgba, rgba + 4, colour_);
    coloured_ = true;
}

void HeadlessCanvas::showGroup(ModletGroup* group)
{
    objects_.clear();
    shown_ = group;
    if (!group)
        return;
    for (auto& [name, m] : group->getChildren()) {
        const ConnectorEntry e = commands::boxEntry(m, 0);
        createBodies(m, e.x, e.y, 0.0f, 100.0, 20.0 * scale);
    }
    for (const ModletLink& l : group->getLinks())
        createCable(l);
}

bool HeadlessCanvas::hasBox(const std::string& moduleName) const
{
    for (const auto& o : objects_)
        if (auto* b = dynamic_cast<HeadlessBox*>(o.get()))
            if (b->moduleName() == moduleName)
                return true;
    return false;
}

CableObject* HeadlessCanvas::findCable(const ModletLink& link)
{
    for (const auto& o : objects_)
        if (auto* c = dynamic_cast<HeadlessCable*>(o.get()))
            if (c->getLink() == link)
                return c;
    return nullptr;
}

void HeadlessCanvas::destroyObject(CanvasObject* object)
{
    auto it = std::find_if(objects_.begin(), objects_.end(), [&](const auto& o) { return o.get() == object; });
    if (it == objects_.end())
        return;
    std::string name;
    if (auto* b = dynamic_cast<HeadlessBox*>(object))
        name = b->moduleName();
    objects_.erase(it);
    if (name.empty() || hasBox(name))
        return;
    // The cables at the module's connectors go with its last box.
    objects_.erase(std::remove_if(objects_.begin(), objects_.end(),
                                  [&](const auto& o) {
                                      auto* c = dynamic_cast<HeadlessCable*>(o.get());
                                      return c && (c->getLink().producerId == name || c->getLink().listenerId == name);
                                  }),
                   objects_.end());
}

void HeadlessCanvas::unselectAll()
{
    for (const auto& o : objects_)
        o->setSelected(false);
}

std::vector<CanvasObject*> HeadlessCanvas::collectSelected()
{
    std::vector<CanvasObject*> out;
    for (const auto& o : objects_)
        if (o->isSelected())
            out.push_back(o.get());
    return out;
}

std::vector<ModuleBox*> HeadlessCanvas::collectModuleBodies(Modlet* module)
{
    std::vector<ModuleBox*> out;
    for (const auto& o : objects_)
        if (auto* b = dynamic_cast<HeadlessBox*>(o.get()))
            if (b->getModule() == module)
                out.push_back(b);
    return out;
}

ModuleBox* HeadlessCanvas::createBodies(Modlet* module, float x, float y, float z, double width, double height)
{
    if (!module)
        return nullptr;
    // A module with two stored boxes is a device shown as two boxes.
    const int boxes = module->getConnectors().size() >= 2 && !dynamic_cast<ModletGroup*>(module) ? 2 : 1;
    HeadlessBox* first = nullptr;
    for (int i = 0; i < boxes; ++i) {
        const ConnectorEntry e = commands::boxEntry(module, static_cast<unsigned>(i));
        const bool stored = !(e.x == -1.0f && e.y == -1.0f);
        auto box = std::make_unique<HeadlessBox>(module, i, stored ? e.x : x, stored ? e.y : y, z, width, height);
        if (!first)
            first = box.get();
        objects_.push_back(std::move(box));
    }
    return first;
}

CableObject* HeadlessCanvas::createCable(const ModletLink& link)
{
    auto end = [&](const std::string& name) { return (shown_ && shown_->uniqueName() == name) || hasBox(name); };
    const bool attached = end(link.producerId) && end(link.listenerId);
    if (!attached)
        LOG_E << "Cable ctor src or dst is 0";
    objects_.push_back(std::make_unique<HeadlessCable>(link, attached));
    return static_cast<CableObject*>(objects_.back().get());
}

void HeadlessCanvas::select(const std::vector<std::string>& moduleNames)
{
    for (const auto& o : objects_) {
        auto* b = dynamic_cast<HeadlessBox*>(o.get());
        o->setSelected(b && std::find(moduleNames.begin(), moduleNames.end(), b->moduleName()) != moduleNames.end());
    }
}

size_t HeadlessCanvas::boxCount() const
{
    return static_cast<size_t>(std::count_if(objects_.begin(), objects_.end(),
                                             [](const auto& o) { return dynamic_cast<HeadlessBox*>(o.get()); }));
}

size_t HeadlessCanvas::cableCount() const { return objects_.size() - boxCount(); }

bool HeadlessDialogs::editGroupProperties(ModletGroup* group, GroupProperties& answers)
{
    ++groupDialogs;
    if (whileAsking)
        whileAsking();
    if (!groupAnswers.empty()) {
        std::optional<GroupProperties> next = groupAnswers.front();
        groupAnswers.pop_front();
        if (!next)
            return false;
        answers = *next;
        return true;
    }
    answers.name = group->getDisplayName();
    answers.author = group->author;
    answers.displayPath = group->displayPath;
    answers.versionMajor = group->versionMajor;
    answers.versionMinor = group->versionMinor;
    for (int direction = 0; direction < 2; ++direction)
        for (const ChannelInfo& c : group->getChannels(direction)) {
            const int slot = c.kind == ChannelKind::sample ? 0 : c.kind == ChannelKind::midi ? 1
                             : c.kind == ChannelKind::frequency                          ? 2
                                                                                         : 3;
            ++answers.counts[direction * 4 + slot];
        }
    return true;
}

int HeadlessDialogs::editPolyphony(Modlet*, PolyphonySettings& settings)
{
    if (polyphonyResult == 5100)
        settings = polyphony;
    return polyphonyResult;
}

HeadlessEditHost::HeadlessEditHost(ModletContext* context, bool withCanvas) : context_(context)
{
    processor.setRedoAccelerator("\tCtrl+Shift+Z");
    if (withCanvas)
        canvas = std::make_unique<HeadlessCanvas>();
}

HeadlessEditHost::~HeadlessEditHost()
{
    processor.ClearCommands();
    for (Modlet* m : detached)
        delete m;
}

void HeadlessEditHost::addShownSyncSource(SyncSource* source)
{
    if (std::find(shownSyncSources.begin(), shownSyncSources.end(), source) == shownSyncSources.end())
        shownSyncSources.push_back(source);
}

void HeadlessEditHost::removeShownSyncSource(SyncSource* source)
{
    auto it = std::find(shownSyncSources.begin(), shownSyncSources.end(), source);
    if (it != shownSyncSources.end())
        shownSyncSources.erase(it);
}

}  // namespace taviro
