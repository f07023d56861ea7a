/*
 * Builds a scrolled grid with one row or cell for each parameter of a module that has a GUI, and
 * keeps controls and parameters in step both ways. The constructor gives a row its window id and
 * addRow creates the control; from then on byId_ leads from a window to its parameter, and
 * byParameter_ from a parameter to its control. User events pass through onControlEvent, which
 * writes to the module; changes in the module come back through parametersChanged, which mostly
 * sets controls by calls that raise no event. A slider's text box has an id of its own and is tied
 * to the slider by two further maps. Media-pool choices also follow files added, removed or
 * dropped, and the destructor undoes these registrations before the controls go.
 */
#include "gui/GenericPanel.h"

#include "core/Modlet.h"
#include "core/Parameter.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "gui/LayoutHold.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "media/MediaPool.h"

#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace taviro {
namespace {

namespace Kind = ParameterGUIKind;

// Module strings are UTF-8 throughout; wxString::FromUTF8 gives an empty string for bytes that are
// not valid UTF-8, so such a name shows as nothing.
wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

// For these two curves the parameter holds a linear factor while the slider's text box shows and
// reads decibels, so sliderBoxText and commitSliderBox must both ask here or the two would
// disagree.
bool isDecibel(Parameter* p)
{
    return p->getCurve() == ParameterCurve::cubedDecibel || p->getCurve() == ParameterCurve::decibelWarped;
}

// Rounded, so that a position taken through the parameter's mapping and
// back lands on itself.
int position(double normalized)
{
    // Maps 0..1 to the 256 slider steps: 0.5 gives 127.5, which rounds to 128. Values outside the
    // range are clamped first, and a NaN or infinity becomes 0, since rounding one to an integer
    // has no defined result.
    return std::isfinite(normalized) ? static_cast<int>(std::lround(std::clamp(normalized, 0.0, 1.0) * 255.0)) : 0;
}
int position(Parameter* p) { return position(p->valueToNormalized()); }

// Files dropped on a panel with media-pool choices.
class MediaPoolDropTargetGUIGeneric : public wxFileDropTarget {
public:
    // Keeps a bare pointer to the panel, so the panel's destructor takes the target off the
    // scrolled area before the panel is gone.
    explicit MediaPoolDropTargetGUIGeneric(GUIGeneric* panel) : panel_(panel) {}
    // Inside the drag's loop, for no event: the change holds the layout.
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override
    {
        const gui::LayoutHold hold(panel_, true);
        std::vector<std::string> paths;
        for (const wxString& n : names) {
            // The name is converted to the file system's encoding. A null buffer becomes an empty
            // path, because a std::string must not be built from a null pointer.
            const wxCharBuffer b = n.fn_str();
            paths.emplace_back(b.data() ? b.data() : "");
        }
        panel_->dropFiles(paths);
        return true;
    }

private:
    GUIGeneric* panel_;
};

// The index in this array is the media kind used throughout: in mediaPoolIds_, in the pool's
// addUser and removeUser, and in the calls to fileAdded and fileRemoved. A change of order here
// has to be made there as well.
const char* const mediaPoolAttributes[3] = {ParameterAttribute::isMediaPoolAudio, ParameterAttribute::isMediaPoolMIDI,
                                            ParameterAttribute::isMediaPoolPVOC};

bool isWaveViewCommand(Parameter* p)
{
    std::string type;
    return p->getAttribute(ParameterAttribute::commandType, type) && type == ParameterAttribute::waveView;
}

// The scrolled area of the rows asks for the room its rows take now: a
// text box, a slider or a large label measures its real height only once
// shown, and a minimum taken as the panel was built cut the last rows off
// (a taller window gave them nothing).
class RowsArea : public wxScrolledWindow {
public:
    RowsArea(wxWindow* parent) : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                  wxHSCROLL | wxVSCROLL | wxTAB_TRAVERSAL, "panel")
    {
    }

protected:
    wxSize DoGetBestSize() const override
    {
        // Without a sizer, as during construction, the base class measures. Once SetSizer has run,
        // the sizer's current minimum is asked for anew at each call, so rows that grow later are
        // counted.
        return GetSizer() ? GetSizer()->GetMinSize() : wxScrolledWindow::DoGetBestSize();
    }
};

// Tells whether a control is enabled in effect: one disabled ancestor is enough for false. The
// walk ends after the first top-level window, so a disabled owner of that window does not count.
bool enabledUpToTop(wxWindow* w)
{
    for (; w; w = w->GetParent()) {
        if (!w->IsThisEnabled())
            return false;
        if (w->IsTopLevel())
            break;
    }
    return true;
}

}  // namespace

// Counts the grid cells a kind fills by itself: a slider takes three (label, slider, text box), a
// knob or vertical slider one that holds both name and control, the other kinds from 2 to 19 two.
// It must agree with what addRow adds, or the columns shift.
int cellsPerParameter(int kind)
{
    switch (kind) {
    case Kind::slider:
        return 3;
    case Kind::knob:
    case Kind::verticalSlider:
        return 1;
    default:
        return kind >= 2 && kind <= 19 ? 2 : 0;
    }
}

// The order matters here: the widest kind fixes the number of grid columns before a row is added,
// the rows fill the id maps and the media-pool lists, and the pool and the drop target are set up
// last from those lists.
GUIGeneric::GUIGeneric(Modlet* module, PanelWindow* window)
    : wxPanel(window->panelFrame(), wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module), window_(window)
{
    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* columnSizer = new wxFlexGridSizer(1, 0, 0);
    if (Parameter* n = module_->getParameter(ModletParameterId::numColumns)) {
        int32_t v = 1;
        n->getValue(v);
        columns_ = v;
    }
    std::vector<Parameter*> all;
    module_->getParameters(all);
    // Rows appear in the order of parameter ids, whatever order the module lists them in.
    std::sort(all.begin(), all.end(), [](Parameter* a, Parameter* b) { return a->getId() < b->getId(); });
    for (Parameter* p : all)
        cellsPerRow_ = std::max(cellsPerRow_, cellsPerParameter(p->getGUIKind()));
    // A parameter column is as wide as the widest kind. With two columns and a slider among the
    // parameters the grid has 2 * 3 = 6 columns; shorter rows are padded to three. A product of
    // zero or less falls back to a grid of one row.
    const int gridColumns = columns_ * cellsPerRow_;
    grid_ = gridColumns > 0 ? new wxFlexGridSizer(gridColumns, 5, 5) : new wxFlexGridSizer(1, 0, 5, 5);
    applySkinBackground(this);
    scrollArea_ = new RowsArea(this);
    applySkinBackground(scrollArea_);
    prepareControlParent(scrollArea_);
    columnSizer->Add(grid_, 1, wxEXPAND | wxALL, 5);
    scrollArea_->EnableScrolling(true, true);

    // A file selector beside a media-pool choice of the same name holds the
    // same state (the file played): the choice alone shows it.
    auto shownByChoice = [&all](Parameter* selector) {
        if (selector->getGUIKind() != Kind::fileSelector)
            return false;
        return std::any_of(all.begin(), all.end(), [selector](Parameter* q) {
            return q != selector && q->getGUIKind() == Kind::choice && q->getName() == selector->getName() &&
                   std::any_of(std::begin(mediaPoolAttributes), std::end(mediaPoolAttributes),
                               [q](const char* a) { return q->hasAttribute(a); });
        });
    };
    for (Parameter* p : all) {
        if (p->getGUIKind() == Kind::noGUI || p->getId() < 0 || shownByChoice(p))
            continue;
        // The id is entered in byId_ before the row exists, since addRow looks only at the kind
        // and may return without a control. Lookups by parameter therefore go through
        // byParameter_, which is filled once the control is there.
        const int id = window_->nextControlId();
        byId_.emplace(id, std::make_pair(p->getId(), p->getGUIKind()));
        addRow(p, id);
    }
    grid_->Add(-1, 5);
    scrollArea_->SetSizer(columnSizer);
    columnSizer->Fit(scrollArea_);
    const wxSize s = scrollArea_->GetSize();
    // Scrolls in units of 10 pixels, so an area of 400 by 300 pixels gets a range of 40 by 30
    // units.
    scrollArea_->SetScrollbars(10, 10, s.x / 10, s.y / 10, 0, 0);
    outer->Add(scrollArea_, 1, wxEXPAND | wxTOP, 5);
    const wxSize need = columnSizer->GetMinSize();
    // The rows themselves hold the room (the area asks for what they take),
    // so a row a subclass puts above them (the envelopes' buttons) adds to
    // it instead of eating into it.
    outer->SetMinSize(need.x, need.y + 25);
    SetSizer(outer);
    outer->Fit(this);
    for (int kind = 0; kind < 3; ++kind)
        if (!mediaPoolIds_[kind].empty()) {
            // The panel registers once for a kind, however many choices use it, and the destructor
            // tests the same lists to remove it. The lists must therefore not change between the
            // two.
            MediaPool::getInstance()->addUser(kind, this);
            hasDropTarget_ = true;
        }
    if (hasDropTarget_)
        scrollArea_->SetDropTarget(new MediaPoolDropTargetGUIGeneric(this));
}

GUIGeneric::~GUIGeneric()
{
    // The controls go while the panel is still whole: their last events
    // (focus leaving) find no binding.
    closing_ = true;
    // Leaves the pool before the controls are destroyed, because fileAdded and fileRemoved reach
    // into the choices through stored pointers.
    for (int kind = 0; kind < 3; ++kind)
        if (!mediaPoolIds_[kind].empty())
            MediaPool::getInstance()->removeUser(kind, this);
    // Setting a null target deletes the old one, whose pointer to this panel would otherwise
    // outlive it.
    if (hasDropTarget_)
        scrollArea_->SetDropTarget(nullptr);
    DestroyChildren();
    // The wave view windows belong to the module window and may outlive
    // the panel; they must not report to it any more.
    for (auto& [key, frame] : waveViews_)
        if (WaveView* view = frame->view())
            view->detachParent();
    waveViews_.clear();
    byId_.clear();
    byParameter_.clear();
    sliderTextBoxes_.clear();
    textBoxSliders_.clear();
}

// Raises the minimum width to that of a long sample number plus 16 pixels, and only where the
// toolkit's own best width is smaller. A height of -1 leaves the height to the toolkit.
void GUIGeneric::holdNumber(wxTextCtrl* box)
{
    // A text entry's own width is the theme's and the moment's: inside a
    // host some openings measure it 40 pixels wide, and the value then
    // shows as its last digits.
    const int wide = box->GetTextExtent("-00000.000000").x + 16;
    if (box->GetBestSize().x < wide)
        box->SetMinSize(wxSize(wide, -1));
}

// Fills the third cell of a two-cell row when a slider has made the rows three wide. Without it
// the next label would land in the empty cell and the following rows would be out of line.
void GUIGeneric::pad()
{
    if (cellsPerRow_ == 3)
        grid_->Add(1, 1, 0);
}

std::string GUIGeneric::valueText(Parameter* p) const
{
    std::string text;
    p->getValueText(text);
    return text;
}

// Gives the text for the box beside a slider. A decibel parameter is converted from its factor:
// 1.0 shows as 0 and 0.5 as about -6.02. Zero and negative values have no logarithm and show as
// -99999.
std::string GUIGeneric::sliderBoxText(Parameter* p) const
{
    if (!isDecibel(p))
        return valueText(p);
    double v = 0.0;
    p->getValue(v);
    return doubleToString(v > 0.0 ? 20.0 * std::log10(v) : -99999.0);
}

// Creates the controls of one parameter, fills a whole row's share of cells and records the
// control in byParameter_. Kinds outside 1..19 return before anything is added, so updates for
// them find no control.
void GUIGeneric::addRow(Parameter* p, int id)
{
    const int kind = p->getGUIKind();
    if (kind < 1 || kind > 19)
        return;
    auto label = [&](const wxString& text) {
        grid_->Add(new StaticText(scrollArea_, wxID_ANY, text), 1, wxALIGN_RIGHT | wxLEFT, 5);
    };
    // Binds on the control itself and for its own id, with the event type left generic because the
    // types differ in class. A control with no binding here sends nothing to onControlEvent.
    auto bind = [&](wxWindow* control, const auto& type) {
        control->Bind(type, &GUIGeneric::onControlEvent, this, control->GetId());
    };
    wxWindow* main = nullptr;
    switch (kind) {
    case Kind::slider:
    case Kind::sliderNoText: {
        label(wx(p->getName()));
        auto* slider = new Slider(scrollArea_, id, position(p), 255, false);
        slider->listener = this;
        bind(slider, wxEVT_SLIDER);
        grid_->Add(slider, 1, wxEXPAND | wxALL, 5);
        main = slider;
        if (kind == Kind::sliderNoText) {
            pad();
            break;
        }
        // The box takes a fresh window id that is not in byId_. onControlEvent relies on that miss
        // to recognise it as a slider's box and look it up in textBoxSliders_.
        auto* box = new TextBox(scrollArea_, window_->nextControlId(), wx(sliderBoxText(p)), wxTE_PROCESS_ENTER);
        holdNumber(box);
        // The first text box made, in the order of the ids, becomes the focus window; later ones
        // leave it alone.
        if (!focusWindow_)
            focusWindow_ = box;
        bind(box, wxEVT_TEXT_ENTER);
        bind(box, EVT_TEXTBOX_FOCUS_LOST);
        box->Enable(p->isActive());
        grid_->Add(box, 1, wxEXPAND | wxALL, 5);
        // Both directions are recorded together: slider id to box for showing a new value, box id
        // to slider for committing typed text. Code that finds one entry counts on the other.
        sliderTextBoxes_.emplace(id, box);
        textBoxSliders_.emplace(box->GetId(), slider);
        break;
    }
    case Kind::checkbox: {
        label(wx(p->getName()));
        auto* check = new CheckBox(scrollArea_, id, wxEmptyString);
        check->listener = this;
        bind(check, wxEVT_CHECKBOX);
        grid_->Add(check, 1, wxALIGN_CENTER | wxALL, 5);
        bool v = false;
        p->getValue(v);
        check->SetValue(v);
        main = check;
        pad();
        break;
    }
    case Kind::choice: {
        label(wx(p->getName()));
        Choice* choice = nullptr;
        if (p->getType() == ParameterType::text) {
            choice = new Choice(scrollArea_, id, wxDefaultPosition, wxSize(150, -1));
        } else if (p->hasAttribute(ParameterAttribute::useCachedChoice)) {
            // The cache key comes from the parameter's attribute, or else from the module's type
            // and the parameter's name, which keeps equal names in different module types apart.
            std::string key;
            if (!p->getAttribute(ParameterAttribute::cachedChoiceName, key))
                key = module_->getTypeId() + "." + p->getName();
            choice = new CachedChoice(scrollArea_, id, key);
        } else {
            choice = new Choice(scrollArea_, id);
        }
        choice->listener = this;
        bind(choice, wxEVT_CHOICE);
        // A choice is listed under every media kind it is marked for, so one that takes both audio
        // and MIDI follows both. Only choice rows enter these lists, which is what lets fileAdded
        // and fileRemoved cast without a check.
        for (int mk = 0; mk < 3; ++mk)
            if (p->hasAttribute(mediaPoolAttributes[mk]))
                mediaPoolIds_[mk].push_back(p->getId());
        grid_->Add(choice, 1, wxEXPAND | wxALL, 5);
        for (const std::string& c : p->getChoices())
            choice->Append(wx(c));
        if (p->getType() == ParameterType::text) {
            if (!p->getText().empty()) {
                const int i = choice->FindString(wx(p->getText()), true);
                if (i != wxNOT_FOUND)
                    choice->SetSelection(i);
            }
        } else {
            int32_t v = 0;
            p->getValue(v);
            // An index outside the entries selects nothing, as when the module's value is 5 and
            // there are three choices.
            if (v >= 0 && static_cast<unsigned>(v) < choice->GetCount())
                choice->SetSelection(v);
        }
        main = choice;
        pad();
        break;
    }
    case Kind::textBox:
    case Kind::textArea: {
        label(wx(p->getName()));
        TextBox* box = nullptr;
        if (kind == Kind::textBox) {
            wxSize size = wxDefaultSize;
            if (p->hasAttribute(ParameterAttribute::useLargeTextBox))
                size.x = 200;
            // Tested after the smaller width, so 400 wins when both attributes are set. A width
            // still at the default of -1 marks a plain box, and only that one is widened by
            // holdNumber.
            if (p->hasAttribute(ParameterAttribute::useLargeTextBox400))
                size.x = 400;
            if (p->hasAttribute(ParameterAttribute::useLargeTextBoxHeight))
                size.y = 80;
            box = new TextBox(scrollArea_, id, wx(valueText(p)), wxTE_PROCESS_ENTER, size);
            if (size.x < 0)
                holdNumber(box);
        } else {
            box = new TextBox(scrollArea_, id, wxEmptyString,
                              wxTE_MULTILINE | wxTE_RICH | wxTE_AUTO_URL | wxTE_PROCESS_ENTER, wxSize(300, 190));
            // The default style applies to text inserted after it is set, which is why the box is
            // created empty and filled only below.
            box->SetDefaultStyle(wxTextAttr(*wxBLACK, wxNullColour,
                                            wxFont(10, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL)));
            const std::string text = valueText(p);
            if (!text.empty())
                box->SetValue(wx(text));
            if (!p->isActive())
                box->SetEditable(false);
            // Bound after the first text is in place: SetValue raises a text event, and with an
            // earlier binding filling the box would count as an edit by the user.
            bind(box, wxEVT_TEXT);
            Bind(wxEVT_TEXT_URL, [](wxTextUrlEvent& e) {
                if (e.GetMouseEvent().LeftDown())
                    if (auto* t = dynamic_cast<wxTextCtrl*>(e.GetEventObject()))
                        openLink(t->GetRange(e.GetURLStart(), e.GetURLEnd() + 1).utf8_string());
                e.Skip();
            }, id);
        }
        if (!focusWindow_)
            focusWindow_ = box;
        bind(box, wxEVT_TEXT_ENTER);
        bind(box, EVT_TEXTBOX_FOCUS_LOST);
        grid_->Add(box, 1, wxEXPAND | wxALL, 5);
        main = box;
        pad();
        break;
    }
    case Kind::button:
    case Kind::commandButton:
    case Kind::switchButton:
    case Kind::mediaPoolShortcut: {
        const bool media = kind == Kind::mediaPoolShortcut;
        label(media ? trw("Add File(s) to MediaPool") : wx(p->getName()));
        auto* b = new TButton(scrollArea_, id, media ? trw("Select file(s)") : trw("Send command"));
        // Only a switch asks to be told of the press; onControlEvent takes its value from the
        // event, where the plain and command buttons send a fixed 1.
        b->notifyOnPress = kind == Kind::switchButton;
        bind(b, wxEVT_MENU);
        grid_->Add(b, 1, 0, 5);
        main = b;
        pad();
        break;
    }
    case Kind::toggleButton: {
        label(wx(p->getName()));
        const std::vector<std::string>& c = p->getChoices();
        // Exactly two choices serve as the captions of the two states; with any other number the
        // general words are used.
        const bool two = c.size() == 2;
        auto* b = new TToggleButton(scrollArea_, id, two ? wx(c[0]) : trw("Activate"),
                                    two ? wx(c[1]) : trw("Deactivate"));
        bind(b, wxEVT_MENU);
        grid_->Add(b, 1, 0, 5);
        main = b;
        pad();
        break;
    }
    case Kind::fileSelector: {
        label(wx(p->getName()));
        // No event is bound for this kind: the selector is given the parameter itself, and the
        // panel only hands it a new file name in parametersChanged.
        auto* selector = new FileSelectorPanel(scrollArea_, id, p, true);
        grid_->Add(selector, 1, wxEXPAND, 0);
        main = selector;
        pad();
        break;
    }
    case Kind::label:
    case Kind::largeLabel:
    case Kind::mediumLabel: {
        label(wx(p->getName()));
        const std::string text = valueText(p);
        auto* t = new ChangeableStaticText(scrollArea_, id, wx(text));
        if (kind != Kind::label) {
            wxFont f = t->GetFont();
            f.SetPointSize(kind == Kind::largeLabel ? 40 : 20);
            t->SetFont(f);
        }
        grid_->Add(t, 1, wxEXPAND | wxALL, 5);
        // A text shorter than 8 bytes, an empty one included, gets a minimum cell of four times
        // the point size by one: at 10 points, 40 by 10 pixels.
        if (kind == Kind::label && text.size() < 8) {
            const int pt = t->GetFont().GetPointSize();
            grid_->GetItem(t)->SetMinSize(4 * pt, pt);
        }
        main = t;
        pad();
        break;
    }
    case Kind::led:
    case Kind::gateLed: {
        label(wx(p->getName()));
        auto* led = new LED2(scrollArea_, id, *wxRED, wxSize(12, 12));
        bool v = false;
        p->getValue(v);
        // A gate LED shows its state from the start. A plain LED stays dark until
        // parametersChanged flashes it, even if the value is already true.
        if (kind == Kind::gateLed && v)
            led->setLit(true);
        grid_->Add(led, 1, wxALIGN_RIGHT | wxLEFT, 5);
        leds_.push_back(led);
        main = led;
        pad();
        break;
    }
    case Kind::knob:
    case Kind::verticalSlider: {
        wxSizer* cell = nullptr;
        if (kind == Kind::knob) {
            cell = new wxBoxSizer(wxVERTICAL);
            cell->Add(new StaticText(scrollArea_, wxID_ANY, wx(p->getName())), 1, wxALIGN_CENTER | wxLEFT, 5);
            auto* knob = new TKnob(scrollArea_, id, position(p), wxSize(30, 30));
            knob->listener = this;
            bind(knob, wxEVT_SLIDER);
            cell->Add(knob, 1, wxALIGN_CENTER | wxLEFT, 5);
            main = knob;
        } else {
            auto* g = new wxFlexGridSizer(1, 5, 5);
            g->Add(new StaticText(scrollArea_, wxID_ANY, wx(p->getName())), 1, wxALIGN_CENTER | wxLEFT, 5);
            // wxWidgets puts the minimum of a vertical slider at the top, so the position is
            // turned round to have the largest value there: a normalized 0.25 stands at 0.75 *
            // 255, rounded to 191. onControlEvent and parametersChanged turn it round in the same
            // way.
            auto* slider = new Slider(scrollArea_, id, position(1.0 - p->valueToNormalized()), 255,
                                      true);
            slider->listener = this;
            bind(slider, wxEVT_SLIDER);
            g->Add(slider, 1, wxEXPAND | wxLEFT, 5);
            cell = g;
            main = slider;
        }
        grid_->Add(cell, 1, wxEXPAND | wxALL, 5);
        // Name and knob or slider share one cell, so up to two spacers follow: one in rows of two
        // cells, two in rows of three.
        if (cellsPerRow_ > 1)
            grid_->Add(1, 1, 0);
        if (cellsPerRow_ == 3)
            grid_->Add(1, 1, 0);
        break;
    }
    default:
        return;
    }
    if (!main)
        return;
    main->Enable(p->isActive());
    byParameter_.emplace(p->getId(), Bound{id, kind, main});
}

// Gives null for a window that is not a parameter's main control, a slider's text box among them,
// and for a parameter the module no longer returns.
Parameter* GUIGeneric::getParameter(int windowId)
{
    auto it = byId_.find(windowId);
    return it == byId_.end() ? nullptr : module_->getParameter(it->second.first);
}

TextBox* GUIGeneric::sliderTextBox(int sliderId) const
{
    auto it = sliderTextBoxes_.find(sliderId);
    return it == sliderTextBoxes_.end() ? nullptr : it->second;
}

wxFrame* GUIGeneric::statusFrame() const { return window_->panelFrame(); }

void GUIGeneric::writeStatus(Parameter* p)
{
    if (!p || !statusFrame()->GetStatusBar())
        return;
    std::string text;
    module_->getDisplayText(p, text);
    statusFrame()->SetStatusText(wx(p->getName() + ": " + text), 0);
}

// Takes the events bound in addRow, finds parameter and kind from the window id, and writes the
// control's value to the module. Kinds that share a case must share the control class it casts to,
// as the casts are not checked.
void GUIGeneric::onControlEvent(wxCommandEvent& e)
{
    if (closing_)
        return;
    const int id = e.GetId();
    auto found = byId_.find(id);
    // An unknown id may be the text box beside a slider. Its text is committed on Enter or when
    // the focus leaves; plain text events are dropped, so half-typed numbers do not reach the
    // module.
    if (found == byId_.end()) {
        auto box = textBoxSliders_.find(id);
        if (box == textBoxSliders_.end() || e.GetEventType() == wxEVT_TEXT)
            return;
        commitSliderBox(e, sliderTextBoxes_[box->second->GetId()]);
        return;
    }
    Parameter* p = module_->getParameter(found->second.first);
    if (!p)
        return;
    const int kind = found->second.second;
    wxWindow* control = FindWindow(id);
    switch (kind) {
    case Kind::slider:
    case Kind::sliderNoText: {
        auto* s = static_cast<Slider*>(control);
        applyControlValue(module_, p, statusFrame(), s->GetValue() / 255.0);
        // The box is rewritten from the parameter, not from the slider, so it shows the value as
        // the module holds it. ChangeValue raises no text event.
        if (TextBox* box = sliderTextBox(id))
            box->ChangeValue(wx(sliderBoxText(p)));
        break;
    }
    case Kind::verticalSlider:
        applyControlValue(module_, p, statusFrame(), 1.0 - static_cast<Slider*>(control)->GetValue() / 255.0);
        break;
    case Kind::knob:
        applyControlValue(module_, p, statusFrame(), static_cast<TKnob*>(control)->GetValue() / 255.0);
        break;
    case Kind::checkbox:
        module_->setParameter(p, static_cast<CheckBox*>(control)->GetValue());
        reportParameterEdit(module_, p);
        break;
    case Kind::choice: {
        auto* c = static_cast<Choice*>(control);
        // A text parameter stores the chosen entry's string, the other types its index.
        if (p->getType() == ParameterType::text)
            module_->setParameter(p, c->GetStringSelection().utf8_string());
        else
            module_->setParameter(p, static_cast<int>(c->GetSelection()));
        reportParameterEdit(module_, p);
        break;
    }
    case Kind::textBox:
    case Kind::textArea:
        commitTextBox(e, p, kind);
        break;
    case Kind::button:
    case Kind::commandButton:
        module_->setParameter(p, 1);
        reportParameterEdit(module_, p);
        // Opens the window straight from the click. parametersChanged may ask for it again for the
        // same value; openWaveView then finds the open one and raises it.
        if (kind == Kind::commandButton && isWaveViewCommand(p))
            openWaveView(p, p->getId());
        break;
    case Kind::switchButton:
        module_->setParameter(p, e.GetInt());
        reportParameterEdit(module_, p);
        break;
    case Kind::toggleButton:
        module_->setParameter(p, static_cast<TToggleButton*>(control)->isToggled());
        reportParameterEdit(module_, p);
        break;
    case Kind::mediaPoolShortcut:
        chooseMediaFiles(this, MediaKind::any);
        break;
    default:
        break;
    }
}

// Commits the number typed beside a slider. Text that does not parse or lies outside the user
// range is replaced by the current value; an accepted number also moves the slider.
void GUIGeneric::commitSliderBox(wxCommandEvent&, TextBox* box)
{
    auto slider = textBoxSliders_.find(box->GetId());
    if (slider == textBoxSliders_.end())
        return;
    auto bound = byId_.find(slider->second->GetId());
    Parameter* p = bound == byId_.end() ? nullptr : module_->getParameter(bound->second.first);
    if (!p)
        return;
    // A box left as it shows the value commits nothing: its text is
    // rounded, and would move the value off what the slider set.
    if (box->GetValue().utf8_string() == sliderBoxText(p))
        return;
    double x = 0.0;
    bool accepted = TStringToDouble(box->GetValue().utf8_string(), x);
    if (accepted && isDecibel(p)) {
        // The limits are converted to decibels for the comparison, as the typed number is in
        // decibels. A minimum of 0 has no logarithm, so -9999 stands in for it; a maximum of 1.0
        // gives 0.
        const double low = p->getUserMin() > 0.0 ? 20.0 * std::log10(p->getUserMin()) : -9999.0;
        const double high = 20.0 * std::log10(p->getUserMax());
        accepted = !(x > high || x < low);
        // Turns decibels back into the factor the parameter holds: -20 becomes 10 to the power of
        // -1, or 0.1.
        if (accepted)
            module_->setParameter(p, std::pow(10.0, x * 0.05));
    } else if (accepted) {
        accepted = !(x < p->getUserMin() || x > p->getUserMax());
        if (accepted)
            module_->setParameter(p, x);
    }
    if (accepted) {
        slider->second->showValue(position(p));
        reportParameterEdit(module_, p);
    } else {
        box->ChangeValue(wx(sliderBoxText(p)));
    }
    writeStatus(p);
}

// A text area commits at each change, a single-line box on Enter or when the focus leaves. Numbers
// are checked against the user range, and a refused one is replaced by the current value.
void GUIGeneric::commitTextBox(wxCommandEvent& e, Parameter* p, int kind)
{
    auto* box = static_cast<TextBox*>(FindWindow(e.GetId()));
    if (!box)
        return;
    if (kind == Kind::textArea) {
        // With wxTE_PROCESS_ENTER the control reports Enter instead of breaking the line, so the
        // break is inserted here. The comparison below lets an event that finds the text unchanged
        // pass without another update.
        if (e.GetEventType() == wxEVT_TEXT_ENTER)
            box->WriteText("\n");
        const std::string text = box->GetValue().utf8_string();
        if (text != valueText(p)) {
            module_->setParameter(p, text);
            module_->fireParameterUpdate(p, true);
        }
        return;
    }
    if (e.GetEventType() == wxEVT_TEXT)
        return;
    const std::string text = box->GetValue().utf8_string();
    if (p->getType() != ParameterType::number) {
        module_->setParameter(p, text);
        module_->fireParameterUpdate(p, true);
        return;
    }
    bool ok = false;
    if (p->getPrecision() == 0) {
        char* end = nullptr;
        // strtol sets errno only on failure, so an old value has to be cleared first. The whole
        // text must be a number: "12" passes, while "12.5" stops at the point and is refused, as
        // are an empty box and a number too large for a long.
        errno = 0;
        const long v = std::strtol(text.c_str(), &end, 10);
        ok = end != text.c_str() && *end == '\0' && errno != ERANGE && v >= p->getUserMin() && v <= p->getUserMax();
        if (ok)
            module_->setParameter(p, static_cast<int>(v));
    } else {
        double v = 0.0;
        ok = TStringToDouble(text, v) && v >= p->getUserMin() && v <= p->getUserMax();
        if (ok)
            module_->setParameter(p, v);
    }
    if (ok)
        module_->fireParameterUpdate(p, true);
    else
        box->ChangeValue(wx(valueText(p)));
}

// Brings the controls of the given parameters up to date with the module. Ids without a control,
// or that the module does not know, are passed over. It runs on the stored control pointers, so it
// must not be called once the controls are destroyed.
void GUIGeneric::parametersChanged(const std::set<int>& ids)
{
    Parameter* last = nullptr;
    for (int pid : ids) {
        auto it = byParameter_.find(pid);
        if (it == byParameter_.end())
            continue;
        Parameter* p = module_->getParameter(pid);
        if (!p)
            continue;
        wxWindow* c = it->second.control;
        if (enabledUpToTop(c) != p->isActive())
            c->Enable(p->isActive());
        const int kind = it->second.kind;
        switch (kind) {
        case Kind::slider:
        case Kind::sliderNoText:
        case Kind::verticalSlider: {
            auto* s = static_cast<Slider*>(c);
            const bool vertical = kind == Kind::verticalSlider;
            // An integer covers many slider steps, so a slider whose place already stands for the
            // current value is left there. On a linear range of 0 to 10, step 130 means 5.098 and
            // so 5; setting it from the value would pull it back to 128 under the user's hand.
            bool stay = false;
            if (p->getType() == ParameterType::integer) {
                const double at = vertical ? 1.0 - s->GetValue() / 255.0 : s->GetValue() / 255.0;
                double v = 0.0;
                p->normalizedToValue(at, v);
                int32_t current = 0;
                p->getValue(current);
                stay = Parameter::toInteger(v) == current;
            }
            if (!stay)
                s->showValue(vertical ? position(1.0 - p->valueToNormalized()) : position(p));
            if (TextBox* box = sliderTextBox(it->second.windowId)) {
                box->ChangeValue(wx(sliderBoxText(p)));
                box->Enable(p->isActive());
            }
            last = p;
            break;
        }
        case Kind::knob:
            static_cast<TKnob*>(c)->SetValue(position(p));
            last = p;
            break;
        case Kind::checkbox: {
            bool v = false;
            p->getValue(v);
            static_cast<CheckBox*>(c)->SetValue(v);
            last = p;
            break;
        }
        case Kind::choice: {
            auto* choice = static_cast<Choice*>(c);
            const std::vector<std::string>& choices = p->getChoices();
            const unsigned count = choice->GetCount();
            // Entries are matched by text when the counts differ: a shorter list deletes what is
            // gone, a longer one appends what is new. For a text parameter with equal counts the
            // entries are left as they are.
            if (p->getType() != ParameterType::text || choices.size() != count) {
                if (choices.size() < count) {
                    // Runs from the last entry to the first, because a deletion shifts the indexes
                    // of the entries after it.
                    for (int i = static_cast<int>(count) - 1; i >= 0; --i)
                        if (std::find(choices.begin(), choices.end(), choice->GetString(i).utf8_string()) ==
                            choices.end())
                            choice->Delete(i);
                } else if (choices.size() > count) {
                    for (const std::string& s : choices)
                        if (choice->FindString(wx(s), false) == wxNOT_FOUND)
                            choice->Append(wx(s));
                }
            }
            if (p->getType() == ParameterType::text) {
                // A text that is not among the entries yields wxNOT_FOUND, which clears the
                // selection.
                choice->SetSelection(choice->FindString(wx(p->getText()), false));
            } else {
                int32_t v = 0;
                p->getValue(v);
                choice->SetSelection(v >= 0 && static_cast<unsigned>(v) < choice->GetCount() ? v : wxNOT_FOUND);
                // With equal counts a renamed entry is noticed here, for the current index alone.
                // The selection is set again after the string is replaced.
                if (v >= 0 && static_cast<size_t>(v) < choices.size() &&
                    static_cast<unsigned>(v) < choice->GetCount() && choice->GetString(v).utf8_string() != choices[v]) {
                    choice->SetString(v, wx(choices[v]));
                    choice->SetSelection(v);
                }
            }
            last = p;
            break;
        }
        case Kind::textBox:
            static_cast<TextBox*>(c)->ChangeValue(wx(valueText(p)));
            break;
        case Kind::textArea: {
            auto* box = static_cast<TextBox*>(c);
            // Replacing the text moves the caret, so its place is kept and restored; otherwise an
            // update during typing would throw the user out of position.
            const long at = box->GetInsertionPoint();
            box->ChangeValue(wx(valueText(p)));
            box->SetInsertionPoint(at);
            break;
        }
        case Kind::toggleButton:
        case Kind::switchButton: {
            bool v = false;
            p->getValue(v);
            if (auto* t = dynamic_cast<TToggleButton*>(c))
                t->setToggled(v);
            else if (auto* b = dynamic_cast<TButton*>(c))
                b->setToggled(v);
            break;
        }
        case Kind::label:
        case Kind::largeLabel:
        case Kind::mediumLabel:
            static_cast<ChangeableStaticText*>(c)->setText(wx(valueText(p)));
            break;
        case Kind::led: {
            bool v = false;
            p->getValue(v);
            // A true value starts a flash, which the ticks from onIdle carry on; a false one does
            // not cut it short. The gate LED below follows its value directly instead.
            if (v)
                static_cast<LED2*>(c)->flash(50.0);
            break;
        }
        case Kind::gateLed: {
            bool v = false;
            p->getValue(v);
            static_cast<LED2*>(c)->setLit(v);
            break;
        }
        case Kind::fileSelector:
            static_cast<FileSelectorPanel*>(c)->setFileName(valueText(p));
            break;
        case Kind::commandButton: {
            bool v = false;
            p->getValue(v);
            if (v && isWaveViewCommand(p))
                openWaveView(p, pid);
            break;
        }
        default:
            break;
        }
    }
    // The status line has room for one parameter: of the changed sliders, knobs, checkboxes and
    // choices, the one with the highest id, as the set runs upwards. If 3 is a knob and 7 a label,
    // the text is that of 3.
    if (last)
        writeStatus(last);
}

const std::vector<int>& GUIGeneric::mediaPoolIds(int kind) const
{
    // A static empty list lets a kind outside 0..2 return a reference that stays valid.
    static const std::vector<int> none;
    return kind >= 0 && kind < 3 ? mediaPoolIds_[kind] : none;
}

void GUIGeneric::fileAdded(const std::string&, const std::string& shortName, int kind)
{
    for (int pid : mediaPoolIds(kind)) {
        auto it = byParameter_.find(pid);
        if (it != byParameter_.end())
            static_cast<Choice*>(it->second.control)->Append(wx(shortName));
    }
}

void GUIGeneric::fileRemoved(const std::string&, const std::string& shortName, int kind)
{
    for (int pid : mediaPoolIds(kind)) {
        auto it = byParameter_.find(pid);
        if (it == byParameter_.end())
            continue;
        auto* choice = static_cast<Choice*>(it->second.control);
        const int at = choice->FindString(wx(shortName), false);
        if (at != wxNOT_FOUND)
            choice->Delete(at);
    }
}

// Loads the dropped files into the pool, then sets the choices of each media kind to one of them.
// The sets drop duplicates and sort the paths, so if a.wav and b.wav from one folder both load as
// audio, the choices get a.wav. A kind with no newly loaded file keeps its value.
void GUIGeneric::dropFiles(const std::vector<std::string>& paths)
{
    MediaPool* pool = MediaPool::getInstance();
    const std::set<std::string> dropped(paths.begin(), paths.end());
    std::set<std::string> loaded;
    for (const std::string& path : dropped)
        if (pool->load(path) == MediaPool::loaded)
            loaded.insert(path);
    for (int kind = 0; kind < 3; ++kind) {
        const auto first = std::find_if(loaded.begin(), loaded.end(), [&](const std::string& path) {
            const std::vector<std::string>& held = pool->getPaths(kind);
            return std::find(held.begin(), held.end(), path) != held.end();
        });
        if (first == loaded.end())
            continue;
        const std::string shortName = pool->getShortName(*first);
        for (int pid : mediaPoolIds_[kind])
            if (Parameter* p = module_->getParameter(pid)) {
                module_->setParameter(p, shortName);
                module_->fireParameterUpdate(p, true);
            }
    }
}

void GUIGeneric::onIdle(double elapsedMs)
{
    for (LED2* led : leds_)
        led->tick(elapsedMs);
}

// Rebuilds a choice from the parameter's current list; the argument is the parameter id in
// decimal. Returns false for another command or for an id that has no choice row, so the caller
// can tell it was not handled here.
bool GUIGeneric::handleUICommand(const std::string& command, const std::string& argument)
{
    if (command != "choice_reset")
        return false;
    const int pid = static_cast<int>(std::strtol(argument.c_str(), nullptr, 10));
    auto it = byParameter_.find(pid);
    Parameter* p = module_->getParameter(pid);
    if (it == byParameter_.end() || it->second.kind != Kind::choice || !it->second.control || !p)
        return false;
    auto* choice = static_cast<Choice*>(it->second.control);
    // Clearing also loses the selection, so it is set again from the parameter's index once the
    // entries are back; an index beyond the new list selects nothing.
    choice->Clear();
    for (const std::string& c : p->getChoices())
        choice->Append(wx(c));
    int32_t v = 0;
    p->getValue(v);
    choice->SetSelection(v >= 0 && static_cast<unsigned>(v) < choice->GetCount() ? v : wxNOT_FOUND);
    return true;
}

// Keeps at most one wave view for a parameter: a second request raises the open window. The frame
// is a child of the module's window rather than of this panel, which is why the destructor has to
// detach the views still open.
void GUIGeneric::openWaveView(Parameter* p, int id)
{
    const auto key = std::make_pair(id, std::string(ParameterAttribute::waveView));
    if (auto open = waveViews_.find(key); open != waveViews_.end()) {
        open->second->Raise();
        return;
    }
    // The cast is unchecked: the attribute must have been stored as a pointer to an
    // AudioDataProvider. Without one no window is opened.
    auto* provider = static_cast<AudioDataProvider*>(p->getPointerAttribute(ParameterAttribute::audioDataProvider));
    if (!provider)
        return;
    auto* frame = new WaveViewFrame(statusFrame(), this, wxPoint(200, 200), wxSize(500, 250), wxEmptyString, 1);
    frame->waveLayer()->setAudioDataProvider(provider);
    waveViews_[key] = frame;
    frame->Show();
}

// Forgets a view that is closing, so the next request makes a new window instead of raising a dead
// one. It returns right after the erase, which leaves the loop's iterator invalid.
void GUIGeneric::waveViewClosed(WaveView* view)
{
    for (auto it = waveViews_.begin(); it != waveViews_.end(); ++it)
        if (it->second->view() == view) {
            waveViews_.erase(it);
            return;
        }
}

}  // namespace taviro
