/*
 * Shows the media pool's files in three lists, one per kind of file (0 audio, 1 MIDI, 2 PVOC), and
 * adds, removes, sorts and views them. The frame registers with the pool as a user of each kind,
 * and rows come and go only through fileAdded() and fileRemoved(); loadFiles() and removeFiles()
 * just ask the pool. Each row carries an id into a store of information rows that is shared by all
 * frames and serves the sorting and the RAM total. At most one waveform window per frame follows
 * the selected audio file.
 */
#include "gui/tools/MediaPoolFrame.h"

#include "base/Translate.h"
#include "gui/GuiInterfaces.h"
#include "gui/LayoutHold.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/timeline/TLLayerWave.h"
#include "media/MediaPool.h"
#include "media/TxAudioFile.h"
#include "settings/ConfigStore.h"

#include <wx/accel.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include <filesystem>
#include <sstream>

namespace taviro::gui {
namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }
wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }

// The replacement for the file dialog. While it is empty, addFiles() shows the real dialog.
MediaPoolFrame::FileChooser& chooser()
{
    static MediaPoolFrame::FileChooser c;
    return c;
}

// Each file's information rows, by the id its list row carries.
std::map<uint64_t, std::vector<MediaInfoRow>>& rowInfoStore()
{
    // Shared by the whole file because the sort callback in sortBy() is a plain function that
    // captures nothing and can't reach a frame. An entry must be erased when its list row goes, or
    // it stays for the life of the program.
    static std::map<uint64_t, std::vector<MediaInfoRow>> store;
    return store;
}
// Ids are not reused, not even by another frame, so two rows never share an entry in the store.
uint64_t nextRowId = 0;

class DropTarget : public wxFileDropTarget {
public:
    explicit DropTarget(MediaPoolFrame* frame) : frame_(frame) {}
    // Inside the drag's loop, for no event: the change holds the layout.
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override
    {
        const gui::LayoutHold hold(frame_, true);
        std::vector<std::string> paths;
        for (const wxString& n : names)
            paths.push_back(n.utf8_string());
        frame_->loadFiles(paths, true);
        return true;
    }

private:
    MediaPoolFrame* frame_;
};

}  // namespace

void MediaPoolFrame::setFileChooserForTests(FileChooser c) { chooser() = std::move(c); }

std::string MediaPoolFrame::ramText(uint64_t bytes)
{
    std::ostringstream out;
    if (bytes < 1024)
        out << bytes << " " << tr("bytes");
    else if (bytes < 1048576)
        out << static_cast<double>(bytes) / 1024.0 << " " << tr("kilobytes");
    else
        out << static_cast<double>(bytes) / 1048576.0 << " " << tr("megabytes");
    return tr("Audio Files RAM Usage: ") + out.str();
}

MediaPoolFrame::MediaPoolFrame(wxWindow* parent) : ToolFrame(parent, trw("Media Pool"), "MediaPool", wxSize(600, 400))
{
    wxAcceleratorEntry selectAllKey(wxACCEL_ALT, 'A', idSelectAll);
    SetAcceleratorTable(wxAcceleratorTable(1, &selectAllKey));
    auto* frameSizer = new wxFlexGridSizer(1, 0, 0);
    frameSizer->AddGrowableRow(0);
    frameSizer->AddGrowableCol(0);
    auto* panel = new wxPanel(this, wxID_ANY);
    applySkinBackground(panel);
    frameSizer->Add(panel, 1, wxEXPAND);
    auto* column = new wxFlexGridSizer(1, 5, 5);
    column->AddGrowableCol(0);
    column->AddGrowableRow(0);
    column->SetMinSize(400, 200);
    const wxFont small = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller();
    notebook_ = new wxNotebook(panel, idNotebook, wxDefaultPosition, wxSize(650, 250));
    notebook_->SetFont(small);
    column->Add(notebook_, 1, wxEXPAND | wxALL, 5);
    const std::vector<const char*> headings[3] = {
        {"File", "Filename", "Type", "Sample Rate", "Channels", "Encoding", "Frames", "File Size", "RAM Usage", "BPM",
         "Time Sig", "Beats"},
        {"File", "Filename", "Tracks", "Mesures", "Quarter Notes", "Time Signature", "Mean BPM"},
        {"File", "Filename", "Sample Rate", "FFT Size", "Number of frames"},
    };
    const char* pages[3] = {"Audio", "MIDI", "PVOC"};
    // kind serves as page index, list index and pool kind alike, so the order of the pages and
    // headings can't be changed on its own. The list ids, idAudioList + kind, take up three
    // consecutive values.
    for (int kind = 0; kind < 3; ++kind) {
        // The notebook's size holds the page and its tabs: a page asking
        // for all of it leaves the tabs a negative height.
        auto* l = new wxListCtrl(notebook_, idAudioList + kind, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
        l->SetFont(small);
        for (size_t c = 0; c < headings[kind].size(); ++c) {
            l->AppendColumn(trw(headings[kind][c]), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE_USEHEADER);
            sortState_[kind][static_cast<int>(c)] = false;
        }
        l->SetColumnWidth(0, 120);
        l->SetDropTarget(new DropTarget(this));
        notebook_->AddPage(l, trw(pages[kind]));
        lists_[kind] = l;
        l->Bind(wxEVT_LIST_ITEM_SELECTED, [this, kind](wxListEvent&) { onSelection(kind, true); });
        l->Bind(wxEVT_LIST_ITEM_DESELECTED, [this, kind](wxListEvent&) { onSelection(kind, false); });
        l->Bind(wxEVT_LIST_COL_CLICK, [this, kind](wxListEvent& e) { sortBy(kind, e.GetColumn()); });
        l->Bind(wxEVT_LIST_KEY_DOWN, [this](wxListEvent& e) {
            if (e.GetKeyCode() == WXK_BACK || e.GetKeyCode() == WXK_DELETE)
                removeFiles();
        });
    }
    column->Add(new wxStaticLine(panel), 0, wxEXPAND | wxALL, 5);
    auto* buttons = new wxFlexGridSizer(3, 5, 5);
    addButton_ = new TButton(panel, idAdd, trw("Add file(s)"));
    removeButton_ = new TButton(panel, idRemove, trw("Remove files"));
    viewButton_ = new TButton(panel, idViewWaveform, trw("View Waveform"));
    for (TButton* b : {addButton_, removeButton_, viewButton_})
        buttons->Add(b, 0, wxALIGN_RIGHT | wxALIGN_BOTTOM | wxALL, 5);
    column->Add(buttons, 0, wxSHAPED | wxALIGN_CENTRE | wxALL, 5);
    column->Add(new wxStaticLine(panel), 0, wxEXPAND | wxALL, 5);
    auto* ram = new wxBoxSizer(wxVERTICAL);
    ramLine_ = new StaticText(panel, wxID_ANY, utf8(tr("Audio Files RAM Usage: ") + "0 kb"));
    ram->Add(ramLine_, 0, wxEXPAND);
    column->Add(ram, 0, wxEXPAND | wxALL, 5);
    removeButton_->Enable(false);
    viewButton_->Enable(false);
    panel->SetSizer(column);
    column->SetSizeHints(panel);
    SetSizer(frameSizer);
    frameSizer->SetSizeHints(this);
    SetSize(wxSize(600, 400));
    restoreGeometry();

    Bind(wxEVT_MENU, [this](wxCommandEvent&) { addFiles(); }, idAdd);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { removeFiles(); }, idRemove);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { viewWaveform(); }, idViewWaveform);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { selectAll(); }, idSelectAll);
    // Skip lets the notebook finish its own page change. The buttons are shared by the three pages
    // and have to be set again for the selection of the page now in front.
    notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
        e.Skip();
        updateButtons();
    });

    MediaPool* pool = MediaPool::getInstance();
    for (int kind = 0; kind < 3; ++kind) {
        // Files the pool already holds are added through the same method as later ones. This comes
        // last in the constructor because fileAdded() writes to the lists and the RAM line.
        pool->addUser(kind, this);
        const std::vector<std::string> paths = pool->getPaths(kind);
        for (const std::string& p : paths)
            fileAdded(p, {}, kind);
    }
}

MediaPoolFrame::~MediaPoolFrame()
{
    // Deregistering comes first, so the pool makes no calls into a frame that is half gone.
    // Without a pool there is nothing to deregister from.
    if (MediaPool* pool = MediaPool::peekInstance())
        for (int kind = 0; kind < 3; ++kind)
            pool->removeUser(kind, this);
    // Must run while the lists exist, since only their item data tells which store entries belong
    // to this frame.
    for (int kind = 0; kind < 3; ++kind)
        for (long r = 0; r < lists_[kind]->GetItemCount(); ++r)
            rowInfoStore().erase(static_cast<uint64_t>(lists_[kind]->GetItemData(r)));
    if (waveFrame_) {
        WaveViewFrame* frame = waveFrame_;
        waveFrame_ = nullptr;
        delete frame;
    }
    // The controls' last events must find this window whole.
    DestroyChildren();
}

TButton* MediaPoolFrame::button(int id) const
{
    switch (id) {
    case idAdd: return addButton_;
    case idRemove: return removeButton_;
    case idViewWaveform: return viewButton_;
    default: return nullptr;
    }
}

// Adds one row for a file of the pool; a file the pool does not know, or a kind without a list, is
// ignored. The first information row fills column 0, or the path if there is none. fileRemoved()
// and removeFiles() take that text for the path, so the two have to match.
void MediaPoolFrame::fileAdded(const std::string& path, const std::string&, int kind)
{
    MediaFile* file = MediaPool::getInstance()->getFile(path);
    wxListCtrl* l = list(kind);
    if (!file || !l)
        return;
    std::vector<MediaInfoRow> rows;
    file->getInfo(rows);
    const long row = l->InsertItem(l->GetItemCount(), rows.empty() ? utf8(path) : utf8(rows[0].displayText));
    for (size_t c = 1; c < rows.size() && static_cast<int>(c) < l->GetColumnCount(); ++c)
        l->SetItem(row, static_cast<long>(c), utf8(rows[c].displayText));
    if (kind == 0) {
        for (const MediaInfoRow& r : rows)
            if (r.label == tr("RAM Usage"))
                ramUsage_ += static_cast<uint64_t>(r.integerValue);
        ramLine_->SetLabel(utf8(ramText(ramUsage_)));
    }
    const uint64_t id = nextRowId++;
    rowInfoStore()[id] = std::move(rows);
    // The item data holds the store id, not a pointer. It moves with the row when the list is
    // sorted, whereas a row number would not.
    l->SetItemPtrData(row, static_cast<wxUIntPtr>(id));
    l->EnsureVisible(row);
}

void MediaPoolFrame::fileRemoved(const std::string& path, const std::string&, int kind)
{
    wxListCtrl* l = list(kind);
    if (!l)
        return;
    const long row = l->FindItem(-1, utf8(path));
    if (row < 0)
        return;
    const uint64_t id = static_cast<uint64_t>(l->GetItemData(row));
    // Subtracts the figure stored when the file was added, so the total returns to what it was
    // without this file. The entry has to be read before it is erased below.
    if (kind == 0) {
        for (const MediaInfoRow& r : rowInfoStore()[id])
            if (r.label == tr("RAM Usage"))
                ramUsage_ -= static_cast<uint64_t>(r.integerValue);
        ramLine_->SetLabel(utf8(ramText(ramUsage_)));
    }
    rowInfoStore().erase(id);
    l->DeleteItem(row);
    if (currentKind() == kind && l->GetItemCount() == 0) {
        removeButton_->Enable(false);
        if (kind == 0)
            viewButton_->Enable(false);
    }
}

int MediaPoolFrame::currentKind() const { return notebook_->GetSelection(); }

void MediaPoolFrame::addFiles()
{
    std::vector<std::string> paths;
    if (chooser()) {
        if (!chooser()(paths))
            return;
    } else {
        std::string folder;
        readConfigString("Application.mediaDir", folder);
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec))
            folder.clear();
        std::string filter;
        MediaPool::getInstance()->getAllFilesFilter(filter);
        wxFileDialog dialog(this, trw("Choose media file(s)"), utf8(folder), wxEmptyString, utf8(filter),
                            wxFD_OPEN | wxFD_MULTIPLE);
        if (dialog.ShowModal() != wxID_OK)
            return;
        writeConfigString("Application.mediaDir", dialog.GetDirectory().utf8_string());
        wxArrayString chosen;
        dialog.GetPaths(chosen);
        for (const wxString& p : chosen)
            paths.push_back(p.utf8_string());
    }
    loadFiles(paths, false);
}

// Asks the pool for each file in turn; a failure is reported and the rest are still tried. No rows
// are added here, as that is left to fileAdded(). Dropped and chosen files differ only in their
// messages.
void MediaPoolFrame::loadFiles(const std::vector<std::string>& paths, bool dropped)
{
    MediaPool* pool = MediaPool::getInstance();
    for (const std::string& p : paths) {
        const int result = pool->load(p);
        if (dropped) {
            // Relies on the order of the pool's result codes: notAnAudioFile and those above it
            // are reported as unsupported.
            if (result >= MediaPool::notAnAudioFile)
                showMessageBox(tr("Unsupported file format") + " " + p, 0);
            continue;
        }
        const char* reason = result == MediaPool::fileNotFound     ? "File not found"
                             : result == MediaPool::notAnAudioFile ? "This is not an audio file"
                             : result == MediaPool::loadFailed     ? "Load failed"
                                                                   : nullptr;
        if (reason)
            showMessageBox(tr(reason) + " : " + p, 0);
    }
}

void MediaPoolFrame::removeFiles()
{
    wxListCtrl* l = list(currentKind());
    if (!l)
        return;
    // Restarts from the top on each pass, so every pass must end with the row gone or deselected;
    // otherwise the loop would find the same row for ever.
    for (long row; (row = l->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) >= 0;) {
        const std::string path = l->GetItemText(row, 0).utf8_string();
        if (!MediaPool::getInstance()->unload(path)) {
            // The pool refused to unload the file, so the row stays. Deselecting it lets the loop
            // move on to the next one.
            l->SetItemState(row, 0, wxLIST_STATE_SELECTED);
            showMessageBox(path + tr(" is used by a modlet."), 1);
            continue;
        }
        // The pool's fileRemoved took the row already.
        if (path == wavePath_ && waveFrame_) {
            // The layer was showing the audio file that has just been unloaded, so it has to let
            // go of it before the window is redrawn.
            if (TLLayerWave* layer = waveFrame_->waveLayer())
                layer->setAudioDataProvider(nullptr);
            wavePath_.clear();
            waveFrame_->SetTitle(wxEmptyString);
            waveFrame_->Refresh();
        }
    }
    updateButtons();
}

// waveFrame_ must be set; both callers make sure of it. A path that gives no TxAudioFile hands the
// layer a null provider.
void MediaPoolFrame::showWave(const std::string& path)
{
    wavePath_ = path;
    auto* audio = dynamic_cast<TxAudioFile*>(MediaPool::getInstance()->getFile(path));
    if (TLLayerWave* layer = waveFrame_->waveLayer())
        layer->setAudioDataProvider(audio);
    waveFrame_->SetTitle(utf8(MediaPool::getInstance()->getShortName(path)));
    waveFrame_->Refresh();
}

// Opens a window only if none is open and an audio row is selected; an open one is just brought to
// the front.
void MediaPoolFrame::viewWaveform()
{
    if (!waveFrame_) {
        const long row = lists_[0]->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        if (row >= 0) {
            waveFrame_ = new WaveViewFrame(this, this, wxPoint(200, 200), wxSize(500, 250), wxEmptyString, 0);
            showWave(lists_[0]->GetItemText(row, 0).utf8_string());
            waveFrame_->Show();
        }
    }
    if (waveFrame_)
        waveFrame_->Raise();
}

void MediaPoolFrame::waveViewClosed(WaveView*)
{
    waveFrame_ = nullptr;
    wavePath_.clear();
}

void MediaPoolFrame::selectAll()
{
    if (wxListCtrl* l = list(currentKind()))
        for (long r = 0; r < l->GetItemCount(); ++r)
            l->SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    updateButtons();
}

void MediaPoolFrame::onSelection(int kind, bool selected)
{
    if (!selected) {
        // Deselecting one of several rows changes nothing while another is still selected.
        if (lists_[kind]->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) < 0) {
            removeButton_->Enable(false);
            viewButton_->Enable(false);
        }
        return;
    }
    removeButton_->Enable(true);
    viewButton_->Enable(kind == 0);
    // An open waveform window follows the selection. With several rows selected it shows the
    // topmost one, not the one just clicked.
    if (kind == 0 && waveFrame_) {
        const long row = lists_[0]->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        if (row >= 0)
            showWave(lists_[0]->GetItemText(row, 0).utf8_string());
    }
}

void MediaPoolFrame::updateButtons()
{
    wxListCtrl* l = list(currentKind());
    const bool any = l && l->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) >= 0;
    removeButton_->Enable(any);
    viewButton_->Enable(any && currentKind() == 0);
}

// Sorts by the stored values, not the shown text, then flips the column's direction: the first
// click sorts ascending, the second descending. Each column keeps its own direction.
void MediaPoolFrame::sortBy(int kind, int column)
{
    wxListCtrl* l = list(kind);
    if (!l)
        return;
    const bool descending = sortState_[kind][column];
    struct Order {
        int column;
        bool descending;
    } order{column, descending};
    // The callback captures nothing, so column and direction travel through the data argument.
    // order can live on the stack because SortItems is finished when it returns.
    l->SortItems(
        [](wxIntPtr a, wxIntPtr b, wxIntPtr data) -> int {
            const auto* o = reinterpret_cast<const Order*>(data);
            auto& store = rowInfoStore();
            auto ia = store.find(static_cast<uint64_t>(a)), ib = store.find(static_cast<uint64_t>(b));
            if (ia == store.end() || ib == store.end())
                return 0;
            const size_t c = static_cast<size_t>(o->column);
            if (c >= ia->second.size() || c >= ib->second.size())
                return 0;
            const MediaInfoRow &ra = ia->second[c], &rb = ib->second[c];
            int result = 0;
            // Numbers compare by value, so 9 comes before 10, while as text 10 would come first.
            // The first row's kind decides for both.
            if (ra.valueKind != MediaInfoRow::text) {
                const auto va = static_cast<uint64_t>(ra.integerValue), vb = static_cast<uint64_t>(rb.integerValue);
                result = va < vb ? -1 : (va > vb ? 1 : 0);
            } else {
                const int cmp = ra.textValue.compare(rb.textValue);
                result = cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
            }
            return o->descending ? -result : result;
        },
        reinterpret_cast<wxIntPtr>(&order));
    sortState_[kind][column] = !descending;
}

}  // namespace taviro::gui
