/*
 * Connects the module's playlist to a wxGrid through a table class: editing a cell fetches one
 * event, changes one field and stores the whole event again. Rows 0 to 15 are the channels, row 16
 * the tempo, row 17 the step count, and the column is the event's index. Boxes and buttons above
 * the grid share one command handler, which checks the text, writes to the module and then updates
 * the grid. Indices start at zero in the module and at one on screen. The frame calls its panel
 * when it is built and destroyed, so the panel must outlive it.
 */
#include "gui/panels/midisequence/PlayListGridFrame.h"

#include "base/TextUtils.h"
#include "base/Translate.h"
#include "gui/GuiInterfaces.h"
#include "gui/controls/Controls.h"
#include "gui/panels/midisequence/StepSequencerGUI.h"
#include "modules/midisequence/MIDIStepSequencer.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace taviro {
namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

// A text strtol reads completely, without overflow.
bool wholeNumber(const wxString& text, long& out)
{
    const std::string s = text.utf8_string();
    if (s.empty())
        return false;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    // Trailing characters fail here: "12 " and "12a" are refused, while " 12" passes. The result
    // is written at the very end, so a refused text leaves the caller's variable as it was.
    if (end == s.c_str() || *end != '\0' || errno == ERANGE)
        return false;
    // strtol skips leading blanks but needs a digit.
    bool digit = false;
    for (char c : s)
        digit = digit || (c >= '0' && c <= '9');
    if (!digit)
        return false;
    out = v;
    return true;
}

// Builds the grid's type name for a drop-down cell, "choice:1,2,...,64,none". wxGrid takes the
// text after the colon as a comma-separated list, so a translation of "none" must not contain a
// comma.
wxString choiceType()
{
    wxString type = "choice:";
    for (int i = 1; i <= 64; ++i)
        type << i << ",";
    return type + trw("none");
}

}  // namespace

// ---------------------------------------------------------------- table

int PlayListGrid::GetNumberCols() { return static_cast<int>(module_->playListSize()); }

wxString PlayListGrid::GetValue(int row, int col)
{
    if (col < 0 || static_cast<size_t>(col) >= module_->playListSize())
        return trw("none");
    const PlayListEvent e = module_->playListEvent(static_cast<size_t>(col));
    // A stored sequence is zero-based and 64 stands for none: 0 is shown as "1", 63 as "64".
    if (row >= 0 && row < 16)
        return e.sequence[row] == 64 ? trw("none") : wxString::Format("%d", e.sequence[row] + 1);
    if (row == 16) {
        // The stream's default format keeps six significant digits and drops trailing zeros, so
        // 120 reads "120" and 120.5 reads "120.5".
        std::ostringstream out;
        out << e.bpm;
        return wxString::FromUTF8(out.str());
    }
    return wxString::Format("%d", e.numSteps);
}

// Takes the channel rows and the tempo as text. Refused input returns before anything is stored,
// and the cell then shows the old value because it is read from the module again. The step count
// arrives through SetValueAsLong instead.
void PlayListGrid::SetValue(int row, int col, const wxString& value)
{
    if (col < 0 || static_cast<size_t>(col) >= module_->playListSize())
        return;
    PlayListEvent e = module_->playListEvent(static_cast<size_t>(col));
    if (row >= 0 && row < 16) {
        long n = 0;
        // The comparison uses the same translation as the list in choiceType, so both have to
        // change together. A picked "12" is stored as 11.
        if (value == trw("none"))
            e.sequence[row] = 64;
        else if (wholeNumber(value, n) && n >= 1 && n <= 64)
            e.sequence[row] = static_cast<int32_t>(n - 1);
        else
            return;
    } else if (row == 16) {
        double v = 0.0;
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!TStringToDouble(value.utf8_string(), v) || !(v > 0.0 && v <= 999.99))
            return;
        e.bpm = static_cast<float>(v);
    } else {
        return;
    }
    module_->setPlayListEvent(static_cast<size_t>(col), e);
}

// The type name selects the cell's renderer and editor: a drop-down for the channels, a float
// editor for the tempo and a number editor for the steps.
wxString PlayListGrid::GetTypeName(int row, int)
{
    if (row < 16)
        return choiceType();
    return row == 16 ? wxString(wxGRID_VALUE_FLOAT) : wxString(wxGRID_VALUE_NUMBER);
}

// Float is not offered, so the tempo's editor falls back to GetValue and SetValue with text.
// Number is offered, which sends the step count through the long accessors.
bool PlayListGrid::CanGetValueAs(int, int, const wxString& typeName)
{
    return typeName == wxGRID_VALUE_STRING || typeName == wxGRID_VALUE_NUMBER;
}

bool PlayListGrid::CanSetValueAs(int row, int col, const wxString& typeName) { return CanGetValueAs(row, col, typeName); }

long PlayListGrid::GetValueAsLong(int row, int col)
{
    if (row == 17 && col >= 0 && static_cast<size_t>(col) < module_->playListSize())
        return module_->playListEvent(static_cast<size_t>(col)).numSteps;
    return 1;
}

void PlayListGrid::SetValueAsLong(int row, int col, long value)
{
    // Values outside 1 to 32 and other rows are dropped without a message; the cell goes on
    // showing the stored count.
    if (row != 17 || col < 0 || static_cast<size_t>(col) >= module_->playListSize() || value < 1 || value > 32)
        return;
    PlayListEvent e = module_->playListEvent(static_cast<size_t>(col));
    e.numSteps = static_cast<int32_t>(value);
    module_->setPlayListEvent(static_cast<size_t>(col), e);
}

wxString PlayListGrid::GetRowLabelValue(int row)
{
    if (row < 16)
        return trw("Channel") + wxString::Format(" %d", row + 1);
    return row == 16 ? trw("BPM") : trw("Nb of steps");
}

wxString PlayListGrid::GetColLabelValue(int col) { return wxString::Format("%d", col + 1); }

// ---------------------------------------------------------------- shading

MyGridCellAttrProvider::MyGridCellAttrProvider() : odd_(new wxGridCellAttr)
{
    odd_->SetBackgroundColour(wxColour("LIGHT GREY"));
}

// Attributes are reference counted. This gives back the reference held since construction; cells
// still using the attribute keep it alive through their own.
MyGridCellAttrProvider::~MyGridCellAttrProvider() { odd_->DecRef(); }

// Returns an attribute carrying one reference that the caller releases, or null when an even row
// has none. Rows count from zero, so the second visible row is the first shaded one.
wxGridCellAttr* MyGridCellAttrProvider::GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) const
{
    wxGridCellAttr* attr = wxGridCellAttrProvider::GetAttr(row, col, kind);
    if (row % 2 == 0)
        return attr;
    if (!attr) {
        // The shared attribute goes out many times. Without the extra reference the caller's
        // release would eat into the one this provider holds.
        odd_->IncRef();
        return odd_;
    }
    if (attr->HasBackgroundColour())
        return attr;
    // The attribute may be shared with other cells, so the shade goes on a clone. The reference
    // received above is released, and the clone's own passes to the caller.
    wxGridCellAttr* copy = attr->Clone();
    attr->DecRef();
    copy->SetBackgroundColour(wxColour("LIGHT GREY"));
    return copy;
}

// ---------------------------------------------------------------- frame

namespace {

// The grid scrolls by moving every child of its window, the hidden cell
// editors too, and GTK refuses an allocation for a hidden widget (a
// critical at every scroll once a cell was edited): while no editor is
// shown the grid's windows are drawn again at the new place instead.
class PlayListGridView : public wxGrid {
public:
    using wxGrid::wxGrid;
    void ScrollWindow(int dx, int dy, const wxRect* rect) override
    {
        // With an editor on screen the child windows have to move along with the cells, so the
        // normal scrolling is kept.
        if (IsCellEditControlShown()) {
            wxGrid::ScrollWindow(dx, dy, rect);
            return;
        }
        for (wxWindow* w : {GetGridWindow(), GetGridRowLabelWindow(), GetGridColLabelWindow()})
            if (w)
                w->Refresh(false);
    }
};

}  // namespace

PlayListGridFrame::PlayListGridFrame(MIDIStepSequencerGUI* panel, MIDIStepSequencer* module)
    : wxFrame(panel, wxID_ANY, trw("Playlist for ") + wxString::FromUTF8(module->getDisplayName()), wxDefaultPosition,
              wxSize(745, 500), editorFrameStyle() | wxFRAME_NO_TASKBAR),
      panel_(panel),
      module_(module)
{
    // Stops the panel from opening a second playlist window; the destructor takes the mark back.
    panel_->setPlaylistOpen(true);
    auto* content = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    auto* outer = new wxFlexGridSizer(1, 5, 5);
    // Eight columns for the eight items added below, which puts them on a single line. A further
    // item would wrap to a second one.
    auto* row = new wxFlexGridSizer(8, 5, 5);
    auto labelled = [&](int id, const char* label, const wxString& text) {
        auto* s = new wxFlexGridSizer(1, 5, 5);
        s->Add(new StaticText(content, wxID_ANY, trw(label)), 0, wxALIGN_CENTER);
        auto* box = new TextBox(content, id, text, wxTE_PROCESS_ENTER);
        s->Add(box, 0, wxALIGN_CENTER);
        row->Add(s, 0, wxALL | wxEXPAND, 5);
        return box;
    };
    auto button = [&](int id, const char* label) {
        auto* b = new wxButton(content, id, trw(label));
        b->SetFont(*wxSMALL_FONT);
        b->Bind(wxEVT_BUTTON, &PlayListGridFrame::onCommand, this);
        row->Add(b, 0, wxALIGN_CENTER);
    };
    // These three boxes apply their text on Enter and also on losing focus. Start and end are
    // shown one higher than the module's index.
    for (auto [id, label, value] :
         {std::tuple<int, const char*, wxString>{lengthId, "PlayList Length",
                                                  wxString::Format("%u", static_cast<unsigned>(module->playListSize()))},
          {startId, "PlayList Start", wxString::Format("%u", module->playListStartEvent() + 1)},
          {endId, "PlayList End", wxString::Format("%u", module->playListEndEvent() + 1)}}) {
        TextBox* box = labelled(id, label, value);
        box->Bind(wxEVT_TEXT_ENTER, &PlayListGridFrame::onCommand, this);
        box->Bind(EVT_TEXTBOX_FOCUS_LOST, &PlayListGridFrame::onCommand, this);
    }
    // The tempo and step boxes have no handler of their own; their text is read when the button
    // beside them is pressed.
    labelled(bpmId, "BPM", wxString::Format("%.3f", module->defaultBPM()));
    button(setBpmId, "Set BPM");
    labelled(stepsId, "Num Steps", wxString::Format("%d", module->defaultNumSteps()));
    button(setStepsId, "Set Num Steps");
    button(resetId, "Reset Events");
    outer->Add(row, 0, wxALL | wxEXPAND, 5);

    grid_ = new PlayListGridView(content, wxID_ANY);
    auto* table = new PlayListGrid(module);
    table->SetAttrProvider(new MyGridCellAttrProvider);
    // With true the grid owns the table and deletes it, and the table in turn owns its attribute
    // provider. Neither may be deleted here.
    grid_->SetTable(table, true, wxGrid::wxGridSelectCells);
    grid_->SetMargins(0, 0);
    grid_->SetRowLabelSize(100);
    grid_->SetGridLineColour(wxColour("LIGHT GREY"));
    outer->Add(grid_, 1, wxEXPAND);
    outer->AddGrowableRow(1);
    outer->AddGrowableCol(0);
    outer->SetItemMinSize(grid_, outer->CalcMin().x, 350);
    content->SetSizer(outer);
    outer->SetSizeHints(content);
    const wxSize minimum = outer->GetMinSize();
    SetSize(minimum.x, minimum.y + 50);

    CreateStatusBar(2);
    timer_ = new wxTimer(this, timerId);
    Bind(wxEVT_TIMER, &PlayListGridFrame::onTimer, this, timerId);
    timer_->Start(250);
}

PlayListGridFrame::~PlayListGridFrame()
{
    panel_->setPlaylistOpen(false);
    // The timer goes while the frame, its event handler, still exists, so no tick can reach a
    // destroyed frame.
    timer_->Stop();
    delete timer_;
}

// Searches the frame's children by id; the result is null if no window of that type has the id.
TextBox* PlayListGridFrame::box(int id) const { return dynamic_cast<TextBox*>(FindWindow(id)); }
wxButton* PlayListGridFrame::button(int id) const { return dynamic_cast<wxButton*>(FindWindow(id)); }

void PlayListGridFrame::onTimer(wxTimerEvent&)
{
    SetStatusText(wxString::Format(trw("Current event: %d"), module_->currentEvent() + 1), 1);
}

void PlayListGridFrame::showRange()
{
    box(startId)->ChangeValue(wxString::Format("%u", module_->playListStartEvent() + 1));
    box(endId)->ChangeValue(wxString::Format("%u", module_->playListEndEvent() + 1));
}

void PlayListGridFrame::onCommand(wxCommandEvent& e)
{
    // Taken before any change: the length case needs the old count to work out how many columns
    // came or went. Start and end are zero-based and inclusive.
    const long count = static_cast<long>(module_->playListSize());
    const long start = static_cast<long>(module_->playListStartEvent());
    const long end = static_cast<long>(module_->playListEndEvent());
    long n = 0;
    switch (e.GetId()) {
    case lengthId: {
        TextBox* b = box(lengthId);
        if (!wholeNumber(b->GetValue(), n)) {
            b->ChangeValue(wxString::Format("%ld", count));
        } else if (n == 0) {
            return;
        } else if (n > 0 && static_cast<size_t>(n) <= MIDIStepSequencer::playListCapacity) {
            {
                MIDIStepSequencer::EditBatch batch(*module_);
                module_->resizePlayList(static_cast<size_t>(n));
                // A start beyond the new length falls back to the first event, an end beyond it to
                // the last. Shrinking to 5 events with start index 7 and end index 8 gives the
                // range 0 to 4.
                const uint32_t s = start >= n ? 0u : static_cast<uint32_t>(start);
                const uint32_t en = end >= n ? static_cast<uint32_t>(n - 1) : static_cast<uint32_t>(end);
                module_->setPlayListRange(s, en);
            }
            if (n > count) {
                // The grid caches its column count and must be told of a change. Going from 4 to 6
                // events appends 2 columns; going from 6 to 4 deletes 2, beginning at column 4.
                wxGridTableMessage m(grid_->GetTable(), wxGRIDTABLE_NOTIFY_COLS_APPENDED, static_cast<int>(n - count));
                grid_->ProcessTableMessage(m);
            } else if (n < count) {
                wxGridTableMessage m(grid_->GetTable(), wxGRIDTABLE_NOTIFY_COLS_DELETED, static_cast<int>(n),
                                     static_cast<int>(count - n));
                grid_->ProcessTableMessage(m);
            }
        } else {
            // Negative or beyond what the playlist holds.
            b->ChangeValue(wxString::Format("%ld", count));
        }
        // The resize may have moved the start or end, so both boxes are filled again from the
        // module.
        showRange();
        return;
    }
    case startId:
        // The start may equal the end but not pass it: with end index 3, "4" is accepted and "5"
        // puts the old start back.
        if (wholeNumber(box(startId)->GetValue(), n) && n >= 1 && n <= count && n <= end + 1)
            module_->setPlayListRange(static_cast<uint32_t>(n - 1), static_cast<uint32_t>(end));
        else
            box(startId)->ChangeValue(wxString::Format("%ld", start + 1));
        return;
    case endId:
        if (wholeNumber(box(endId)->GetValue(), n) && n >= start + 1 && n <= count)
            module_->setPlayListRange(static_cast<uint32_t>(start), static_cast<uint32_t>(n - 1));
        else
            box(endId)->ChangeValue(wxString::Format("%ld", end + 1));
        return;
    case setBpmId: {
        double v = 0.0;
        const bool reads = TStringToDouble(box(bpmId)->GetValue().utf8_string(), v);
        // The range is tested after narrowing, on the value that will be stored. 999.99999 is
        // below 1000 as a double but rounds to 1000 as a float, and is refused.
        const float f = static_cast<float>(v);
        if (reads && f > 0.0f && f < 1000.0f) {
            // Changes the default tempo and passes the default step count through unchanged, then
            // gives the new tempo to the existing events as well.
            module_->setDefaults(f, module_->defaultNumSteps());
            MIDIStepSequencer::EditBatch batch(*module_);
            for (size_t i = 0; i < module_->playListSize(); ++i) {
                PlayListEvent ev = module_->playListEvent(i);
                ev.bpm = f;
                module_->setPlayListEvent(i, ev);
            }
            grid_->ForceRefresh();
        } else {
            box(bpmId)->ChangeValue(wxString::Format("%.3f", module_->defaultBPM()));
        }
        return;
    }
    case setStepsId:
        if (wholeNumber(box(stepsId)->GetValue(), n) && n >= 1 && n <= 32) {
            module_->setDefaults(module_->defaultBPM(), static_cast<int32_t>(n));
            MIDIStepSequencer::EditBatch batch(*module_);
            for (size_t i = 0; i < module_->playListSize(); ++i) {
                PlayListEvent ev = module_->playListEvent(i);
                ev.numSteps = static_cast<int32_t>(n);
                module_->setPlayListEvent(i, ev);
            }
            // The events changed behind the grid's back, so it has to be told to draw its cells
            // again.
            grid_->ForceRefresh();
        } else {
            box(stepsId)->ChangeValue(wxString::Format("%d", module_->defaultNumSteps()));
        }
        return;
    // Replaces whole events, sequences included, in one batch. The playlist's length and its start
    // and end are not set here.
    case resetId: {
        MIDIStepSequencer::EditBatch batch(*module_);
        for (size_t i = 0; i < module_->playListSize(); ++i)
            module_->setPlayListEvent(i, module_->freshEvent());
        grid_->ForceRefresh();
        return;
    }
    default:
        return;
    }
}

}  // namespace taviro
