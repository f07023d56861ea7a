#pragma once
// The file dialogs of the module windows: one place that runs the
// toolkit's file dialog (tests answer it instead), the media file chooser
// that loads files into the media pool, and the file selector row of a
// parameter whose value is a path. Each dialog kind remembers its folder
// in the configuration store. GUI thread only.
#include <wx/panel.h>

#include <functional>
#include <string>
#include <vector>

namespace taviro {

class Parameter;
class StaticText;
class TButton;

struct FileDialogRequest {
    wxWindow* parent = nullptr;
    std::string message, directory, fileName, wildcard;
    long style = 0;  // wxFD_OPEN, wxFD_SAVE, wxFD_MULTIPLE, wxFD_OVERWRITE_PROMPT ...
};

struct FileDialogAnswer {
    bool ok = false;
    std::vector<std::string> paths;  // in the order the dialog returns them
    std::string directory;           // the dialog's folder when it closed
    int filterIndex = 0;
};

// Shows the toolkit's file dialog (name "filedlg"), modally.
FileDialogAnswer runFileDialog(const FileDialogRequest& request);
// Answers every file dialog instead of showing one (an empty function
// restores the real dialog). Tests only.
void setFileDialogHookForTests(std::function<FileDialogAnswer(const FileDialogRequest&)> hook);

// The folder the key names, or "" when it names no existing folder.
std::string rememberedFolder(const char* key);

namespace MediaKind {
enum : unsigned { audio = 0, midi = 1, pvoc = 2, any = 3 };
}

// Asks for files of one media kind, remembers the folder, loads each chosen
// file into the media pool and shows a message box for each that failed
// ("File not found", "This is not an audio file", "Load failed").
// Callers hear of new files as media pool users. Kinds above 3 do nothing.
// Returns the chosen files the pool now holds, in the dialog's order.
std::vector<std::string> chooseMediaFiles(wxWindow* parent, unsigned kind);

// The wildcard and default extension of an audio save dialog, by the
// preferred format (0: AIFF first, 1: Wave first).
std::string audioSaveWildcard(int preferredFormat);
std::string audioSaveExtension(int preferredFormat, int filterIndex);
// The path with the filter's extension, unless its own extension already
// is that one (compared in lower case).
std::string withFilterExtension(const std::string& path, const std::string& extension);

// A path parameter's row: the file's name above a "..." button. The
// parameter's "fileOperation" ("save", the default, or "load") and
// "fileType" ("audio", the default, "MIDI" or "PVOC") choose the dialog.
class FileSelectorPanel : public wxPanel {
public:
    static constexpr int fileButtonId = 10000;
    FileSelectorPanel(wxWindow* parent, int id, Parameter* parameter, bool skinBackground);
    // Shows the path's file name; an empty path empties the label.
    void setFileName(const std::string& path);
    bool Enable(bool enable = true) override;
    // What the "..." button does.
    void browse();
    const wxString& labelText() const;
    TButton* fileButton() const { return fileButton_; }

private:
    void onBrowse(wxCommandEvent& e);

    TButton* fileButton_ = nullptr;
    StaticText* fileLabel_ = nullptr;
    Parameter* parameter_;
    wxString label_;
};

}  // namespace taviro
