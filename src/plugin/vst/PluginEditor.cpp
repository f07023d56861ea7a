#include "plugin/vst/PluginEditor.h"

#include "app/AppToolkit.h"
#include "app/PluginFrames.h"
#include "app/WindowToolkit.h"
#include "settings/ConfigStore.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "devices/DeviceManager.h"
#include "persistence/commands/CommandProcessor.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"
#include "startup/ModletApp.h"
#include "factory/groups/GroupFactory.h"
#include "devices/rewire/ReWireManager.h"
#include "core/ModletGroup.h"
#include "core/WindowStacking.h"
#include "media/Streamer.h"
#include "persistence/XMLSerializer.h"
#include "persistence/commands/AddModletCommand.h"
#include "persistence/commands/GroupCommands.h"
#include "persistence/commands/SelectionCommands.h"
#include "platform/hosttime/HostTime.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

namespace taviro {

void PluginEditor::readSize(int& width, int& height)
{
    width = 800;
    height = 600;
    readConfigInt("MainWindow.pluginModeWidth", width);
    readConfigInt("MainWindow.pluginModeHeight", height);
    // The editor rectangle holds 16-bit corners.
    width = std::clamp(width, 100, 32767);
    height = std::clamp(height, 100, 32767);
}

PluginEditor::~PluginEditor() { closeEditor(); }

namespace {

// Whether the module is still part of the layout; the module itself is not
// looked at (it may be gone).
bool holds(const ModletGroup* group, const Modlet* module)
{
    for (const auto& [name, child] : group->getChildren()) {
        if (child == module)
            return true;
        if (auto* g = dynamic_cast<const ModletGroup*>(child); g && holds(g, module))
            return true;
    }
    return false;
}

// The frames of the hosted plug-ins inside, at any depth, close.
void closeHostedFrames(const ModletGroup* group)
{
    for (const auto& [name, child] : group->getChildren()) {
        if (auto* g = dynamic_cast<const ModletGroup*>(child))
            closeHostedFrames(g);
        if (auto* hosted = dynamic_cast<PluginFrameHost*>(child))
            hosted->frameEditorClosing();
    }
}

}  // namespace

void PluginEditor::reopenListedWindows()
{
    ModletDocument* document = instance_ ? instance_->document : nullptr;
    if (!document)
        return;
    std::vector<Modlet*> listed;
    listed.swap(document->shownWindowModules());
    const ModletGroup* root = document->getRoot();
    for (Modlet* m : listed)
        if (root && holds(root, m))
            if (Parameter* p = m->getParameter(ModletParameterId::openUI)) {
                m->setParameter(p, true);
                m->fireParameterUpdate(p, true);
            }
}

bool PluginEditor::open(unsigned long parent)
{
    if (view_) {
        LOG_E << "BUT I'M ALREADY OPENED #?!?!";
        return true;
    }
    if (!instance_ || !startWindowToolkit())
        return false;
    windows_ = editorWindows();
    if (!windows_)
        return false;
    // The canvas is built from the layout, the windows it kept shown open.
    const EngineOwner::Lock held = instance_->holdLayout(true);
    int width = 0, height = 0;
    readSize(width, height);
    view_ = windows_->open(this, parent, width, height, hostProduct);
    if (!view_)
        return false;
    instance_->mainWindow = this;
    instance_->dialogs = windows_->editDialogs(view_);
    if (Clipboard* clipboard = windows_->clipboard())
        instance_->clipboard = clipboard;
    // Said while no editor was open (a layout's missing file).
    if (const std::string held = instance_->takeHeldStatusText(); !held.empty())
        setStatusText(held);
    news_.editor = this;
    Factory::getInstance()->addListener(&news_);
    // The windows open when the editor last closed, or saved shown in a
    // layout that came while it was closed.
    reopenListedWindows();
    return true;
}

void PluginEditor::closeEditor()
{
    if (!view_)
        return;
    LOG_I << "PluginEditor::close";
    const EngineOwner::Lock held = instance_ ? instance_->holdLayout(true) : EngineOwner::Lock();
    EditorView* view = view_;
    view_ = nullptr;
    Factory::getInstance()->removeListener(&news_);
    // The module windows go with the editor (as its children, once any
    // dialog of theirs has ended); the shown ones are listed to open again,
    // where they are now, with the next editor.
    // A hosted plug-in's frame is no child of the editor: it is closed
    // here, and opens again with the next editor as the module windows do.
    if (instance_ && instance_->document)
        if (ModletGroup* root = instance_->document->getRoot()) {
            root->collectOpenGUIs(instance_->document->shownWindowModules());
            // Opened again bottom first, they stand as they stood.
            sortByWindowStacking(instance_->document->shownWindowModules());
            closeHostedFrames(root);
        }
    if (instance_ && instance_->mainWindow == this) {
        instance_->mainWindow = nullptr;
        instance_->dialogs = nullptr;
        instance_->clipboard = nullptr;
    }
    canvas_.release();
    windows_->close(view);
}

void PluginEditor::idle()
{
    if (windows_)
        windows_->idle();
    // While the editor is open the instance's own idle leaves the module
    // windows, the canvas and the other instance listeners to the main
    // window: they refresh at the host's idle pace, at most 60 times a
    // second (the generator's own limit).
    if (view_ && instance_)
        instance_->generateGuiIdle();
}

bool PluginEditor::isPlaying() { return instance_ && instance_->isPlaying(); }

std::unique_lock<std::recursive_mutex> PluginEditor::holdLayout(bool wait)
{
    return instance_ ? instance_->holdLayout(wait) : EngineOwner::Lock();
}

int PluginEditor::hostTransport() { return instance_ ? instance_->heardHostTransport(hostTimeNanos()) : -1; }

void PluginEditor::setPlaying(bool play)
{
    DeviceManager* dm = DeviceManager::getInstance();
    if (instance_ && dm)
        dm->setPlaying(instance_, play);
    if (view_)
        view_->showPlaying(isPlaying());
}

void PluginEditor::onPlayToggleShortcut() { setPlaying(!isPlaying()); }

bool PluginEditor::canUndo() { return instance_ && instance_->commandProcessor && instance_->commandProcessor->CanUndo(); }
bool PluginEditor::canRedo() { return instance_ && instance_->commandProcessor && instance_->commandProcessor->CanRedo(); }

void PluginEditor::undo()
{
    if (canUndo())
        instance_->commandProcessor->Undo();
}

void PluginEditor::redo()
{
    if (canRedo())
        instance_->commandProcessor->Redo();
}

std::string PluginEditor::undoLabel()
{
    return instance_ && instance_->commandProcessor ? instance_->commandProcessor->GetUndoMenuLabel() : std::string();
}

std::string PluginEditor::redoLabel()
{
    return instance_ && instance_->commandProcessor ? instance_->commandProcessor->GetRedoMenuLabel() : std::string();
}

std::string PluginEditor::layoutPath()
{
    if (!instance_ || !instance_->document)
        return {};
    const std::string& path = instance_->document->getFilePath();
    return path == tr("Untitled") ? std::string() : path;
}

std::string PluginEditor::layoutName()
{
    const std::string path = layoutPath();
    return path.empty() ? tr("Untitled") : std::filesystem::path(path).stem().string();
}

bool PluginEditor::isModified() { return instance_ && instance_->getModified() != 0; }

bool PluginEditor::replaceLayout(const std::string& path, const char* title)
{
    if (!instance_ || !instance_->document)
        return false;
    const bool wasPlaying = isPlaying();
    if (wasPlaying)
        setPlaying(false);
    const bool opened = instance_->document->openDocument(path, title);
    // Opened or refused (an empty layout then), the state is not the
    // host's any more.
    instance_->noteEditForHost();
    int autoProcess = 1;
    readConfigInt("Plugin.autoProcess", autoProcess);
    if (wasPlaying && autoProcess != 0)
        setPlaying(true);
    return opened;
}

bool PluginEditor::newLayout()
{
    if (!instance_ || !instance_->document)
        return false;
    std::string path;
    instance_->document->getDefaultLayoutPath(path, true);
    const std::string untitled = tr("Untitled");
    if (!replaceLayout(path, untitled.c_str())) {
        LOG_E << "onNew default:" << path << " not found!";
        return false;
    }
    return true;
}

bool PluginEditor::openLayout(const std::string& path) { return replaceLayout(path, nullptr); }

bool PluginEditor::saveLayout(const std::string& path, bool asCopy)
{
    if (!instance_ || !instance_->document || path.empty())
        return false;
    std::string target = path;
    if (target.find(".modlet") == std::string::npos)
        target += ".modlet";
    const WindowGeometry g = getGeometry();
    // A copy is written only: the document keeps its file and modified flag.
    return instance_->document->saveDocument(target, view_ ? &g : nullptr, !asCopy, !asCopy, true, false);
}

void PluginEditor::clearModified()
{
    // Not an edit: the layout stays as it is.
    if (instance_)
        instance_->modified.store(0);
}

bool PluginEditor::importLayout(const std::string& path)
{
    if (!instance_ || !instance_->commandProcessor)
        return false;
    XMLSerializer reader;
    std::vector<Modlet*> openList;
    ModletGroup* loaded = reader.load(path, instance_->getContext(), &openList);
    if (!loaded)
        return false;
    loaded->loadCustomData();
    for (const auto& [name, m] : loaded->getChildren())
        m->loadCustomData();
    // The imported modules keep their windows closed, and land beside what
    // the shown group holds.
    if (instance_->patchbay)
        placeBesideContent(loaded, instance_->patchbay->getShownGroup());
    const bool merged = instance_->commandProcessor->Submit(new MergeGroupCommand(loaded, instance_), true);
    // What the file held that could not join, and why, in place of the
    // bare refusal the load left in the status row.
    // The module and its links come first, where a cut row still shows them.
    std::string told;
    for (const XMLSerializer::LeftOut& l : reader.leftOut) {
        char text[512];
        const std::string name = l.displayName.empty() ? l.saved : l.displayName;
        const std::string format = l.cables == 0   ? tr("%s left out: %s")
                                   : l.cables == 1 ? tr("%s and its link left out: %s")
                                                   : tr("%s and its %zu links left out: %s");
        if (l.cables > 1)
            std::snprintf(text, sizeof text, format.c_str(), name.c_str(), l.cables, l.reason.c_str());
        else
            std::snprintf(text, sizeof text, format.c_str(), name.c_str(), l.reason.c_str());
        told += (told.empty() ? "" : "; ") + std::string(text);
    }
    if (!told.empty()) {
        LOG_I << "Import of " << path << ": " << told;
        instance_->setStatusText(told);
    }
    return merged;
}

bool PluginEditor::saveAsDefault()
{
    if (!instance_ || !instance_->document)
        return false;
    std::string path;
    instance_->document->getDefaultLayoutPath(path, false);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const WindowGeometry g = getGeometry();
    return instance_->document->saveDocument(path, view_ ? &g : nullptr, false, false, true, false);
}

std::string PluginEditor::canvasNotice()
{
    if (!bundleResourcesPath().empty())
        return {};
    return tr("The resources folder beside the plug-in is missing: the default layout and the shipped files are not "
              "there.") +
           "\n" + tr("Please reinstall the plug-in with its resources folder.");
}

std::string PluginEditor::shownGroupName()
{
    if (!instance_ || !instance_->patchbay)
        return {};
    ModletGroup* g = instance_->patchbay->getShownGroup();
    return g ? g->getName() : std::string();
}

bool PluginEditor::shownGroupHasParent()
{
    if (!instance_ || !instance_->patchbay)
        return false;
    ModletGroup* g = instance_->patchbay->getShownGroup();
    return g && g->getParentGroup();
}

bool PluginEditor::editCommand(int id)
{
    Canvas* canvas = instance_ ? instance_->patchbay : nullptr;
    CommandProcessor* processor = instance_ ? instance_->commandProcessor : nullptr;
    if (!canvas || !processor)
        return false;
    ModletGroup* shown = canvas->getShownGroup();
    if (!shown)
        return false;
    // The paste moves the modules by ten units per count.
    switch (id) {
    case 5031: {
        const bool done = processor->Submit(new CutSelectionCommand(shown, canvas->collectSelected(), instance_,
                                                                    CutSelectionCommand::cut, tr("Cut Selection")),
                                            true);
        canvas_.setPasteCounter(0);
        return done;
    }
    case 5032: {
        // A copy changes nothing of the layout: no undo step, no mark.
        if (Clipboard* clipboard = instance_->getClipboard())
            clipboard->setText(commands::copiedSelection(canvas->collectSelected()));
        canvas_.setPasteCounter(1);
        return true;
    }
    case 5033:
        return pasteFromClipboard();
    case 1028: {
        // The copy half leaves no undo step; only the paste is undone. What
        // it put on the clipboard is pasted, with no need to read it back.
        CutSelectionCommand copy(shown, canvas->collectSelected(), instance_, CutSelectionCommand::copy,
                                 tr("Copy Selection"));
        copy.Do();
        canvas_.setPasteCounter(1);
        return processor->Submit(new PasteSelectionCommand(shown, instance_, copy.selectionText()), true);
    }
    case 1020:
        if (!shown->getParentGroup())
            return false;
        return processor->Submit(new ChangeGroupCommand(shown, shown->getParentGroup(), instance_), true);
    default:
        return false;
    }
}

bool PluginEditor::pasteFromClipboard()
{
    Clipboard* clipboard = instance_ ? instance_->getClipboard() : nullptr;
    if (!clipboard)
        return false;
    // Where the user asked for it, taken now: the text may come later.
    std::optional<std::pair<float, float>> at;
    if (float x = 0, y = 0; canvas_.pastePoint(x, y))
        at.emplace(x, y);
    // Another program's text comes in a later pass of the toolkit's loop;
    // the paste waits for it there, never here.
    auto result = std::make_shared<std::optional<bool>>();
    clipboard->requestText([this, alive = std::weak_ptr<char>(alive_), result, at](std::optional<std::string> text) {
        if (alive.expired())
            return;
        // Another program's text comes from the toolkit's loop, for no
        // event of the editor's: the paste holds the layout itself.
        const EngineOwner::Lock held = instance_ ? instance_->holdLayout(true) : EngineOwner::Lock();
        *result = pasteText(text ? std::move(*text) : std::string(), at);
    });
    return result->value_or(true);
}

bool PluginEditor::pasteText(std::string text, std::optional<std::pair<float, float>> at)
{
    Canvas* canvas = instance_ ? instance_->patchbay : nullptr;
    CommandProcessor* processor = instance_ ? instance_->commandProcessor : nullptr;
    ModletGroup* shown = canvas ? canvas->getShownGroup() : nullptr;
    if (!shown || !processor)
        return false;
    auto* paste = new PasteSelectionCommand(shown, instance_, std::move(text));
    if (at)
        paste->setClickPoint(at->first, at->second);
    const bool done = processor->Submit(paste, true);
    canvas_.setPasteCounter(canvas->getPasteCounter() + 1);
    return done;
}

bool PluginEditor::takeLoadFigures(LoadFigures& figures)
{
    DeviceManager* dm = DeviceManager::getInstance();
    if (!instance_ || !dm)
        return false;
    std::vector<float> loads;
    dm->getLoads(instance_, loads, 1);
    figures.dspLoad = loads.empty() ? 0.0f : loads[0];
    Streamer* streamer = Streamer::peekInstance();
    figures.diskLoad = streamer ? streamer->getLoad() : 0.0f;
    figures.overload = dm->takeOverloadFlag(instance_);
    figures.offline = instance_->isOffline();
    return true;
}

void PluginEditor::moduleTypes(std::vector<ModletTypeInfo>& out) { Factory::getInstance()->getTypeList(out); }

void PluginEditor::resetDSP(int fftSize, int fftOverlap, int fftHigherPrecision)
{
    if (!instance_ || !instance_->getDSPInfo())
        return;
    const DSPInfo* info = instance_->getDSPInfo();
    instance_->resetStaticDSP(static_cast<int>(info->sampleRate), static_cast<int>(info->blockSize), fftSize,
                              fftOverlap, fftHigherPrecision);
}

void PluginEditor::resortPluginTypes(PluginTypes which)
{
    const FactoryKind kind = which == PluginTypes::audioUnit ? FactoryKind::audioUnit : FactoryKind::vst2;
    Factory* factory = Factory::getInstance();
    const std::vector<ModletFactory*> factories = factory->getFactories();
    for (ModletFactory* f : factories) {
        if (!f || f->getKind() != kind)
            continue;
        factory->removeFactoryTypes(f);
        f->rebuildList();
        factory->addFactoryTypes(f);
    }
}

void PluginEditor::setHostedPluginWindowManualResize(bool on)
{
    if (ModletApp* app = currentModletApp())
        app->setHostedPluginWindowManualResize(on);
}

void PluginEditor::configurationChanged(const std::string& key, const std::string& value)
{
    if (!instance_)
        return;
    ModletEventChunk chunk;
    chunk.id = ModletEvent::configurationChanged;
    std::snprintf(chunk.payload.two.text, sizeof chunk.payload.two.text, "%.254s", key.c_str());
    std::snprintf(chunk.payload.two.text2, sizeof chunk.payload.two.text2, "%.254s", value.c_str());
    instance_->pushEvent(ModletEvent::configurationChanged, &chunk);
}

bool PluginEditor::reWirePluginMode() { return pluginMode(); }

std::vector<CatalogEntry> PluginEditor::installedGroups()
{
    auto* groups = dynamic_cast<GroupFactory*>(Factory::getInstance()->findFactory(FactoryKind::groups));
    return groups ? groups->getEntries() : std::vector<CatalogEntry>();
}

void PluginEditor::addGroupFile(const std::string& path, const CatalogEntry& entry)
{
    if (auto* groups = dynamic_cast<GroupFactory*>(Factory::getInstance()->findFactory(FactoryKind::groups))) {
        CatalogEntry copy = entry;
        groups->addGroupFile(path, copy);
    }
}

void PluginEditor::removeGroupFile(const std::string& path)
{
    if (auto* groups = dynamic_cast<GroupFactory*>(Factory::getInstance()->findFactory(FactoryKind::groups)))
        groups->removeGroupFile(path);
}

std::vector<EditorModel::ReWireDeviceRow> PluginEditor::reWireDevices()
{
    std::vector<ReWireDeviceRow> rows;
    if (ReWireManager* manager = ReWireManager::peekInstance())
        for (const ReWireManager::ListedDevice& d : manager->listedDevices())
            rows.push_back({d.name, d.channelCount});
    return rows;
}

namespace {

// How many module types a registry command added and took away.
struct TypeChanges : FactoryListener {
    explicit TypeChanges(Factory* f) : factory(f) { factory->addListener(this); }
    ~TypeChanges() override { factory->removeListener(this); }
    void typesAdded(const std::vector<ModletTypeInfo>& types) override { added += types.size(); }
    void typesRemoved(const std::vector<ModletTypeInfo>& types) override { removed += types.size(); }
    Factory* factory;
    size_t added = 0, removed = 0;
};

}  // namespace

bool PluginEditor::scanCommand(int id)
{
    Factory* factory = Factory::getInstance();
    switch (id) {
    case 1016: {
        // Each plug-in kind reports its scan: one box says it all.
        MessageBatch box(tr("Plug-ins scanned: none was found"));
        factory->scanPlugins();
        return true;
    }
    case 1029: factory->scanGroups(); return true;
    case 1047: {
        TypeChanges changes(factory);
        {
            MessageBatch box;
            factory->updatePluginsAndGroups();
        }
        char text[128];
        if (changes.added == 0 && changes.removed == 0)
            std::snprintf(text, sizeof text, "%s", tr("Plug-ins and groups are up to date").c_str());
        else
            std::snprintf(text, sizeof text, tr("Plug-ins and groups updated: %zu added, %zu removed").c_str(),
                          changes.added, changes.removed);
        setStatusText(text);
        return true;
    }
    default: return false;
    }
}

bool PluginEditor::addModule(const std::string& typeId)
{
    if (!instance_ || !instance_->commandProcessor || !instance_->document)
        return false;
    ModletGroup* group = instance_->patchbay ? instance_->patchbay->getShownGroup() : instance_->document->getRoot();
    if (!group)
        return false;
    Modlet* module = nullptr;
    try {
        module = Factory::getInstance()->newInstance(instance_->getContext(), typeId);
    } catch (const std::exception& e) {
        LOG_E << "addModlet: cannot create modlet " << typeId << ": " << e.what();
        setStatusText(tr("Cannot create modlet"));
        return false;
    }
    if (!module) {
        LOG_E << "addModlet: cannot create modlet " << typeId;
        setStatusText(tr("Cannot create modlet"));
        return false;
    }
    return instance_->commandProcessor->Submit(
        new AddModletCommand(group, module, instance_, AddModletCommand::Naming::fresh), true);
}

void PluginEditor::RegistryNews::typesAdded(const std::vector<ModletTypeInfo>& types)
{
    if (editor && editor->view_)
        editor->view_->typesAdded(types);
}

void PluginEditor::RegistryNews::typesRemoved(const std::vector<ModletTypeInfo>& types)
{
    if (editor && editor->view_)
        editor->view_->typesRemoved(types);
}

void PluginEditor::RegistryNews::instanceCreated(const std::string& typeId)
{
    if (editor && editor->view_)
        editor->view_->moduleCreated(typeId);
}

WindowGeometry PluginEditor::getGeometry() const
{
    WindowGeometry g;
    if (view_) {
        int x = 0, y = 0, w = 0, h = 0;
        view_->getRect(x, y, w, h);
        g = WindowGeometry{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
    }
    return g;
}

void* PluginEditor::windowHandle() { return view_ ? view_->windowHandle() : nullptr; }

void PluginEditor::setStatusText(const std::string& text)
{
    if (view_)
        view_->setStatusText(text);
}

void PluginEditor::showHoverText(const std::string& text)
{
    if (view_)
        view_->showHoverText(text);
}

}  // namespace taviro
