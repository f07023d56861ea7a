#pragma once
// The frames around the editors of hosted plug-ins (VST 2, VST 3, Audio
// Unit): a top-level window of ours with the common tool bar above a panel
// whose X window the plug-in's own view goes into. The frames are built by
// the window library; the hosting modules drive them through PluginFrame
// and are called back through PluginFrameHost. GUI thread only, except
// PluginFrame::queueParameterUpdate.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace taviro {

class Modlet;
class Parameter;

// What a frame asks of the hosting module.
class PluginFrameHost {
public:
    virtual ~PluginFrameHost() = default;
    // The module the tool bar's parameters (Preset Number, Mode, Sync
    // Source) belong to.
    virtual Modlet* frameModule() = 0;
    // The user closed the frame: the module turns Open UI off and hides it.
    virtual void frameCloseRequested() = 0;
    // The frame was moved; the module keeps the position for the layout.
    virtual void frameMoved(int x, int y) = 0;
    // The editor the frame opens from closes: the frame, no child of the
    // editor's, closes with it (the editor lists it to open again with the
    // next one when it was shown).
    virtual void frameEditorClosing() {}
    // A key reached the frame or its editor panel, as a VST 2 editor key
    // call carries it: the character, the virtual key (0 for none) and one
    // modifier (8 control, else 1 shift, else 2 alt, else 0).
    virtual void frameKey(bool down, int character, int virtualKey, int modifier)
    {
        (void)down;
        (void)character;
        (void)virtualKey;
        (void)modifier;
    }
    // The tool bar's program files and rename; false with a reason when
    // nothing was done.
    virtual bool frameLoadFile(const std::string& path, std::string& message)
    {
        (void)path;
        message = "not supported";
        return false;
    }
    // An empty path for an Audio Unit: the module asks for the file itself.
    virtual bool frameSaveFile(const std::string& path, std::string& message)
    {
        (void)path;
        message = "not supported";
        return false;
    }
    virtual void frameRenameProgram(const std::string& name) { (void)name; }
    // A VST 3 frame's Save: a preset of the plug-in's current state under
    // the name the user typed, in the module's presets folder; false (and
    // logged) when nothing was saved.
    virtual bool frameSavePreset(const std::string& name)
    {
        (void)name;
        return false;
    }
    // The folder the tool bar's Load starts in (none when empty).
    virtual std::string framePresetsFolder() { return {}; }
    // The user resized the frame: the editor panel now has this size.
    virtual void frameResized(int width, int height)
    {
        (void)width;
        (void)height;
    }
};

// One frame, as the hosting module sees it.
class PluginFrame {
public:
    virtual ~PluginFrame() = default;
    // The X window of the panel the plug-in's view is put into.
    virtual unsigned long editorWindow() = 0;
    // The panel takes width x height and the frame grows around it.
    virtual void sizeEditor(int width, int height) = 0;
    virtual void editorSize(int& width, int& height) = 0;
    // Whether the panel holds a window of the plug-in (a child X window).
    virtual bool editorHasChild() = 0;
    virtual void show(bool visible) = 0;
    virtual bool isShown() = 0;
    virtual void setFrameTitle(const std::string& title) = 0;
    // Outer position and size.
    virtual void frameRect(int& x, int& y, int& width, int& height) = 0;
    // Any thread: try-locks and drops the id when busy; never allocates
    // once an id has been seen.
    virtual void queueParameterUpdate(int id) = 0;
    // The tool bar follows the queued parameters and the learn state. GUI
    // idle.
    virtual void idle() = 0;
    // The plug-in's editor moved this parameter (while MIDI learn runs it
    // becomes the learn target at the next idle). Any thread: only kept.
    virtual void parameterTouched(Parameter* parameter) = 0;
    // The program choice.
    virtual void enablePrograms(bool on) = 0;
    virtual void addProgramName(const std::string& name) = 0;
    virtual void clearPrograms() = 0;
    virtual void selectProgram(int index) = 0;
    virtual void renameCurrentProgram(const std::string& name) = 0;
    // The program button shows this name (a preset file just loaded)
    // without another program being chosen; a frame without one ignores it.
    virtual void showProgramName(const std::string& name) = 0;
};

// What a plug-in's file selector asks for (its command numbers).
enum class PluginFileMode : int { load = 0, save = 1, loadMany = 2, folder = 3 };

// The kinds of frame: the program files its Load and Save offer differ;
// the generic ones show a row per parameter instead of the plug-in's view.
enum class PluginFrameKind { vst2, vst3, audioUnit, generic, audioUnitGeneric };

class PluginFrames {
public:
    virtual ~PluginFrames() = default;
    // A frame titled title, at (x, y) (beside owner when either is below
    // 0), whose editor panel is width x height; not shown yet. It stays
    // above owner (the editor's window it opens from, or null) as the
    // module windows do. Null when the toolkit cannot build one.
    virtual PluginFrame* openFrame(PluginFrameHost* host, PluginFrameKind kind, const std::string& title, int x,
                                   int y, int width, int height, void* owner) = 0;
    // Hides and destroys the frame; the plug-in's view must be closed
    // before.
    virtual void closeFrame(PluginFrame* frame) = 0;
    // A modal file or folder dialog for a plug-in's request: title, the
    // folder it starts in (none when empty), the file name extensions
    // offered (none: any). False when cancelled, and when asked from any
    // thread but the GUI thread.
    virtual bool choosePluginFiles(const std::string& title, const std::string& folder,
                                   const std::vector<std::string>& extensions, PluginFileMode mode,
                                   std::vector<std::string>& chosen) = 0;
    // The size of the screen the frames open on.
    virtual void screenSize(int& width, int& height) = 0;
};

// The frames of the started window library, or null (no toolkit).
PluginFrames* pluginFrames();

// Whether the user may resize the frames around hosted plug-ins' own views
// by hand (the application's manual-resize setting, set at start-up and by
// the preferences); frames opened from then on follow it. Process-wide, in
// the window library's copy too. Any thread.
bool hostedFramesResizable();
void setHostedFramesResizable(bool on);

// ---- what every hosting module does with its frame ----

// Where the module's frame opens: the position the module keeps, or -1,
// -1 (centred) when it keeps none on the screen (y below 20).
void frameOpenPosition(Modlet& m, int& x, int& y);
// A size a plug-in asks for, bounded to the screen the frames open on.
void boundToScreen(PluginFrames* frames, int& width, int& height);
// The frame's program choice filled from the module's Preset Number
// choices, shown as shownName gives them (the choice itself when it is
// empty), the current one selected. Off without the parameter, and with
// emptyIsOff also without choices.
void fillFramePrograms(Modlet& m, PluginFrame& frame, bool emptyIsOff,
                       const std::function<std::string(size_t index, const std::string& choice)>& shownName = {});
// The frame was moved: the module keeps the position for its layout.
void keepFramePosition(Modlet& m, int x, int y);
// The frame goes: the module keeps its position, with no size.
void keepClosingFramePosition(Modlet& m, PluginFrame& frame);
// The module's frame shown, or hidden, and the module's window counted as
// on the screen, or not.
void showModuleFrame(Modlet& m, PluginFrame& frame);
void hideModuleFrame(Modlet& m, PluginFrame& frame);
// The frame goes (frame is null after): the module keeps its position and
// its window is no longer on the screen.
void closeModuleFrame(Modlet& m, PluginFrame*& frame);
// The close box was used: Open UI turns off as the user's own change.
void turnOpenUIOff(Modlet& m);

// What a frame's tool bar last showed of its module's Preset Number and
// Mode, so that it follows changes made anywhere. GUI idle.
class FrameToolBarFollower {
public:
    // A frame just filled: shows both again at the next follow.
    void reset(Modlet& m);
    // Queues Preset Number and Mode on the frame where they changed; true
    // when the number of programs changed (the program choice is to be
    // filled anew).
    bool follow(Modlet& m, PluginFrame& frame);
    // The frame shows a program of its own choosing (a preset just saved):
    // the current Preset Number counts as shown until it changes.
    void keepProgram(Modlet& m);

private:
    size_t programs_ = 0;
    int32_t program_ = -1, mode_ = -1;
};

}  // namespace taviro
