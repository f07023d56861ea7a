/*
 * Connects the MIDI file player module with its panel of file list, position slider, speed
 * controls, transport buttons and options. User actions become parameter edits or seeks, and
 * parametersChanged brings module changes back. File presence, end of file and play position are
 * polled in onIdle, while the media pool's file names arrive through fileAdded and fileRemoved.
 * Three members steer this: programmatic_ marks slider moves made by the code, dragging_ keeps
 * display updates off a slider in use, and fileState_ holds a pending enable (1) or disable (0) of
 * the transport controls, with -1 for none.
 */
#include "gui/panels/midisequence/MIDIFilePlayerGUI.h"

#include "app/AppToolkit.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "core/Parameter.h"
#include "gui/LayoutHold.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/BundleImage.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "media/MediaPool.h"
#include "modules/midisequence/MIDIFilePlayer.h"

#include <wx/bmpbuttn.h>
#include <wx/image.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace taviro {
namespace {

using Player = MIDIFilePlayer;
// Each value is an offset from firstId_, and controlCount is the number of ids the constructor
// reserves, so it must stay last.
enum Control : int { homeC = 0, stopC, playC, positionC, fileC, addC, infoC, speedSliderC, speedBoxC, loopC, followC,
                     resetC, controlCount };

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

wxBitmap bundleBitmap(const char* name)
{
    wxImage image;
    // An image that cannot be loaded still yields a bitmap of 24 x 24, so the button is created
    // anyway.
    if (!loadImageFile(bundleImagePath(name), image))
        return wxBitmap(24, 24);
    return wxBitmap(image);
}

std::string lower(std::string s)
{
    // std::tolower is undefined for negative values, so the bytes go in as unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool hasMIDIHeader(const std::string& path)
{
    std::string systemPath;
    toSystemEncoding(path, systemPath);
    std::ifstream in(systemPath, std::ios::binary);
    char tag[4] = {};
    // A file that cannot be opened or has fewer than four bytes fails the read and counts as
    // having no header.
    return in.read(tag, 4) && std::string(tag, 4) == "MThd";
}

std::string valueText(Parameter* p)
{
    std::string text;
    // getText is the fallback when the parameter gives no value text; a null parameter gives an
    // empty string.
    if (p && !p->getValueText(text))
        text = p->getText();
    return text;
}

}  // namespace

void registerMIDIFilePlayerPanels()
{
    for (const char* type : {"com.taviro.MIDIFilePlayer_1", "com.taviro.MIDIFilePlayer_32", "com.taviro.MIDIFilePlayer_64"})
        registerModulePanel(type, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
            auto* player = dynamic_cast<MIDIFilePlayer*>(m);
            // A module of another class gets no panel.
            return player ? new MIDIFilePlayerGUI(player, w) : nullptr;
        });
}

bool MIDIFilePlayerDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& names)
{
    // Inside the drag's loop, for no event: the change holds the layout.
    const gui::LayoutHold hold(panel_, true);
    std::vector<std::string> dropped;
    for (const wxString& n : names)
        dropped.push_back(n.utf8_string());
    panel_->dropFiles(dropped);
    return true;
}

MIDIFilePlayerGUI::MIDIFilePlayerGUI(MIDIFilePlayer* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window)
{
    applySkinBackground(this);
    if (MediaPool* pool = MediaPool::getInstance())
        pool->addUser(MediaKind::midi, this);
    // Reserves a block of controlCount ids, the first here and the rest in the loop. The handlers
    // subtract firstId_ to find the control, so the ids must be consecutive.
    firstId_ = window->nextControlId();
    for (int i = 1; i < controlCount; ++i)
        window->nextControlId();
    auto id = [this](Control c) { return firstId_ + c; };
    auto nameOf = [this](int p) {
        Parameter* q = module_->getParameter(p);
        return wxString::FromUTF8(q ? q->getName() : std::string());
    };

    auto* grid = new wxFlexGridSizer(1, 5, 5);
    grid->AddGrowableCol(0);
    grid->AddSpacer(10);

    auto* fileRow = new wxFlexGridSizer(3, 5, 5);
    fileRow->AddGrowableCol(1);
    fileRow->Add(new StaticText(this, wxID_ANY, nameOf(Player::fileChoice)), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    fileChoice_ = new Choice(this, id(fileC), wxDefaultPosition, wxSize(180, -1));
    fileChoice_->SetMinSize(wxSize(180, 20));
    fileChoice_->listener = this;
    if (Parameter* p = module_->getParameter(Player::fileChoice)) {
        for (const std::string& c : p->getChoices())
            fileChoice_->Append(wxString::FromUTF8(c));
        int32_t index = 0;
        p->getValue(index);
        // An index outside the list leaves the selection unset.
        if (index >= 0 && index < static_cast<int>(fileChoice_->GetCount()))
            fileChoice_->SetSelection(index);
    }
    fileChoice_->Bind(wxEVT_CHOICE, &MIDIFilePlayerGUI::onFileChoice, this);
    fileRow->Add(fileChoice_, 1, wxEXPAND);
    add_ = new TButton(this, id(addC), trw("Add files"));
    add_->Bind(wxEVT_MENU, &MIDIFilePlayerGUI::onAdd, this);
    fileRow->Add(add_);
    grid->Add(fileRow, 1, wxEXPAND | wxLEFT | wxTOP, 5);
    grid->AddSpacer(10);

    info_ = new StaticText(this, id(infoC), wxEmptyString);
    info_->SetMinSize(wxSize(280, 30));
    info_->SetFont(wxFont(wxFontInfo(11)));
    shownInfo_ = module_->getInfoText();
    info_->SetLabel(wxString::FromUTF8(shownInfo_));
    grid->Add(info_, 1, wxEXPAND | wxLEFT, 5);

    // The range is thousandths of the file, hence the factor 0.001 in the handlers: 250 stands for
    // 0.25.
    position_ = new Slider(this, id(positionC), 0, 1000, false);
    position_->Bind(wxEVT_SLIDER, &MIDIFilePlayerGUI::onPositionChanged, this);
    for (auto type : {wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP,
                      wxEVT_SCROLL_LINEDOWN, wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBRELEASE})
        position_->Bind(type, &MIDIFilePlayerGUI::onPosition, this);
    grid->Add(position_, 1, wxEXPAND);

    auto* speedRow = new wxFlexGridSizer(4, 5, 5);
    speedRow->AddGrowableCol(2);
    speedRow->Add(1, 1);
    speedRow->Add(new StaticText(this, wxID_ANY, nameOf(Player::speed)), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    Parameter* speed = module_->getParameter(Player::speed);
    // The slider spreads the normalized speed over 0 to 255; onSpeedSlider divides by 255 to get
    // back.
    speedSlider_ = new Slider(this, id(speedSliderC), speed ? static_cast<int>(speed->valueToNormalized() * 255) : 0,
                              255, false);
    speedSlider_->Bind(wxEVT_SLIDER, &MIDIFilePlayerGUI::onSpeedSlider, this);
    speedRow->Add(speedSlider_, 1, wxEXPAND);
    speedBox_ = new TextBox(this, id(speedBoxC), wxString::FromUTF8(valueText(speed)), wxTE_PROCESS_ENTER);
    speedBox_->Bind(wxEVT_TEXT_ENTER, &MIDIFilePlayerGUI::onSpeedText, this);
    speedBox_->Bind(EVT_TEXTBOX_FOCUS_LOST, &MIDIFilePlayerGUI::onSpeedText, this);
    speedRow->Add(speedBox_);
    grid->Add(speedRow, 1, wxEXPAND);

    auto* transport = new wxBoxSizer(wxHORIZONTAL);
    auto bitmapButton = [&](Control c, const char* image) {
        auto* b = new wxBitmapButton(this, id(c), bundleBitmap(image), wxDefaultPosition, wxSize(30, 30),
                                     wxBU_AUTODRAW, wxDefaultValidator, "button");
        b->Bind(wxEVT_BUTTON, &MIDIFilePlayerGUI::onButton, this);
        transport->Add(b);
        return b;
    };
    home_ = bitmapButton(homeC, "VCRBegin.gif");
    stop_ = bitmapButton(stopC, "VCRStop.gif");
    play_ = bitmapButton(playC, "VCRPlay.gif");
    grid->Add(transport, 0, wxALIGN_CENTER | wxALL, 5);

    auto* options = new wxFlexGridSizer(2, 5, 5);
    auto box = [&](Control c, int parameterId) {
        options->Add(new StaticText(this, wxID_ANY, nameOf(parameterId)), 0, wxALIGN_CENTER_VERTICAL);
        auto* b = new CheckBox(this, id(c), wxEmptyString);
        b->listener = this;
        b->SetValue(boolOf(parameterId));
        b->Bind(wxEVT_CHECKBOX, &MIDIFilePlayerGUI::onBox, this);
        options->Add(b, 0, wxALIGN_CENTER_VERTICAL);
        return b;
    };
    loopBox_ = box(loopC, Player::loopMode);
    followBox_ = box(followC, Player::followTransport);
    resetBox_ = box(resetC, Player::resetAtEnd);
    grid->Add(options, 0, wxALIGN_CENTER | wxALL, 5);

    SetSizer(grid);
    grid->SetSizeHints(this);

    hadFile_ = module_->hasFile();
    if (hadFile_ && !dragging_)
        updateDisplay(0.0);
    // Left pending on purpose: the first onIdle sees 0 or 1 and sets the buttons and the slider to
    // match.
    fileState_ = hadFile_ ? 1 : 0;
    SetDropTarget(new MIDIFilePlayerDropTarget(this));
}

MIDIFilePlayerGUI::~MIDIFilePlayerGUI()
{
    if (MediaPool* pool = MediaPool::getInstance())
        pool->removeUser(MediaKind::midi, this);
    // The window owns its drop target, and this call deletes it while the panel it points to still
    // exists.
    SetDropTarget(nullptr);
}

bool MIDIFilePlayerGUI::boolOf(int parameterId) const
{
    bool v = false;
    if (Parameter* p = module_->getParameter(parameterId))
        p->getValue(v);
    return v;
}

void MIDIFilePlayerGUI::commit(int parameterId)
{
    if (Parameter* p = module_->getParameter(parameterId))
        reportParameterEdit(module_, p);
}

void MIDIFilePlayerGUI::setTip(const char* text) { window_->SetToolTip(trw(text)); }

Parameter* MIDIFilePlayerGUI::getParameter(int controlId)
{
    if (controlId == firstId_ + loopC)
        return module_->getParameter(Player::loopMode);
    if (controlId == firstId_ + fileC)
        return module_->getParameter(Player::fileChoice);
    return nullptr;
}

void MIDIFilePlayerGUI::onButton(wxCommandEvent& e)
{
    const int which = e.GetId() - firstId_;
    if (which == playC || which == stopC) {
        const bool on = which == playC;
        // Play and Stop write the same on/off parameter. The value is set first and then reported
        // by commit, and the buttons switch at once without waiting for parametersChanged.
        module_->setParameter(module_->getParameter(Player::play), on);
        commit(Player::play);
        stop_->Enable(on);
        play_->Enable(!on);
        setTip(on ? "Playing" : "Stopped");
    } else if (which == homeC) {
        module_->setParameter(module_->getParameter(Player::home), true);
        commit(Player::home);
        if (!dragging_)
            updateDisplay(0.0);
    }
}

void MIDIFilePlayerGUI::onAdd(wxCommandEvent&)
{
    // The file the user adds is the one that plays.
    std::vector<std::string> added;
    for (const std::string& path : chooseMediaFiles(this, MediaKind::midi))
        if (hasMIDIHeader(path))
            added.push_back(path);
    // Sorting makes the choice independent of the order the dialog returns: of b.mid and a.mid in
    // one folder, a.mid is chosen.
    std::sort(added.begin(), added.end());
    if (!added.empty())
        chooseFile(added.front());
}

void MIDIFilePlayerGUI::onBox(wxCommandEvent& e)
{
    const int which = e.GetId() - firstId_;
    // onBox serves three check boxes, and an id that is neither loop nor follow counts as reset.
    const int parameterId = which == loopC ? Player::loopMode : which == followC ? Player::followTransport
                                                                                  : Player::resetAtEnd;
    auto* box = which == loopC ? loopBox_ : which == followC ? followBox_ : resetBox_;
    module_->setParameter(module_->getParameter(parameterId), box->GetValue());
    commit(parameterId);
}

void MIDIFilePlayerGUI::onSpeedText(wxCommandEvent&)
{
    Parameter* p = module_->getParameter(Player::speed);
    if (!p)
        return;
    double v = 0.0;
    // Runs on Enter and on leaving the box. Text that is no number or lies outside the user range
    // changes nothing in the module, and the box goes back to the parameter's own text.
    if (TStringToDouble(speedBox_->GetValue().utf8_string(), v) && v >= p->getUserMin() && v <= p->getUserMax()) {
        module_->setParameter(p, v);
        speedSlider_->showValue(static_cast<int>(p->valueToNormalized() * 255));
        commit(Player::speed);
    } else {
        speedBox_->ChangeValue(wxString::FromUTF8(valueText(p)));
    }
    std::string text;
    module_->getDisplayText(p, text);
    window_->SetToolTip(wxString::FromUTF8(p->getName() + ": " + text));
}

void MIDIFilePlayerGUI::onFileChoice(wxCommandEvent&)
{
    Parameter* p = module_->getParameter(Player::fileChoice);
    if (!p)
        return;
    // The file is set by its label here, whereas chooseFile sets it by its index.
    module_->setParameter(p, fileChoice_->GetStringSelection().utf8_string());
    commit(Player::fileChoice);
    if (!dragging_)
        updateDisplay(0.0);
    setTip("Stopped");
}

void MIDIFilePlayerGUI::onPositionChanged(wxCommandEvent& e)
{
    // updateDisplay and onIdle move the slider themselves; without this test such a move could
    // come back as a seek.
    if (programmatic_)
        return;
    // The flag is up just for the length of the seek, so an update that arrives during it does not
    // throw the slider back to 0.
    dragging_ = true;
    module_->seek(e.GetInt() * 0.001);
    dragging_ = false;
}

void MIDIFilePlayerGUI::onPosition(wxScrollEvent& e)
{
    if (programmatic_)
        return;
    if (e.GetEventType() == wxEVT_SCROLL_THUMBRELEASE) {
        // Releasing the thumb ends the drag and seeks to the final place. Until then the flag
        // keeps the periodic position update in onIdle from pulling the thumb away.
        dragging_ = false;
        module_->seek(e.GetPosition() * 0.001);
        return;
    }
    dragging_ = true;
    updateDisplay(e.GetPosition() * 0.001);
    e.Skip();
}

void MIDIFilePlayerGUI::onSpeedSlider(wxCommandEvent& e)
{
    Parameter* p = module_->getParameter(Player::speed);
    applyControlValue(module_, p, window_, e.GetInt() / 255.0);
    // The text is read back from the parameter after the change, so the box shows the value the
    // module holds, not the slider step.
    speedBox_->ChangeValue(wxString::FromUTF8(valueText(p)));
}

void MIDIFilePlayerGUI::updateDisplay(double fraction)
{
    const std::string text = module_->getInfoText();
    // The label is set again just when its text differs from the one shown.
    if (text != shownInfo_) {
        shownInfo_ = text;
        info_->SetLabel(wxString::FromUTF8(text));
    }
    if (module_->hasFile()) {
        // The flag must enclose showValue, so that the slider handlers ignore an event it raises.
        // A fraction of 0.25 puts the slider at 250.
        programmatic_ = true;
        position_->showValue(static_cast<int>(fraction * 1000));
        programmatic_ = false;
    }
}

void MIDIFilePlayerGUI::showTransport()
{
    const bool playing = boolOf(Player::play);
    stop_->Enable(playing);
    play_->Enable(!playing);
    setTip(playing ? "Playing" : "Stopped");
}

void MIDIFilePlayerGUI::parametersChanged(const std::set<int>& ids)
{
    for (int i : ids) {
        Parameter* p = module_->getParameter(i);
        if (!p)
            continue;
        if (i == Player::play) {
            int32_t index = 0;
            module_->getParameter(Player::fileChoice)->getValue(index);
            // At file index 0 the buttons and the tool tip are left alone. Otherwise Stop follows
            // the play state, and Play also needs a loaded file.
            if (index != 0) {
                const bool playing = boolOf(Player::play);
                stop_->Enable(playing);
                play_->Enable(!playing && module_->hasFile());
                setTip(playing ? "Playing" : "Stopped");
            }
        } else if (i == Player::speed) {
            speedSlider_->showValue(static_cast<int>(p->valueToNormalized() * 255));
            speedBox_->ChangeValue(wxString::FromUTF8(valueText(p)));
        } else if (i == Player::loopMode) {
            loopBox_->Enable(p->isActive());
            loopBox_->SetValue(boolOf(i));
        } else if (i == Player::fileChoice) {
            int32_t index = 0;
            p->getValue(index);
            // An index that is already selected or lies outside the list is not applied.
            if (index != fileChoice_->GetSelection() && index >= 0 && index < static_cast<int>(fileChoice_->GetCount()))
                fileChoice_->SetSelection(index);
            if (!dragging_)
                updateDisplay(0.0);
            // The module may not have its new file yet, so the next timed pass in onIdle reads the
            // info text again and renews the buttons.
            refreshRequest_ = true;
            setTip("Stopped");
        } else if (i == Player::followTransport) {
            followBox_->SetValue(boolOf(i));
        } else if (i == Player::resetAtEnd) {
            resetBox_->SetValue(boolOf(i));
        }
    }
}

void MIDIFilePlayerGUI::onIdle(double elapsedMs)
{
    idleTime_ += elapsedMs;
    // The module's file came or went since the last look.
    if (module_->hasFile() != hadFile_) {
        hadFile_ = module_->hasFile();
        fileState_ = hadFile_ ? 1 : 0;
    }
    if (module_->takeEndOfFile())
        refreshRequest_ = true;
    // A pending state is applied once and then set to -1, so the controls are not switched on
    // every idle call. Both a change of file presence and a finished refresh set it again.
    if (fileState_ == 0 || fileState_ == 1) {
        const bool enable = fileState_ == 1;
        home_->Enable(enable);
        play_->Enable(enable);
        stop_->Enable(enable);
        if (enable) {
            // Stop begins disabled; with a file loaded, showTransport below sets Stop and Play
            // from the play parameter.
            stop_->Disable();
        } else {
            // Without a file updateDisplay does not move the slider, so it is put back to 0
            // directly, under the same flag.
            programmatic_ = true;
            position_->showValue(0);
            programmatic_ = false;
        }
        position_->Enable(enable);
        if (module_->hasFile())
            showTransport();
        fileState_ = -1;
    }
    // The part above runs on every call, the display below after more than 950 ms of summed idle
    // time. A refresh takes precedence over the play position.
    if (idleTime_ > 950.0) {
        idleTime_ = 0.0;
        if (refreshRequest_) {
            if (!dragging_)
                updateDisplay(0.0);
            // The block that applies fileState_ has already run in this call, so the buttons
            // change on the next one.
            if (module_->hasFile())
                fileState_ = 1;
            refreshRequest_ = false;
        } else if (module_->isPlaying() && !dragging_) {
            // The slider needs a fraction: position 30 of length 120 gives 0.25. A length of 0
            // gives 0 instead of a division by zero.
            const double length = module_->fileLength();
            updateDisplay(length > 0.0 ? module_->position() / length : 0.0);
        }
    }
}

void MIDIFilePlayerGUI::fileAdded(const std::string&, const std::string& shortName, int)
{
    // Appending keeps the indexes of the names already listed, while a removal moves the later
    // ones down by one.
    fileChoice_->Append(wxString::FromUTF8(shortName));
}

void MIDIFilePlayerGUI::fileRemoved(const std::string&, const std::string& shortName, int)
{
    // The comparison is case-sensitive, and a name that is not listed is ignored.
    const int at = fileChoice_->FindString(wxString::FromUTF8(shortName), true);
    if (at != wxNOT_FOUND)
        fileChoice_->Delete(static_cast<unsigned>(at));
}

void MIDIFilePlayerGUI::dropFiles(const std::vector<std::string>& dropped)
{
    MediaPool* pool = MediaPool::getInstance();
    if (!pool)
        return;
    std::vector<std::string> names(dropped);
    // std::unique drops neighbouring duplicates only, so the names are sorted first. The order
    // also decides which file plays, since the first candidate is chosen at the end.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<std::string> candidates;
    std::string problems;
    for (const std::string& name : names) {
        std::string path;
        if (!checkExternalPath(name, PathScope::userFolders, "MIDI file drop", path)) {
            problems += (problems.empty() ? "" : "\n") + tr("This file cannot be opened from here") + " : " + name;
            continue;
        }
        const std::string l = lower(path);
        const bool midi = l.find(".mid") != std::string::npos || l.find(".midi") != std::string::npos;
        // The pool's reader takes any bytes; a file without a header would
        // replace the playing one with silence.
        if (midi && std::filesystem::exists(path) && !hasMIDIHeader(path)) {
            problems += (problems.empty() ? "" : "\n") + tr("This is not a MIDI file") + " : " + name;
            continue;
        }
        // Other files go to the pool as well, but only one with a MIDI name can become a
        // candidate. A result that is neither loaded nor an error adds no message.
        const int result = pool->load(path);
        if (result == MediaPool::loaded && midi)
            candidates.push_back(path);
        else if (MediaPool::isLoadError(result))
            problems += (problems.empty() ? "" : "\n") +
                        tr(result == MediaPool::fileNotFound ? "File not found"
                           : midi                            ? "This is not a MIDI file"
                                                             : "Load failed") +
                        " : " + name;
    }
    // One message for the whole drop; the file that plays stays as it is.
    if (!problems.empty())
        showMessageBox(problems, 0);
    if (!candidates.empty())
        chooseFile(candidates.front());
}

void MIDIFilePlayerGUI::chooseFile(const std::string& path)
{
    MediaPool* pool = MediaPool::getInstance();
    // The list holds the pool's short names, so the path is translated before the search. Without
    // a pool or a matching entry the current file stays.
    const int at = pool ? fileChoice_->FindString(wxString::FromUTF8(pool->getShortName(path)), true) : wxNOT_FOUND;
    if (at == wxNOT_FOUND)
        return;
    fileChoice_->SetSelection(at);
    if (Parameter* p = module_->getParameter(Player::fileChoice)) {
        // The list position is used as the parameter value, so the list must keep the order of the
        // parameter's choices. The value is set before the update is fired.
        module_->setParameter(p, static_cast<int32_t>(at));
        module_->fireParameterUpdate(p, true);
    }
}

}  // namespace taviro
