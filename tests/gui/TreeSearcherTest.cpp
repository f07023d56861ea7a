// The search bar of a tree: Find Next walks a small tree of module types.
#include "GuiTestSupport.h"

#include "gui/controls/Controls.h"
#include "gui/controls/TreeSearcher.h"

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/treectrl.h>

#include <map>

namespace taviro::test {
namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Modules
//   Audio: Gain, Delay
//   MIDI: MIDI Delay, Transpose
//   Tools: Delay Line, Scope
struct Browser {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "browser", wxPoint(40, 40), wxSize(320, 360));
    wxTreeCtrl* tree = new wxTreeCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxTR_DEFAULT_STYLE | wxTR_SINGLE);
    TreeSearcher* bar = new TreeSearcher(frame, tree);
    std::map<std::string, wxTreeItemId> items;
    Browser()
    {
        items["Modules"] = tree->AddRoot("Modules");
        auto add = [&](const char* parent, const char* name) { items[name] = tree->AppendItem(items[parent], name); };
        add("Modules", "Audio");
        add("Audio", "Gain");
        add("Audio", "Delay");
        add("Modules", "MIDI");
        add("MIDI", "MIDI Delay");
        add("MIDI", "Transpose");
        add("Modules", "Tools");
        add("Tools", "Delay Line");
        add("Tools", "Scope");
        auto* column = new wxBoxSizer(wxVERTICAL);
        column->Add(bar, 0, wxEXPAND);
        column->Add(tree, 1, wxEXPAND);
        frame->SetSizer(column);
        frame->Layout();
        frame->Show();
        settle();
    }
    ~Browser()
    {
        frame->Destroy();
        settle(3);
    }
    std::string selected() const
    {
        const wxTreeItemId s = tree->GetSelection();
        return s.IsOk() ? tree->GetItemText(s).utf8_string() : std::string("(none)");
    }
    std::vector<std::string> findNextTimes(const char* text, int n)
    {
        bar->searchField()->ChangeValue(text);
        std::vector<std::string> seen;
        for (int i = 0; i < n; ++i) {
            bar->findNext();
            seen.push_back(selected());
        }
        return seen;
    }
};

// After the last match Find Next goes on at the first; the root, which
// names the tree, never matches and is selected only when nothing does.
TEST(TreeSearcher, FindNextCyclesThroughTheMatchesAndWrapsToTheFirst)
{
    struct Case {
        const char* text;
        const char* selectedFirst;  // null: nothing selected
        std::vector<std::string> seen;
    };
    const std::vector<Case> cases = {
        {"delay", nullptr, {"Delay", "MIDI Delay", "Delay Line", "Delay", "MIDI Delay"}},
        {"midi d", nullptr, {"MIDI Delay", "MIDI Delay", "MIDI Delay"}},
        {"DELAY", "Audio", {"Delay", "MIDI Delay"}},
        {"delay", "MIDI", {"MIDI Delay", "Delay Line", "Delay"}},
        {"delay", "Scope", {"Delay", "MIDI Delay"}},
        {"", "Gain", {"Delay", "MIDI", "MIDI Delay", "Transpose", "Tools", "Delay Line", "Scope", "Audio", "Gain"}},
        {"", nullptr, {"Audio", "Gain"}},
        {"no such module", "Gain", {"Modules", "Modules"}},
        // The root's own name, and a text the root holds as well as items.
        {"modules", nullptr, {"Modules", "Modules"}},
        {"o", nullptr, {"Audio", "Transpose", "Tools", "Scope", "Audio"}},
    };
    for (const Case& c : cases) {
        Browser b;
        if (c.selectedFirst)
            b.tree->SelectItem(b.items[c.selectedFirst]);
        EXPECT_EQ(b.findNextTimes(c.text, static_cast<int>(c.seen.size())), c.seen)
            << "'" << c.text << "' from " << (c.selectedFirst ? c.selectedFirst : "nothing");
    }
}

TEST(TreeSearcher, AMatchDeepInACollapsedBranchIsMadeVisible)
{
    Browser b;
    b.tree->CollapseAll();
    b.findNextTimes("transp", 1);
    EXPECT_EQ(b.selected(), "Transpose");
    EXPECT_TRUE(b.tree->IsExpanded(b.items["MIDI"]));
    EXPECT_EQ(b.bar->current(), b.items["Transpose"]);
}

TEST(TreeSearcher, TheButtonReturnAndTheCommandAllSearch)
{
    Browser b;
    b.bar->searchField()->ChangeValue("delay");
    TButton* button = b.bar->findButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetId(), TreeSearcher::findNextId);
    EXPECT_EQ(button->GetLabel(), "Find Next");
    EXPECT_EQ(button->GetParent(), b.bar);

    auto mouse = [&](wxEventType type) {
        wxMouseEvent e(type);
        e.SetPosition(wxPoint(4, 4));
        e.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(e);
    };
    mouse(wxEVT_LEFT_DOWN);
    mouse(wxEVT_LEFT_UP);
    EXPECT_EQ(b.selected(), "Delay");

    wxCommandEvent enter(wxEVT_TEXT_ENTER, b.bar->searchField()->GetId());
    enter.SetEventObject(b.bar->searchField());
    b.bar->searchField()->ProcessWindowEvent(enter);
    EXPECT_EQ(b.selected(), "MIDI Delay");

    // What the bar's accelerators send for command-F and Return.
    wxCommandEvent command(wxEVT_MENU, TreeSearcher::findNextId);
    b.bar->ProcessWindowEvent(command);
    EXPECT_EQ(b.selected(), "Delay Line");
    screenshot(b.frame, "tree-searcher");
}

TEST(TreeSearcher, TheFieldIsOneLineAtMostFifteenPixelsHigh)
{
    Browser b;
    TextBox* field = b.bar->searchField();
    EXPECT_EQ(field->GetMaxSize().y, 15);
    EXPECT_FALSE(field->IsMultiLine());
    EXPECT_EQ(field->GetFont().GetPointSize(), 9);
    // Spacer, field, spacer, button.
    EXPECT_EQ(b.bar->GetSizer()->GetItemCount(), 4u);
    EXPECT_EQ(b.bar->GetSizer()->GetItem(3)->GetWindow(), b.bar->findButton());
}

}  // namespace
}  // namespace taviro::test
