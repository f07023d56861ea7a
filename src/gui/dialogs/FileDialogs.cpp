#include "gui/dialogs/FileDialogs.h"

#include "app/AppToolkit.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"
#include "core/Parameter.h"
#include "core/ParameterSource.h"
#include "base/Translate.h"
#include "gui/DialogStacking.h"
#include "gui/GuiInterfaces.h"
#include "gui/controls/Controls.h"
#include "media/MediaPool.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace taviro {
namespace {

std::function<FileDialogAnswer(const FileDialogRequest&)>& fileDialogHook()
{
    static std::function<FileDialogAnswer(const FileDialogRequest&)> hook;
    return hook;
}

wxString wx(const std::string& s) { return wxString::FromUTF8(s); }

// A file name as the file system spells it; "" when it cannot be converted.
std::string narrowPath(const wxString& path)
{
    const wxCharBuffer b = path.fn_str();
    return b.data() ? std::string(b.data()) : std::string();
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

const char* loadErrorText(int result)
{
    switch (result) {
    case MediaPool::fileNotFound:
        return "File not found";
    case MediaPool::notAnAudioFile:
        return "This is not an audio file";
    case MediaPool::loadFailed:
        return "Load failed";
    default:
        return nullptr;
    }
}

}  // namespace

FileDialogAnswer runFileDialog(const FileDialogRequest& r)
{
    if (fileDialogHook())
        return fileDialogHook()(r);
    FileDialogAnswer a;
    wxFileDialog d(r.parent ? r.parent : gui::askingWindow(), wx(r.message), wx(r.directory), wx(r.fileName), wx(r.wildcard), r.style,
                   wxDefaultPosition, wxDefaultSize, "filedlg");
    if (d.ShowModal() != wxID_OK)
        return a;
    a.ok = true;
    wxArrayString paths;
    if (r.style & wxFD_MULTIPLE)
        d.GetPaths(paths);
    else
        paths.Add(d.GetPath());
    for (const wxString& p : paths)
        a.paths.push_back(narrowPath(p));
    a.directory = narrowPath(d.GetDirectory());
    a.filterIndex = d.GetFilterIndex();
    return a;
}

void setFileDialogHookForTests(std::function<FileDialogAnswer(const FileDialogRequest&)> hook)
{
    fileDialogHook() = std::move(hook);
}

std::string rememberedFolder(const char* key)
{
    std::string folder;
    readConfigString(key, folder);
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        return {};
    return folder;
}

std::vector<std::string> chooseMediaFiles(wxWindow* parent, unsigned kind)
{
    MediaPool* pool = MediaPool::getInstance();
    FileDialogRequest r;
    r.parent = parent;
    r.style = wxFD_OPEN | wxFD_MULTIPLE;
    const char* key = nullptr;
    switch (kind) {
    case MediaKind::audio:
        key = ConfigKey::audioDir;
        r.message = tr("Open an audio file");
        pool->getAudioFileFilter(r.wildcard, true);
        break;
    case MediaKind::midi:
        key = ConfigKey::midiDir;
        r.message = tr("Open a MIDI file");
        pool->getMIDIFileFilter(r.wildcard, true);
        break;
    case MediaKind::pvoc:
        key = ConfigKey::pvocDir;
        r.message = tr("Open a PVOC file");
        pool->getPVOCFileFilter(r.wildcard, true);
        break;
    case MediaKind::any:
        key = ConfigKey::mediaDir;
        r.message = tr("Choose media file(s)");
        pool->getAllFilesFilter(r.wildcard);
        break;
    default:
        return {};
    }
    r.directory = rememberedFolder(key);
    const FileDialogAnswer a = runFileDialog(r);
    if (!a.ok)
        return {};
    writeConfigString(key, a.directory);
    std::vector<std::string> held;
    for (const std::string& path : a.paths) {
        const int result = pool->load(path);
        if (const char* text = loadErrorText(result))
            showMessageBox(tr(text) + " : " + path, 0);
        else if (result == MediaPool::loaded || result == MediaPool::alreadyLoaded)
            held.push_back(path);
    }
    return held;
}

std::string audioSaveWildcard(int preferredFormat)
{
    return preferredFormat == 0
               ? "AIFF (*.aiff)|*.aiff|Wave (*.wav)|*.wav|FLAC (*.flac)|*.flac|Wave64 (*.w64)|*.w64"
               : "Wave (*.wav)|*.wav|AIFF (*.aiff)|*.aiff|FLAC (*.flac)|*.flac|Wave64 (*.w64)|*.w64";
}

std::string audioSaveExtension(int preferredFormat, int filterIndex)
{
    switch (filterIndex) {
    case 0:
        return preferredFormat == 1 ? "wav" : "aiff";
    case 1:
        return preferredFormat == 1 ? "aiff" : "wav";
    case 2:
        return "flac";
    case 3:
        return "w64";
    default:
        return {};
    }
}

std::string withFilterExtension(const std::string& path, const std::string& extension)
{
    if (extension.empty())
        return path;
    wxFileName name(wx(path));
    if (lower(name.GetExt().utf8_string()) == lower(extension))
        return path;
    name.SetExt(wx(extension));
    return name.GetFullPath().utf8_string();
}

FileSelectorPanel::FileSelectorPanel(wxWindow* parent, int id, Parameter* parameter, bool skinBackground)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      parameter_(parameter)
{
    SetThemeEnabled(true);
    if (skinBackground)
        applySkinBackground(this);
    fileButton_ = new TButton(this, fileButtonId, "...");
    fileButton_->Bind(wxEVT_MENU, &FileSelectorPanel::onBrowse, this, fileButtonId);
    Bind(wxEVT_MENU, &FileSelectorPanel::onBrowse, this, fileButtonId);
    std::string text;
    if (parameter_)
        parameter_->getValueText(text);
    label_ = text.empty() ? wx(tr("No Selection               "))
                          : wxFileName(wx(text)).GetFullName();
    fileLabel_ = new StaticText(this, wxID_ANY, label_);
    auto* sizer = new wxFlexGridSizer(1, 0, 0);
    sizer->AddGrowableRow(0);
    sizer->AddGrowableCol(0);
    sizer->Add(fileLabel_, 0, wxEXPAND | wxALL, 5);
    sizer->Add(fileButton_, 0, wxALL, 5);
    SetSizer(sizer);
    sizer->Fit(this);
}

const wxString& FileSelectorPanel::labelText() const { return label_; }

void FileSelectorPanel::setFileName(const std::string& path)
{
    const wxFileName name(wx(path));
    label_ = path.empty() ? wxString() : name.GetFullName();
    fileLabel_->SetLabel(label_);
}

bool FileSelectorPanel::Enable(bool enable)
{
    if (fileButton_)
        fileButton_->Enable(enable);
    return wxPanel::Enable(enable);
}

void FileSelectorPanel::onBrowse(wxCommandEvent&)
{
    // Handled here, so the click goes no further up than the button or the
    // panel that caught it.
    browse();
}

void FileSelectorPanel::browse()
{
    if (!parameter_)
        return;
    std::string operation = "save", type = "audio";
    if (parameter_->hasAttribute(ParameterAttribute::fileOperation))
        parameter_->getAttribute(ParameterAttribute::fileOperation, operation);
    if (parameter_->hasAttribute(ParameterAttribute::fileType))
        parameter_->getAttribute(ParameterAttribute::fileType, type);
    const bool save = operation == "save";
    if (!save && operation != "load")
        return;
    FileDialogRequest r;
    r.parent = this;
    r.style = save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    const char* key = nullptr;
    int preferred = 0;
    std::string fixedExtension;
    MediaPool* pool = MediaPool::getInstance();
    if (type == "audio") {
        key = ConfigKey::audioDir;
        if (save) {
            readConfigInt(ConfigKey::diskPreferredFormat, preferred);
            r.message = tr("Select a file");
            r.wildcard = audioSaveWildcard(preferred);
        } else {
            r.message = tr("Open an audio file");
            pool->getAudioFileFilter(r.wildcard, true);
        }
    } else if (type == "MIDI") {
        key = ConfigKey::midiDir;
        r.message = tr(save ? "Select a file" : "Open a MIDI file");
        if (save) {
            r.wildcard = "MIDI (*.mid)|*.mid";
            fixedExtension = "mid";
        } else {
            pool->getMIDIFileFilter(r.wildcard, true);
        }
    } else if (type == "PVOC") {
        key = ConfigKey::pvocDir;
        r.message = tr(save ? "Select a file" : "Open a PVOC file");
        if (save) {
            r.wildcard = "pvoc (*.pv)|*.pv";
            fixedExtension = "pv";
        } else {
            r.wildcard = "PVOC (*.pv)|*.pv";
        }
    } else {
        return;
    }
    r.directory = rememberedFolder(key);
    const FileDialogAnswer a = runFileDialog(r);
    if (!a.ok || a.paths.empty())
        return;
    writeConfigString(key, a.directory);
    std::string path = a.paths.front();
    if (save)
        path = withFilterExtension(path, type == "audio" ? audioSaveExtension(preferred, a.filterIndex)
                                                         : fixedExtension);
    setFileName(path);
    if (ParameterSource* owner = parameter_->getOwner()) {
        owner->setParameter(parameter_, path);
        owner->fireParameterUpdate(parameter_, true);
    }
}

}  // namespace taviro
