// The MIDI file player's panel on a shown module window: files dropped on
// it (through its drop target) become the player's file, its transport
// buttons (the real pointer) start and stop what the module sends, and a
// drop of files it cannot read is one message that leaves the playing file
// alone.
#include "PanelTestSupport.h"
#include "ModuleTestSupport.h"
#include "modules/midifilter/MIDITestSupport.h"

#include "app/AppToolkit.h"
#include "base/PathCheck.h"
#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/panels/midisequence/MIDIFilePlayerGUI.h"
#include "media/AudioFileLibrary.h"
#include "media/MediaPool.h"
#include "modules/midisequence/MIDIFilePlayer.h"
#include "settings/ConfigStore.h"

#include <wx/bmpbuttn.h>
#include <wx/uiaction.h>

#include <fstream>

namespace taviro::test {
namespace {

const std::string melodyMid = std::string(MODLET_SOURCE_RESOURCES_DIR) + "/midi/melody.mid";

// A player module with its window open, for one test. window and panel are borrowed from the
// module and stay null when a cast fails, so each test asserts panel before using it. The
// destructor's body runs before the members go, and those go in reverse order, so the window is
// closed while h still exists and folder goes last.
struct PlayerWindow {
    TempDir folder;
    Harness h;
    MIDIFilePlayer* module = nullptr;
    GUIContainer* window = nullptr;
    MIDIFilePlayerGUI* panel = nullptr;
    PlayerWindow()
    {
        services::setModuleWindowFactory(&moduleWindowFactory());
        writeConfigString("Application.baseDir", folder.path);
        setAllowedFolders(PathScope::userFolders, {folder.path});
        // A fresh pool that knows the file kinds.
        VUDA::Factory::getInstance()->load();
        // The old pool goes before rearmAll, and getInstance comes after it, so that this window
        // does not go on with the pool of an earlier test. The module is created last and so meets
        // the new pool.
        MediaPool::destroyInstance();
        singletons::rearmAll();
        MediaPool::getInstance()->buildFileTypes();
        module = dynamic_cast<MIDIFilePlayer*>(
            h.adopt(Factory::getInstance()->newInstance(&h.context, "com.taviro.MIDIFilePlayer_1", "")));
        // ASSERT_ macros return from the function and cannot be used in a constructor, so a
        // failure here is only recorded and the constructor goes on.
        EXPECT_TRUE(module->openGUI(nullptr));
        window = dynamic_cast<GUIContainer*>(module->getGUI());
        panel = window ? dynamic_cast<MIDIFilePlayerGUI*>(window->panel()) : nullptr;
        if (window) {
            window->Move(40, 40);
            window->Raise();
        }
        settle(30);
    }
    ~PlayerWindow()
    {
        module->closeGUI();
        settle(2);
        setAllowedFolders(PathScope::userFolders, {});
        removeConfigKey("Application.baseDir");
        MediaPool::destroyInstance();
        singletons::rearmAll();
    }
    void idle(double ms = 100.0) { window->onGuiIdle(ms); }
    void drop(const std::vector<std::string>& names)
    {
        wxArrayString list;
        for (const std::string& n : names)
            list.Add(wxString::FromUTF8(n));
        ASSERT_NE(panel->GetDropTarget(), nullptr);
        static_cast<wxFileDropTarget*>(panel->GetDropTarget())->OnDropFiles(10, 10, list);
        settle(5);
    }
    // Counts the note-ons on the first MIDI output over so many blocks: what the module really
    // sends, where isPlaying tells only its state.
    int noteOns(int blocks)
    {
        int n = 0;
        for (int i = 0; i < blocks; ++i) {
            BlockResult r = runBlock(h.context, *module);
            for (const MIDIEvent& e : r.midi[0])
                n += e.isNoteOn() ? 1 : 0;
        }
        return n;
    }
};

void copyFile(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

TEST(MIDIFilePlayerEditor, DroppedFilesBecomeTheFileAndThePlayButtonStartsTheNotes)
{
    PlayerWindow o;
    ASSERT_NE(o.panel, nullptr);
    o.idle();
    EXPECT_FALSE(o.panel->playButton()->IsEnabled());
    EXPECT_FALSE(o.panel->homeButton()->IsEnabled());
    EXPECT_FALSE(o.panel->positionSlider()->IsEnabled());

    // Two new MIDI files, one with an upper-case extension: the first by path is chosen.
    copyFile(melodyMid, o.folder.file("b-melody.mid"));
    copyFile(melodyMid, o.folder.file("a-melody.MID"));
    // b-melody comes first and twice, so the choice of a-melody follows neither the order of the
    // drop nor the number of mentions.
    o.drop({o.folder.file("b-melody.mid"), o.folder.file("a-melody.MID"), o.folder.file("b-melody.mid")});
    ASSERT_TRUE(o.module->hasFile());
    const std::string chosen = o.panel->fileChoice()->GetStringSelection().utf8_string();
    EXPECT_NE(chosen.find("a-melody"), std::string::npos) << chosen;
    // The controls are read after an idle, which lets the panel take up the module's new state.
    o.idle();
    EXPECT_TRUE(o.panel->playButton()->IsEnabled());
    EXPECT_FALSE(o.panel->stopButton()->IsEnabled());
    EXPECT_TRUE(o.panel->positionSlider()->IsEnabled());

    click(o.panel->playButton());
    EXPECT_TRUE(o.module->isPlaying());
    EXPECT_TRUE(o.panel->stopButton()->IsEnabled());
    EXPECT_GT(o.noteOns(700), 0);  // about a second
    EXPECT_TRUE(screenshot(o.panel, "midi-file-player-panel").IsOk());

    // Unreadable and outside files: one message, and the file plays on.
    MessageCatcher boxes;
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the drop.
    std::ofstream(o.folder.file("broken.mid")) << "not a MIDI file at all";
    TempDir outside;
    copyFile(melodyMid, outside.file("outside.mid"));
    // Three different reasons for refusal: the content is no MIDI, the folder is not an allowed
    // one (the file itself is good), and the file does not exist.
    o.drop({o.folder.file("broken.mid"), outside.file("outside.mid"), o.folder.file("gone.mid")});
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_NE(boxes.messages[0].find("broken.mid"), std::string::npos);
    EXPECT_NE(boxes.messages[0].find("outside.mid"), std::string::npos);
    EXPECT_NE(boxes.messages[0].find("gone.mid"), std::string::npos);
    EXPECT_EQ(o.panel->fileChoice()->GetStringSelection().utf8_string(), chosen);
    EXPECT_TRUE(o.module->isPlaying());

    click(o.panel->stopButton());
    EXPECT_FALSE(o.module->isPlaying());
    EXPECT_TRUE(o.panel->playButton()->IsEnabled());
}

// A file the user adds with the panel's Add files (the real pointer on the
// button, the dialog answered) is the one the player plays: a new file, a
// second one, and one the pool already held.
TEST(MIDIFilePlayerEditor, AFileAddedFromThePanelBecomesThePlayersFile)
{
    PlayerWindow o;
    ASSERT_NE(o.panel, nullptr);
    copyFile(melodyMid, o.folder.file("first.mid"));
    copyFile(melodyMid, o.folder.file("second.mid"));
    std::vector<std::string> answer;
    // The hook reads answer by reference each time a dialog is asked for, so setting answer before
    // the click decides what is picked. It refers to locals of this test and must be cleared
    // before they go.
    setFileDialogHookForTests([&](const FileDialogRequest&) {
        FileDialogAnswer a;
        a.ok = true;
        a.paths = answer;
        a.directory = o.folder.path;
        return a;
    });
    struct Case {
        const char* file;
        const char* chosen;
    } cases[] = {{"first.mid", "first"}, {"second.mid", "second"}, {"first.mid", "first"}};
    // The third case goes back to first.mid while second.mid is chosen, so picking the newest pool
    // entry would not be enough.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        answer = {o.folder.file(c.file)};
        click(o.panel->addButton());
        // The choice may change some time after the click, so it is polled for at most 100 rounds;
        // the expectation below decides if they run out.
        for (int i = 0; i < 100 && o.panel->fileChoice()->GetStringSelection().utf8_string().find(c.chosen) ==
                                       std::string::npos;
             ++i)
            settle(2);
        const std::string chosen = o.panel->fileChoice()->GetStringSelection().utf8_string();
        EXPECT_NE(chosen.find(c.chosen), std::string::npos) << chosen;
        EXPECT_TRUE(o.module->hasFile());
        int32_t index = -1;
        if (Parameter* p = o.module->getParameter(MIDIFilePlayer::fileChoice))
            p->getValue(index);
        EXPECT_EQ(index, o.panel->fileChoice()->GetSelection());
    }
    setFileDialogHookForTests(nullptr);
}

TEST(MIDIFilePlayerEditor, TheSpeedBoxTakesOnlyNumbersInsideTheUserRange)
{
    PlayerWindow o;
    ASSERT_NE(o.panel, nullptr);
    TextBox* box = o.panel->speedBox();
    Parameter* speed = o.module->getParameter(MIDIFilePlayer::speed);
    const wxString before = box->GetValue();
    // 40 is a number outside the range and abc is none; both must bring back the text shown
    // before. ChangeValue sends no event, so only the Enter sent by hand makes the panel look at
    // the text.
    for (const char* typed : {"40", "abc"}) {
        box->ChangeValue(typed);
        wxCommandEvent e(wxEVT_TEXT_ENTER, box->GetId());
        box->ProcessWindowEvent(e);
        EXPECT_EQ(box->GetValue(), before) << typed;
    }
    box->ChangeValue("2");
    wxCommandEvent e(wxEVT_TEXT_ENTER, box->GetId());
    box->ProcessWindowEvent(e);
    double v = 0.0;
    speed->getValue(v);
    EXPECT_DOUBLE_EQ(v, 2.0);
    // The slider shows the normalized value times 255, cut down to a whole number: a normalized
    // 0.5 would give 127.5 and so 127.
    EXPECT_EQ(o.panel->speedSlider()->GetValue(), static_cast<int>(speed->valueToNormalized() * 255));
}

}  // namespace
}  // namespace taviro::test
