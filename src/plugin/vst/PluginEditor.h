#pragma once
// The plug-in's editor: the instance's main window inside the X window the
// host hands to the editor-open call. It exists only where the window
// toolkit can start (an X display, and in a GTK 2 host the window library
// for GTK 2); one main
// window per plug-in object however often the host opens it. Host's main
// thread only.
#include "app/EditorWindows.h"
#include "factory/Factory.h"
#include "plugin/engine/InstanceViews.h"
#include "plugin/vst/PluginCanvas.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace taviro {

class ModletInstance;

class PluginEditor : public EditorModel, public InstanceMainWindow {
public:
    // The rectangle asked for, from "MainWindow.pluginModeWidth|Height".
    static void readSize(int& width, int& height);

    explicit PluginEditor(ModletInstance* instance) : instance_(instance), canvas_(instance) {}
    ~PluginEditor() override;

    // parent is the host's X window id; false when no editor can be built.
    bool open(unsigned long parent);
    void closeEditor();
    bool isOpen() const { return view_ != nullptr; }
    void idle();
    EditorView* view() const { return view_; }

    // ---- EditorModel ----
    bool isPlaying() override;
    int hostTransport() override;
    void setPlaying(bool play) override;
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;
    std::string undoLabel() override;
    std::string redoLabel() override;
    std::string layoutName() override;
    std::string layoutPath() override;
    bool isModified() override;
    bool newLayout() override;
    bool openLayout(const std::string& path) override;
    bool saveLayout(const std::string& path, bool asCopy) override;
    void clearModified() override;
    bool importLayout(const std::string& path) override;
    bool saveAsDefault() override;
    std::string canvasNotice() override;
    std::string shownGroupName() override;
    bool shownGroupHasParent() override;
    bool editCommand(int id) override;
    bool takeLoadFigures(LoadFigures& figures) override;
    void moduleTypes(std::vector<ModletTypeInfo>& out) override;
    bool scanCommand(int id) override;
    void resetDSP(int fftSize, int fftOverlap, int fftHigherPrecision) override;
    void resortPluginTypes(PluginTypes which) override;
    void setHostedPluginWindowManualResize(bool on) override;
    void configurationChanged(const std::string& key, const std::string& value) override;
    bool reWirePluginMode() override;
    std::vector<ReWireDeviceRow> reWireDevices() override;
    std::vector<CatalogEntry> installedGroups() override;
    void addGroupFile(const std::string& path, const CatalogEntry& entry) override;
    void removeGroupFile(const std::string& path) override;
    bool addModule(const std::string& typeId) override;
    CanvasEdits* canvasEdits() override { return &canvas_; }
    std::unique_lock<std::recursive_mutex> holdLayout(bool wait) override;

    // ---- InstanceMainWindow ----
    void onPlayToggleShortcut() override;
    void close() override { closeEditor(); }
    WindowGeometry getGeometry() const override;
    void* windowHandle() override;
    void setStatusText(const std::string& text) override;
    void showHoverText(const std::string& text) override;
    void enableParentGroupButton(bool enabled) override { (void)enabled; }

    std::string hostProduct;

private:
    // Opens the windows the document lists (Open UI set) and empties the
    // list; modules that left the layout meanwhile are skipped.
    void reopenListedWindows();
    // Replacing the layout stops processing first and restarts it after.
    bool replaceLayout(const std::string& path, const char* title);
    // Asks the clipboard for its text and pastes it into the group the
    // canvas shows when it comes; the paste's result when it came at once,
    // true while it is on its way.
    bool pasteFromClipboard();
    // One undoable paste of the text into the shown group, its anchor
    // module at `at` when given; false when no canvas shows a group or the
    // text holds no selection.
    bool pasteText(std::string text, std::optional<std::pair<float, float>> at);

    // Hands the registry's news to the open main window's browser.
    struct RegistryNews : FactoryListener {
        void typesAdded(const std::vector<ModletTypeInfo>& types) override;
        void typesRemoved(const std::vector<ModletTypeInfo>& types) override;
        void instanceCreated(const std::string& typeId) override;
        PluginEditor* editor = nullptr;
    };

    ModletInstance* instance_;
    RegistryNews news_;
    EditorView* view_ = nullptr;
    EditorWindows* windows_ = nullptr;
    PluginCanvas canvas_;
    // Held by the editor alone: an answer of the clipboard's that comes
    // after the editor went finds it expired.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace taviro
