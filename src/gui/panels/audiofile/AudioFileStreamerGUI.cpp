/*
 * Runs a small transport panel for a file streamer: a file label, a time display, a position
 * slider, four buttons and a loop box. Commands go to the module through commit, which writes a
 * parameter and reports the edit, while seeking calls setPosition directly. The way back has two
 * routes: parametersChanged for parameter changes, and onIdle, which collects requests the module
 * left from other threads and advances the time while playing. Two flags keep these apart:
 * settingSlider_ marks slider moves made by the code, and seeking_ holds off display updates while
 * the user is moving the slider.
 */
#include "gui/panels/audiofile/AudioFileStreamerGUI.h"

#include "base/Translate.h"
#include "core/Parameter.h"
#include "gui/LayoutHold.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/BundleImage.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "media/MediaPool.h"
#include "media/StreamedAudioFileRead.h"
#include "modules/audiofile/AudioFileStreamer.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"

#include <wx/bmpbuttn.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>

namespace taviro {
namespace {

wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

// Drops the folders: "/music/take.wav" becomes "take.wav".
std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

class StreamerDropTarget : public wxFileDropTarget {
public:
    explicit StreamerDropTarget(AudioFileStreamerGUI* panel) : panel_(panel) {}
    // Inside the drag's loop, for no event: the change holds the layout.
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override
    {
        const gui::LayoutHold hold(panel_, true);
        panel_->dropFiles(names);
        return true;
    }

private:
    AudioFileStreamerGUI* panel_;
};

wxBitmapButton* imageButton(wxWindow* parent, int id, const char* image)
{
    wxImage picture;
    loadImageFile(bundleImagePath(image), picture);
    // An image that fails to load is replaced by a blank one of 1 by 1 pixel, so the button still
    // exists at its size of 30 by 30 and can be bound and enabled.
    const wxBitmap bitmap = picture.IsOk() ? wxBitmap(picture) : wxBitmap(wxSize(1, 1));
    return new wxBitmapButton(parent, id, bitmap, wxDefaultPosition, wxSize(30, 30), wxBU_AUTODRAW,
                              wxDefaultValidator, "button");
}

}  // namespace

void registerAudioFileStreamerPanels()
{
    // The same panel class serves each module id listed here, such as com.taviro.AudioFileInput_2.
    // A number missing from the list gets no panel from this loop, so a new variant must be added.
    for (int n : {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                  20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 36, 40, 44, 48, 49, 64})
        registerModulePanel("com.taviro.AudioFileInput_" + std::to_string(n),
                            [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
                                auto* streamer = dynamic_cast<AudioFileStreamer*>(m);
                                return streamer ? new AudioFileStreamerGUI(streamer, w) : nullptr;
                            });
}

AudioFileStreamerGUI::AudioFileStreamerGUI(AudioFileStreamer* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window)
{
    beginId_ = window->nextControlId();
    stopId_ = window->nextControlId();
    playId_ = window->nextControlId();
    const int sliderId = window->nextControlId();
    const int timeId = window->nextControlId();
    openId_ = window->nextControlId();
    const int fileId = window->nextControlId();
    loopId_ = window->nextControlId();
    applySkinBackground(this);

    auto* main = new wxFlexGridSizer(1, 5, 5);
    fileLabel_ = new StaticText(this, fileId, trw("No file loaded"));
    main->Add(fileLabel_, 0, wxEXPAND | wxALL, 5);
    main->Add(1, 1);
    timeText_ = new StaticText(this, timeId, "00:00:00 / 00:00:00");
    timeText_->SetFont(wxFont(wxFontInfo(12).Family(wxFONTFAMILY_DEFAULT)));
    main->Add(timeText_, 0, wxALIGN_CENTER_HORIZONTAL);
    slider_ = new Slider(this, sliderId, 0, 1000, false);
    main->Add(slider_, 0, wxEXPAND | wxLEFT, 5);
    // wxEVT_SLIDER comes as a command event, while onSlider takes a scroll event, so id and
    // position are repacked to let one handler serve both kinds.
    slider_->Bind(wxEVT_SLIDER, [this](wxCommandEvent& e) {
        wxScrollEvent s(wxEVT_SLIDER, e.GetId(), e.GetInt());
        onSlider(s);
    });
    for (const wxEventTypeTag<wxScrollEvent>& type : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
                                   wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
                                   wxEVT_SCROLL_THUMBRELEASE})
        slider_->Bind(type, &AudioFileStreamerGUI::onSlider, this);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttonBegin_ = imageButton(this, beginId_, "VCRBegin.gif");
    buttonStop_ = imageButton(this, stopId_, "VCRStop.gif");
    buttonPlay_ = imageButton(this, playId_, "VCRPlay.gif");
    buttonOpen_ = imageButton(this, openId_, "VCROpen.gif");
    buttons->Add(buttonBegin_);
    buttons->Add(buttonStop_);
    buttons->Add(buttonPlay_);
    buttons->Add(30, 30);
    buttons->Add(buttonOpen_);
    for (wxBitmapButton* b : {buttonBegin_, buttonStop_, buttonPlay_, buttonOpen_})
        b->Bind(wxEVT_BUTTON, &AudioFileStreamerGUI::onCommand, this);
    main->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* loopRow = new wxFlexGridSizer(2, 5, 5);
    Parameter* loop = module->getParameter(AudioFileStreamer::loopMode);
    loopRow->Add(new StaticText(this, wxID_ANY, wx(loop ? loop->getName() : std::string())), 1, wxALIGN_RIGHT);
    loopCheckBox_ = new CheckBox(this, loopId_, wxEmptyString);
    bool looping = false;
    if (loop)
        loop->getValue(looping);
    loopCheckBox_->SetValue(looping);
    loopCheckBox_->listener = this;
    loopCheckBox_->Bind(wxEVT_CHECKBOX, &AudioFileStreamerGUI::onCommand, this);
    loopRow->Add(loopCheckBox_, 1, wxALIGN_RIGHT);
    main->Add(loopRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    main->SetMinSize(160, 160);
    SetSizer(main);
    // The fitting size becomes the minimum as well as the current size, so the layout cannot be
    // squeezed below it.
    SetMinClientSize(main->ComputeFittingClientSize(this));
    SetClientSize(GetMinClientSize());

    // The module may already hold a file when its panel is opened, so its name and length are
    // shown at once, with the position at zero.
    if (StreamedAudioFileRead* file = module->getFile()) {
        updateTimeDisplay(0);
        showFileName(file->path);
    }
    // 1 enables the transport controls and 0 disables them. The state is just noted here and takes
    // effect in the first onIdle.
    pendingTransportState_ = module->getFile() ? 1 : 0;
    SetDropTarget(new StreamerDropTarget(this));
}

AudioFileStreamerGUI::~AudioFileStreamerGUI() = default;

// Splits seconds into hours, minutes and seconds: 3725 becomes "01:02:05". Two digits is a minimum
// width, so 100 hours or more simply take more room.
std::string AudioFileStreamerGUI::formatTime(uint64_t seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600, (seconds % 3600) / 60,
                  seconds % 60);
    return text;
}

void AudioFileStreamerGUI::showFileName(const std::string& path)
{
    fileLabel_->SetLabel(trw("File: ") + wx(lastComponent(path)));
}

// Shows a position in frames as time and as a slider position. At 44100 frames a second, position
// 441000 of 1764000 gives "00:00:10 / 00:00:40" and slider value 250. Without a file or a sample
// rate the text is all zeros.
void AudioFileStreamerGUI::updateTimeDisplay(uint64_t position)
{
    std::string text = "00:00:00 / 00:00:00";
    StreamedAudioFileRead* file = module_->getFile();
    // Negative counts are raised to 0 before the cast, since they would wrap to huge unsigned
    // values.
    const uint64_t frames = file ? static_cast<uint64_t>(std::max<sf_count_t>(file->info.sf.frames, 0)) : 0;
    const uint64_t rate = file ? static_cast<uint64_t>(std::max(file->info.sf.samplerate, 0)) : 0;
    if (file && rate > 0)
        text = formatTime(position / rate) + " / " + formatTime(frames / rate);
    // The label is set only when its text changes, which spares needless repainting, as most calls
    // during playback fall close together.
    if (timeText_->GetLabel() != wx(text))
        timeText_->SetLabel(wx(text));
    if (file && frames != 0) {
        // Keeps onSlider from taking this move for a seek, should the slider send an event while
        // it is being set.
        settingSlider_ = true;
        slider_->showValue(static_cast<int>(static_cast<double>(position) / static_cast<double>(frames) * 1000.0));
        settingSlider_ = false;
    }
}

// Turns the slider's 0 to 1000 into a frame: 250 in a file of 1764000 frames gives 441000. It
// returns -1 when no file is loaded, which callers must test before casting to unsigned.
int64_t AudioFileStreamerGUI::sliderFrame() const
{
    StreamedAudioFileRead* file = module_->getFile();
    if (!file)
        return -1;
    const double frames = static_cast<double>(std::max<sf_count_t>(file->info.sf.frames, 0));
    return static_cast<int64_t>(frames * 0.001 * slider_->GetValue());
}

void AudioFileStreamerGUI::onSlider(wxScrollEvent& e)
{
    const wxEventType type = e.GetEventType();
    if (!settingSlider_ && type == wxEVT_SLIDER) {
        // The flag covers the call, so a home update arriving during it would not put the display
        // back to zero.
        seeking_ = true;
        if (const int64_t frame = sliderFrame(); frame >= 0)
            module_->setPosition(static_cast<uint64_t>(frame));
        seeking_ = false;
    }
    if (type == wxEVT_SCROLL_TOP || type == wxEVT_SCROLL_BOTTOM || type == wxEVT_SCROLL_LINEUP ||
        type == wxEVT_SCROLL_LINEDOWN || type == wxEVT_SCROLL_PAGEUP || type == wxEVT_SCROLL_PAGEDOWN ||
        type == wxEVT_SCROLL_THUMBTRACK) {
        // The display follows the thumb; the module moves on release.
        if (const int64_t frame = sliderFrame(); frame >= 0) {
            // While this is set, onIdle and the reset paths leave the display alone, so the time
            // under the thumb is not overwritten by the playing position.
            seeking_ = true;
            updateTimeDisplay(static_cast<uint64_t>(frame));
        }
    } else if (type == wxEVT_SCROLL_THUMBRELEASE) {
        seeking_ = false;
        if (const int64_t frame = sliderFrame(); frame >= 0)
            module_->setPosition(static_cast<uint64_t>(frame));
    }
}

// Writes a parameter and then reports the edit; an id without a parameter does nothing.
void AudioFileStreamerGUI::commit(int id, bool value)
{
    if (Parameter* p = module_->getParameter(id)) {
        module_->setParameter(p, value);
        reportParameterEdit(module_, p);
    }
}

// Callers must pass a std::string. A bare string literal would convert to bool first and pick the
// other overload.
void AudioFileStreamerGUI::commit(int id, const std::string& text)
{
    if (Parameter* p = module_->getParameter(id)) {
        module_->setParameter(p, text);
        reportParameterEdit(module_, p);
    }
}

void AudioFileStreamerGUI::setStatus(const char* text) { window_->SetStatusText(trw(text), 0); }

void AudioFileStreamerGUI::onCommand(wxCommandEvent& e)
{
    const int id = e.GetId();
    if (id == openId_) {
        FileDialogRequest request;
        request.parent = window_;
        request.message = tr("Open an audio file");
        request.directory = rememberedFolder(ConfigKey::audioDir);
        std::string audio;
        MediaPool::getInstance()->getAudioFileFilter(audio, false);
        request.wildcard = "All Files|*.*";
        // The pool's audio filter is added after the general entry, so "All Files" stays first in
        // the dialog.
        if (!audio.empty())
            request.wildcard += "|" + audio;
        request.style = wxFD_OPEN;
        const FileDialogAnswer answer = runFileDialog(request);
        // A cancelled dialog changes neither the remembered folder nor the loaded file.
        if (!answer.ok || answer.paths.empty())
            return;
        writeConfigString(ConfigKey::audioDir, answer.directory);
        commit(AudioFileStreamer::audioFile, answer.paths.front());
        // The name and time are updated here only if the module holds a file after the write.
        if (module_->getFile()) {
            if (!seeking_)
                updateTimeDisplay(0);
            showFileName(answer.paths.front());
        }
    } else if (id == playId_) {
        // The buttons switch at once, without waiting for parametersChanged. Play and Stop exclude
        // each other: whichever was pressed is disabled and the other enabled.
        commit(AudioFileStreamer::play, true);
        buttonStop_->Enable();
        buttonPlay_->Disable();
        setStatus("Playing");
    } else if (id == stopId_) {
        commit(AudioFileStreamer::play, false);
        buttonStop_->Disable();
        buttonPlay_->Enable();
        setStatus("Stopped");
    } else if (id == beginId_) {
        commit(AudioFileStreamer::home, true);
        if (!seeking_)
            updateTimeDisplay(0);
    } else if (id == loopId_) {
        commit(AudioFileStreamer::loopMode, loopCheckBox_->GetValue());
    }
}

// The streamer plays one file, so the first path is used and the rest of the drop is ignored.
void AudioFileStreamerGUI::dropFiles(const wxArrayString& paths)
{
    if (paths.empty())
        return;
    const std::string path = paths[0].utf8_string();
    commit(AudioFileStreamer::audioFile, path);
    if (module_->getFile()) {
        if (!seeking_)
            updateTimeDisplay(0);
        showFileName(path);
    }
}

// The loop box is the one control here that stands for a parameter; other ids give null.
Parameter* AudioFileStreamerGUI::getParameter(int windowId)
{
    return windowId == loopId_ ? module_->getParameter(AudioFileStreamer::loopMode) : nullptr;
}

void AudioFileStreamerGUI::parametersChanged(const std::set<int>& ids)
{
    for (int id : ids) {
        if (id == AudioFileStreamer::audioFile) {
            Parameter* p = module_->getParameter(id);
            const std::string text = p ? p->getText() : std::string();
            if (!text.empty())
                showFileName(text);
            else
                fileLabel_->SetLabel(trw("No file loaded"));
            // The time display is not reset here but in the next onIdle, which also notes the
            // transport for enabling if a file is loaded.
            refreshPending_ = true;
        } else if (id == AudioFileStreamer::play) {
            bool playing = false;
            if (Parameter* p = module_->getParameter(id))
                p->getValue(playing);
            if (playing) {
                buttonStop_->Enable();
                buttonPlay_->Disable();
                setStatus("Playing");
            } else {
                // Play becomes available again only with a file to play.
                if (module_->getFile())
                    buttonPlay_->Enable();
                setStatus("Stopped");
            }
        } else if (id == AudioFileStreamer::home) {
            if (!seeking_)
                updateTimeDisplay(0);
        } else if (id == AudioFileStreamer::loopMode) {
            bool looping = false;
            if (Parameter* p = module_->getParameter(id))
                p->getValue(looping);
            loopCheckBox_->SetValue(looping);
        }
    }
}

// Switches the transport controls together. Open and the loop box are left out, so a file can
// still be chosen while the rest is disabled.
void AudioFileStreamerGUI::setTransport(bool enabled)
{
    for (wxWindow* w : {static_cast<wxWindow*>(buttonBegin_), static_cast<wxWindow*>(buttonPlay_),
                        static_cast<wxWindow*>(buttonStop_), static_cast<wxWindow*>(slider_)})
        w->Enable(enabled);
    // Enabling stands for a stopped player, so Stop is switched off again after the loop enabled
    // it.
    if (enabled)
        buttonStop_->Disable();
}

// Runs in three steps: take over the module's requests, apply a waiting transport state, then
// update the time. The time moves on about once a second during playback, whereas a pending
// refresh is handled on the very next call.
void AudioFileStreamerGUI::onIdle(double elapsedMs)
{
    // The module's requests, written from any thread.
    StreamerPanelRequests& requests = module_->panelRequests();
    if (const int state = requests.takeTransportState(); state != StreamerPanelRequests::none)
        pendingTransportState_ = state;
    if (requests.takeRefresh())
        refreshPending_ = true;

    idleTime_ += elapsedMs;
    if (pendingTransportState_ == 0 || pendingTransportState_ == 1) {
        setTransport(pendingTransportState_ == 1);
        // Set to -1 so that the state is applied once. Otherwise each idle call would disable Stop
        // again during playback.
        pendingTransportState_ = -1;
    }
    // Elapsed time adds up over calls: at 100 ms a call, the tenth brings it to 1000 and passes
    // the limit.
    if (idleTime_ > 950.0) {
        idleTime_ = 0.0;
        if (!refreshPending_) {
            if (module_->isPlaying() && !seeking_)
                updateTimeDisplay(module_->getPosition());
            return;
        }
    } else if (!refreshPending_) {
        return;
    }
    if (!seeking_)
        updateTimeDisplay(0);
    // The transport step above has already run in this call, so the controls are enabled by the
    // next one.
    if (module_->getFile())
        pendingTransportState_ = 1;
    refreshPending_ = false;
}

}  // namespace taviro
