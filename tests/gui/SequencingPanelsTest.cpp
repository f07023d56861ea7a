// The MIDI sequencing editors on a shown module window with the real
// pointer (the toolkit's action simulator, which drives XTest): an edit on
// the editor changes what the module sends in the next blocks. The display
// is shared and the pointer is real, so this program runs alone.
#include "PanelTestSupport.h"
#include "ModuleTestSupport.h"
#include "modules/midifilter/MIDITestSupport.h"

#include "base/PathCheck.h"
#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/panels/midisequence/PlayListGridFrame.h"
#include "gui/panels/midisequence/StepSequencerGUI.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"

#include <wx/bmpbuttn.h>
#include <wx/grid.h>
#include <wx/uiaction.h>

namespace taviro::test {
namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

template <class Panel>
struct Shown : ShownPanel<Panel> {
    using ShownPanel<Panel>::ShownPanel;
    std::vector<MIDIEvent> blocks(int count)
    {
        std::vector<MIDIEvent> all;
        for (int i = 0; i < count; ++i) {
            BlockResult r = runBlock(this->h.context, *this->module);
            if (!r.midi.empty())
                all.insert(all.end(), r.midi[0].begin(), r.midi[0].end());
        }
        return all;
    }
};

using Sequencer = Shown<MIDIStepSequencerGUI>;

bool screenShotOk(wxWindow* w, const std::string& name) { return screenshot(w, name).IsOk(); }

MIDIStepSequencer* sequencerOf(Sequencer& o) { return dynamic_cast<MIDIStepSequencer*>(o.module); }

// Brings a note row into view and gives the screen point of a cell.
wxPoint cellOnScreen(SequencerCanvas* c, int step, int note)
{
    return c->ClientToScreen(c->cellCentre(step, note));
}

int noteOnsOf(const std::vector<MIDIEvent>& events, int note)
{
    int n = 0;
    for (const MIDIEvent& e : events)
        if (e.isNoteOn() && e.data1 == note)
            ++n;
    return n;
}

TEST(StepSequencerEditor, ClickDragAndEraseWithTheRealPointerChangeWhatThePlayingModuleSends)
{
    Sequencer o("com.taviro.MidiStepSequencer");
    ASSERT_NE(o.panel, nullptr);
    MIDIStepSequencer* s = sequencerOf(o);
    SequencerCanvas* c = o.panel->canvas();
    EXPECT_EQ(o.panel->stopButton()->IsEnabled(), false);
    EXPECT_EQ(o.panel->zoomInButton()->IsEnabled(), false);
    // Note 60 lies in row 67; scroll it into view.
    c->Scroll(0, (c->topMargin() + 67 * c->rowHeight()) / 20 - 4);
    settle(10);

    wxUIActionSimulator sim;
    sim.MouseMove(cellOnScreen(c, 0, 60));
    settle(5);
    sim.MouseClick();
    settleUntil([&] { return s->cell(0, 0, 60) == 127; });
    EXPECT_EQ(s->cell(0, 0, 60), 127);
    EXPECT_TRUE(s->isNoteUsed(0, 60));

    // A drag from step 4 to step 7 draws a four-step note.
    sim.MouseMove(cellOnScreen(c, 4, 62));
    settle(5);
    sim.MouseDown();
    settle(5);
    for (int t = 5; t <= 7; ++t) {
        sim.MouseMove(cellOnScreen(c, t, 62));
        settle(4);
    }
    sim.MouseUp();
    settle(10);
    EXPECT_EQ(s->cell(0, 4, 62), 127);
    EXPECT_EQ(s->cell(0, 5, 62), -1);
    EXPECT_EQ(s->cell(0, 6, 62), -1);
    EXPECT_EQ(s->cell(0, 7, 62), -2);
    EXPECT_EQ(s->cell(0, 8, 62), 0);
    // A click on an occupied cell changes nothing.
    sim.MouseMove(cellOnScreen(c, 6, 62));
    settle(5);
    sim.MouseClick();
    settle(10);
    EXPECT_EQ(s->cell(0, 6, 62), -1);
    const wxImage shot = screenshot(o.panel, "step-sequencer-panel");
    ASSERT_TRUE(shot.IsOk());
    // The drawn note's start is lit in the canvas (not the black background).
    const wxPoint start = c->GetPosition() + c->cellCentre(4, 62);
    const wxColour drawn(shot.GetRed(start.x, start.y), shot.GetGreen(start.x, start.y), shot.GetBlue(start.x, start.y));
    EXPECT_GT(drawn.Red() + drawn.Green() + drawn.Blue(), 60);

    // Play (the panel's own button) sends both notes in the first pattern.
    click(o.panel->playButton());
    EXPECT_TRUE(o.panel->stopButton()->IsEnabled());
    EXPECT_FALSE(o.panel->playButton()->IsEnabled());
    // One pattern of four quarter notes at 120 BPM is two seconds (1378 blocks).
    std::vector<MIDIEvent> played = o.blocks(1370);
    EXPECT_EQ(noteOnsOf(played, 60), 1);
    EXPECT_EQ(noteOnsOf(played, 62), 1);

    // Shift and the left button erase the long note from any of its cells.
    sim.MouseMove(cellOnScreen(c, 6, 62));
    settle(5);
    sim.KeyDown(WXK_SHIFT);
    sim.MouseClick();
    sim.KeyUp(WXK_SHIFT);
    settle(10);
    for (int t = 4; t <= 7; ++t)
        EXPECT_EQ(s->cell(0, t, 62), 0) << t;
    EXPECT_FALSE(s->isNoteUsed(0, 62));
    played = o.blocks(1400);
    EXPECT_EQ(noteOnsOf(played, 62), 0);
    EXPECT_GE(noteOnsOf(played, 60), 1);

    click(o.panel->stopButton());
    EXPECT_FALSE(s->playState());
    EXPECT_TRUE(o.panel->playButton()->IsEnabled());
}

// The grid opens at the shown sequence's notes, not at the top of the
// range (G 9, far above any of them); an empty sequence opens around
// middle C; a zoom keeps the notes in view.
TEST(StepSequencerEditor, TheGridOpensAtTheSequencesNotes)
{
    struct Case {
        const char* what;
        std::vector<int> notes;
        int shown;
    };
    for (const Case& c : {Case{"a bass line", {36, 38, 41, 43}, 39}, Case{"a high melody", {84, 88, 91}, 88},
                          Case{"nothing yet", {}, 60}}) {
        SCOPED_TRACE(c.what);
        Sequencer o("com.taviro.MidiStepSequencer", 40, [&](Harness&, Modlet& m) {
            auto& s = static_cast<MIDIStepSequencer&>(m);
            for (size_t i = 0; i < c.notes.size(); ++i)
                s.setCell(0, int(i) * 2, c.notes[i], 100);
        });
        ASSERT_NE(o.panel, nullptr);
        SequencerCanvas* canvas = o.panel->canvas();
        auto inView = [&](int note) {
            const int y = canvas->cellCentre(0, note).y;
            return y >= 0 && y < canvas->GetClientSize().y;
        };
        EXPECT_TRUE(inView(c.shown)) << "note " << c.shown << " at " << canvas->cellCentre(0, c.shown).y << " of "
                                     << canvas->GetClientSize().y;
        for (int note : c.notes)
            EXPECT_TRUE(inView(note)) << note;
        EXPECT_FALSE(inView(127)) << "the top of the range";
        if (c.notes.empty())
            screenshot(o.panel, "step-sequencer-opens-at-middle-c");
        click(o.panel->zoomOutButton());
        EXPECT_TRUE(inView(c.shown)) << "after a zoom";
    }
}

TEST(StepSequencerEditor, ZoomButtonsStopAtTheirLimits)
{
    Sequencer o("com.taviro.MidiStepSequencer");
    ASSERT_NE(o.panel, nullptr);
    for (int i = 0; i < 9; ++i)
        click(o.panel->zoomOutButton());
    EXPECT_EQ(o.panel->canvas()->zoom(), 14);
    EXPECT_FALSE(o.panel->zoomOutButton()->IsEnabled());
    int px = 0, py = 0;
    o.panel->canvas()->GetScrollPixelsPerUnit(&px, &py);
    EXPECT_EQ(py, 20);
    EXPECT_EQ(o.panel->canvas()->GetVirtualSize().y, 50 * 20);
    for (int i = 0; i < 9; ++i)
        click(o.panel->zoomInButton());
    EXPECT_EQ(o.panel->canvas()->zoom(), 32);
    EXPECT_FALSE(o.panel->zoomInButton()->IsEnabled());
    EXPECT_TRUE(o.panel->zoomOutButton()->IsEnabled());
}

TEST(StepSequencerEditor, ChoosingAChannelShowsItsSequenceAndChoosingASequenceMakesTheChannelPlayIt)
{
    Sequencer o("com.taviro.MidiStepSequencer");
    ASSERT_NE(o.panel, nullptr);
    MIDIStepSequencer* s = sequencerOf(o);
    s->setSequenceOfChannel(2, 9);
    Choice* channel = o.panel->channelChoice();
    channel->SetSelection(2);
    wxCommandEvent pick(wxEVT_CHOICE, channel->GetId());
    pick.SetInt(2);
    channel->ProcessWindowEvent(pick);
    EXPECT_EQ(o.panel->sequenceChoice()->GetSelection(), 9);
    int32_t shown = 0;
    o.module->getParameter(MIDIStepSequencer::sequence)->getValue(shown);
    EXPECT_EQ(shown, 10);

    Choice* sequence = o.panel->sequenceChoice();
    sequence->SetSelection(20);
    wxCommandEvent pickSequence(wxEVT_CHOICE, sequence->GetId());
    pickSequence.SetInt(20);
    sequence->ProcessWindowEvent(pickSequence);
    EXPECT_EQ(s->sequenceOfChannel(2), 20);
}

struct AnsweredDialogs {
    std::vector<FileDialogRequest> asked;
    FileDialogAnswer answer;
    AnsweredDialogs()
    {
        setFileDialogHookForTests([this](const FileDialogRequest& r) {
            asked.push_back(r);
            return answer;
        });
    }
    ~AnsweredDialogs() { setFileDialogHookForTests({}); }
    void choose(const std::string& folder, const std::string& path)
    {
        answer.ok = true;
        answer.directory = folder;
        answer.paths = {path};
    }
};

std::vector<std::string> shownErrors(TestContext& context)
{
    std::vector<std::string> texts;
    for (const ModletEventChunk& e : context.events())
        if (e.id == ModletEvent::showError)
            texts.emplace_back(e.payload.text);
    context.clearEvents();
    return texts;
}

TEST(StepSequencerEditor, SaveThenOpenThroughTheButtonsGivesBackTheSequencesAndHostileNamesAreRefused)
{
    Sequencer o("com.taviro.MidiStepSequencer");
    ASSERT_NE(o.panel, nullptr);
    MIDIStepSequencer* s = sequencerOf(o);
    TempDir files;
    setAllowedFolders(PathScope::userFolders, {files.path});
    removeConfigKey(ConfigKey::mmsdDir);
    AnsweredDialogs dialogs;
    s->setCell(0, 3, 64, 99);
    s->setCell(0, 4, 64, -2);
    s->setCell(40, 31, 127, 5);
    s->setSequenceOfChannel(5, 40);

    // Cancelling changes nothing, not even the remembered folder.
    click(o.panel->saveButton());
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].wildcard, "Modlet MIDISeq files (*.mmsd)|*.mmsd");
    EXPECT_TRUE(dialogs.asked[0].style & wxFD_SAVE);
    std::string remembered;
    EXPECT_FALSE(readConfigString(ConfigKey::mmsdDir, remembered));

    dialogs.choose(files.path, files.file("set.mmsd"));
    click(o.panel->saveButton());
    EXPECT_EQ(std::filesystem::file_size(files.file("set.mmsd")), MIDIStepSequencer::sequenceFileBytes);
    ASSERT_TRUE(readConfigString(ConfigKey::mmsdDir, remembered));
    EXPECT_EQ(remembered, files.path);

    s->setCell(0, 3, 64, 0);
    s->setCell(40, 31, 127, 0);
    s->setSequenceOfChannel(5, 0);
    click(o.panel->openButton());
    EXPECT_EQ(dialogs.asked.back().directory, files.path);
    EXPECT_TRUE(dialogs.asked.back().style & wxFD_OPEN);
    EXPECT_EQ(s->cell(0, 3, 64), 99);
    EXPECT_EQ(s->cell(0, 4, 64), -2);
    EXPECT_EQ(s->cell(40, 31, 127), 5);
    EXPECT_TRUE(s->isNoteUsed(40, 127));
    EXPECT_EQ(s->sequenceOfChannel(5), 40);
    EXPECT_TRUE(shownErrors(o.h.context).empty());

    // Names outside the allowed folders reach no file: a message, the sequences kept.
    const std::string hostile[] = {files.path + "/../" + std::filesystem::path(files.path).filename().string() +
                                       "/set.mmsd",
                                   "/etc/passwd", "set.mmsd"};
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        s->setCell(0, 3, 64, 11);
        dialogs.choose(files.path, name);
        click(o.panel->openButton());
        EXPECT_EQ(s->cell(0, 3, 64), 11);
        EXPECT_EQ(shownErrors(o.h.context).size(), 1u);
    }
    // A damaged file is refused the same way.
    std::ofstream(files.file("short.mmsd"), std::ios::binary) << "not a sequence file";
    dialogs.choose(files.path, files.file("short.mmsd"));
    click(o.panel->openButton());
    EXPECT_EQ(s->cell(0, 3, 64), 11);
    EXPECT_EQ(shownErrors(o.h.context).size(), 1u);
    setAllowedFolders(PathScope::userFolders, {});
    removeConfigKey(ConfigKey::mmsdDir);
}

// The screen point of a grid cell, scrolled into view first.
wxPoint cellOnScreen(wxGrid* grid, int row, int col)
{
    grid->MakeCellVisible(row, col);
    settle(5);
    const wxRect r = grid->CellToRect(row, col);
    int x = 0, y = 0;
    grid->CalcScrolledPosition(r.x + r.width / 2, r.y + r.height / 2, &x, &y);
    return grid->GetGridWindow()->ClientToScreen(wxPoint(x, y));
}

TEST(PlayListEditor, OpensOnceFromThePanelAndItsEditsChangeWhatThePlaylistPlays)
{
    Sequencer o("com.taviro.MidiStepSequencer");
    ASSERT_NE(o.panel, nullptr);
    MIDIStepSequencer* s = sequencerOf(o);
    click(o.panel->playlistButton());
    PlayListGridFrame* frame = o.panel->playlistWindow();
    ASSERT_NE(frame, nullptr);
    frame->Move(60, 40 + o.window->GetSize().y + 20);
    frame->Raise();
    settle(20);
    click(o.panel->playlistButton());
    EXPECT_EQ(o.panel->playlistWindow(), frame) << "one playlist window per panel";
    EXPECT_EQ(frame->grid()->GetNumberCols(), 16);

    // Shorten the playlist to two events through the length box.
    typeInto(frame->box(PlayListGridFrame::lengthId), "2");
    EXPECT_EQ(s->playListSize(), 2u);
    EXPECT_EQ(frame->grid()->GetNumberCols(), 2);
    EXPECT_EQ(frame->box(PlayListGridFrame::endId)->GetValue(), "2");
    typeInto(frame->box(PlayListGridFrame::endId), "1");
    EXPECT_EQ(s->playListEndEvent(), 0u);
    typeInto(frame->box(PlayListGridFrame::startId), "2");  // past the end: refused
    EXPECT_EQ(frame->box(PlayListGridFrame::startId)->GetValue(), "1");

    // Type a tempo into the first event's BPM cell.
    wxUIActionSimulator sim;
    sim.MouseMove(cellOnScreen(frame->grid(), 16, 0));
    settle(5);
    sim.MouseClick();
    settle(10);
    sim.Text("90");
    sim.Char(WXK_RETURN);
    settle(10);
    EXPECT_FLOAT_EQ(s->playListEvent(0).bpm, 90.0f);
    // A channel cell takes 1..64 or none; channel 1 of event 1 plays sequence 3.
    frame->grid()->GetTable()->SetValue(0, 0, "3");
    EXPECT_EQ(s->playListEvent(0).sequence[0], 2);
    frame->grid()->GetTable()->SetValue(0, 0, "65");
    EXPECT_EQ(s->playListEvent(0).sequence[0], 2);
    frame->grid()->ForceRefresh();
    EXPECT_TRUE(screenShotOk(frame, "playlist-editor"));

    // In Playlist Mode the edited event plays: sequence 3's note on channel 1.
    s->setCell(2, 0, 70, 100);
    o.window->Raise();
    settle(10);
    click(o.panel->playlistBox());
    EXPECT_FALSE(o.panel->channelChoice()->IsEnabled());
    click(o.panel->playButton());
    std::vector<MIDIEvent> played = o.blocks(400);
    EXPECT_GE(noteOnsOf(played, 70), 1);

    frame->Close(true);
    settle(10);
    EXPECT_FALSE(o.panel->playlistOpen());
    click(o.panel->playlistButton());
    EXPECT_TRUE(o.panel->playlistOpen());
}

}  // namespace
}  // namespace taviro::test
