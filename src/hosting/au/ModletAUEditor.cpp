// The unit's editor in a frame of ours: the unit's own view (made by the
// unit inside the frame's panel, given the GUI idle), or a row per
// parameter for a unit without one. The view goes before the frame, both
// before the unit. GUI thread.
#include "hosting/au/ModletAU.h"

#include "base/Log.h"
#include "core/Parameter.h"
#include "hosting/au/AUPresetFiles.h"

#include <algorithm>

namespace taviro {

using namespace au;

namespace {

// Opening size of every frame, on both sides; a view that reports no usable size is given it as
// well.
constexpr int fallbackViewSide = 500;
// Sizes are cut to this while still unsigned, so the cast to int can't turn a huge value negative:
// 4294967295 becomes 5280.
constexpr uint32_t largestViewSide = 5280;

// The module pointer is the `this` that openGUI hands to setSizeListener, so the cast back must
// stay ModletAU.
void viewSizeChanged(void* module, uint32_t width, uint32_t height)
{
    static_cast<ModletAU*>(module)->resizeToView(static_cast<int>(std::min(width, largestViewSide)),
                                                 static_cast<int>(std::min(height, largestViewSide)));
}

}  // namespace

// A frame that exists is only shown again, with its view kept. A false return leaves editorFrame_
// null, so a later call starts afresh.
bool ModletAU::openGUI(void* parent)
{
    if (editorFrame_) {
        showModuleFrame(*this, *editorFrame_);
        return true;
    }
    if (!unit_)
        return false;
    PluginFrames* frames = pluginFrames();
    if (!frames)
        return false;
    AUViewFactory factory;
    uint32_t size = sizeof factory;
    // The unit's own view is used only when the factory comes back whole and has both create and
    // destroy, since closeGUI calls destroy without checking it. The other entries may be null and
    // are tested where they are called.
    const bool ownView = AudioUnitGetProperty(unit_, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &factory,
                                              &size) == noErr &&
                         size == sizeof factory && factory.create && factory.destroy;
    int x = -1, y = -1;
    frameOpenPosition(*this, x, y);
    editorFrame_ = frames->openFrame(this, ownView ? PluginFrameKind::audioUnit : PluginFrameKind::audioUnitGeneric,
                                     getDisplayName(), x, y, fallbackViewSide, fallbackViewSide, parent);
    if (!editorFrame_)
        return false;
    if (ownView) {
        uint32_t w = 0, h = 0;
        const unsigned long window = editorFrame_->editorWindow();
        // The view is made inside the frame's panel, so the frame has to be open first; without a
        // window handle this counts as a failed load.
        view_ = window ? factory.create(unit_, window, &w, &h) : nullptr;
        if (!view_) {
            LOG_E << "failed to load UI for : " << getDisplayName();
            frames->closeFrame(editorFrame_);
            editorFrame_ = nullptr;
            return false;
        }
        viewFactory_ = factory;
        if (factory.setSizeListener)
            factory.setSizeListener(view_, &viewSizeChanged, this);
        // A reported 6000 x 400 becomes 5280 x 400, while 0 x 400 gives up both sides and becomes
        // 500 x 500.
        int width = static_cast<int>(std::min(w, largestViewSide)), height = static_cast<int>(std::min(h, largestViewSide));
        if (width <= 0 || height <= 0)
            width = height = fallbackViewSide;
        boundToScreen(frames, width, height);
        editorFrame_->sizeEditor(width, height);
    }
    fillFramePrograms();
    showModuleFrame(*this, *editorFrame_);
    return true;
}

// Hiding keeps the frame and the view for the next openGUI; closeGUI is what takes them down.
void ModletAU::hideGUI()
{
    if (!editorFrame_) {
        Modlet::hideGUI();
        return;
    }
    hideModuleFrame(*this, *editorFrame_);
}

void ModletAU::closeGUI()
{
    if (editorFrame_) {
        if (view_) {
            // viewFactory_ holds the factory that made this view, and is used only while view_ is
            // set.
            viewFactory_.destroy(view_);
            view_ = nullptr;
        }
        closeModuleFrame(*this, editorFrame_);
        if (Parameter* p = getParameter(ModletParameterId::openUI)) {
            p->setValue(false);
            queueWindowUpdate(ModletParameterId::openUI);
        }
    }
    Modlet::closeGUI();
}

void ModletAU::editorIdle()
{
    if (!editorFrame_)
        return;
    if (view_ && viewFactory_.idle)
        viewFactory_.idle(view_);
    if (toolBarShown_.follow(*this, *editorFrame_))
        fillFramePrograms();
    editorFrame_->idle();
}

void ModletAU::fillFramePrograms()
{
    if (!editorFrame_)
        return;
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // arguments.
    taviro::fillFramePrograms(*this, *editorFrame_, true);
    toolBarShown_.reset(*this);
}

void ModletAU::frameCloseRequested()
{
    // The close button only hides the editor, with the openUI setting turned off to match.
    turnOpenUIOff(*this);
    hideGUI();
}

void ModletAU::frameMoved(int x, int y) { keepFramePosition(*this, x, y); }

void ModletAU::resizeToView(int width, int height)
{
    // A size report that comes in while sizeEditor is still running is dropped, so a view that
    // answers each resize with another report can't recurse.
    if (!editorFrame_ || !view_ || resizingToView_ || width <= 0 || height <= 0)
        return;
    resizingToView_ = true;
    boundToScreen(pluginFrames(), width, height);
    editorFrame_->sizeEditor(width, height);
    resizingToView_ = false;
}

bool ModletAU::frameLoadFile(const std::string& path, std::string& message)
{
    // Said here, in the restore's own terms.
    message.clear();
    // With no unit the load fails as kAudio_ParamError; the caller learns of a failure by the
    // false return, as message stays empty.
    const OSStatus r = unit_ ? restoreAUStateFromPresetFile(unit_, path) : kAudio_ParamError;
    if (r != noErr) {
        LOG_E << "Error with CustomRestoreAUPresetFile: " << r;
        return false;
    }
    std::string name;
    takeRestoredPresetName(name);
    if (editorFrame_)
        editorFrame_->showProgramName(name);
    return true;
}

std::string ModletAU::framePresetsFolder()
{
    std::string folder;
    // An empty string stands for no folder, whether the unit is absent or the lookup failed.
    if (!unit_ || findPresetsFolder(unit_, auDomainUser, true, folder) != noErr)
        return {};
    return folder;
}

bool ModletAU::frameSaveFile(const std::string&, std::string&)
{
    savePresetWithPanel();
    return true;
}

void ModletAU::frameRenameProgram(const std::string& name) { setCurrentPresetName(name); }

}  // namespace taviro
