/*
 * Fills a three-column panel from the looper's parameters and keeps the two in step. One control
 * index ties it together: it gives the control's window id, its slot in controls_ and its entry in
 * parameterOfControl, so handlers turn an event's id back into a parameter. User edits write the
 * parameter and report it, while outside changes arrive through parametersChanged and rewrite the
 * controls. The panel also registers with the media pool to keep its file list current, and holds
 * at most one wave view frame, whose markers are exchanged with the loop point parameters.
 */
#include "gui/panels/audiofile/AudioFileLooper2GUI.h"
#include "gui/LayoutHold.h"
#include "gui/panels/audiofile/AudioFileStreamerGUI.h"

#include "base/TextUtils.h"
#include "gui/ParameterValues.h"
#include "base/Translate.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "media/MediaPool.h"
#include "media/TxAudioFile.h"
#include "modules/audiofile/AudioFileLooper2.h"
#include "modules/audiofile/MediaPoolFileChoice.h"

#include <wx/dnd.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include <cmath>

namespace taviro {

namespace {

using P = AudioFileLooper2;

// Control index -> parameter id; -1 for the buttons.
constexpr int parameterOfControl[AudioFileLooper2GUI::controlCount] = {
    P::audioFile, -1, P::masterAmplitude, P::masterAmplitude, P::timeSigNum, P::timeSigDenom, P::origBPM,
    P::numberOfBeats, P::numberOfBeats, -1, P::updateLoopPoints, P::meterAdaptation, P::stretchType,
    P::interpolation, P::fileAmplitude, P::fileAmplitude, P::pitchShift, P::pitchShift, P::grainSize, P::grainSize};
// These are indices into parameterOfControl and controls_, so they must move along with the table.
// Both buttons sit where the table holds -1.
enum : int { fileChoice = 0, addButton = 1, editButton = 9 };
// Slider index and its box index.
constexpr int sliderBoxes[][2] = {{2, 3}, {7, 8}, {14, 15}, {16, 17}, {18, 19}};

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

// Maps the normalized value to the slider's 0 to 255 and truncates: 0.5 gives 127. onSlider does
// the reverse with a factor of 1/255.
int positionOf(Parameter* p) { return p ? static_cast<int>(p->valueToNormalized() * 255.0) : 0; }

bool decibels(Parameter* p) { return p && p->getCurve() == ParameterCurve::cubedDecibel; }

std::string boxText(Parameter* p)
{
    if (!p)
        return {};
    if (decibels(p)) {
        const double v = valueOf(p);
        return doubleToString(v > 0.0 ? 20.0 * std::log10(v) : -99999.0);
    }
    std::string text;
    p->getValueText(text);
    return text;
}

// Dropped files go to the pool; the first audio file this drop loads
// becomes the looper's file.
class LooperDropTarget : public wxFileDropTarget {
public:
    LooperDropTarget(AudioFileLooper2* module, wxWindow* window) : module_(module), window_(window) {}
    // Inside the drag's loop, for no event: the change holds the layout.
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override
    {
        const gui::LayoutHold hold(window_, true);
        MediaPool* pool = MediaPool::getInstance();
        if (!pool)
            return true;
        std::string picked;
        for (const wxString& f : files) {
            const std::string path = f.utf8_string();
            // load comes first in the condition, so each dropped file reaches the pool even after
            // one has been picked. The name must also resolve to a file before it can become the
            // looper's choice.
            if (pool->load(path) == 0 && picked.empty() && MediaPoolFileChoice::resolve(pool->getShortName(path)))
                picked = pool->getShortName(path);
        }
        // With nothing picked, the looper keeps its present file.
        if (!picked.empty())
            if (Parameter* p = module_->getParameter(P::audioFile)) {
                module_->setParameter(p, picked);
                module_->fireParameterUpdate(p, true);
            }
        return true;
    }

private:
    AudioFileLooper2* module_;
    wxWindow* window_;
};

}  // namespace

void registerAudioFilePanels()
{
    registerAudioFileStreamerPanels();
    registerModulePanel("com.taviro.AudioFileLooper2", [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
        // A module of another type yields null and so no panel.
        auto* looper = dynamic_cast<AudioFileLooper2*>(m);
        return looper ? new AudioFileLooper2GUI(looper, w) : nullptr;
    });
}

AudioFileLooper2GUI::AudioFileLooper2GUI(AudioFileLooper2* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window)
{
    applySkinBackground(this);
    // The first id is worked out before the block is reserved, and the code relies on the window
    // handing out consecutive ids. With firstId_ at 100, the beats slider, index 7, has window id
    // 107.
    firstId_ = window->lastControlId() + 1;
    for (int i = 0; i < controlCount; ++i)
        window->nextControlId();
    auto param = [this](int id) { return module_->getParameter(id); };
    auto label = [this, &param](int id) {
        Parameter* p = param(id);
        return new StaticText(this, wxID_ANY, p ? wxString::FromUTF8(p->getName()) : wxString());
    };
    // A cache key selects CachedChoice instead of a plain Choice. The parameter's choices become
    // the entries, and the control is stored under its index for the handlers.
    auto choice = [this, &param](int index, int width, const char* cacheKey) {
        Choice* c = cacheKey ? new CachedChoice(this, firstId_ + index, cacheKey, wxDefaultPosition, wxSize(width, -1))
                             : new Choice(this, firstId_ + index, wxDefaultPosition, wxSize(width, -1));
        Parameter* p = param(parameterOfControl[index]);
        if (p) {
            for (const std::string& s : p->getChoices())
                c->Append(wxString::FromUTF8(s));
            // The file parameter holds a name, so its entry is found by text. The other lists hold
            // the position itself.
            if (index == fileChoice)
                c->SetSelection(c->FindString(wxString::FromUTF8(p->getText())));
            else
                c->SetSelection(intOf(p));
        }
        c->listener = this;
        c->Bind(wxEVT_CHOICE, &AudioFileLooper2GUI::onChoice, this);
        controls_[index] = c;
        return c;
    };
    auto slider = [this, &param](int index, int width) {
        Parameter* p = param(parameterOfControl[index]);
        auto* s = new Slider(this, firstId_ + index, positionOf(p), 255, false, wxSize(width, -1));
        s->listener = this;
        s->Bind(wxEVT_SLIDER, &AudioFileLooper2GUI::onSlider, this);
        controls_[index] = s;
        return s;
    };
    auto box = [this, &param](int index) {
        auto* b = new TextBox(this, firstId_ + index, wxString::FromUTF8(boxText(param(parameterOfControl[index]))),
                              wxTE_PROCESS_ENTER, wxSize(60, -1));
        // Enter and loss of focus both commit the text through onText, so a value typed before
        // clicking elsewhere is not lost.
        b->Bind(wxEVT_TEXT_ENTER, &AudioFileLooper2GUI::onText, this);
        b->Bind(EVT_TEXTBOX_FOCUS_LOST, &AudioFileLooper2GUI::onText, this);
        controls_[index] = b;
        return b;
    };
    auto button = [this](int index, const char* text) {
        auto* b = new TButton(this, firstId_ + index, trw(text));
        b->Bind(wxEVT_MENU, &AudioFileLooper2GUI::onButton, this);
        controls_[index] = b;
        return b;
    };
    auto pair = [](wxWindow* a, wxWindow* b) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(a, 1, wxEXPAND | wxALL, 5);
        if (b)
            row->Add(b, 0, wxALL, 5);
        return row;
    };
    const int border = wxLEFT | wxRIGHT | wxTOP;

    auto* one = new wxBoxSizer(wxVERTICAL);
    one->Add(label(P::audioFile), 0, border, 5);
    one->Add(pair(choice(0, 150, nullptr), button(1, "Add files")), 0, wxEXPAND);
    one->Add(label(P::fileAmplitude), 0, border, 5);
    one->Add(pair(slider(14, 150), box(15)), 0, wxEXPAND);
    one->Add(label(P::masterAmplitude), 0, border, 5);
    one->Add(pair(slider(2, 150), box(3)), 0, wxEXPAND);
    one->Add(label(P::updateLoopPoints), 0, border, 5);
    one->Add(pair(choice(10, 150, nullptr), nullptr), 0, wxEXPAND);

    auto* two = new wxBoxSizer(wxVERTICAL);
    auto* meterAndTempo = new wxBoxSizer(wxHORIZONTAL);
    auto* meter = new wxBoxSizer(wxVERTICAL);
    meter->Add(new StaticText(this, wxID_ANY, trw("Meter")), 0, wxALL, 5);
    auto* signature = new wxBoxSizer(wxHORIZONTAL);
    signature->Add(choice(4, 55, "looper2timsignum"), 0, wxALL, 5);
    signature->Add(new StaticText(this, wxID_ANY, "/"), 0, wxALIGN_CENTER_VERTICAL);
    signature->Add(choice(5, 55, nullptr), 0, wxALL, 5);
    meter->Add(signature);
    meterAndTempo->Add(meter);
    auto* tempo = new wxBoxSizer(wxVERTICAL);
    tempo->Add(label(P::origBPM), 0, wxALL, 5);
    tempo->Add(box(6), 0, wxLEFT | wxRIGHT | wxBOTTOM | wxTOP, 5);
    meterAndTempo->Add(tempo, 0, wxLEFT, 10);
    two->Add(meterAndTempo);
    two->Add(label(P::meterAdaptation), 0, border, 5);
    two->Add(pair(choice(11, 150, nullptr), nullptr), 0, wxEXPAND);
    two->Add(label(P::numberOfBeats), 0, border, 5);
    two->Add(pair(slider(7, 140), box(8)), 0, wxEXPAND);
    two->Add(button(9, "Edit loop points"), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* three = new wxBoxSizer(wxVERTICAL);
    three->Add(label(P::interpolation), 0, border, 5);
    three->Add(pair(choice(13, 150, nullptr), nullptr), 0, wxEXPAND);
    three->Add(label(P::stretchType), 0, border, 5);
    three->Add(pair(choice(12, 150, nullptr), nullptr), 0, wxEXPAND);
    three->Add(label(P::grainSize), 0, border, 5);
    three->Add(pair(slider(18, 150), box(19)), 0, wxEXPAND);
    three->Add(label(P::pitchShift), 0, border, 5);
    three->Add(pair(slider(16, 150), box(17)), 0, wxEXPAND);
    // Pitch shift and grain size start out enabled only when their parameters are active; showBox
    // repeats this test on later changes.
    for (int index : {16, 17, 18, 19}) {
        Parameter* p = param(parameterOfControl[index]);
        controls_[index]->Enable(p && p->isActive());
    }

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(one, 1, wxEXPAND);
    row->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_VERTICAL, "staticLine"), 0,
             wxEXPAND | wxALL, 5);
    row->Add(two, 1, wxEXPAND);
    row->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_VERTICAL, "staticLine"), 0,
             wxEXPAND | wxALL, 5);
    row->Add(three, 1, wxEXPAND);
    SetSizer(row);
    row->SetSizeHints(this);
    // Registered once the controls exist, because fileAdded and fileRemoved use the file list
    // without a null check. The destructor takes the registration back with the same kind.
    if (MediaPool* pool = MediaPool::getInstance())
        pool->addUser(0, this);
    // The window takes ownership of the drop target, so the panel does not delete it.
    SetDropTarget(new LooperDropTarget(module_, this));
}

AudioFileLooper2GUI::~AudioFileLooper2GUI()
{
    if (MediaPool* pool = MediaPool::getInstance())
        pool->removeUser(0, this);
    // The view is detached before Destroy because a top-level window may be deleted later than
    // this call, and by then its parent panel would be gone.
    if (frame_) {
        if (WaveView* view = frame_->view())
            view->detachParent();
        frame_->Destroy();
        frame_ = nullptr;
    }
}

// Serves sliders and choices: index 2 gives the master amplitude parameter, while its box at index
// 3 gives null, as does an id outside the panel's block.
Parameter* AudioFileLooper2GUI::getParameter(int windowId)
{
    const int index = indexOf(windowId);
    if (index < 0 || index >= controlCount)
        return nullptr;
    // Text boxes and buttons offer no parameter menu.
    if (dynamic_cast<TextBox*>(controls_[index]) || parameterOfControl[index] < 0)
        return nullptr;
    return module_->getParameter(parameterOfControl[index]);
}

void AudioFileLooper2GUI::onChoice(wxCommandEvent& e)
{
    const int index = indexOf(e.GetId());
    if (index < 0 || index >= controlCount)
        return;
    auto* c = dynamic_cast<Choice*>(controls_[index]);
    Parameter* p = module_->getParameter(parameterOfControl[index]);
    if (!c || !p)
        return;
    // A new file also changes the wave view's title and data. Its value is the entry's text, where
    // the other lists below store the selected position as an integer.
    if (index == fileChoice) {
        p->setValue(c->GetStringSelection().utf8_string());
        reportParameterEdit(module_, p);
        retitle();
        followFile();
        return;
    }
    p->setValue(static_cast<int32_t>(c->GetSelection()));
    reportParameterEdit(module_, p);
    // An open wave view must learn of the new mode at once, since openLoopEditor reads it just
    // when creating the frame. Selection 0 turns live region reports on.
    if (parameterOfControl[index] == P::updateLoopPoints && frame_ && frame_->waveLayer())
        frame_->waveLayer()->setLiveRegionReports(c->GetSelection() == 0);
}

void AudioFileLooper2GUI::onButton(wxCommandEvent& e)
{
    const int index = indexOf(e.GetId());
    if (index == addButton)
        chooseMediaFiles(this, 0);
    else if (index == editButton)
        openLoopEditor();
}

// Finds the slider's pair in sliderBoxes, applies the value and rewrites the box beside it. The
// box is updated from the parameter, not from the slider, so it shows what was really stored.
void AudioFileLooper2GUI::onSlider(wxCommandEvent& e)
{
    const int index = indexOf(e.GetId());
    for (const auto& [s, b] : sliderBoxes) {
        if (s != index)
            continue;
        Parameter* p = module_->getParameter(parameterOfControl[s]);
        auto* slider = static_cast<Slider*>(controls_[s]);
        // The factor is 1/255, which turns position 51 into 0.2 and position 255 into 1.
        applyControlValue(module_, p, window_, slider->GetValue() * 0.00392156862745098);
        // ChangeValue sends no text event, unlike SetValue.
        static_cast<TextBox*>(controls_[b])->ChangeValue(wxString::FromUTF8(boxText(p)));
    }
}

// Takes the typed text if it is a finite number inside the parameter's user range. Otherwise the
// box goes back to the stored value and no edit is reported.
void AudioFileLooper2GUI::onText(wxCommandEvent& e)
{
    const int index = indexOf(e.GetId());
    if (index < 0 || index >= controlCount)
        return;
    auto* box = dynamic_cast<TextBox*>(controls_[index]);
    Parameter* p = module_->getParameter(parameterOfControl[index]);
    if (!box || !p)
        return;
    double v = 0.0;
    const bool parsed = TStringToDouble(box->GetValue().utf8_string(), v) && std::isfinite(v);
    bool taken = false;
    if (parsed && decibels(p)) {
        // The range is compared in decibels, with -9999 standing for a minimum of zero. The -99999
        // that boxText shows for silence lies below it, so leaving such a box untouched is refused
        // and the parameter stays as it is.
        const double lo = p->getUserMin() > 0.0 ? 20.0 * std::log10(p->getUserMin()) : -9999.0;
        const double hi = 20.0 * std::log10(p->getUserMax());
        if (v >= lo && v <= hi) {
            // Reverses the 20 * log10 of boxText: -6 becomes 10 to the power -0.3, about 0.501.
            p->setValue(std::pow(10.0, v * 0.05));
            taken = true;
        }
    } else if (parsed && v >= p->getUserMin() && v <= p->getUserMax()) {
        p->setValue(static_cast<float>(v));
        taken = true;
    }
    if (!taken) {
        box->ChangeValue(wxString::FromUTF8(boxText(p)));
        return;
    }
    reportParameterEdit(module_, p);
    // Moves the slider that shares this box's parameter. The tempo box, index 6, has no slider, so
    // the loop finds nothing for it.
    for (const auto& [s, b] : sliderBoxes)
        if (b == index)
            static_cast<Slider*>(controls_[s])->showValue(positionOf(p));
}

// Brings a slider and its box up to date with a parameter changed elsewhere. A parameter without a
// slider pair matches no entry and changes nothing.
void AudioFileLooper2GUI::showBox(int parameterId)
{
    for (const auto& [s, b] : sliderBoxes) {
        if (parameterOfControl[s] != parameterId)
            continue;
        Parameter* p = module_->getParameter(parameterId);
        static_cast<Slider*>(controls_[s])->showValue(positionOf(p));
        static_cast<TextBox*>(controls_[b])->ChangeValue(wxString::FromUTF8(boxText(p)));
        // The two amplitude pairs stay enabled whatever isActive says; the other pairs follow it.
        const bool active = !p || p->isActive() || parameterId == P::masterAmplitude || parameterId == P::fileAmplitude;
        controls_[s]->Enable(active);
        controls_[b]->Enable(active);
    }
}

void AudioFileLooper2GUI::parametersChanged(const std::set<int>& ids)
{
    Parameter* lastSlider = nullptr;
    for (int id : ids) {
        if (id < 0 || id > 15)
            continue;
        Parameter* p = module_->getParameter(id);
        switch (id) {
        case P::audioFile: {
            auto* c = static_cast<Choice*>(controls_[fileChoice]);
            // The list is refilled when its length differs from the parameter's choices. The
            // selection is then set again by name, since Clear drops it.
            if (p && c->GetCount() != p->getChoices().size()) {
                c->Clear();
                for (const std::string& s : p->getChoices())
                    c->Append(wxString::FromUTF8(s));
            }
            if (p)
                c->SetSelection(c->FindString(wxString::FromUTF8(p->getText())));
            break;
        }
        case P::masterAmplitude:
        case P::fileAmplitude:
        case P::numberOfBeats:
        case P::pitchShift:
        case P::grainSize:
            showBox(id);
            // Ids come in ascending order, so after the loop this holds the slider parameter
            // handled last. The status bar has room for one text and shows that one.
            lastSlider = p;
            break;
        case P::origBPM: static_cast<TextBox*>(controls_[6])->ChangeValue(wxString::FromUTF8(boxText(p))); break;
        // The loop points have no control on the panel, so a change is drawn as markers in the
        // wave view, if one is open.
        case P::inPoint:
        case P::outPoint: showLoopMarkers(); break;
        case P::shortcut: break;
        // The remaining ids belong to lists that store a position. The table is searched for the
        // control, and the cast passes over one that is not a Choice.
        default:
            for (int index = 0; index < controlCount; ++index)
                if (parameterOfControl[index] == id)
                    if (auto* c = dynamic_cast<Choice*>(controls_[index]))
                        c->SetSelection(intOf(p));
            break;
        }
    }
    if (lastSlider && window_->GetStatusBar()) {
        std::string text;
        module_->getDisplayText(lastSlider, text);
        window_->SetStatusText(wxString::FromUTF8(lastSlider->getName() + ": " + text), 0);
    }
}

// The frame's title joins the module's display name and the file's name with a slash. It has to be
// set again when either one changes.
void AudioFileLooper2GUI::retitle()
{
    if (!frame_)
        return;
    Parameter* p = module_->getParameter(P::audioFile);
    frame_->SetTitle(wxString::FromUTF8(module_->getDisplayName() + " / " + (p ? p->getText() : std::string())));
}

// The given title is not used; retitle reads the display name from the module.
void AudioFileLooper2GUI::titleChanged(const std::string&) { retitle(); }

// Points an open wave view at the looper's current file. The data must be set before
// showLoopMarkers, which places markers only on a layer that has data. A name that does not
// resolve passes null as the provider.
void AudioFileLooper2GUI::followFile()
{
    if (!frame_ || !frame_->waveLayer())
        return;
    Parameter* p = module_->getParameter(P::audioFile);
    TxAudioFile* file = p ? MediaPoolFileChoice::resolve(p->getText()) : nullptr;
    frame_->waveLayer()->setAudioDataProvider(file);
    showLoopMarkers();
    frame_->Refresh(false);
}

// Moves the markers to the in and out points and repaints the view. Without a file or with zero
// frames the region is left as it is, which also keeps the division below from dividing by zero.
void AudioFileLooper2GUI::showLoopMarkers()
{
    if (!frame_ || !frame_->waveLayer())
        return;
    TLLayerWave* layer = frame_->waveLayer();
    Parameter* p = module_->getParameter(P::audioFile);
    TxAudioFile* file = p ? MediaPoolFileChoice::resolve(p->getText()) : nullptr;
    if (layer->hasData() && file && file->getFrameCount() > 0) {
        const double length = static_cast<double>(file->getFrameCount());
        // The layer takes its region as fractions of the file: in 11025 and out 33075 of 44100
        // frames give 0.25 and 0.75.
        layer->setRegion(intOf(module_->getParameter(P::inPoint)) / length,
                         intOf(module_->getParameter(P::outPoint)) / length);
    }
    if (frame_->view())
        frame_->view()->Refresh(false);
}

// Creates the frame on the first call and merely raises it on later ones, until waveViewClosed
// clears the pointer.
void AudioFileLooper2GUI::openLoopEditor()
{
    if (!frame_) {
        frame_ = new WaveViewFrame(window_, this, wxPoint(200, 200), wxSize(500, 250), wxEmptyString, 1);
        retitle();
        // Data, context and report mode are set before the markers are placed and the frame is
        // shown.
        if (TLLayerWave* layer = frame_->waveLayer()) {
            Parameter* p = module_->getParameter(P::audioFile);
            layer->setAudioDataProvider(p ? MediaPoolFileChoice::resolve(p->getText()) : nullptr);
            layer->setAudioContextProvider(module_);
            layer->setLiveRegionReports(intOf(module_->getParameter(P::updateLoopPoints)) == 0);
        }
        showLoopMarkers();
        frame_->Show();
    }
    frame_->Raise();
}

// Writes the loop point that moved and leaves the other unreported. With in 100 and out 500, a
// call with 100 and 600 writes only the out point. If both moved, or neither, both are written.
void AudioFileLooper2GUI::setLoopPoints(int in, int out)
{
    Parameter* inP = module_->getParameter(P::inPoint);
    Parameter* outP = module_->getParameter(P::outPoint);
    if (!inP || !outP)
        return;
    const bool inMoved = intOf(inP) != in, outMoved = intOf(outP) != out;
    if (outMoved && !inMoved) {
        outP->setValue(static_cast<int32_t>(out));
        reportParameterEdit(module_, outP);
    } else if (inMoved && !outMoved) {
        inP->setValue(static_cast<int32_t>(in));
        reportParameterEdit(module_, inP);
    } else {
        // Both values are set before the first report, so whoever reads the pair in answer to it
        // sees the new in point together with the new out point.
        inP->setValue(static_cast<int32_t>(in));
        outP->setValue(static_cast<int32_t>(out));
        reportParameterEdit(module_, inP);
        reportParameterEdit(module_, outP);
    }
}

void AudioFileLooper2GUI::waveViewRegionChanged(WaveView*, int firstFrame, int lastFrame)
{
    setLoopPoints(firstFrame, lastFrame);
}

// Forgets the frame without destroying it, since it is closing already. The next openLoopEditor
// then makes a new one, and the destructor has nothing left to detach.
void AudioFileLooper2GUI::waveViewClosed(WaveView*) { frame_ = nullptr; }

void AudioFileLooper2GUI::fileAdded(const std::string&, const std::string& shortName, int kind)
{
    // Kind 0 is the one this panel registered for; files of other kinds do not belong in its list.
    if (kind == 0)
        static_cast<Choice*>(controls_[fileChoice])->Append(wxString::FromUTF8(shortName));
}

void AudioFileLooper2GUI::fileRemoved(const std::string&, const std::string& shortName, int kind)
{
    auto* c = static_cast<Choice*>(controls_[fileChoice]);
    const int at = c->FindString(wxString::FromUTF8(shortName));
    // The name may be absent from the list, and Delete needs a valid position. Removing the entry
    // does not write the parameter.
    if (kind == 0 && at != wxNOT_FOUND)
        c->Delete(static_cast<unsigned>(at));
}

}  // namespace taviro
