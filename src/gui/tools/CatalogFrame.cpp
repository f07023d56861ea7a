#include "gui/tools/CatalogFrame.h"

#include "app/AppToolkit.h"
#include "base/Translate.h"
#include "gui/GuiInterfaces.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/Dialogs.h"
#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"

#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statusbr.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace taviro::gui {
namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }
wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }

CatalogFrame::QuestionHook& questionHook()
{
    static CatalogFrame::QuestionHook hook;
    return hook;
}

bool ask(wxWindow* parent, const std::string& question)
{
    if (questionHook())
        return questionHook()(question);
    wxMessageDialog d(parent, utf8(question), trw("Confirm"), wxOK | wxCANCEL);
    return d.ShowModal() == wxID_OK;
}

std::string versionText(const CatalogEntry& e)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u", e.versionMajor, e.versionMinor);
    return text;
}

// One download: its progress in the cancellable dialog, its questions to
// the user, the new file to the group factory.
class DownloadHost : public GroupDownloadHost {
public:
    DownloadHost(CatalogFrame* frame, EditorModel* model, const std::string& name) : frame_(frame), model_(model)
    {
        dialog_ = std::make_unique<ProgressListenerDialog>(tr("Downloading group"), name, 100, wxPD_APP_MODAL);
    }
    bool confirmOverwrite(const std::string& question) override { return ask(frame_, question); }
    bool progress(int percent) override { return dialog_->Update(std::min(percent, 99)); }
    void setStatus(const std::string& text) override { frame_->SetStatusText(utf8(text), 0); }
    void addGroupFile(const std::string& path, const CatalogEntry& entry) override
    {
        if (model_)
            model_->addGroupFile(path, entry);
    }

private:
    CatalogFrame* frame_;
    EditorModel* model_;
    std::unique_ptr<ProgressListenerDialog> dialog_;
};

}  // namespace

void CatalogFrame::setQuestionHookForTests(QuestionHook hook) { questionHook() = std::move(hook); }

std::string CatalogFrame::descriptionText(const CatalogEntry& e)
{
    return e.name + "\nBy " + e.author + " <" + e.email + ">\n\n" + e.description;
}

CatalogFrame::CatalogFrame(wxWindow* parent, EditorModel* model)
    : ToolFrame(parent, trw("Group Manager"), "CatalogGUI", wxSize(700, 600)), model_(model)
{
    CreateStatusBar(2, wxSTB_DEFAULT_STYLE, 0, "status_line");
    auto* panel = new wxPanel(this);
    applySkinBackground(panel);
    prepareControlParent(panel);
    const wxColour ink = inkOn(panel->GetBackgroundColour());
    const wxFont small = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller();
    auto box = [&](const char* title) {
        auto* b = new wxStaticBoxSizer(wxVERTICAL, panel, trw(title));
        b->GetStaticBox()->SetForegroundColour(ink);
        return b;
    };
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* remoteBox = box("Remote");
    remote_ = new wxListCtrl(remoteBox->GetStaticBox(), idRemote, wxDefaultPosition, wxSize(205, 120), wxLC_REPORT);
    remote_->SetFont(small);
    remote_->AppendColumn(trw("Name"), wxLIST_FORMAT_LEFT, 125);
    remote_->AppendColumn(trw("Version"), wxLIST_FORMAT_LEFT, 75);
    remoteBox->Add(remote_, 1, wxEXPAND | wxALL, 2);
    top->Add(remoteBox, 1, wxEXPAND | wxALL, 4);
    auto* descriptionBox = box("Description");
    description_ = new StaticText(descriptionBox->GetStaticBox(), wxID_ANY, wxEmptyString);
    description_->SetMinSize(wxSize(180, 160));
    descriptionBox->Add(description_, 1, wxEXPAND | wxALL, 2);
    top->Add(descriptionBox, 1, wxEXPAND | wxALL, 4);
    column->Add(top, 1, wxEXPAND);
    auto* localBox = box("Local");
    local_ = new wxListCtrl(localBox->GetStaticBox(), idLocal, wxDefaultPosition, wxSize(550, 120), wxLC_REPORT);
    local_->SetFont(small);
    local_->AppendColumn(trw("Name"), wxLIST_FORMAT_LEFT, 200);
    local_->AppendColumn(trw("Version"), wxLIST_FORMAT_LEFT, 50);
    local_->AppendColumn(trw("Author"), wxLIST_FORMAT_LEFT, 200);
    localBox->Add(local_, 1, wxEXPAND | wxALL, 2);
    column->Add(localBox, 1, wxEXPAND | wxALL, 4);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    download_ = new TButton(panel, idDownload, trw("Download"));
    upgrade_ = new TButton(panel, idUpgrade, trw("Upgrade"));
    remove_ = new TButton(panel, idRemove, trw("Remove"));
    for (TButton* b : {download_, upgrade_, new TButton(panel, idFetch, trw("Get remote catalog")),
                       new TButton(panel, idSetURL, trw("Set remote catalog")), remove_,
                       new TButton(panel, idClose, trw("Close"))})
        row->Add(b, 0, wxALL, 3);
    column->Add(row, 0, wxALIGN_CENTRE | wxALL, 4);
    panel->SetSizer(column);
    for (TButton* b : {download_, upgrade_, remove_})
        b->Enable(false);
    restoreGeometry();
    refreshLists();

    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Hide(); }, idClose);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { downloadSelection(); }, idDownload);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { downloadSelection(); }, idUpgrade);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { removeSelection(); }, idRemove);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { fetch(); }, idFetch);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        std::string url;
        readConfigString("Catalog.URL", url);
        SelectedTextEntryDialog d(this, tr("New URL (set to an empty string to use the default catalog):"),
                                  tr("Change Catalog URL"), url);
        if (d.ShowModal() == wxID_OK)
            writeConfigString("Catalog.URL", d.getValue());
    }, idSetURL);
    for (wxListCtrl* l : {remote_, local_}) {
        const bool remote = l == remote_;
        l->Bind(wxEVT_LIST_ITEM_SELECTED, [this, remote](wxListEvent&) { onSelection(remote, true); });
        l->Bind(wxEVT_LIST_ITEM_DESELECTED, [this, remote](wxListEvent&) { onSelection(remote, false); });
        l->Bind(wxEVT_LIST_KEY_DOWN, [](wxListEvent&) {});
    }
}

TButton* CatalogFrame::button(int id) const
{
    return id == idDownload ? download_ : id == idUpgrade ? upgrade_ : id == idRemove ? remove_ : nullptr;
}

void CatalogFrame::fetch()
{
    // Drawn at once: the transfer holds the window thread.
    SetStatusText(trw("Fetching remote catalog"), 0);
    Update();
    const std::string url = catalogURL();
    std::vector<CatalogEntry> entries;
    try {
        CatalogSerializer::load(url, entries, true);
    } catch (const CatalogException& e) {
        // The line says what became of the fetch, beside the box and after.
        SetStatusText(trw("Remote catalog not fetched"), 0);
        Update();
        showMessageBox(e.what(), 0);
        remoteEntries_.clear();
        baseURL_ = catalogBaseURL(url);
        refreshLists();
        return;
    }
    showCatalog(entries, catalogBaseURL(url));
}

void CatalogFrame::showCatalog(const std::vector<CatalogEntry>& remote, const std::string& baseURL)
{
    baseURL_ = baseURL;
    remoteEntries_ = remote;
    refreshLists();
    SetStatusText(trw("Remote catalog fetched"), 0);
    if (upgradeEntries_.empty() && newEntries_.empty())
        showMessageBox(tr("Everything is up to date"), 1);
}

void CatalogFrame::refreshLists()
{
    installed_ = model_ ? model_->installedGroups() : std::vector<CatalogEntry>();
    upgradeEntries_.clear();
    newEntries_.clear();
    CatalogSerializer::compare(installed_, remoteEntries_, upgradeEntries_, newEntries_);
    remote_->DeleteAllItems();
    local_->DeleteAllItems();
    auto fill = [](wxListCtrl* l, const std::vector<CatalogEntry>& entries, long base, bool author) {
        for (size_t j = 0; j < entries.size(); ++j) {
            const long row = l->InsertItem(static_cast<long>(j), utf8(entries[j].name));
            l->SetItem(row, 1, utf8(versionText(entries[j])));
            if (author)
                l->SetItem(row, 2, utf8(entries[j].author));
            l->SetItemData(row, base + static_cast<long>(j));
        }
    };
    fill(remote_, newEntries_, 0, false);
    fill(remote_, upgradeEntries_, 10000, false);
    fill(local_, installed_, 0, true);
    Refresh();
    Update();
}

const CatalogEntry* CatalogFrame::remoteEntry(long row) const
{
    const long d = static_cast<long>(remote_->GetItemData(row));
    if (d < 10000)
        return d >= 0 && d < static_cast<long>(newEntries_.size()) ? &newEntries_[static_cast<size_t>(d)] : nullptr;
    const long u = d - 10000;
    return u < static_cast<long>(upgradeEntries_.size()) ? &upgradeEntries_[static_cast<size_t>(u)] : nullptr;
}

void CatalogFrame::downloadSelection()
{
    busy_ = true;
    bool downloaded = false;
    for (long row = remote_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;) {
        const CatalogEntry* entry = remoteEntry(row);
        bool done = false;
        if (entry) {
            DownloadHost host(this, model_, entry->name);
            done = downloadGroup(*entry, baseURL_, getGroupsFolder(), host);
        }
        if (done) {
            download_->Enable(false);
            remote_->DeleteItem(row);
            downloaded = true;
            row = remote_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        } else {
            row = remote_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        }
    }
    if (downloaded)
        refreshLists();
    description_->SetLabel(wxEmptyString);
    busy_ = false;
}

void CatalogFrame::removeSelection()
{
    busy_ = true;
    bool removed = false;
    for (long row = local_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;) {
        if (row >= static_cast<long>(installed_.size()))
            break;
        const CatalogEntry entry = installed_[static_cast<size_t>(row)];
        if (!ask(this, tr("Delete this group?: ") + entry.name)) {
            row = local_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
            continue;
        }
        std::error_code ec;
        if (!std::filesystem::remove(entry.url, ec) || ec) {
            showMessageBox(tr("Unable to delete file") + ": " + entry.url, 0);
            row = local_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
            continue;
        }
        local_->DeleteItem(row);
        installed_.erase(installed_.begin() + row);
        if (model_)
            model_->removeGroupFile(entry.url);
        removed = true;
        row = local_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    }
    busy_ = false;
    if (removed)
        refreshLists();
}

void CatalogFrame::typesChanged(const std::vector<ModletTypeInfo>& types)
{
    if (busy_)
        return;
    for (const ModletTypeInfo& t : types)
        if (t.kind != 0) {
            refreshLists();
            return;
        }
}

void CatalogFrame::onSelection(bool remote, bool selected)
{
    if (!remote) {
        if (selected)
            remove_->Enable(true);
        else if (local_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) < 0)
            remove_->Enable(false);
        return;
    }
    const long row = remote_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (!selected && row < 0) {
        download_->Enable(false);
        upgrade_->Enable(false);
        description_->SetLabel(wxEmptyString);
        return;
    }
    if (!selected || row < 0)
        return;
    const bool upgrade = remote_->GetItemData(row) >= 10000;
    upgrade_->Enable(upgrade);
    download_->Enable(!upgrade);
    if (const CatalogEntry* e = remoteEntry(row))
        description_->SetLabel(utf8(descriptionText(*e)));
    remove_->Enable(false);
}

CatalogFrame::~CatalogFrame()
{
    // The controls' last events must find this window whole.
    DestroyChildren();
}

}  // namespace taviro::gui
