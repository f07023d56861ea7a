/*
 * Builds and runs the modal dialogs for a group's properties, a module's polyphony and the
 * learning of a MIDI controller. The two configuration dialogs fill their controls from the group
 * or module and write nothing back to it: WindowEditDialogs runs them and, on OK, copies the
 * answers into the caller's structure. Their getters read the live controls, so they must be
 * called while the dialog object still exists, after ShowModal has returned. The learn dialog acts
 * at once instead: it polls its source in idle time, links the parameter that arrives and stores
 * the chosen CC type as soon as it is picked.
 */
#include "gui/dialogs/EditDialogs.h"

#include "app/AppToolkit.h"
#include "settings/ConfigStore.h"
#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "core/PolyphonicModlet.h"
#include "base/Translate.h"
#include "gui/GuiInterfaces.h"
#include "gui/HostServices.h"
#include "gui/WindowPlacement.h"
#include "gui/controls/Controls.h"
#include "parameters/MIDICCSource.h"
#include "parameters/MIDIParamsSource.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/valtext.h>

#include <cerrno>
#include <cstdlib>

namespace taviro {
namespace {

// Strings are held as UTF-8 in std::string; going through FromUTF8 keeps letters outside ASCII
// intact whatever the system's locale.
wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }
wxFont small() { return wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller(); }
// A null box reads as an empty string, which parseBoundedNumber in turn makes 0.
std::string text(const wxTextCtrl* box) { return box ? box->GetValue().utf8_string() : std::string(); }

// The parent owns the box, as with any child window, so callers keep the pointer without deleting
// it.
TextBox* digitBox(wxWindow* parent, const wxString& value)
{
    auto* box = new TextBox(parent, wxID_ANY, value, 0, wxSize(15, -1));
    // Filters typed characters only; pasted text is parsed when read.
    box->SetValidator(wxTextValidator(wxFILTER_DIGITS));
    return box;
}

// Must run after the centring call, which sets the position anew. A window centred at y 20 moves
// to y 50 with x unchanged; one at y 50 or lower on the screen stays.
void moveBelowTop(wxWindow* w)
{
    const wxPoint p = w->GetPosition();
    if (p.y < 50)
        w->Move(p.x, 50);
}

}  // namespace

// Reads leading decimal digits and ignores what follows them, so "12ab" gives 12. Empty text, text
// without a number, a negative number and one too large for long all give 0; a number that fits in
// long but exceeds the limit gives the limit. With limit 128, "300" gives 128 and "-3" gives 0.
// The limit itself must fit in an int.
int parseBoundedNumber(const std::string& s, long limit)
{
    const char* begin = s.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // otherwise pass for an overflow here.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // end equal to begin means no digits were read. Overflow is tested through errno because
    // strtol then returns the largest or smallest long, which the clamp below would turn into the
    // limit.
    if (end == begin || errno == ERANGE || v < 0)
        return 0;
    return static_cast<int>(v > limit ? limit : v);
}

// ---- Group Properties ----

GroupConfigDialog::GroupConfigDialog(wxWindow* parent, ModletGroup* group)
    : ModalDialog(parent, tr("Group Properties"), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX), group_(group)
{
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(panel);
    // The boxes' captions inherit a light ink on a dark skin.
    prepareControlParent(panel);
    auto* main = new wxFlexGridSizer(1, 0, 0);
    main->AddGrowableCol(0);
    main->AddGrowableRow(0);
    auto* cancel = new TButton(panel, dialogCancel, trw("Cancel"));
    auto* ok = new TButton(panel, dialogOK, trw("OK"));

    // Samples, MIDI, frequencies, magnitudes: inputs then outputs.
    int counts[8] = {};
    for (int direction = 0; direction < 2; ++direction)
        for (const ChannelInfo& c : group->getChannels(direction)) {
            // A kind other than sample, MIDI or frequency falls into slot 3, the magnitudes.
            const int slot = c.kind == ChannelKind::sample ? 0
                             : c.kind == ChannelKind::midi ? 1
                             : c.kind == ChannelKind::frequency ? 2
                                                                 : 3;
            // Inputs fill entries 0 to 3 and outputs 4 to 7: a MIDI output has direction 1 and
            // slot 1, so it counts in entry 1 * 4 + 1 = 5. The port boxes and getChannelCounts
            // rely on this same order.
            ++counts[direction * 4 + slot];
        }
    // A group just made from a selection starts with a stereo pair and a
    // MIDI port each way.
    if (!group->channelsConfigured()) {
        // Replaces the sample and MIDI counts just taken; frequencies and magnitudes keep theirs.
        counts[0] = counts[4] = 2;
        counts[1] = counts[5] = 1;
    }
    // A group without a parent group shows its port counts greyed out. getChannelCounts still
    // reads them, so the caller gets the displayed numbers back.
    const bool editablePorts = group->getParentGroup() != nullptr;

    const char* kindLabels[4] = {"Samples: ", "MIDI: ", "Frequencies: ", "Magnitudes: "};
    // Lays out one direction's four label and box pairs in a single row of eight columns. first is
    // 0 for the inputs and 4 for the outputs and offsets both the counts shown and the places in
    // counts_ where the boxes are kept.
    auto portBox = [&](const char* title, int first) {
        auto* box = new wxStaticBox(panel, wxID_ANY, trw(title), wxDefaultPosition, wxDefaultSize, 0, "groupBox");
        auto* boxSizer = new wxStaticBoxSizer(box, wxHORIZONTAL);
        auto* grid = new wxFlexGridSizer(8, 0, 0);
        // Columns count from 0, with labels in the even ones and boxes in the odd ones, so extra
        // width goes to the boxes.
        for (int col : {1, 3, 5, 7})
            grid->AddGrowableCol(col);
        for (int k = 0; k < 4; ++k) {
            grid->Add(new StaticText(panel, wxID_ANY, trw(kindLabels[k])), 0, wxALIGN_RIGHT | wxALIGN_CENTRE_VERTICAL);
            TextBox* b = digitBox(panel, wxString::Format("%d", counts[first + k]));
            b->SetMinSize(wxSize(50, 20));
            b->Enable(editablePorts);
            counts_[first + k] = b;
            grid->Add(b, 1, wxEXPAND);
        }
        boxSizer->Add(grid, 1, wxALL | wxALIGN_CENTRE, 5);
        return boxSizer;
    };
    wxSizer* inputs = portBox("Inputs", 0);
    wxSizer* outputs = portBox("Outputs", 4);

    // Hands the new box back through the out reference, which is how name_, author_ and
    // displayPath_ get set while the returned sizer goes into the layout.
    auto textBox = [&](const char* title, const std::string& value, TextBox*& out) {
        auto* box = new wxStaticBox(panel, wxID_ANY, trw(title), wxDefaultPosition, wxDefaultSize, 0, "groupBox");
        auto* boxSizer = new wxStaticBoxSizer(box, wxHORIZONTAL);
        out = new TextBox(panel, wxID_ANY, wx(value), 0, wxSize(150, -1));
        boxSizer->Add(out, 1, wxALL, 5);
        return boxSizer;
    };
    wxSizer* name = textBox("Name", group->getName(), name_);
    wxSizer* author = textBox("Author", group->author, author_);

    auto* versionBox = new wxStaticBox(panel, wxID_ANY, trw("Version"), wxDefaultPosition, wxDefaultSize, 0, "groupBox");
    auto* version = new wxStaticBoxSizer(versionBox, wxHORIZONTAL);
    // A row lays its cells out along it: the labels' text keeps to the
    // right of their cells by their own style.
    version->Add(new StaticText(panel, wxID_ANY, trw("Major: "), wxALIGN_RIGHT), 1, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
    major_ = digitBox(panel, wxString::Format("%d", int(group->versionMajor)));
    version->Add(major_, 1, wxALIGN_CENTRE_VERTICAL);
    version->Add(new StaticText(panel, wxID_ANY, trw("Minor: "), wxALIGN_RIGHT), 1, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
    minor_ = digitBox(panel, wxString::Format("%d", int(group->versionMinor)));
    version->Add(minor_, 1, wxALIGN_CENTRE_VERTICAL);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(name, 1, wxEXPAND | wxALL, 5);
    row->Add(author, 1, wxEXPAND | wxALL, 5);
    row->Add(version, 1, wxEXPAND | wxALL, 5);

    // The label tells the user to type a backslash and t between path
    // elements; the path is kept exactly as typed.
    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    pathRow->Add(textBox("Display path (use \\t as separator)", group->displayPath, displayPath_), 1, wxEXPAND | wxALL,
                 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(cancel, 0, wxALL | wxALIGN_BOTTOM, 5);
    buttons->Add(ok, 0, wxALL | wxALIGN_BOTTOM, 5);

    main->Add(inputs, 1, wxALL | wxALIGN_CENTRE, 5);
    main->Add(outputs, 1, wxALL | wxALIGN_CENTRE, 5);
    main->Add(row, 0, wxEXPAND | wxALL, 0);
    main->Add(new wxStaticLine(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 1,
              wxEXPAND);
    main->Add(pathRow, 0, wxEXPAND | wxALL, 5);
    main->Add(new wxStaticLine(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 1,
              wxEXPAND);
    main->Add(buttons, 1, wxALL | wxALIGN_CENTRE, 5);

    panel->SetSizer(main);
    auto* whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(panel, 1, wxEXPAND);
    SetSizer(whole);
    SetClientSize(whole->ComputeFittingClientSize(this));
    // The fitted size becomes the smallest one, so the user cannot shrink the dialog until
    // controls are cut off.
    SetMinClientSize(GetClientSize());
    counts_[0]->SetFocus();
    CentreOnParent(wxBOTH);
    moveBelowTop(this);
    // OK and Cancel are handled as menu events carrying the button ids, not as wxEVT_BUTTON.
    Bind(wxEVT_MENU, &GroupConfigDialog::onCommand, this);
    // The text boxes take their real heights only once shown: the client
    // grows to hold them then, or the buttons' row is cut.
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        // Skipping lets the other handlers of the show event run as well.
        e.Skip();
        if (e.IsShown())
            CallAfter([this] {
                // Deferred by CallAfter until the show event has been dealt with, when the boxes
                // have their final heights. The minimum is then computed again, since the one set
                // in the constructor came from the earlier heights.
                holdSizerContent(this);
                SetMinClientSize(GetSizer()->ComputeFittingClientSize(this));
            });
    });
}

void GroupConfigDialog::onCommand(wxCommandEvent& e)
{
    if (e.GetId() == dialogOK) {
        // The versions are parsed before the loop ends and kept in members, while the other
        // answers are read from the controls on demand. Clamping to 99 keeps the value within
        // uint16_t; "150" becomes 99 and an empty box 0.
        versionMajor = static_cast<uint16_t>(parseBoundedNumber(text(major_), 99));
        versionMinor = static_cast<uint16_t>(parseBoundedNumber(text(minor_), 99));
        EndModal(dialogOK);
    } else if (e.GetId() == dialogCancel) {
        EndModal(dialogCancel);
    } else {
        // Commands with other ids pass on to further handlers.
        e.Skip();
    }
}

std::string GroupConfigDialog::getName() const { return text(name_); }
std::string GroupConfigDialog::getAuthor() const { return text(author_); }
std::string GroupConfigDialog::getDisplayPath() const { return text(displayPath_); }

void GroupConfigDialog::getChannelCounts(int& inSamples, int& inMIDI, int& inFrequencies, int& inMagnitudes,
                                         int& outSamples, int& outMIDI, int& outFrequencies, int& outMagnitudes) const
{
    // The order of these pointers must match the slots of counts_: samples, MIDI, frequencies,
    // magnitudes, first in, then out. Swapping two would exchange port kinds without any error.
    int* out[8] = {&inSamples, &inMIDI, &inFrequencies, &inMagnitudes,
                   &outSamples, &outMIDI, &outFrequencies, &outMagnitudes};
    for (int i = 0; i < 8; ++i)
        *out[i] = parseBoundedNumber(text(counts_[i]), 128);
}

// ---- Polyphonic Adapter ----

PolyphonyConfigDialog::PolyphonyConfigDialog(wxWindow* parent, Modlet* module)
    : ModalDialog(parent, "Polyphonic Adapter", wxDEFAULT_DIALOG_STYLE), module_(module)
{
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(panel);
    auto* top = new wxFlexGridSizer(1, 5, 5);
    top->AddGrowableRow(0);
    top->AddGrowableCol(0);
    unPolyphonize_ = new TButton(panel, unPolyphonizeId, trw("UnPolyphonize"));
    auto* cancel = new TButton(panel, dialogCancel, trw("Cancel"));
    auto* ok = new TButton(panel, dialogOK, trw("OK"));

    // What a module that is not yet a PolyphonicModlet starts with: 12 voices, the first entry of
    // both choices and no retrigger.
    int voices = 12, protection = 0, stealing = 0;
    bool retrigger = false;
    // The cast decides the mode: a polyphonic module shows its current settings and can be
    // unpolyphonized, any other module gets the defaults and a disabled UnPolyphonize button.
    if (auto* poly = dynamic_cast<PolyphonicModlet*>(module)) {
        voices = static_cast<int>(poly->getPolyphony());
        protection = static_cast<int>(poly->noteProtection.load());
        stealing = static_cast<int>(poly->stealingPriority.load());
        retrigger = poly->retrigger.load();
    } else {
        unPolyphonize_->Enable(false);
    }

    voices_ = new wxSpinCtrl(panel, voiceCountId, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxSP_ARROW_KEYS, 1, 128, 1, "wxSpinCtrl");
    voices_->SetValue(voices);
    auto* grid = new wxGridSizer(2, 5, 5);
    auto label = [&](const char* t) {
        grid->Add(new StaticText(panel, wxID_ANY, trw(t)), 0, wxALIGN_RIGHT | wxALIGN_CENTRE_VERTICAL);
    };
    label("Number of voices: ");
    grid->Add(voices_, 0, wxEXPAND | wxALIGN_CENTRE_VERTICAL);
    protection_ = new Choice(panel, wxID_ANY);
    // The position in the list is the stored value: noteProtection 2 selects "Lowest", and
    // getNoteProtection returns the index unchanged. Reordering the entries would change the
    // meaning of existing settings.
    for (const char* t : {"None", "All", "Lowest", "Highest"})
        protection_->Append(trw(t));
    protection_->SetSelection(protection);
    label("Note protection: ");
    grid->Add(protection_, 0, wxEXPAND | wxALIGN_CENTRE_VERTICAL);
    stealing_ = new Choice(panel, wxID_ANY);
    // Here too the index is the value of stealingPriority, from 0 for "Arbitrary" to 4 for
    // "Newest", so the order must stay.
    for (const char* t : {"Arbitrary", "Quietest", "Closest to new", "Oldest", "Newest"})
        stealing_->Append(trw(t));
    stealing_->SetSelection(stealing);
    label("Stealing priority: ");
    grid->Add(stealing_, 0, wxEXPAND | wxALIGN_CENTRE_VERTICAL);
    retrigger_ = new CheckBox(panel, wxID_ANY, wxEmptyString);
    retrigger_->SetValue(retrigger);
    // Retrigger can be changed only with a single voice; voiceCountChanged applies the same rule
    // when the count changes.
    retrigger_->Enable(voices == 1);
    label("Retrigger: ");
    grid->Add(retrigger_, 0, wxALIGN_CENTRE);
    top->Add(grid, 1, wxALIGN_CENTRE | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    for (TButton* b : {unPolyphonize_, cancel, ok})
        buttons->Add(b, 0, wxEXPAND | wxALL, 5);
    top->Add(buttons, 1, wxALIGN_CENTRE | wxALL, 5);

    panel->SetSizer(top);
    panel->Fit();
    // The panel's fitted size becomes its minimum first, so that the outer sizer, and through it
    // the dialog, cannot go below it.
    panel->SetMinSize(panel->GetSize());
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND);
    SetSizerAndFit(outer);
    SetMinSize(GetSize());
    voices_->SetFocus();
    // Selects the whole number, so typing replaces it.
    voices_->SetSelection(-1, -1);
    Centre(wxBOTH);
    moveBelowTop(this);

    Bind(wxEVT_MENU, &PolyphonyConfigDialog::onCommand, this);
    Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { voiceCountChanged(); }, voiceCountId);
}

// Enabling or disabling does not touch the tick itself: going from 1 voice to 4 and back to 1
// shows the box as it was.
void PolyphonyConfigDialog::voiceCountChanged() { retrigger_->Enable(voices_->GetValue() == 1); }

// The dialog ends with one of three results: OK, Cancel or unPolyphonizeId, which editPolyphony
// passes on to its caller.
void PolyphonyConfigDialog::onCommand(wxCommandEvent& e)
{
    switch (e.GetId()) {
    case dialogOK: {
        // The spin control clamps what it shows; the typed text decides.
        const int typed = parseBoundedNumber(voices_->GetTextValue().utf8_string(), 1000);
        const int v = voices_->GetTextValue().IsEmpty() ? voices_->GetValue() : typed;
        // A count outside 1 to 128 closes the dialog as if cancelled, so "0" or "200" changes no
        // settings. An empty field falls back on the control's own value.
        EndModal(v >= 1 && v <= 128 ? dialogOK : dialogCancel);
        break;
    }
    case dialogCancel:
        EndModal(dialogCancel);
        break;
    case unPolyphonizeId:
        EndModal(unPolyphonizeId);
        break;
    default:
        e.Skip();
    }
}

int PolyphonyConfigDialog::getVoiceCount() const { return voices_->GetValue(); }
int PolyphonyConfigDialog::getNoteProtection() const { return protection_->GetSelection(); }
int PolyphonyConfigDialog::getStealingPriority() const { return stealing_->GetSelection(); }
bool PolyphonyConfigDialog::getRetrigger() const { return retrigger_->GetValue(); }

// ---- MIDI learn ----

LearnDialog::LearnDialog(wxWindow* parent, Parameter* target, MIDIParamsSource* source)
    : ModalDialog(parent, tr("Learning parameter..."), wxDEFAULT_DIALOG_STYLE), target_(target), source_(source)
{
    // Lets the dialog receive idle events even when the application limits them to windows that
    // ask for them; poll runs from nowhere else.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    auto* top = new wxFlexGridSizer(1, 5, 5);
    top->AddGrowableRow(0);
    top->AddGrowableCol(0);
    const std::string message = tr("Learning parameter: ") + target->getName() + "\n\n" +
                                tr("Use the slider/knob/button on your MIDI controller") + "\n" +
                                tr("that will control the parameter");
    top->Add(new StaticText(this, wxID_ANY, wx(message)), 1, wxALL, 5);
    auto* cancelButton = new wxButton(this, dialogCancel, trw("Cancel"));
    cancelButton->SetFont(small());

    auto* row = new wxFlexGridSizer(2, 5, 5);
    // The CC type applies to a MIDICCSource alone. For another source the choice has no selection,
    // and onChoice ignores what is picked.
    auto* cc = dynamic_cast<MIDICCSource*>(source);
    if (cc)
        cc->setLearnCCType(0);
    types_ = new Choice(this, ccTypeId);
    row->Add(new StaticText(this, wxID_ANY, trw("CC Type")), 1, wxALL, 5);
    for (const std::string& n : ccTypeNames())
        types_->Append(trw(n.c_str()));
    if (cc) {
        // The type is remembered per source name, so two devices can each come up with their own.
        // The list and the source are set to the same value, so what is shown is what is learned.
        int stored = 0;
        readConfigInt(ccTypeKey(source->getName()), stored);
        types_->SetSelection(stored);
        cc->setLearnCCType(stored);
    }
    row->Add(types_, 1, wxALL, 5);
    top->Add(row, 1, wxALL, 5);
    top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 1,
             wxEXPAND);
    top->Add(cancelButton, 1, wxALIGN_CENTRE | wxALL, 5);
    SetSizerAndFit(top);
    SetMinSize(GetSize());

    Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
        e.Skip();
        poll();
    });
    // This Cancel is a plain wxButton, hence wxEVT_BUTTON here. The button and the window's close
    // box both go through cancel(), so learning is stopped either way.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { cancel(); }, dialogCancel);
    Bind(wxEVT_CHOICE, &LearnDialog::onChoice, this, ccTypeId);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { cancel(); });
}

// Runs on idle events and returns at once until the source reports a parameter; the first one ends
// the learning, whether or not the link succeeds.
void LearnDialog::poll()
{
    if (done_)
        return;
    Parameter* learned = nullptr;
    if (!source_->pollLearnedParameter(learned) || !learned)
        return;
    // Set before the message box opens: the box runs an event loop of its own, whose idle events
    // could otherwise enter poll again and handle a second parameter.
    done_ = true;
    ParameterPool* pool = hostParameterPool();
    // Without a pool the link is not attempted and linked_ is false, so the user gets the "could
    // not be linked" text.
    linked_ = pool && pool->linkParameters(learned, target_, nullptr, false);
    source_->cancelLearn();
    // Only a link that was made is reported as one.
    resultText_ = linked_ ? "MIDI Learn\n" + tr("Parameter ") + target_->getName() + tr(" controlled by ") +
                                learned->getName()
                          : "MIDI Learn\n" + tr("Parameter ") + target_->getName() + tr(" could not be linked to ") +
                                learned->getName();
    showMessageBox(resultText_, linked_ ? 1 : 0);
    // The dialog ends with dialogCancel even after a successful link, so the result code does not
    // tell success; linked_ does. EndModal is valid only while the modal loop runs, hence the
    // test.
    if (IsModal())
        EndModal(dialogCancel);
}

void LearnDialog::cancel()
{
    // Idle events until the loop ends must not start learning again.
    done_ = true;
    source_->cancelLearn();
    if (IsModal())
        EndModal(dialogCancel);
}

void LearnDialog::onChoice(wxCommandEvent&)
{
    auto* cc = dynamic_cast<MIDICCSource*>(source_);
    if (!cc)
        return;
    const int type = types_->GetSelection();
    // Saved and applied at once, with no OK to wait for, so the choice outlasts a cancelled learn.
    writeConfigInt(ccTypeKey(source_->getName()), type);
    cc->setLearnCCType(type);
}

// ---- the edit commands' dialogs ----

bool WindowEditDialogs::editGroupProperties(ModletGroup* group, GroupProperties& answers)
{
    if (!group)
        return false;
    GroupConfigDialog d(parent, group);
    if (d.ShowModal() != dialogOK)
        return false;
    // The dialog lives on this stack frame, so its controls can still be read here although its
    // loop has ended.
    answers.name = d.getName();
    answers.author = d.getAuthor();
    answers.displayPath = d.getDisplayPath();
    answers.versionMajor = d.versionMajor;
    answers.versionMinor = d.versionMinor;
    int c[8];
    d.getChannelCounts(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    for (int i = 0; i < 8; ++i)
        answers.counts[i] = c[i];
    return true;
}

// Returns the dialog's result code, so the caller must tell three outcomes apart. settings is
// filled on OK alone; for unPolyphonizeId, as for Cancel, it stays as passed in. A null module
// counts as cancelled.
int WindowEditDialogs::editPolyphony(Modlet* module, PolyphonySettings& settings)
{
    if (!module)
        return dialogCancel;
    PolyphonyConfigDialog d(parent, module);
    const int result = d.ShowModal();
    if (result == dialogOK) {
        settings.voices = static_cast<uint64_t>(d.getVoiceCount());
        settings.noteProtection = d.getNoteProtection();
        settings.stealingPriority = d.getStealingPriority();
        settings.retrigger = d.getRetrigger();
    }
    return result;
}

}  // namespace taviro
