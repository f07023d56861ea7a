/*
 * Carries out the edits a patch canvas asks for on one ModletInstance and answers the state
 * queries it makes. Adding, replacing, pasting and dropping modules build command objects that go
 * to the instance's commandProcessor, while saving a preset and rebuilding ports work on the
 * objects directly. Two pointers tie the parts together: canvas_ names the attached canvas, and
 * the instance's patchbay points back here while one is attached. canvasChanged keeps both in step
 * and release clears them. instance_ may be null, so methods check it before reaching through it.
 */
#include "plugin/vst/PluginCanvas.h"

#include "app/AppToolkit.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "core/ModletGroup.h"
#include "base/PathCheck.h"
#include "core/UnknownModlet.h"
#include "media/MediaPool.h"
#include "persistence/XMLSerializer.h"
#include "persistence/commands/GroupCommands.h"
#include "persistence/commands/ReplaceModletCommand.h"
#include "factory/groups/GroupFactory.h"
#include "plugin/engine/PluginDevice.h"
#include "settings/UserFolders.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include "factory/Factory.h"
#include "persistence/commands/AddModletCommand.h"
#include "persistence/commands/CommandProcessor.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"

namespace taviro {

PluginCanvas::PluginCanvas(ModletInstance* instance) : instance_(instance), commands_(instance) {}

PluginCanvas::~PluginCanvas() { release(); }

EditHost* PluginCanvas::editHost() { return instance_; }

ModletGroup* PluginCanvas::groupToShow()
{
    return instance_ && instance_->document ? instance_->document->getRoot() : nullptr;
}

void PluginCanvas::canvasChanged(EditorCanvas* canvas)
{
    // Recorded before the instance check, so release can still let go of the canvas when there is
    // no instance.
    canvas_ = canvas;
    if (!instance_)
        return;
    // Detaching clears patchbay only if it still points here; otherwise a late detach would wipe
    // the entry of another PluginCanvas that has since registered with the same instance.
    if (canvas)
        instance_->patchbay = this;
    else if (instance_->patchbay == this)
        instance_->patchbay = nullptr;
}

void PluginCanvas::release()
{
    // The local copy is needed because canvas_ becomes null during the call, through the callback.
    // A second release finds canvas_ null and skips this block, so the destructor may follow an
    // explicit call.
    if (EditorCanvas* c = canvas_) {
        // The canvas answers with canvasChanged(nullptr).
        c->release();
        canvas_ = nullptr;
    }
    if (instance_ && instance_->patchbay == this)
        instance_->patchbay = nullptr;
}

bool PluginCanvas::addModule(ModletGroup* group, const std::string& typeId, float x, float y)
{
    if (!instance_ || !instance_->commandProcessor || !group)
        return false;
    Modlet* module = nullptr;
    std::string reason;
    // Dropped text that names no registered type makes no placeholder.
    Factory* factory = Factory::getInstance();
    // Two failures end with module null: an unregistered type leaves reason empty, so only the log
    // and status text report it, while an exception fills reason and also brings up a message box.
    try {
        if (factory->hasType(typeId))
            module = factory->newInstance(instance_->getContext(), typeId);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (dynamic_cast<UnknownModlet*>(module)) {
        delete module;
        module = nullptr;
    }
    if (!module) {
        LOG_E << "OnDropText: cannot create modlet " << typeId << (reason.empty() ? "" : ": ") << reason;
        // The factory said why: the user is told as well.
        if (!reason.empty())
            showMessageBox(tr("Cannot create modlet") + "\n" + reason, 0);
        instance_->setStatusText(tr("Cannot create modlet"));
        return false;
    }
    // The position is set before submitting, so the module already has its place when the command
    // receives it.
    ConnectorEntry box;
    box.x = x;
    box.y = y;
    module->setConnector(box, 0);
    return instance_->commandProcessor->Submit(
        new AddModletCommand(group, module, instance_, AddModletCommand::Naming::fresh), true);
}

}  // namespace taviro

namespace taviro {

std::vector<ModletTypeInfo> PluginCanvas::moduleTypes()
{
    std::vector<ModletTypeInfo> types;
    Factory::getInstance()->getTypeList(types);
    return types;
}

// A typeId equal to the module's own type is not filtered out: it is submitted like any other and
// renews the module. Only the log text differs.
bool PluginCanvas::replaceModule(ModletGroup* group, Modlet* module, const std::string& typeId)
{
    if (!instance_ || !instance_->commandProcessor || !group || !module || typeId.empty())
        return false;
    LOG_I << "OnReplace " << module->getDisplayName() << " with "
          << (typeId == module->getTypeId() ? std::string("self - renew - ") : typeId);
    return instance_->commandProcessor->Submit(new ReplaceModletCommand(group, module, typeId, instance_), true);
}

bool PluginCanvas::replaceWithPaste(ModletGroup* group, Modlet* module, const std::string& text)
{
    if (!instance_ || !instance_->commandProcessor || !group || !module)
        return false;
    return instance_->commandProcessor->Submit(ReplaceModletCommand::pasting(group, module, text, instance_), true);
}

// Each path is handled on its own: a failure shows a message and moves on to the next. The
// extension picks the route, with anything other than modlet or mgrp going to the media pool.
void PluginCanvas::dropFiles(ModletGroup* group, const std::vector<std::string>& paths)
{
    if (!instance_ || !instance_->commandProcessor || !group)
        return;
    for (const std::string& dropped : paths) {
        if (dropped.empty())
            continue;
        std::string path;
        // From here on, files are opened through path, the checked result, while messages show the
        // text as it was dropped.
        if (!checkExternalPath(dropped, PathScope::userFolders, "dropped file", path)) {
            showMessageBox(tr("Cannot open the dropped file") + "\n" + dropped, 0);
            continue;
        }
        std::string ext;
        getFileExtension(path, ext);
        // Lower case lets "Lead.MGRP" take the same route as "Lead.mgrp". The cast to unsigned
        // char matters because tolower is undefined for negative char values, which non-ASCII
        // bytes can give.
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != "modlet" && ext != "mgrp") {
            if (MediaPool::getInstance()->load(path) != MediaPool::loaded)
                showMessageBox(tr("Cannot open the dropped file") + "\n" + dropped, 0);
            continue;
        }
        ModletGroup* loaded = nullptr;
        std::vector<Modlet*> openList;
        if (fileExists(path)) {
            XMLSerializer reader;
            loaded = reader.load(path, instance_->getContext(), &openList);
        }
        if (!loaded) {
            showMessageBox(tr("Cannot open the dropped file") + "\n" + dropped, 0);
            continue;
        }
        loaded->loadCustomData();
        // The windows the file left open open again.
        for (Modlet* m : openList)
            if (Parameter* openUI = m->getParameter(ModletParameterId::openUI)) {
                m->setParameter(openUI, true);
                m->fireParameterUpdate(openUI, true);
            }
        // An mgrp file is added to the group as a single module, whereas a modlet file is merged.
        // Its placement must come first, while the loaded content is still separate from the
        // group's own.
        if (ext == "mgrp")
            instance_->commandProcessor->Submit(new AddModletCommand(group, loaded, instance_), true);
        else {
            placeBesideContent(loaded, group);
            instance_->commandProcessor->Submit(new MergeGroupCommand(loaded, instance_), true);
        }
    }
}

// Only reads the flags. A redraw request stays set until clearRedrawRequest is called, so repeated
// calls keep reporting it.
CanvasEdits::PaintState PluginCanvas::paintState()
{
    PaintState state;
    if (!instance_)
        return state;
    state.audioFailed = instance_->audioCrashed.load() == 1;
    state.loading = instance_->loading >= 1;
    state.redrawRequested = instance_->canvasDirty.load() == 1;
    return state;
}

void PluginCanvas::clearRedrawRequest()
{
    if (instance_)
        instance_->canvasDirty.store(0);
}

bool PluginCanvas::mediaPoolHasFiles()
{
    std::vector<std::string> files;
    MediaPool::getInstance()->getAllFiles(files);
    return !files.empty();
}

std::string PluginCanvas::groupsFolder() { return getGroupsFolder(); }

CanvasEdits::PresetResult PluginCanvas::saveGroupPreset(ModletGroup* group, const std::string& fileName,
                                                        bool keepMedia, bool replace)
{
    if (!group)
        return PresetResult::failed;
    // A plain name inside the user's groups folder, nothing else.
    std::string name = fileName;
    const std::string extension = ".mgrp";
    // The size test comes first because the subtraction is unsigned and would wrap for names under
    // five characters. "Bass" becomes "Bass.mgrp", and "Bass.mgrp" stays as it is; both give the
    // stem "Bass". An empty name becomes ".mgrp", whose empty stem is rejected below.
    if (name.size() < extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension))
        name += extension;
    const std::string stem = name.substr(0, name.size() - extension.size());
    const std::string folder = getGroupsFolder();
    if (stem.empty() || stem == "." || stem == ".." || name.find_first_of("/\\") != std::string::npos ||
        folder.empty()) {
        showMessageBox(tr("Invalid file name"), 0);
        return PresetResult::invalidName;
    }
    std::error_code ec;
    // With the error code overload a failure does not throw; ec is not examined, and the steps
    // below decide the result.
    std::filesystem::create_directories(folder, ec);
    std::string path;
    // The first check applies the user folders scope and fills path; the second narrows it to the
    // groups folder.
    if (!checkExternalPath(folder + "/" + name, PathScope::userFolders, "group preset", path) ||
        !isPathInside(path, folder)) {
        showMessageBox(tr("Invalid file name"), 0);
        return PresetResult::invalidName;
    }
    // Tested before the group is touched, so a caller told that the file exists can ask the user
    // and call again with replace set, the group being unchanged.
    if (fileExists(path) && !replace)
        return PresetResult::exists;
    group->saveCustomData();
    group->setTypeId("com.taviro.groups." + stem);
    group->setDisplayName(stem);
    // This is a backslash followed by the letter t, two characters, not a tab. With stem "Bass", a
    // displayPath of Synths\tOld has its last separator at 6, keeps the first 8 characters and
    // becomes Synths\tBass.
    const std::string separator = "\\t";
    if (const size_t at = group->displayPath.rfind(separator);
        group->displayPath.size() >= 2 && at != std::string::npos)
        group->displayPath = group->displayPath.substr(0, at + separator.size()) + stem;
    XMLSerializer writer;
    if (!writer.save(group, path, nullptr, keepMedia))
        return PresetResult::failed;
    CatalogEntry entry;
    // Registered only after a successful save, so a failed write adds no entry to the factory.
    GroupFactory::getInstance()->addGroupFile(path, entry);
    return PresetResult::saved;
}

void PluginCanvas::fitAndRefresh()
{
    if (canvas_)
        canvas_->fitView();
}

void PluginCanvas::rebuildPorts(Modlet* module)
{
    if (!module)
        return;
    ModletGroup* group = module->getParentGroup();
    // Boxes and cables are touched only when the canvas is showing the module's own group;
    // otherwise just the ports are rebuilt.
    const bool shown = canvas_ && group && canvas_->getShownGroup() == group;
    float x = 0, y = 0;
    double width = 0, height = 0;
    bool hadBox = false;
    if (shown) {
        // Boxes take their cables along.
        for (ModuleBox* box : canvas_->collectModuleBodies(module)) {
            // If the module has several boxes, all are destroyed and the last one's position and
            // size are kept for the new one.
            x = box->getX();
            y = box->getY();
            width = box->getWidth();
            height = box->getHeight();
            hadBox = true;
            canvas_->destroyObject(box);
        }
    }
    // The module's own rebuild takes its links apart, builds the new ports
    // and links again what still has a port of its kind and position.
    if (auto* vst = dynamic_cast<IOChangedHandler*>(module))
        vst->onIOChanged();
    else if (auto* device = dynamic_cast<PluginDevice*>(module))
        device->reconfigureChannels();
    if (shown && hadBox) {
        // Width and height lose their fraction, so 120.7 becomes 120.
        canvas_->createBodies(module, x, y, 0, std::trunc(width), std::trunc(height));
        std::vector<ModletLink> links;
        collectLinksOf(group->getLinks(), module->getUniqueName(), links);
        // Cables went with the old boxes, so they are drawn again from the links the group holds
        // after the rebuild. The lookup keeps a link that already has a cable from getting a
        // second.
        for (const ModletLink& l : links)
            if (!canvas_->findCable(l))
                canvas_->createCable(l);
    }
    redraw();
}

}  // namespace taviro
