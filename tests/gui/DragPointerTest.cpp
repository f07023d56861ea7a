// A real drag with the label image: the pointer is moved and pressed by
// XTest from a thread of its own while the drag runs its loop (the display
// is shared, so this program runs alone).
#include "PointerDrag.h"

#include "gui/controls/DragSource.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace taviro::test {
namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

class Target : public wxTextDropTarget {
public:
    std::string dropped;
    wxDragResult OnDragOver(wxCoord, wxCoord, wxDragResult) override { return wxDragCopy; }
    bool OnDropText(wxCoord, wxCoord, const wxString& text) override
    {
        dropped = text.utf8_string();
        return true;
    }
};

struct Stage {
    wxFrame* source = new wxFrame(nullptr, wxID_ANY, "source", wxPoint(40, 40), wxSize(200, 120));
    wxFrame* target = new wxFrame(nullptr, wxID_ANY, "target", wxPoint(500, 40), wxSize(200, 120));
    wxPanel* from = new wxPanel(source);
    wxPanel* into = new wxPanel(target);
    Target* drop = new Target;
    std::optional<wxDragResult> result;
    Stage()
    {
        into->SetDropTarget(drop);
        from->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) {
            DropSourceEx source(from);
            wxTextDataObject data("com.taviro.Gain");
            source.SetData(data);
            source.label = "Gain";
            result = source.DoDragDrop(wxDrag_CopyOnly);
        });
        source->Show();
        target->Show();
        settle(40);
    }
    ~Stage()
    {
        source->Destroy();
        target->Destroy();
        settle(5);
    }
    // Presses over the source, moves in steps to the end point and releases
    // there, while the toolkit runs here.
    void dragTo(wxPoint end)
    {
        pointerDrag(from->ClientToScreen(wxPoint(50, 50)), end, 12, 5, [this] { return result.has_value(); });
    }
};

TEST(DropSourceExPointer, ADropOnATargetThatTakesACopyEndsAsACopy)
{
    Stage s;
    s.dragTo(s.into->ClientToScreen(wxPoint(100, 60)));
    ASSERT_TRUE(s.result.has_value()) << "the drag never ended";
    EXPECT_EQ(*s.result, wxDragCopy);
    EXPECT_EQ(s.drop->dropped, "com.taviro.Gain");
}

TEST(DropSourceExPointer, ADropOutsideAnyTargetEndsWithNone)
{
    Stage s;
    s.dragTo(wxPoint(350, 600));
    ASSERT_TRUE(s.result.has_value()) << "the drag never ended";
    EXPECT_EQ(*s.result, wxDragNone);
    EXPECT_TRUE(s.drop->dropped.empty());
}

}  // namespace
}  // namespace taviro::test
