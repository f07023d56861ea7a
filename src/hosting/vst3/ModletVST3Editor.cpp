// The plug-in's own view in a frame of ours: created from the edit
// controller, attached to the frame's panel as an X11 window id, resized on
// its request, and removed and released before the frame goes and before
// the plug-in does. GUI thread.
#include "hosting/vst3/ModletVST3.h"

#include "base/Log.h"
#include "core/Parameter.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace taviro {

using namespace vst3;

namespace {

// Bounds the width and the height a view may ask for, each taken on its own.
constexpr int largestViewSide = 5280;
constexpr int fallbackViewSide = 200;
// How long an attached view has to show its window.
constexpr auto viewWindowWait = std::chrono::milliseconds(300);

// Accepts 1 to 5280: a view reporting 0, a reversed rectangle such as left 300 and right 100 (side
// -200), or 5281 is refused.
bool usable(int side) { return side > 0 && side <= largestViewSide; }

}  // namespace

// Builds the editor in stages: create the view, ask its size, open a frame, attach, wait for the
// window, and hook up the links last. Each failure exit gives back what exists by then, so a false
// return leaves neither editorFrame_ nor plugView_ set. If a frame is already there it is just
// shown, and no second view is made.
bool ModletVST3::openGUI(void* parent)
{
    if (editorFrame_) {
        showModuleFrame(*this, *editorFrame_);
        return true;
    }
    if (!controller_ || !isEnabled())
        return false;
    PluginFrames* frames = pluginFrames();
    if (!frames)
        return false;
    // Recorded before the view exists, because resizeView() compares the calling thread with it
    // and the plug-in may call back as soon as it has our handler.
    editorThread_ = std::this_thread::get_id();
    IPlugView* view = nullptr;
    // createView() runs plug-in code; an exception is turned into a null view so that it cannot
    // unwind through the host.
    try {
        view = controller_->createView("editor");
    } catch (...) {
        view = nullptr;
    }
    if (!view) {
        LOG_I << "no view! generic?";
        return false;
    }
    std::string failure;
    ViewRect rect{0, 0, 0, 0};
    // Used when the view gives no size or an unusable one: a reported 0 x 0 opens a 200 x 200
    // frame, which can still be corrected after attaching.
    int width = fallbackViewSide, height = fallbackViewSide;
    try {
        if (view->isPlatformTypeSupported(platformTypeX11EmbedWindowID) != kResultTrue)
            failure = "its view cannot be embedded as an X11 window";
        else {
            // Set ahead of attached(), so a resize request the view makes while attaching already
            // has somewhere to go.
            view->setFrame(&handler_);
            if (view->getSize(&rect) == kResultTrue) {
                LOG_I << "w x h : " << rect.right - rect.left << " x " << rect.bottom - rect.top;
                // Both sides are taken or neither, so a good width is never paired with a fallback
                // height.
                if (usable(rect.right - rect.left) && usable(rect.bottom - rect.top)) {
                    width = rect.right - rect.left;
                    height = rect.bottom - rect.top;
                }
            }
        }
    } catch (...) {
        failure = "its view failed";
    }
    if (!failure.empty()) {
        try {
            view->setFrame(nullptr);
            view->release();
        } catch (...) {
        }
        LOG_E << getDisplayName() << " cannot show its editor: " << failure;
        return false;
    }
    boundToScreen(frames, width, height);
    // Set before the frame opens: releaseView() works on plugView_, and resizeView() ignores a
    // view that does not match it.
    plugView_ = view;
    int x = -1, y = -1;
    frameOpenPosition(*this, x, y);
    editorFrame_ = frames->openFrame(this, PluginFrameKind::vst3, getDisplayName(), x, y, width, height, parent);
    if (!editorFrame_) {
        releaseView();
        return false;
    }
    fillFramePrograms();
    const unsigned long window = editorFrame_->editorWindow();
    tresult attached = kResultFalse;
    try {
        // Without a window id the view is not called at all, and the attach counts as failed.
        attached = window ? view->attached(reinterpret_cast<void*>(window), platformTypeX11EmbedWindowID)
                          : kResultFalse;
    } catch (...) {
        attached = kInternalError;
    }
    if (attached != kResultTrue) {
        // Not attached: removed() is not called, only the reference goes.
        try {
            view->setFrame(nullptr);
        } catch (...) {
        }
        view->release();
        plugView_ = nullptr;
        runLoop_.clear();
        frames->closeFrame(editorFrame_);
        editorFrame_ = nullptr;
        LOG_E << getDisplayName() << " cannot show its editor: attaching its view failed";
        // The frame never became usable, so the parameter that asked for it is switched back off
        // and the windows showing it are told.
        if (Parameter* p = getParameter(ModletParameterId::openUI)) {
            p->setValue(false);
            queueWindowUpdate(ModletParameterId::openUI);
        }
        return false;
    }
    // The view draws from its own connection to the display: give its
    // window a moment to arrive.
    const auto until = std::chrono::steady_clock::now() + viewWindowWait;
    // Looks every 5 ms and goes on as soon as a child window is there; after 300 ms, about 60
    // looks, it gives up. This blocks the GUI thread meanwhile.
    while (!editorFrame_->editorHasChild() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asked again because a view may settle its real size only while attaching.
    ViewRect after{0, 0, 0, 0};
    bool sized = false;
    try {
        sized = view->getSize(&after) == kResultTrue;
    } catch (...) {
        failure = "its view failed";
    }
    const int w2 = after.right - after.left, h2 = after.bottom - after.top;
    // The checks go from an exception to a missing window to a bad size, and the first that
    // applies gives the message. The size is judged only when the view gave one; otherwise after
    // is still 0 x 0 and a working view would be turned away.
    if (failure.empty() && !editorFrame_->editorHasChild())
        failure = "its view opened no window";
    else if (failure.empty() && sized && (!usable(w2) || !usable(h2)))
        failure = "its view asks for an unusable size (" + std::to_string(w2) + "x" + std::to_string(h2) + ")";
    if (!failure.empty()) {
        // Attached: removed before it goes, and before its window.
        releaseView();
        frames->closeFrame(editorFrame_);
        editorFrame_ = nullptr;
        LOG_E << getDisplayName() << " cannot show its editor: " << failure;
        if (Parameter* p = getParameter(ModletParameterId::openUI)) {
            p->setValue(false);
            queueWindowUpdate(ModletParameterId::openUI);
        }
        return false;
    }
    // Hooked up only past the last failure exit, so the exits above have no links to undo. Each
    // link gets its frame before it is handed over.
    frameLink_.frame = editorFrame_;
    setFrameLink(&frameLink_);
    frameLearn_.frame = editorFrame_;
    setLearnListener(&frameLearn_);
    if (sized) {
        // For example a frame opened at the 200 x 200 fallback whose view now says 640 x 480 is
        // resized to that, as far as the screen bounds allow.
        if (w2 != width || h2 != height) {
            LOG_I << "view changed size to w x h : " << w2 << " x " << h2;
            width = w2;
            height = h2;
            boundToScreen(frames, width, height);
            // While this is set, resizeView() and frameResized() return at once, so our own resize
            // does not come back round as a new request.
            resizing_ = true;
            editorFrame_->sizeEditor(width, height);
            resizing_ = false;
        }
    }
    showModuleFrame(*this, *editorFrame_);
    return true;
}

void ModletVST3::applyDisplayName(const std::string& name)
{
    Modlet::applyDisplayName(name);
    if (editorFrame_)
        editorFrame_->setFrameTitle(name);
}

// With a frame, the view stays attached and both pointers stay set, so the next openGUI() takes
// its short path.
void ModletVST3::hideGUI()
{
    if (!editorFrame_) {
        Modlet::hideGUI();
        return;
    }
    hideModuleFrame(*this, *editorFrame_);
}

// Can be called twice: the second time plugView_ is null and only runLoop_ is cleared.
void ModletVST3::releaseView()
{
    if (IPlugView* view = plugView_) {
        // Cleared before removed() runs, so a resize, key or frame event arriving during the
        // teardown finds no view to act on.
        plugView_ = nullptr;
        try {
            view->removed();
            view->setFrame(nullptr);
        } catch (...) {
            LOG_E << getDisplayName() << " failed while its editor was closed";
        }
        // Outside the try block, so our reference is given back even when removed() threw.
        view->release();
    }
    runLoop_.clear();
}

// Undoes openGUI() in reverse: links first, then the view, then the frame. The base class is
// called whether or not there was a frame.
void ModletVST3::closeGUI()
{
    if (editorFrame_) {
        setFrameLink(nullptr);
        frameLink_.frame = nullptr;
        // Waits for an edit being reported on another thread.
        setLearnListener(nullptr);
        frameLearn_.frame = nullptr;
        // The view goes before its window, both before the plug-in.
        releaseView();
        closeModuleFrame(*this, editorFrame_);
        if (Parameter* p = getParameter(ModletParameterId::openUI)) {
            p->setValue(false);
            queueWindowUpdate(ModletParameterId::openUI);
        }
    }
    Modlet::closeGUI();
}

void ModletVST3::fillFramePrograms()
{
    if (!editorFrame_)
        return;
    // The frame shows programs by their paths (preset files by their place
    // below the presets folder), in the parameter's order.
    taviro::fillFramePrograms(*this, *editorFrame_, true, [this](size_t k, const std::string& choice) {
        // k is the position in the parameter's choices and also the key of frameProgramNames_; a
        // program without a path there shows its plain choice text.
        auto path = frameProgramNames_.find(static_cast<int32_t>(k));
        return path != frameProgramNames_.end() ? path->second : choice;
    });
    toolBarShown_.reset(*this);
}

tresult ModletVST3::resizeView(IPlugView* view, ViewRect* newSize)
{
    // A request for another view, or one made from inside a resize already under way, is answered
    // with success and changes nothing.
    if (!view || view != plugView_ || !editorFrame_ || !newSize || resizing_)
        return kResultOk;
    // Asked from one of the plug-in's other threads: the frame is not ours
    // to touch there.
    if (std::this_thread::get_id() != editorThread_)
        return kResultFalse;
    // Only the extent counts: left 10 and right 650 ask for 640, and the view is later given a
    // rectangle starting at 0, 0.
    int width = newSize->right - newSize->left, height = newSize->bottom - newSize->top;
    if (!usable(width) || !usable(height))
        return kResultFalse;
    boundToScreen(pluginFrames(), width, height);
    resizing_ = true;
    editorFrame_->sizeEditor(width, height);
    ViewRect given{0, 0, width, height};
    try {
        // The view is told the size after the screen bounds were applied, which can differ from
        // the one it asked for.
        view->onSize(&given);
    } catch (...) {
        LOG_E << getDisplayName() << " failed while its editor was resized";
    }
    resizing_ = false;
    return kResultOk;
}

// The other direction from resizeView(): the frame changed and the view must follow. A view that
// cannot resize, or refuses the size, is left as it is.
void ModletVST3::frameResized(int width, int height)
{
    if (!plugView_ || resizing_)
        return;
    ViewRect r{0, 0, width, height};
    try {
        if (plugView_->canResize() == kResultTrue && plugView_->checkSizeConstraint(&r) == kResultTrue) {
            resizing_ = true;
            plugView_->onSize(&r);
            // checkSizeConstraint() may have altered r, so the frame is fitted to it: 500 x 400
            // offered and 480 x 400 accepted brings the frame to 480 x 400.
            if (editorFrame_)
                editorFrame_->sizeEditor(r.right - r.left, r.bottom - r.top);
            resizing_ = false;
        }
    } catch (...) {
        resizing_ = false;
        LOG_E << getDisplayName() << " failed while its editor was resized";
    }
}

// Closing the window only hides the editor; the view is kept for the next opening, and closeGUI()
// is what releases it.
void ModletVST3::frameCloseRequested()
{
    turnOpenUIOff(*this);
    hideGUI();
}

void ModletVST3::frameMoved(int x, int y) { keepFramePosition(*this, x, y); }

void ModletVST3::frameKey(bool down, int character, int virtualKey, int modifier)
{
    if (!plugView_)
        return;
    // The VST 3 modifier bits: shift 1, alt 2, command 4.
    const int16_t mods = static_cast<int16_t>(modifier == 1 ? 1 : modifier == 2 ? 2 : modifier == 8 ? 4 : 0);
    try {
        if (down)
            plugView_->onKeyDown(static_cast<char16>(character), static_cast<int16_t>(virtualKey), mods);
        else
            plugView_->onKeyUp(static_cast<char16>(character), static_cast<int16_t>(virtualKey), mods);
    } catch (...) {
        LOG_E << getDisplayName() << " failed on a key";
    }
}

// message is filled in only on refusal.
bool ModletVST3::frameLoadFile(const std::string& path, std::string& message)
{
    if (loadPresetFile(path))
        return true;
    message = "the plug-in refused the preset file";
    return false;
}

bool ModletVST3::frameSavePreset(const std::string& name) { return savePreset(name); }

std::string ModletVST3::framePresetsFolder()
{
    std::string folder;
    presetsFolder(0, folder);
    return folder;
}

}  // namespace taviro
