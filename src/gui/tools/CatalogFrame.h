#pragma once
// The group manager: the catalog of shared groups on a web server against
// the groups installed in the user's groups folder. It lists the catalog's
// groups that are not installed and those newer than the installed ones,
// downloads them (with a progress dialog whose Cancel aborts the
// transfer) and deletes installed groups. GUI thread.
#include "app/Catalog.h"
#include "app/EditorWindows.h"
#include "gui/tools/ToolFrame.h"

#include <functional>
#include <string>
#include <vector>

class wxListCtrl;

namespace taviro {
class StaticText;
class TButton;
}  // namespace taviro

namespace taviro::gui {

class CatalogFrame : public ToolFrame {
public:
    enum Id : int {
        idLocal = 1002,
        idRemote = 1003,
        idClose = 1004,
        idDownload = 1005,
        idRemove = 1006,
        idUpgrade = 1007,
        idFetch = 1008,
        idSetURL = 1009,
    };

    CatalogFrame(wxWindow* parent, EditorModel* model);
    ~CatalogFrame() override;

    void fetch();
    // What a fetch shows once the catalog is read (tests give it the
    // entries).
    void showCatalog(const std::vector<CatalogEntry>& remote, const std::string& baseURL);
    void refreshLists();
    void downloadSelection();
    void removeSelection();
    // The module registry changed; saved groups refresh the lists.
    void typesChanged(const std::vector<ModletTypeInfo>& types);

    wxListCtrl* localList() const { return local_; }
    wxListCtrl* remoteList() const { return remote_; }
    TButton* button(int id) const;
    StaticText* description() const { return description_; }
    const std::string& baseURL() const { return baseURL_; }
    static std::string descriptionText(const CatalogEntry& e);

    // Answers the confirmation questions instead of a person (true: OK).
    using QuestionHook = std::function<bool(const std::string& question)>;
    static void setQuestionHookForTests(QuestionHook hook);

private:
    void onSelection(bool remote, bool selected);
    const CatalogEntry* remoteEntry(long row) const;

    EditorModel* model_;
    std::string baseURL_;
    TButton *download_ = nullptr, *remove_ = nullptr, *upgrade_ = nullptr;
    wxListCtrl *local_ = nullptr, *remote_ = nullptr;
    StaticText* description_ = nullptr;
    std::vector<CatalogEntry> upgradeEntries_, newEntries_, remoteEntries_, installed_;
    bool busy_ = false;
};

}  // namespace taviro::gui
