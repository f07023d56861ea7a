// The level meter on screen, the media file chooser, the file selector row
// and the generic panel's media-pool choices and file drops. File dialogs
// are answered by the test; message boxes are caught by a toolkit stand-in
// for the time of a test.
#include "PanelTestSupport.h"
#include "ModuleTestSupport.h"

#include "app/AppToolkit.h"
#include "settings/ConfigStore.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "base/Log.h"
#include "gui/GenericPanel.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "gui/controls/PeakMeter.h"
#include "gui/dialogs/FileDialogs.h"
#include "media/AudioFileLibrary.h"
#include "media/MediaPool.h"

#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>

#include <fstream>
#include <functional>
#include <mutex>

namespace taviro::test {
namespace {

// The pointer is there so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment and deletes it, so nothing here may.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

namespace Kind = ParameterGUIKind;

// Tests that load these files into the pool copy them to a temporary folder first. Where melodyMid
// is given as it is, the selector just stores the path as text.
const std::string toneWav = std::string(MODLET_SOURCE_RESOURCES_DIR) + "/audio/tone.wav";
const std::string melodyMid = std::string(MODLET_SOURCE_RESOURCES_DIR) + "/midi/melody.mid";

// Every file dialog of a test answered by a function that sees the request.
struct DialogAnswers {
    // Requests are kept as copies in the order asked, so back() is the latest one. A reference to
    // an element may dangle once another dialog is asked for, because push_back can move the
    // vector's storage.
    std::vector<FileDialogRequest> requests;
    // While this is empty the hook returns a default answer, which the tests use as a cancelled
    // dialog. Answers capture test locals by reference, so replace one before the locals it uses
    // go out of scope.
    std::function<FileDialogAnswer(const FileDialogRequest&)> answer;
    DialogAnswers()
    {
        // The hook keeps the address of this object, so the object must stay where it was built
        // until its destructor clears the hook. The request is recorded before the answer is
        // computed, so cancelled dialogs are counted too.
        setFileDialogHookForTests([this](const FileDialogRequest& r) {
            requests.push_back(r);
            return answer ? answer(r) : FileDialogAnswer{};
        });
    }
    ~DialogAnswers() { setFileDialogHookForTests(nullptr); }
};

// Builds the answer of a user who pressed OK. The filter index counts from 0 in the order of the
// dialog's wildcard, so 1 means the second entry offered.
FileDialogAnswer chose(std::vector<std::string> paths, const std::string& folder, int filter = 0)
{
    FileDialogAnswer a;
    a.ok = true;
    a.paths = std::move(paths);
    a.directory = folder;
    a.filterIndex = filter;
    return a;
}

// A fresh media pool with the file kinds known, emptied after the test.
struct FreshPool {
    // Not owned through this pointer: the pool is the singleton, and the pointer is dead once the
    // destructor has run.
    MediaPool* pool;
    FreshPool()
    {
        VUDA::Factory::getInstance()->load();
        // A constructor cannot use ASSERT, which returns from the function, so a missing sndfile
        // is noted as a failure and the set-up goes on.
        EXPECT_TRUE(VUDA::Factory::getInstance()->isSndfileLoaded());
        // Any pool an earlier test left is destroyed before getInstance() is asked again.
        // Otherwise files held there could make a test's first load look like a repeat.
        MediaPool::destroyInstance();
        singletons::rearmAll();
        pool = MediaPool::getInstance();
        pool->buildFileTypes();
    }
    ~FreshPool()
    {
        MediaPool::destroyInstance();
        singletons::rearmAll();
    }
    // Looks up by the full path, so two copies of one sound under different names count as two
    // files.
    bool holds(const std::string& path) const { return pool->getFile(path) != nullptr; }
};

// An existing target is replaced. Other failures throw, which GoogleTest reports as a failure of
// the running test.
void copyFile(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The stream is a temporary, so the file is flushed and closed at the end of the statement and can
// be read by the next one.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(PeakMeter, ShowsTheLitPictureUpToTheLevelOnScreen)
{
    // The frame is created with new and never deleted directly: Destroy() queues a top-level
    // window for deletion, and the settle() after it gives the toolkit time to carry that out.
    // Blue is chosen so that pixels beside the meter can be told from it.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "meter", wxPoint(30, 40), wxSize(200, 200));
    frame->SetBackgroundColour(wxColour(0, 0, 255));
    auto* meter = new PeakMeter(frame, peakOnImagePath(), peakOffImagePath());
    ASSERT_TRUE(meter->ok());
    const wxSize size = meter->GetSize();
    EXPECT_EQ(size, wxSize(12, 96)) << "the meter takes the size of its pictures";
    meter->SetPosition(wxPoint(20, 10));
    frame->Show();
    settle();

    wxImage on, off;
    ASSERT_TRUE(on.LoadFile(peakOnImagePath(), wxBITMAP_TYPE_GIF));
    ASSERT_TRUE(off.LoadFile(peakOffImagePath(), wxBITMAP_TYPE_GIF));
    // Level 0.125 on 96 rows: (1 - 0.5) x 96 truncates to 47 unlit rows;
    // the hold mark at 1/8 of full scale sits at row 47 as well, so hold
    // it higher up, at level 0.7: row (int)((1 - 0.7^(1/3)) x 96) = 10.
    meter->level = 0.125f;
    // The fields are written directly, with no module involved, so the expected rows follow from
    // these two numbers alone.
    meter->holdLevel = 0.7f;
    meter->Refresh();
    const wxImage shot = screenshot(frame, "peak-meter");
    ASSERT_TRUE(shot.IsOk());
    const wxPoint at = meter->GetPosition();
    // Compares one pixel, column 5 of row y, in the picture file with the same spot on screen. The
    // meter sits at (20, 10), so row 47 of the picture is read at (25, 57) of the screenshot.
    auto shows = [&](const wxImage& source, int y) {
        const int x = 5;
        return shot.GetRed(at.x + x, at.y + y) == source.GetRed(x, y) &&
               shot.GetGreen(at.x + x, at.y + y) == source.GetGreen(x, y) &&
               shot.GetBlue(at.x + x, at.y + y) == source.GetBlue(x, y);
    };
    // The 47 unlit rows are 0 to 46, so 46 and 47 are checked as the two sides of the edge, and 95
    // is the last of the 96 rows.
    EXPECT_TRUE(shows(off, 0));
    EXPECT_TRUE(shows(off, 46));
    EXPECT_TRUE(shows(on, 47));
    EXPECT_TRUE(shows(on, 95));
    // Row 10 lies inside the unlit part, so a lit pixel there can come from the hold mark alone.
    // Rows 9 and 11 show that the mark does not spread.
    EXPECT_TRUE(shows(on, 10)) << "the hold mark is one lit row";
    EXPECT_TRUE(shows(off, 9));
    EXPECT_TRUE(shows(off, 11));
    // Guards the checks above: if both pictures had the same pixel here, a match with one of them
    // would prove nothing.
    EXPECT_FALSE(shows(on, 0)) << "the two pictures differ";
    // Outside the meter the frame's own background stays.
    EXPECT_EQ(shot.GetBlue(at.x + 30, at.y + 50), 255);
    frame->Destroy();
    settle(2);
}

// The test plays the audio side itself: it publishes one block to the source's output meter, then
// checks that the widget changes when showPortMeter() is called and not before.
TEST(PeakMeter, ReadsWhatTheAudioSidePublishedOnlyWhenAsked)
{
    Harness h;
    auto* source = h.add<SignalSource>();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "meter");
    auto* meter = new PeakMeter(frame, peakOnImagePath(), peakOffImagePath());
    // With a constant block, peak and hold must both come out as exactly the sample value, 0.25.
    std::vector<float> block(h.block(), 0.25f);
    updatePortMeter(source->sampleOutputMeters()[0], block.data(), h.block(), h.dsp());
    EXPECT_EQ(meter->level, 0.0f) << "the meter keeps no link to the audio side";
    // The flag picks the side, false for outputs and true for inputs, and the number picks the
    // port. The result is false when the module has no such port.
    EXPECT_TRUE(meter->showPortMeter(*source, false, 0));
    EXPECT_FLOAT_EQ(meter->level, 0.25f);
    EXPECT_FLOAT_EQ(meter->holdLevel, 0.25f);
    EXPECT_FALSE(meter->showPortMeter(*source, false, 1)) << "the source has one output";
    EXPECT_FALSE(meter->showPortMeter(*source, true, 0)) << "and no input";
    frame->Destroy();
    settle(2);
}

TEST(PeakMeter, PicturesThatDoNotDecodeAreLoggedAndLeaveTheMeterEmpty)
{
    TempDir folder;
    writeText(folder.file("bad.gif"), "not a picture");
    std::vector<std::string> lines;
    std::mutex m;
    // The capture is guarded by a mutex because log lines may be delivered on another thread than
    // the one running the test.
    Log::setCapture([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(line);
    });
    auto* frame = new wxFrame(nullptr, wxID_ANY, "meter");
    // The two meters cover both arguments and both kinds of failure: here the first picture exists
    // but is no image, and in the next meter the second picture is not there at all.
    auto* meter = new PeakMeter(frame, folder.file("bad.gif"), peakOffImagePath());
    auto* missing = new PeakMeter(frame, peakOnImagePath(), folder.file("none.gif"));
    // Flush before the capture is removed, or lines still waiting would be missed. After that
    // nothing appends to the vector, so it is read below without the lock.
    Log::flush();
    Log::setCapture(nullptr);
    EXPECT_FALSE(meter->ok());
    EXPECT_FALSE(missing->ok());
    // Counts error lines carrying this message and ignores other log output. Two are expected, one
    // for each meter with a bad picture.
    size_t reported = 0;
    for (const std::string& l : lines)
        if (l.rfind("E:", 0) == 0 && l.find("loading through stream failed! for: ") != std::string::npos)
            ++reported;
    EXPECT_EQ(reported, 2u);
    meter->level = 1.0f;
    meter->Refresh();
    settle(3);  // paints nothing, and does not fail
    frame->Destroy();
    settle(2);
}

// The kind passed to the chooser decides the message, the wildcards and the remembered folder, not
// what may be loaded: the MIDI file picked in the audio dialog ends up in the pool as well.
TEST(MediaFileChooser, LoadsEveryChosenFileAndReportsEachThatFailed)
{
    FreshPool fresh;
    TempDir folder;
    // The broken file stands between two good ones, so the test also shows that a failure does not
    // stop the files after it.
    const std::string first = folder.file("first.wav"), broken = folder.file("broken.wav"),
                      third = folder.file("third.mid");
    copyFile(toneWav, first);
    writeText(broken, "this is text");
    copyFile(melodyMid, third);
    // Folders remembered by an earlier test would make the first dialogs open there instead of
    // with an empty directory.
    removeConfigKey("Application.audioDir");
    removeConfigKey("Application.midiDir");
    DialogAnswers dialogs;
    MessageCatcher boxes;

    dialogs.answer = [&](const FileDialogRequest&) { return chose({first, broken, third}, folder.path); };
    chooseMediaFiles(nullptr, MediaKind::audio);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    // This reference is valid until the next dialog is recorded, so the checks on it come before
    // the next chooseMediaFiles().
    const FileDialogRequest& r = dialogs.requests[0];
    EXPECT_EQ(r.message, "Open an audio file");
    EXPECT_EQ(r.directory, "") << "no folder remembered yet";
    // rfind with position 0 can match at the very start only, so this tests that the wildcard
    // begins with the all-files entry.
    EXPECT_EQ(r.wildcard.rfind("All Files|*.*|", 0), 0u) << r.wildcard;
    EXPECT_NE(r.wildcard.find("*.wav"), std::string::npos) << r.wildcard;
    EXPECT_TRUE((r.style & wxFD_OPEN) && (r.style & wxFD_MULTIPLE));
    EXPECT_TRUE(fresh.holds(first));
    EXPECT_FALSE(fresh.holds(broken));
    EXPECT_TRUE(fresh.holds(third));
    EXPECT_EQ(boxes.messages, std::vector<std::string>{"This is not an audio file : " + broken});
    EXPECT_EQ(boxes.kinds, std::vector<int>{0});

    // The folder is remembered for this kind only; a file already held and
    // a cancelled dialog say nothing and change nothing.
    dialogs.answer = [&](const FileDialogRequest&) { return chose({first}, "/"); };
    // The audio call has just stored its folder. An empty directory here shows that MIDI does not
    // share it, and the answer then stores "/" for MIDI.
    chooseMediaFiles(nullptr, MediaKind::midi);
    EXPECT_EQ(dialogs.requests.back().message, "Open a MIDI file");
    EXPECT_EQ(dialogs.requests.back().directory, "");
    EXPECT_EQ(boxes.messages.size(), 1u) << "a file the pool holds already is no error";
    dialogs.answer = [&](const FileDialogRequest&) { return FileDialogAnswer{}; };
    // This request shows the folder stored by the first audio call, as the dialog opens before the
    // answer is known. The cancelled answer is judged by the following request.
    chooseMediaFiles(nullptr, MediaKind::audio);
    EXPECT_EQ(dialogs.requests.back().directory, folder.path);
    chooseMediaFiles(nullptr, MediaKind::audio);
    EXPECT_EQ(dialogs.requests.back().directory, folder.path) << "cancelling keeps the folder";
    chooseMediaFiles(nullptr, MediaKind::midi);
    EXPECT_EQ(dialogs.requests.back().directory, "/");

    // Any kind offers all files first and all three media wildcards.
    dialogs.answer = [&](const FileDialogRequest&) { return chose({folder.file("gone.wav")}, folder.path); };
    chooseMediaFiles(nullptr, MediaKind::any);
    EXPECT_EQ(dialogs.requests.back().message, "Choose media file(s)");
    EXPECT_NE(dialogs.requests.back().wildcard.find("*.mid"), std::string::npos);
    EXPECT_NE(dialogs.requests.back().wildcard.find("*.pv"), std::string::npos);
    EXPECT_EQ(boxes.messages.back(), "File not found : " + folder.file("gone.wav"));
    const size_t asked = dialogs.requests.size();
    // 4 is none of the kinds the chooser handles, so the request count must stay as it was.
    chooseMediaFiles(nullptr, 4);
    EXPECT_EQ(dialogs.requests.size(), asked) << "an unknown kind opens nothing";

    // A remembered folder that is gone opens the dialog without one.
    writeConfigString("Application.pvocDir", folder.file("gone"));
    // The folder in the configuration was never created, so the remembered path must be dropped
    // rather than passed on.
    chooseMediaFiles(nullptr, MediaKind::pvoc);
    EXPECT_EQ(dialogs.requests.back().directory, "");
    for (const char* key : {"Application.audioDir", "Application.midiDir", "Application.pvocDir",
                            "Application.mediaDir"})
        removeConfigKey(key);
}

// A module whose parameters are paths, media-pool choices and the pool
// shortcut; like the file modules it keeps its choice lists in step with
// the pool.
class MediaProbe : public Modlet, public MediaPoolUser {
public:
    // The values double as parameter ids, and the constructor adds the parameters in this order.
    // The MIDI choice is placed between the two audio ones, so a search for audio choices has to
    // skip over an entry.
    enum Id : int { saveAudio, loadMidi, savePvoc, odd, audioFile, midiFile, otherAudio, shortcut };
    MediaProbe()
    {
        setTypeId("com.taviro.test.MediaProbe");
        assignName("Media");
        setFlags(ModletFlags::defaults);
        // A null operation or type leaves that attribute unset, which is how the selector's
        // defaults are reached.
        auto path = [&](int id, const char* name, const char* operation, const char* type) {
            auto* p = new Parameter(this, id, name, std::string(), Kind::fileSelector, true, "",
                                    ParameterCurve::linear);
            if (operation)
                p->setAttribute(ParameterAttribute::fileOperation, operation);
            if (type)
                p->setAttribute(ParameterAttribute::fileType, type);
            addParameter(p);
        };
        path(saveAudio, "Record To", nullptr, nullptr);  // save and audio by default
        path(loadMidi, "Song", "load", "MIDI");
        path(savePvoc, "Analysis", "save", "PVOC");
        // "video" is a file type the selector does not know; the test expects its button to open
        // nothing.
        path(odd, "Odd", "load", "video");
        auto choice = [&](int id, const char* name, const char* attribute) {
            auto* p = new Parameter(this, id, name, std::string("none"), Kind::choice, true, "",
                                    ParameterCurve::linear);
            // Each list starts with "none" alone, so a choice's count is one more than the number
            // of pool files it lists.
            p->addChoices({"none"});
            p->setAttribute(attribute, "1");
            addParameter(p);
        };
        choice(audioFile, "File", ParameterAttribute::isMediaPoolAudio);
        choice(midiFile, "Sequence", ParameterAttribute::isMediaPoolMIDI);
        choice(otherAudio, "Other File", ParameterAttribute::isMediaPoolAudio);
        addParameter(new Parameter(this, shortcut, "Shortcut", Kind::mediaPoolShortcut, false, 0.0, 0.0, 1.0, 0.01,
                                   "", 3, ParameterCurve::linear));
        // Registered for both kinds, 0 for audio and 1 for MIDI, and after the parameters are
        // added, because the notices look the parameters up.
        MediaPool::getInstance()->addUser(0, this);
        MediaPool::getInstance()->addUser(1, this);
    }
    ~MediaProbe() override
    {
        // The pool would otherwise keep a pointer to a destroyed module and notify it on the next
        // load. Both registrations have to be undone.
        MediaPool::getInstance()->removeUser(0, this);
        MediaPool::getInstance()->removeUser(1, this);
    }
    void fileAdded(const std::string&, const std::string& shortName, int kind) override
    {
        // Kind 0 goes to both audio lists, and any other kind to the MIDI list. One notice
        // therefore adds the name once to each list of its kind.
        for (int id : kind == 0 ? std::vector<int>{audioFile, otherAudio} : std::vector<int>{midiFile})
            getParameter(id)->addChoice(shortName);
    }
    void fileRemoved(const std::string&, const std::string& shortName, int kind) override
    {
        for (int id : kind == 0 ? std::vector<int>{audioFile, otherAudio} : std::vector<int>{midiFile})
            getParameter(id)->removeChoice(shortName);
    }
    void process() override {}
    std::string text(int id) { return getParameter(id)->getText(); }
};

// An open panel on a fresh pool. The constructor cannot stop a test, so each test first asserts
// that panel is not null; the helpers below use it unchecked.
struct MediaPanel {
    // The order of these members matters. The pool must exist before the probe registers with it,
    // and since members are destroyed in reverse, it also outlives the harness.
    FreshPool fresh;
    Harness h;
    MediaProbe* probe = h.add<MediaProbe>();
    GUIContainer* window = nullptr;
    GUIGeneric* panel = nullptr;
    MediaPanel()
    {
        EXPECT_TRUE(probe->openGUI(nullptr));
        window = dynamic_cast<GUIContainer*>(probe->getGUI());
        panel = window ? dynamic_cast<GUIGeneric*>(window->panel()) : nullptr;
        settle(3);
    }
    ~MediaPanel()
    {
        // Runs before any member is destroyed, so the window closes while its module and the pool
        // still exist. settle() then lets pending window deletions finish.
        probe->closeGUI();
        settle(2);
    }
    // at() throws for a parameter without a control. The two casts below are unchecked, so the id
    // given must belong to a control of that type.
    wxWindow* control(int id) { return panel->controlsByParameter().at(id).control; }
    FileSelectorPanel* selector(int id) { return static_cast<FileSelectorPanel*>(control(id)); }
    Choice* choice(int id) { return static_cast<Choice*>(control(id)); }
    // Sends the button's menu event straight to its handlers instead of moving the mouse.
    // Processing is synchronous, so the dialog has been answered and the parameter set when this
    // returns.
    void click(wxWindow* button)
    {
        wxCommandEvent e(wxEVT_MENU, button->GetId());
        e.SetEventObject(button);
        button->ProcessWindowEvent(e);
    }
};

TEST(FileSelector, SaveDialogsGiveTheChosenFilterItsExtension)
{
    MediaPanel p;
    ASSERT_NE(p.panel, nullptr);
    FileSelectorPanel* rec = p.selector(MediaProbe::saveAudio);
    // The starting label is padded with 15 spaces; the wxString constructor used here repeats a
    // character.
    EXPECT_EQ(rec->labelText(), wxString("No Selection") + wxString(' ', 15));
    TempDir folder;
    // With 1 the filters run Wave, AIFF, FLAC, Wave64, and the filter numbers in the table below
    // count in that order. With 0, set further down, AIFF comes first.
    writeConfigInt("DiskIO.preferredFormat", 1);
    DialogAnswers dialogs;
    // Each row gives the name typed, the filter picked and the name stored. "take.wav" with filter
    // 1 becomes "take.aiff" because .wav does not fit AIFF, while "take.W64" with filter 3 fits
    // apart from its case and stays.
    struct Case {
        const char* chosen;
        int filter;
        const char* stored;
    } cases[] = {
        {"take.WAV", 0, "take.WAV"},  // Wave first: the extension is kept, case and all
        {"take.txt", 0, "take.wav"},
        {"take", 0, "take.wav"},
        {"take.wav", 1, "take.aiff"},
        {"take", 2, "take.flac"},
        {"take.W64", 3, "take.W64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        dialogs.answer = [&](const FileDialogRequest&) { return chose({folder.file(c.chosen)}, folder.path, c.filter); };
        p.click(rec->fileButton());
        // The parameter holds the full path, while the label shows the file name alone.
        EXPECT_EQ(p.probe->text(MediaProbe::saveAudio), folder.file(c.stored));
        EXPECT_EQ(rec->labelText(), wxString(c.stored));
    }
    ASSERT_EQ(dialogs.requests.size(), std::size(cases)) << "one dialog a click";
    const FileDialogRequest& r = dialogs.requests[0];
    EXPECT_EQ(r.message, "Select a file");
    EXPECT_EQ(r.wildcard, "Wave (*.wav)|*.wav|AIFF (*.aiff)|*.aiff|FLAC (*.flac)|*.flac|Wave64 (*.w64)|*.w64");
    EXPECT_TRUE((r.style & wxFD_SAVE) && (r.style & wxFD_OVERWRITE_PROMPT));
    // The first click stored the folder, so the second request is the earliest that can show it.
    EXPECT_EQ(dialogs.requests[1].directory, folder.path) << "the folder of the last save is remembered";
    writeConfigInt("DiskIO.preferredFormat", 0);
    dialogs.answer = [&](const FileDialogRequest&) { return chose({folder.file("take")}, folder.path, 0); };
    // Filter 0 now means AIFF, so the bare name "take" gets .aiff where the same answer gave .wav
    // before.
    p.click(rec->fileButton());
    EXPECT_EQ(dialogs.requests.back().wildcard.rfind("AIFF (*.aiff)|*.aiff|Wave", 0), 0u);
    EXPECT_EQ(p.probe->text(MediaProbe::saveAudio), folder.file("take.aiff"));

    // The other cases of operation and type.
    dialogs.answer = [&](const FileDialogRequest&) { return chose({melodyMid}, folder.path); };
    p.click(p.selector(MediaProbe::loadMidi)->fileButton());
    EXPECT_EQ(dialogs.requests.back().message, "Open a MIDI file");
    EXPECT_EQ(dialogs.requests.back().wildcard.rfind("All Files|*.*|", 0), 0u);
    EXPECT_NE(dialogs.requests.back().wildcard.find("*.mid"), std::string::npos);
    EXPECT_TRUE(dialogs.requests.back().style & wxFD_OPEN);
    EXPECT_EQ(p.probe->text(MediaProbe::loadMidi), melodyMid) << "a loaded path is taken as it is";
    EXPECT_EQ(p.selector(MediaProbe::loadMidi)->labelText(), "melody.mid");
    dialogs.answer = [&](const FileDialogRequest&) { return chose({folder.file("a.txt")}, folder.path); };
    // The pvoc dialog has a single filter, so "a.txt" is stored as "a.pv".
    p.click(p.selector(MediaProbe::savePvoc)->fileButton());
    EXPECT_EQ(dialogs.requests.back().wildcard, "pvoc (*.pv)|*.pv");
    EXPECT_EQ(p.probe->text(MediaProbe::savePvoc), folder.file("a.pv"));
    const size_t asked = dialogs.requests.size();
    p.click(p.selector(MediaProbe::odd)->fileButton());
    EXPECT_EQ(dialogs.requests.size(), asked) << "an unknown file type opens no dialog";
    // Cancelling changes nothing.
    dialogs.answer = nullptr;
    // With no answer function the hook returns a default answer, and the path of the last save
    // must survive it.
    p.click(rec->fileButton());
    EXPECT_EQ(p.probe->text(MediaProbe::saveAudio), folder.file("take.aiff"));
    // The dialogs wrote these keys into the shared configuration, so they are removed for the
    // tests that follow.
    removeConfigKey("DiskIO.preferredFormat");
    removeConfigKey("Application.audioDir");
    removeConfigKey("Application.midiDir");
    removeConfigKey("Application.pvocDir");
}

TEST(FileSelector, FollowsItsParameterAndItsButtonFollowsTheEnabledState)
{
    MediaPanel p;
    ASSERT_NE(p.panel, nullptr);
    FileSelectorPanel* song = p.selector(MediaProbe::loadMidi);
    p.probe->setParameter(p.probe->getParameter(MediaProbe::loadMidi), std::string("/x/y/tune.mid"));
    // The label is brought up to date by the idle pass, not by setParameter(), so the test runs
    // that pass itself. The path need not exist, as just its last part is shown.
    p.window->onGuiIdle(100.0);
    EXPECT_EQ(song->labelText(), "tune.mid");
    p.probe->setParameter(p.probe->getParameter(MediaProbe::loadMidi), std::string());
    p.window->onGuiIdle(100.0);
    EXPECT_EQ(song->labelText(), "") << "after a refresh an empty path empties the label";
    song->Enable(false);
    // IsThisEnabled() reports the button's own flag and ignores disabled parents, so this passes
    // only if the selector hands its state on to the button.
    EXPECT_FALSE(song->fileButton()->IsThisEnabled());
    song->Enable(true);
    EXPECT_TRUE(song->fileButton()->IsThisEnabled());
}

TEST(GenericPanel, MediaPoolChoicesFollowThePoolAndTakeDroppedFiles)
{
    MediaPanel p;
    ASSERT_NE(p.panel, nullptr);
    EXPECT_EQ(p.panel->mediaPoolIds(0), (std::vector<int>{MediaProbe::audioFile, MediaProbe::otherAudio}));
    EXPECT_EQ(p.panel->mediaPoolIds(1), (std::vector<int>{MediaProbe::midiFile}));
    EXPECT_NE(p.panel->FindWindow(p.control(MediaProbe::audioFile)->GetParent()->GetId()), nullptr);
    // The drop target is set on the scrolled window that is the parent of the controls, not on the
    // controls themselves.
    auto* scroll = dynamic_cast<wxScrolledWindow*>(p.control(MediaProbe::audioFile)->GetParent());
    ASSERT_NE(scroll, nullptr);
    EXPECT_NE(scroll->GetDropTarget(), nullptr) << "a panel with media-pool choices takes dropped files";

    TempDir folder;
    const std::string b = folder.file("b.wav"), a = folder.file("a.wav"), song = folder.file("song.mid");
    // Both files hold the same sound. The pool tells them apart by path, so they are listed as two
    // entries.
    copyFile(toneWav, a);
    copyFile(toneWav, b);
    copyFile(melodyMid, song);
    // A drop: every audio choice gets the first audio file in path order,
    // the MIDI choice its file; the names reach the choices through the
    // pool's notices, once each although two choices list audio.
    p.panel->dropFiles({song, b, a, b});
    const std::string shortA = p.fresh.pool->getShortName(a), shortB = p.fresh.pool->getShortName(b),
                      shortSong = p.fresh.pool->getShortName(song);
    EXPECT_EQ(p.probe->text(MediaProbe::audioFile), shortA);
    EXPECT_EQ(p.probe->text(MediaProbe::otherAudio), shortA);
    EXPECT_EQ(p.probe->text(MediaProbe::midiFile), shortSong);
    Choice* file = p.choice(MediaProbe::audioFile);
    EXPECT_EQ(file->GetCount(), 3u) << "none and the two audio files";
    EXPECT_NE(file->FindString(wxString::FromUTF8(shortB), true), wxNOT_FOUND);
    EXPECT_EQ(p.choice(MediaProbe::midiFile)->GetCount(), 2u);
    // The drop set the parameter; the visible selection follows on the idle pass.
    p.window->onGuiIdle(100.0);
    EXPECT_EQ(file->GetStringSelection().utf8_string(), shortA) << "the refresh selects the file";

    // Files the pool held already set nothing.
    p.probe->setParameter(p.probe->getParameter(MediaProbe::audioFile), std::string("none"));
    // One file is held already and the other does not exist, so nothing new is loaded and the
    // choice must stay at "none".
    p.panel->dropFiles({a, folder.file("missing.wav")});
    EXPECT_EQ(p.probe->text(MediaProbe::audioFile), "none");

    // Removing a file takes its name out; an unknown name changes nothing.
    p.panel->fileRemoved("", "not there", 0);
    EXPECT_EQ(file->GetCount(), 3u);
    // unload() sends the removal notice, and the control's list is already shorter when it
    // returns, with no idle pass between.
    ASSERT_TRUE(p.fresh.pool->unload(b));
    EXPECT_EQ(file->GetCount(), 2u);
    EXPECT_EQ(file->FindString(wxString::FromUTF8(shortB), true), wxNOT_FOUND);

    // The shortcut opens the chooser for any media kind.
    DialogAnswers dialogs;
    MessageCatcher boxes;
    // No answer is set, so the dialog counts as cancelled; the request alone is checked.
    p.click(p.control(MediaProbe::shortcut));
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].message, "Choose media file(s)");
}

TEST(GenericPanel, ClosingAPanelLeavesThePoolsUsersList)
{
    // The pool is declared outside the inner block, so it is still there after the harness and its
    // module are gone.
    FreshPool fresh;
    TempDir folder;
    const std::string a = folder.file("a.wav");
    copyFile(toneWav, a);
    {
        Harness h;
        auto* probe = h.add<MediaProbe>();
        ASSERT_TRUE(probe->openGUI(nullptr));
        settle(2);
        probe->closeGUI();
        settle(2);
    }
    // A notice after the panel is gone would reach freed memory (ASan).
    EXPECT_EQ(fresh.pool->load(a), MediaPool::loaded);
    EXPECT_TRUE(fresh.pool->unload(a));
}

}  // namespace
}  // namespace taviro::test
