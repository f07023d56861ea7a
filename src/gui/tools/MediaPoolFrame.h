#pragma once
// The media pool window: one list per kind of pool file (Audio, MIDI,
// PVOC) with the information rows each file reports, the RAM the audio
// files hold, and the commands that add, remove and view files. It mirrors
// the pool through MediaPoolUser, whoever changes it; removing asks the
// pool, which refuses while a module uses the file. GUI thread.
#include "gui/timeline/WaveView.h"
#include "gui/tools/ToolFrame.h"
#include "media/MediaFile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class wxListCtrl;
class wxListEvent;
class wxNotebook;

namespace taviro {
class StaticText;
class TButton;
}  // namespace taviro

namespace taviro::gui {

class MediaPoolFrame : public ToolFrame, public MediaPoolUser, public WaveViewParent {
public:
    enum Id : int {
        idAdd = 1001,
        idRemove = 1002,
        idNotebook = 1003,
        idAudioList = 1004,
        idMIDIList = 1005,
        idPVOCList = 1006,
        idSelectAll = 1007,
        idViewWaveform = 1008,
    };

    explicit MediaPoolFrame(wxWindow* parent);
    ~MediaPoolFrame() override;

    // ---- MediaPoolUser ----
    void fileAdded(const std::string& path, const std::string& shortName, int kind) override;
    void fileRemoved(const std::string& path, const std::string& shortName, int kind) override;
    // ---- WaveViewParent ----
    void waveViewRegionChanged(WaveView*, int, int) override {}
    void waveViewClosed(WaveView* view) override;

    // The commands, as their buttons and keys run them.
    void addFiles();
    // Loads the paths, one error box for each that fails.
    void loadFiles(const std::vector<std::string>& paths, bool dropped);
    void removeFiles();
    void viewWaveform();
    void selectAll();
    void sortBy(int kind, int column);

    wxListCtrl* list(int kind) const { return kind >= 0 && kind < 3 ? lists_[kind] : nullptr; }
    wxNotebook* notebook() const { return notebook_; }
    TButton* button(int id) const;
    StaticText* ramLine() const { return ramLine_; }
    WaveViewFrame* waveFrame() const { return waveFrame_; }
    const std::string& wavePath() const { return wavePath_; }
    // "Audio Files RAM Usage: 1.5 kilobytes".
    static std::string ramText(uint64_t bytes);

    // Answers the file dialog instead of a person: false cancels.
    using FileChooser = std::function<bool(std::vector<std::string>& paths)>;
    static void setFileChooserForTests(FileChooser chooser);

private:
    void onSelection(int kind, bool selected);
    void updateButtons();
    void showWave(const std::string& path);
    int currentKind() const;

    wxListCtrl* lists_[3] = {};
    wxNotebook* notebook_ = nullptr;
    TButton* removeButton_ = nullptr;
    TButton* viewButton_ = nullptr;
    TButton* addButton_ = nullptr;
    StaticText* ramLine_ = nullptr;
    uint64_t ramUsage_ = 0;
    std::map<int, bool> sortState_[3];
    WaveViewFrame* waveFrame_ = nullptr;
    std::string wavePath_;
};

}  // namespace taviro::gui
