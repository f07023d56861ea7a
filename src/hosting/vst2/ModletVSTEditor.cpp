// The frame around a hosted plug-in's own editor, and the host callback's
// window and file selector requests. Everything here runs on the GUI
// thread; a size request from any other thread waits for the GUI idle.
#include "hosting/vst2/ModletVST.h"

#include "app/PluginFrames.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "core/ModletContext.h"
#include "core/Parameter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>

namespace taviro {

using namespace vst2;

namespace {

constexpr int largestEditorSide = 5280;
constexpr int fallbackEditorSide = 400;
// How long an opened editor has to show its window.
constexpr auto editorWindowWait = std::chrono::milliseconds(300);

// Decides two things in createEditorWindow: which side falls back to 400 before the editor opens,
// and which answer is refused afterwards. 5280 itself still passes; 0, negative sides and 5281
// don't.
bool usableSide(int side) { return side > 0 && side <= largestEditorSide; }

// The flag given separates a plug-in that answered with an empty rectangle from one that gave no
// answer; both leave width and height at 0.
struct EditorRect {
    ERect rect{};
    int width = 0, height = 0;
    bool given = false;
};

// The plug-in writes the address of its own rectangle into answer. The rectangle is copied at
// once, because a later call may return the same storage with new numbers, and createEditorWindow
// compares two readings. A left of 10 and a right of 650 give a width of 640.
EditorRect readEditorRect(ModletVST& m)
{
    EditorRect r;
    ERect* answer = nullptr;
    m.callDispatcher(EffectOpcode::editGetRect, 0, 0, &answer);
    if (!answer)
        return r;
    r.rect = *answer;
    r.width = r.rect.right - r.rect.left;
    r.height = r.rect.bottom - r.rect.top;
    r.given = true;
    return r;
}

std::string rectText(const ERect& r)
{
    std::ostringstream t;
    t << "(l:" << r.left << " r:" << r.right << " t:" << r.top << " b:" << r.bottom << ")";
    return t.str();
}

// The file selector state is the process's: one selector at a time.
std::atomic<bool> hostAllocatedPath{false};
std::atomic<bool> hostAllocatedPathList{false};

}  // namespace

// False until an open has stored its thread, since a default thread id equals that of no running
// thread.
bool ModletVST::onGuiThread() const
{
    // The thread is checked first: only the GUI thread reads the frame.
    return editorThread_.load(std::memory_order_relaxed) == std::this_thread::get_id() && frame_;
}

bool ModletVST::openGUI(void* parent)
{
    if (!effect_ || getGUIType() == 2)
        return Modlet::openGUI(parent);
    // An existing frame is only shown again, so a plug-in's editor never gets a second editOpen
    // from here.
    if (frame_) {
        showModuleFrame(*this, *frame_);
        return true;
    }
    return getGUIType() == 1 ? createEditorWindow(parent) : createGenericWindow(parent);
}

bool ModletVST::createGenericWindow(void* parent)
{
    PluginFrames* frames = pluginFrames();
    if (!frames)
        return false;
    editorThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    int x = -1, y = -1;
    frameOpenPosition(*this, x, y);
    frame_ = frames->openFrame(this, PluginFrameKind::generic, getDisplayName(), x, y, 0, 0, parent);
    if (!frame_)
        return false;
    fillFramePrograms();
    showModuleFrame(*this, *frame_);
    return true;
}

void ModletVST::applyDisplayName(const std::string& name)
{
    Modlet::applyDisplayName(name);
    if (frame_)
        frame_->setFrameTitle(name);
}

// Neither sends editClose nor resets frame_ itself, so a later openGUI can take its short path and
// show the same frame.
void ModletVST::hideGUI()
{
    if (!frame_) {
        Modlet::hideGUI();
        return;
    }
    hideModuleFrame(*this, *frame_);
}

// The size is asked for twice: once to make the frame, and again after editOpen, when the editor
// may have settled on another. Each failure after the frame exists only fills the failure text;
// the single block below then undoes everything and returns false.
bool ModletVST::createEditorWindow(void* parent)
{
    PluginFrames* frames = pluginFrames();
    if (!frames)
        return false;
    editorThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    const EditorRect first = readEditorRect(*this);
    // Each side is judged on its own: an answer of 0x300 opens at 400x300, before the bounds of
    // the screen apply.
    int width = usableSide(first.width) ? first.width : fallbackEditorSide;
    int height = usableSide(first.height) ? first.height : fallbackEditorSide;
    boundToScreen(frames, width, height);
    int x = -1, y = -1;
    frameOpenPosition(*this, x, y);
    frame_ = frames->openFrame(this, PluginFrameKind::vst2, getDisplayName(), x, y, width, height, parent);
    if (!frame_)
        return false;
    fillFramePrograms();

    std::string failure;
    const unsigned long window = frame_->editorWindow();
    if (window == 0) {
        failure = "there is no window to open it in";
    } else {
        try {
            // The last argument asks for the exception to be rethrown. Otherwise the guard would
            // turn it into a neutral answer and a failed open would pass for a good one.
            callDispatcher(EffectOpcode::editOpen, 0, 0, reinterpret_cast<void*>(window), 0.0f, true);
            editorOpen_ = true;
        } catch (...) {
            // Half opened, perhaps: it is closed like any editor that fails.
            editorOpen_ = true;
            failure = "it failed while opening";
        }
    }
    if (failure.empty()) {
        // The plug-in draws from its own connection to the display: give its
        // window a moment to arrive.
        const auto until = std::chrono::steady_clock::now() + editorWindowWait;
        // Looks every 5 ms and leaves as soon as the child window is there, so the GUI thread is
        // held for the full 300 ms only when none arrives.
        while (!frame_->editorHasChild() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!frame_->editorHasChild())
            failure = "it opened no window";
    }
    const EditorRect second = failure.empty() ? readEditorRect(*this) : EditorRect{};
    // No second answer is no failure: the size from the first reading stays. An answer such as 0x0
    // or 6000x400 is refused.
    if (failure.empty() && second.given && (!usableSide(second.width) || !usableSide(second.height)))
        failure = "it asks for an unusable size (" + std::to_string(second.width) + "x" +
                  std::to_string(second.height) + ")";
    if (!failure.empty()) {
        // Sends editClose only if editOpen was tried; without a window to open in, just the frame
        // is closed.
        releaseEditor();
        report("cannot show its editor: " + failure);
        // The parameter goes back to off, so it does not claim an editor that isn't there.
        if (Parameter* p = getParameter(ModletParameterId::openUI)) {
            p->setValue(false);
            queueWindowUpdate(ModletParameterId::openUI);
        }
        return false;
    }
    // Compares the plug-in's raw answers, not the bounded width and height: an editor that repeats
    // its first answer keeps the size already fitted to the screen.
    if (second.given && (second.width != first.width || second.height != first.height)) {
        logOnce("mysteriously resized from" + rectText(first.rect) + " to " + rectText(second.rect));
        width = second.width;
        height = second.height;
        boundToScreen(frames, width, height);
    }
    frame_->sizeEditor(width, height);
    showModuleFrame(*this, *frame_);
    LOG_I << getDisplayName() << " editor open, " << width << "x" << height;
    return true;
}

void ModletVST::releaseEditor()
{
    if (!frame_)
        return;
    // The editor goes before its window, and both before the plug-in.
    if (editorOpen_) {
        // Cleared before the call, so that if editClose leads back here through the host callback,
        // the plug-in gets no second one.
        editorOpen_ = false;
        callDispatcher(EffectOpcode::editClose);
    }
    closeModuleFrame(*this, frame_);
}

void ModletVST::fillFramePrograms()
{
    // A plug-in without programs keeps an empty choice.
    if (!frame_)
        return;
    // The namespace is spelled out because this method hides the free function of the same name;
    // without it the call would not compile.
    taviro::fillFramePrograms(*this, *frame_, false);
    toolBarShown_.reset(*this);
}

void ModletVST::frameCloseRequested()
{
    turnOpenUIOff(*this);
    hideGUI();
}

void ModletVST::frameMoved(int x, int y) { keepFramePosition(*this, x, y); }

// Keys go only to a plug-in's own open editor. The character travels as the index, the virtual key
// as the value and the modifier as the float.
void ModletVST::frameKey(bool down, int character, int virtualKey, int modifier)
{
    if (!editorOpen_ || !sendEditKeys_)
        return;
    callDispatcher(down ? EffectOpcode::editKeyDown : EffectOpcode::editKeyUp, character, virtualKey, nullptr,
                   static_cast<float>(modifier));
}

bool ModletVST::frameLoadFile(const std::string& path, std::string& message) { return loadFx(path, &message); }

bool ModletVST::frameSaveFile(const std::string& path, std::string& message) { return saveFx(path, &message); }

// The plug-in is handed at most 24 characters and a closing zero, while the program list keeps the
// whole name.
void ModletVST::frameRenameProgram(const std::string& name)
{
    char text[25] = {};
    copyText(text, name.c_str(), 24);
    callDispatcher(EffectOpcode::setProgramName, 0, 0, text);
    if (Parameter* p = getParameter(ModletParameterId::presetNumber)) {
        int32_t current = 0;
        p->getValue(current);
        std::vector<std::string> choices = p->getChoices();
        // With no choices, or a number outside them, the list is left as it is.
        if (current >= 0 && current < static_cast<int32_t>(choices.size())) {
            choices[static_cast<size_t>(current)] = name;
            p->clearChoices();
            p->addChoices(choices);
            parameterChoicesChanged(p);
        }
    }
}

void ModletVST::editorIdle()
{
    if (!frame_)
        return;
    applyEditorSize();
    if (editorOpen_)
        callDispatcher(EffectOpcode::editIdle);
    // The plug-in may call back into the host during editIdle and have its frame closed, so the
    // pointer is checked again before further use.
    if (!frame_)
        return;
    // The tool bar follows program and mode changes made anywhere.
    if (toolBarShown_.follow(*this, *frame_))
        fillFramePrograms();
    frame_->idle();
}

// Takes the waiting size and clears it in one step, so a request arriving meanwhile is kept for
// the next idle; of several, the last wins. Width sits in the upper 32 bits, height in the lower:
// 3435973837400 is 800x600. Negative means nothing waits.
void ModletVST::applyEditorSize()
{
    const int64_t size = pendingEditorSize_.exchange(-1);
    if (size < 0 || !frame_)
        return;
    int width = static_cast<int>(size >> 32), height = static_cast<int>(size & 0xFFFFFFFF);
    boundToScreen(pluginFrames(), width, height);
    frame_->sizeEditor(width, height);
}

// ---- host callback requests ----

intptr_t ModletVST::openFileSelector(void* ptr)
{
    // Answers 1 only when at least one path was delivered, and 0 for a null request, an unknown
    // command, a cancelled dialog or a path that doesn't fit.
    auto* select = static_cast<VstFileSelect*>(ptr);
    PluginFrames* frames = select ? pluginFrames() : nullptr;
    if (!select || !frames)
        return 0;
    PluginFileMode mode;
    switch (select->command) {
    case FileSelectCommand::load: mode = PluginFileMode::load; break;
    case FileSelectCommand::save: mode = PluginFileMode::save; break;
    case FileSelectCommand::multipleLoad: mode = PluginFileMode::loadMany; break;
    case FileSelectCommand::directory: mode = PluginFileMode::folder; break;
    default: return 0;
    }
    // A return field of the plug-in's own must say how large it is.
    if (mode != PluginFileMode::loadMany && select->returnPath && select->sizeReturnPath <= 1) {
        logOnce("asks for a file without room for its path");
        return 0;
    }
    // The folder the plug-in proposes is opened only inside the user's
    // folders.
    std::string folder;
    // Reads at most 4096 characters, in case the plug-in's text has no closing zero. A refused
    // folder is left empty and the dialog still opens.
    if (select->initialPath) {
        const std::string proposed(select->initialPath, strnlen(select->initialPath, 4096));
        if (!proposed.empty() &&
            !checkExternalPath(proposed, PathScope::userFolders, "folder a plug-in proposes", folder))
            folder.clear();
    }
    std::vector<std::string> extensions;
    // The count comes from the plug-in: a negative one gives no round, 1000 gives 64.
    for (int32_t k = 0; select->fileTypes && k < std::clamp(select->nbFileTypes, 0, 64); ++k) {
        const VstFileType& t = select->fileTypes[k];
        // The type fields have a fixed length and may be full to the last byte, hence the bounded
        // reads; the second field counts only if the first is empty.
        std::string ext(t.dosType, strnlen(t.dosType, sizeof t.dosType));
        if (ext.empty())
            ext.assign(t.unixType, strnlen(t.unixType, sizeof t.unixType));
        // Keeps plain extensions: "wav" passes, "*.wav" is dropped.
        if (!ext.empty() && ext.find_first_of("/|;* ") == std::string::npos)
            extensions.push_back(ext);
    }
    const std::string title(select->title, strnlen(select->title, sizeof select->title));
    std::vector<std::string> chosen;
    const bool ok = frames->choosePluginFiles(title, folder, extensions, mode, chosen);
    // The result fields are reset before the checks below, so a cancelled dialog leaves no count
    // from an earlier request.
    select->future[0] = 0;
    select->nbReturnPath = 0;
    if (!ok || chosen.empty())
        return 0;
    if (mode == PluginFileMode::loadMany) {
        const size_t n = std::min<size_t>(chosen.size(), 1024);
        auto** list = new char*[n];
        for (size_t k = 0; k < n; ++k) {
            list[k] = new char[chosen[k].size() + 1];
            std::memcpy(list[k], chosen[k].c_str(), chosen[k].size() + 1);
        }
        select->returnMultiplePaths = list;
        select->nbReturnPath = static_cast<int32_t>(n);
        // Marks the array and its strings as allocated here, which is what lets closeFileSelector
        // delete them.
        hostAllocatedPathList.store(true);
        return 1;
    }
    const std::string& path = chosen.front();
    if (select->returnPath) {
        // The closing zero counts: a path of 100 characters needs a field of 101. A shorter field
        // gets nothing rather than a cut path.
        if (path.size() + 1 > static_cast<size_t>(select->sizeReturnPath)) {
            logOnce("gets no path longer than its return field");
            return 0;
        }
        std::memcpy(select->returnPath, path.c_str(), path.size() + 1);
    } else {
        // Without a field of the plug-in's own, the host allocates one of the exact size; it lives
        // until the plug-in asks for the selector to be closed.
        select->returnPath = new char[path.size() + 1];
        std::memcpy(select->returnPath, path.c_str(), path.size() + 1);
        select->sizeReturnPath = static_cast<int32_t>(path.size() + 1);
        hostAllocatedPath.store(true);
    }
    select->nbReturnPath = 1;
    return 1;
}

intptr_t ModletVST::closeFileSelector(void* ptr)
{
    auto* select = static_cast<VstFileSelect*>(ptr);
    if (!select)
        return 1;
    // Taking the mark clears it, so a repeated close finds nothing to delete.
    if (hostAllocatedPath.exchange(false) && select->returnPath) {
        delete[] select->returnPath;
        select->returnPath = nullptr;
    }
    // Undoes the allocation in reverse: each string first, then the array that holds them. The
    // pointer and count are reset so that the request no longer refers to freed memory.
    if (hostAllocatedPathList.exchange(false) && select->returnMultiplePaths) {
        for (int32_t k = 0; k < select->nbReturnPath; ++k)
            delete[] select->returnMultiplePaths[k];
        delete[] select->returnMultiplePaths;
        select->returnMultiplePaths = nullptr;
        select->nbReturnPath = 0;
    }
    return 1;
}

}  // namespace taviro
