/*
 * Shows the preferences as notebook pages and stores what the user altered. Each page reads its
 * settings from the configuration store when it is built and wraps the controls in fields that
 * remember their starting state. Apply makes PrefDialog call apply() on the pages in turn; a page
 * writes back the fields that differ from that state and, where a setting can act at once, tells
 * the model or the canvas callback in PreferenceTargets. The store is flushed once, after the last
 * page, if some page reported a change. Cancel ends the dialog without calling apply().
 */
#include "gui/tools/Preferences.h"

#include "app/AppToolkit.h"
#include "app/EditorWindows.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "gui/GuiInterfaces.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/skin/Skin.h"
#include "gui/tools/SkinInstallDialog.h"
#include "settings/ConfigStore.h"

#include <wx/notebook.h>
#include <wx/sizer.h>

#include <cstdlib>

namespace taviro::gui {
namespace {

wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }

// Turns the numbers into decimal text, because ChoicePrefField finds the current entry by
// comparing strings: {16, 24} gives "16" and "24", and a stored 24 passed through std::to_string
// matches the second.
std::vector<std::string> numbers(std::initializer_list<int> list)
{
    std::vector<std::string> out;
    for (int n : list)
        out.push_back(std::to_string(n));
    return out;
}

// Starts from the fallback and relies on readConfigInt leaving v as it is when the key has no
// value.
int readInt(const char* key, int fallback)
{
    int v = fallback;
    readConfigInt(key, v);
    return v;
}

// A check box shown checked when the stored value is exactly 1.
CheckBoxPrefField* box(wxWindow* page, const char* label, const char* key, int fallback, const char* help = "")
{
    return new CheckBoxPrefField(page, tr(label), readInt(key, fallback) == 1, help);
}

// Writes 1 or 0 only if the box differs from its starting state, so an untouched setting keeps
// what is stored, even a number other than 0 and 1. The flag is set but never cleared here, which
// lets a page pass the same one through a series of calls.
void writeBox(const CheckBoxPrefField* f, const char* key, bool& changed)
{
    if (!f->hasChanged())
        return;
    writeConfigInt(key, f->isChecked() ? 1 : 0);
    changed = true;
}

// Page for the general interface settings. Most of them are only stored; the skin is also loaded
// on apply, and skin, cable and wheel changes are reported to the canvas callback.
class UIPane : public PrefPane {
public:
    UIPane(wxWindow* parent, const PreferenceTargets& targets)
        : PrefPane(parent, tr("User Interface")), targets_(targets)
    {
        showTips_ = box(this, "Show tips", "Application.showTips", 1);
        autoProcess_ = box(this, "Process at startup (Plugin Mode)", "Plugin.autoProcess", 1);
        floating_ = box(this, "Floating frames", "Application.floatOnparent", 0);
        locale_ = box(this, "Use regional options", "Application.userLocale", 0);
        ccTypes_ = box(this, "Show CC types dialog on learn", "MIDICCSources.advancedCCTypes", 0);
        keepAutosave_ = box(this, "Keep Auto-save setting on restart", "Application.keepAutosaveSetting", 0);
        wheel_ = box(this, "Use Mouse wheel as patchbay zoom", "UI.mouseWheelAsZoom", 1);
        const std::vector<std::string> skins = Skin::getInstance()->getSkinNames();
        std::string skin = "default";
        readConfigString("Application.skinName", skin);
        skin_ = new ChoicePrefField(this, tr("Skin: "), skins, skins, skin, "");
        // This list, not the order of creation above, sets the order in which the fields are
        // added: the auto-save box is created sixth but comes third.
        for (PrefField* f : std::initializer_list<PrefField*>{showTips_, autoProcess_, keepAutosave_, floating_,
                                                               locale_, ccTypes_, wheel_, skin_})
            addField(f);
        // Any stored step count other than 1 is shown as Curves. A stored 12, for example, shows
        // Curves and stays 12 unless the user picks another entry, since apply() writes only on a
        // change.
        cables_ = addField(new ChoicePrefField(this, tr("Cable styles: "), {"1", "30"}, {tr("Lines"), tr("Curves")},
                                               readInt("GL.cableSteps", 30) == 1 ? "1" : "30", ""));
        // An empty cell for the label column, so that the install button lands in the control
        // column of the two-column grid.
        grid()->Add(1, 0);
        auto* install = new TButton(this, 20000, utf8(tr("Install skins")));
        install->Bind(wxEVT_MENU, [this](wxCommandEvent&) {
            // New skins can be picked without reopening the dialog. They are added to the control
            // only and have no counterpart in the field's values, which is why apply() takes the
            // skin's name from the selected label.
            for (const std::string& name : installSkins(this))
                skin_->choice()->Append(utf8(name));
        });
        grid()->Add(install, 0, wxALIGN_CENTRE_VERTICAL);
    }

    bool apply() override
    {
        bool changed = false;
        writeBox(showTips_, "Application.showTips", changed);
        writeBox(autoProcess_, "Plugin.autoProcess", changed);
        writeBox(floating_, "Application.floatOnparent", changed);
        // The test is repeated outside writeBox so that the restart message appears only when this
        // box was altered.
        if (locale_->hasChanged()) {
            writeBox(locale_, "Application.userLocale", changed);
            showMessageBox(tr("The new regional settings will be activated the next time you run Modlet"), 1);
        }
        writeBox(ccTypes_, "MIDICCSources.advancedCCTypes", changed);
        writeBox(keepAutosave_, "Application.keepAutosaveSetting", changed);
        // Bits for what the canvas has to refresh. They are gathered over the skin, cable and
        // wheel settings so that the callback runs at most once, after the new values are stored.
        unsigned canvas = 0;
        if (skin_->hasChanged()) {
            const std::string name = skin_->selectedLabel();
            writeConfigString("Application.skinName", name);
            // The skin is loaded before the callback below runs, so the canvas is told of the
            // change with the new skin already requested.
            Skin::getInstance()->load(name);
            changed = true;
            canvas |= PreferenceTargets::skinChanged;
        }
        if (cables_->hasChanged()) {
            // The choice is recognised by its translated label, so this must use the same
            // tr("Lines") text as the constructor. Lines is stored as 1 step, Curves as 30.
            writeConfigInt("GL.cableSteps", cables_->selectedLabel() == tr("Lines") ? 1 : 30);
            changed = true;
            canvas |= PreferenceTargets::cablesChanged;
        }
        if (wheel_->hasChanged()) {
            writeBox(wheel_, "UI.mouseWheelAsZoom", changed);
            canvas |= PreferenceTargets::wheelChanged;
        }
        if (canvas != 0 && targets_.canvasSettingsChanged)
            targets_.canvasSettingsChanged(canvas);
        return changed;
    }

private:
    // A copy, so the callback and the model pointer stay at hand after the constructor's argument
    // is gone. The model itself must still exist when apply() runs.
    PreferenceTargets targets_;
    CheckBoxPrefField *showTips_, *autoProcess_, *floating_, *locale_, *ccTypes_, *keepAutosave_, *wheel_;
    ChoicePrefField *skin_, *cables_ = nullptr;
};

// The VST and AU pages: sorting of one kind of hosted plug-ins and the
// manual resize of their windows.
class PluginPane : public PrefPane {
public:
    PluginPane(wxWindow* parent, const PreferenceTargets& targets, bool vst)
        : PrefPane(parent, vst ? tr("VST") : "AU"), targets_(targets), vst_(vst)
    {
        // Only the VST page has the internal-name box; on the AU page internal_ stays null.
        // companyKey() may be called here because vst_ is already set by the initialiser list.
        if (vst) {
            company_ = addField(box(this, "VST by company names", companyKey(), 1,
                                    "On: VSTs are sorted by company name\n Off: VSTs are sorted by their folder on disk"));
            internal_ = addField(box(this, "VST by internal names", "VST.sortInternalNames", 1,
                                     "On: VSTs are sorted by their internal name\n Off: VSTs are sorted by their filename"));
        } else {
            company_ = addField(box(this, "AU by company names", companyKey(), 1,
                                    "On: AUs are sorted by company name\n Off: AUs are only sorted by their name"));
        }
        resize_ = addField(box(this, "Allow manual resize of hosted plug-ins windows",
                               "UI.hostedPluginWindowManualResize", 0));
    }

    bool apply() override
    {
        // resort is kept apart from changed because the window resize setting counts as a change
        // but does not affect the sorting.
        bool changed = false, resort = false;
        if (company_->hasChanged()) {
            writeBox(company_, companyKey(), changed);
            resort = true;
        }
        // The null test is for the AU page, which has no such box.
        if (internal_ && internal_->hasChanged()) {
            writeBox(internal_, "VST.sortInternalNames", changed);
            resort = true;
        }
        if (resize_->hasChanged()) {
            writeBox(resize_, "UI.hostedPluginWindowManualResize", changed);
            if (targets_.model)
                targets_.model->setHostedPluginWindowManualResize(resize_->isChecked());
        }
        // Runs after both sort keys are written and once even if both changed. Only the kind of
        // plug-in this page stands for is sorted again. Without a model the new values are just
        // stored.
        if (resort && targets_.model)
            targets_.model->resortPluginTypes(vst_ ? EditorModel::PluginTypes::vst2 : EditorModel::PluginTypes::audioUnit);
        return changed;
    }

private:
    const char* companyKey() const { return vst_ ? "VST.sortCompanyNames" : "AU.sortCompanyNames"; }
    PreferenceTargets targets_;
    bool vst_;
    CheckBoxPrefField *company_ = nullptr, *internal_ = nullptr, *resize_ = nullptr;
};

// ReWire page with two forms: editable fields in standalone, or a two-line note in plug-in mode.
// The form is fixed at construction, and apply() must follow the same flag.
class RewirePane : public PrefPane {
public:
    RewirePane(wxWindow* parent, bool pluginMode) : PrefPane(parent, "ReWire"), pluginMode_(pluginMode)
    {
        if (pluginMode) {
            addNote("The number of ReWire MIDI inputs and audio outputs", "");
            addNote("can only be changed in standalone", "");
            // Leaves all the field pointers null, so nothing on this page may touch them while
            // pluginMode_ is set.
            return;
        }
        mixer_ = addField(box(this, "Enable ReWire Mixer", "ReWireMixer.enabled", 1));
        stereo_ = addField(box(this, "ReWire stereo channels", "ReWireDevice.ReWireStereoChannels", 0));
        ports_ = addField(new ChoicePrefField(this, tr("ReWire MIDI Ports: "), numbers({0, 1, 2, 3, 4, 5, 6, 7, 8}),
                                              numbers({0, 1, 2, 3, 4, 5, 6, 7, 8}),
                                              std::to_string(readInt("ReWireDevice.ReWireMIDIPorts", 1)), ""));
        channels_ = addField(new ChoicePrefField(this, tr("ReWire Channels: "), numbers({16, 24, 32, 48, 64, 96}),
                                                 numbers({16, 24, 32, 48, 64, 96}),
                                                 std::to_string(readInt("ReWireDevice.ReWireChannels", 16)), ""));
        adapter_ = addField(
            box(this, "ReWire device always use adapter", "ReWireDevice.AlwaysUseAdapter", 0,
                "On: better behavior if the ReWire host often changes buffer size at the cost of added latency"));
    }

    bool apply() override
    {
        // Must come first: in plug-in mode the fields below were never created.
        if (pluginMode_)
            return false;
        bool changed = false;
        writeBox(mixer_, "ReWireMixer.enabled", changed);
        writeBox(stereo_, "ReWireDevice.ReWireStereoChannels", changed);
        if (ports_->hasChanged()) {
            LOG_I << "Rewire.numMIDIPortsField modified to " << ports_->getSelectedNumber();
            writeConfigInt("ReWireDevice.ReWireMIDIPorts", ports_->getSelectedNumber());
            changed = true;
        }
        if (channels_->hasChanged()) {
            LOG_I << "Rewire._numChannelsField modified to " << channels_->getSelectedNumber();
            writeConfigInt("ReWireDevice.ReWireChannels", channels_->getSelectedNumber());
            changed = true;
        }
        writeBox(adapter_, "ReWireDevice.AlwaysUseAdapter", changed);
        return changed;
    }

private:
    bool pluginMode_;
    CheckBoxPrefField *mixer_ = nullptr, *stereo_ = nullptr, *adapter_ = nullptr;
    ChoicePrefField *ports_ = nullptr, *channels_ = nullptr;
};

// Page for the audio file settings. Its stored numbers are positions in the choice lists, so the
// order of the labels is part of the stored format: adding or moving an entry in the middle would
// change the meaning of existing settings.
class DiskIOPane : public PrefPane {
public:
    explicit DiskIOPane(wxWindow* parent) : PrefPane(parent, tr("Disk I/O"))
    {
        const std::vector<std::string> three{"0", "1", "2"}, two{"0", "1"};
        // Turns a stored number into the entry text, with an empty string for one outside the
        // list. With three entries, 1 gives "1", while 3 or -1 gives an empty string that matches
        // no entry, instead of reading past the vector.
        auto current = [](const std::vector<std::string>& values, int stored) {
            return stored >= 0 && stored < static_cast<int>(values.size()) ? values[static_cast<size_t>(stored)]
                                                                          : std::string();
        };
        wavex_ = addField(new ChoicePrefField(this, tr("use WAVEFORMATEXTENSIBLE: "), three,
                                              {tr("never"), tr("adaptive"), tr("always")},
                                              current(three, readInt("DiskIO.wavex", 1)),
                                              tr("Wave file header settings")));
        format_ = addField(new ChoicePrefField(this, tr("Preferred file output: "), two, {tr("AIFF"), tr("WAVE")},
                                               current(two, readInt("DiskIO.preferredFormat", 0)), ""));
    }

    bool apply() override
    {
        bool changed = false;
        if (wavex_->hasChanged()) {
            // Stores the position, not the label: picking the third entry, "always", writes 2.
            writeConfigInt("DiskIO.wavex", wavex_->selection());
            changed = true;
        }
        if (format_->hasChanged()) {
            writeConfigInt("DiskIO.preferredFormat", format_->selection());
            changed = true;
        }
        return changed;
    }

private:
    ChoicePrefField *wavex_, *format_;
};

// Page for the FFT settings and the way DSP changes are carried out. The three FFT values are
// applied to the model together; the other box is only stored.
class DSPPane : public PrefPane {
public:
    DSPPane(wxWindow* parent, const PreferenceTargets& targets) : PrefPane(parent, tr("DSP")), targets_(targets)
    {
        // Tries the plug-in specific key first, then the general one, then the built-in default.
        // With only DSP.FFTSize stored as 1024, the page shows 1024. apply() writes just the
        // Plugin.DSP keys, so from then on a changed value takes precedence over the general one.
        auto read = [](const char* key, const char* fallbackKey, int fallback) {
            int v = fallback;
            if (!readConfigInt(key, v))
                readConfigInt(fallbackKey, v);
            return v;
        };
        const std::vector<std::string> sizes = numbers({32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384});
        const std::vector<std::string> overlaps = numbers({1, 2, 4, 8, 16});
        size_ = addField(new ChoicePrefField(this, tr("FFT size: "), sizes, sizes,
                                             std::to_string(read("Plugin.DSP.FFTSize", "DSP.FFTSize", 512)), ""));
        overlap_ = addField(new ChoicePrefField(this, tr("FFT overlap: "), overlaps, overlaps,
                                                std::to_string(read("Plugin.DSP.FFTOverlap", "DSP.FFTOverlap", 2)), ""));
        precision_ = addField(new CheckBoxPrefField(
            this, tr("Higher Precision FFT: "),
            read("Plugin.DSP.FFTHigherPrecision", "DSP.FFTHigherPrecision", 0) == 1, ""));
        // The box is the reverse of its key: checked means DSP.useOldResetDSP is 0, which is also
        // the default. apply() turns it round again when writing.
        faster_ = addField(new CheckBoxPrefField(
            this, tr("Faster DSP Changes: "), readInt("DSP.useOldResetDSP", 0) == 0,
            "On: only internal buffers and data will be changed to fit new sample rate/buffer size\n Off: default "
            "behavior of saving and reloading the layout"));
    }

    bool apply() override
    {
        // One changed FFT field is enough to reset, and resetDSP then receives all three current
        // values, including those left alone.
        const bool fft = size_->hasChanged() || overlap_->hasChanged() || precision_->hasChanged();
        if (overlap_->hasChanged())
            writeConfigInt("Plugin.DSP.FFTOverlap", overlap_->getSelectedNumber());
        if (size_->hasChanged())
            writeConfigInt("Plugin.DSP.FFTSize", size_->getSelectedNumber());
        if (precision_->hasChanged())
            writeConfigInt("Plugin.DSP.FFTHigherPrecision", precision_->isChecked() ? 1 : 0);
        if (faster_->hasChanged())
            writeConfigInt("DSP.useOldResetDSP", faster_->isChecked() ? 0 : 1);
        if (fft && targets_.model)
            targets_.model->resetDSP(size_->getSelectedNumber(), overlap_->getSelectedNumber(),
                                     precision_->isChecked() ? 1 : 0);
        return fft || faster_->hasChanged();
    }

private:
    PreferenceTargets targets_;
    ChoicePrefField *size_, *overlap_;
    CheckBoxPrefField *precision_, *faster_;
};

// Page for the MIDI settings. The model is told about the jitter setting at once; the others are
// only written to the store here.
class MIDIPane : public PrefPane {
public:
    MIDIPane(wxWindow* parent, const PreferenceTargets& targets) : PrefPane(parent, "MIDI"), targets_(targets)
    {
        const std::vector<std::string> ports = numbers({0, 1, 2, 4, 8, 16, 32, 48, 64});
        ports_ = addField(new ChoicePrefField(this, tr("Virtual MIDI Ports: "), ports, ports,
                                              std::to_string(readInt("MIDI.virtualPorts", 4)),
                                              "Number of virtual MIDI ports created by Modlet"));
        jitter_ = addField(box(this, "Reduce MIDI Jitter", "MIDI.reduceJitter", 0,
                               "On: incoming MIDI will have better timing with minimal latency added\n Off: incoming "
                               "MIDI will be processed with no additional latency"));
        names_ = addField(box(this, "Use Display Names", "MIDI.useDisplayName", 0,
                              "On: MIDI devices will show up as their supplied names in Audio MIDI Setup\n Off: MIDI "
                              "devices will show up as manufacturer, model"));
        substitute_ = addField(box(this, "Never Substitute Devices", "MIDI.neverSubstituteDevice", 0,
                                   "On: MIDI devices will show up as red if they are not available when loading a "
                                   "layout\n Off: MIDI devices will be replaced by other devices if they are not "
                                   "available"));
        round_ = addField(box(this, "Round imported MIDI files to next bar", "MIDI.roundMIDIFilesToNextBar", 0,
                              "On: MIDI files in the Mediapool will have their length rounded to the next bar\n Off: "
                              "MIDI files length will be the last event in the file"));
    }

    bool apply() override
    {
        bool changed = false;
        if (ports_->hasChanged()) {
            writeConfigInt("MIDI.virtualPorts", ports_->getSelectedNumber());
            changed = true;
        }
        // Tested here as well as in writeBox so that the model hears of it only on a real change.
        // The value goes to the model as the text "1" or "0", after the number is stored.
        if (jitter_->hasChanged()) {
            writeBox(jitter_, "MIDI.reduceJitter", changed);
            if (targets_.model)
                targets_.model->configurationChanged("MIDI.reduceJitter", jitter_->isChecked() ? "1" : "0");
        }
        writeBox(names_, "MIDI.useDisplayName", changed);
        writeBox(substitute_, "MIDI.neverSubstituteDevice", changed);
        writeBox(round_, "MIDI.roundMIDIFilesToNextBar", changed);
        return changed;
    }

private:
    PreferenceTargets targets_;
    ChoicePrefField* ports_;
    CheckBoxPrefField *jitter_, *names_, *substitute_, *round_;
};

}  // namespace

// values and labels run in parallel: entry i shows labels[i] and stands for values_[i]. The first
// value equal to current becomes the selection and the reference for hasChanged(). If none
// matches, as with 5 in a list of 1, 2, 4, 8, initial_ keeps its declared value and hasChanged()
// measures from that entry.
ChoicePrefField::ChoicePrefField(wxWindow* page, const std::string& label, std::vector<std::string> values,
                                 const std::vector<std::string>& labels, const std::string& current,
                                 const std::string& help)
    : PrefField(label, help), values_(std::move(values))
{
    wxArrayString entries;
    for (const std::string& l : labels)
        entries.Add(utf8(l));
    choice_ = new Choice(page, wxID_ANY);
    if (!entries.empty())
        choice_->Append(entries);
    // Searches the member, because the parameter was moved from in the initialiser list.
    for (size_t i = 0; i < values_.size(); ++i)
        if (values_[i] == current) {
            initial_ = static_cast<int>(i);
            break;
        }
    if (!labels.empty())
        choice_->SetSelection(initial_);
}

wxWindow* ChoicePrefField::getControl() { return choice_; }
// Compares with the state at construction, not with the last edit, so going to another entry and
// back counts as no change. The reference is not renewed after a write.
bool ChoicePrefField::hasChanged() const { return choice_->GetSelection() != initial_; }
int ChoicePrefField::selection() const { return choice_->GetSelection(); }

// Returns a reference, so the empty result has to be a static string that outlives the call. It is
// given when nothing is selected or when the entry was appended later and has no value of its own.
const std::string& ChoicePrefField::selectedValue() const
{
    static const std::string none;
    const int i = choice_->GetSelection();
    return i >= 0 && i < static_cast<int>(values_.size()) ? values_[static_cast<size_t>(i)] : none;
}

std::string ChoicePrefField::selectedLabel() const { return choice_->GetStringSelection().utf8_string(); }

// Parses the visible label, not the value, so it suits only fields whose labels are plain numbers.
// A label that does not start with a number, or no selection, gives 0.
int ChoicePrefField::getSelectedNumber() const { return std::atoi(selectedLabel().c_str()); }

CheckBoxPrefField::CheckBoxPrefField(wxWindow* page, const std::string& label, bool initial, const std::string& help)
    : PrefField(label, help), initial_(initial)
{
    // The control has no text of its own, because addRow() puts the field's label in the left
    // column.
    box_ = new CheckBox(page, wxID_ANY, wxEmptyString);
    box_->SetValue(initial);
}

wxWindow* CheckBoxPrefField::getControl() { return box_; }
bool CheckBoxPrefField::hasChanged() const { return box_->GetValue() != initial_; }
bool CheckBoxPrefField::isChecked() const { return box_->GetValue(); }

// The grid has two columns, label and control, and fills row by row. Whatever is added must
// therefore come in pairs, or the later rows shift by one cell.
PrefPane::PrefPane(wxWindow* parent, const std::string& name)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"), name_(name)
{
    grid_ = new wxFlexGridSizer(2, 5, 5);
    grid_->AddGrowableCol(0);
    grid_->AddGrowableCol(1);
    grid_->SetFlexibleDirection(wxBOTH);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(grid_, 1, wxEXPAND | wxALL, 10);
    SetSizer(row);
}

// The page owns the field objects in fields_. Their controls are child windows of the page and are
// destroyed by wxWidgets, so a field must not be given to two pages.
PrefPane::~PrefPane()
{
    for (PrefField* f : fields_)
        delete f;
}

// Takes ownership of the field and fills one grid row. The help text is set on both label and
// control, so it shows over either of them.
void PrefPane::addRow(PrefField* field)
{
    fields_.push_back(field);
    auto* label = new StaticText(this, wxID_ANY, utf8(field->label));
    // The page is the notebook's colour, not the skin's.
    label->SetForegroundColour(inkOn(GetBackgroundColour()));
    grid_->Add(label, 0, wxALIGN_CENTRE_VERTICAL);
    grid_->Add(field->getControl(), 0, wxEXPAND | wxALIGN_CENTRE_VERTICAL);
    if (!field->help.empty()) {
        label->SetToolTip(utf8(field->help));
        field->getControl()->SetToolTip(utf8(field->help));
    }
}

// Fills a whole row with text. An empty right side still adds a control, which keeps the following
// rows in their columns.
void PrefPane::addNote(const std::string& left, const std::string& right)
{
    for (const std::string* t : {&left, &right}) {
        auto* text = new StaticText(this, wxID_ANY, utf8(*t));
        text->SetForegroundColour(inkOn(GetBackgroundColour()));
        grid_->Add(text, 0, wxALIGN_CENTRE_VERTICAL);
    }
}

PrefDialog::PrefDialog(wxWindow* parent, const PreferenceTargets& targets)
    : ModalDialog(parent, tr("Preferences"), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(panel);
    notebook_ = new wxNotebook(panel, 10000, wxDefaultPosition, wxSize(550, 375), 0, "notebook");
    notebook_->SetFont(*wxSMALL_FONT);
    auto* book = new wxBoxSizer(wxVERTICAL);
    book->Add(notebook_, 1, wxEXPAND | wxALL, 5);
    book->SetMinSize(500, 350);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(book, 1, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new TButton(panel, dialogCancel, utf8(tr("Cancel"))), 0, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
    buttons->Add(new TButton(panel, dialogOK, utf8(tr("Apply"))), 0, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    panel->SetSizer(column);
    // Measured before the pages are added, so the dialog's size comes from the notebook's fixed
    // size, the borders and the buttons, not from the contents of a page.
    const wxSize need = column->GetMinSize();
    SetMinClientSize(need);
    SetClientSize(need);
    panel->Fit();
    centreBelowMenuBar();

    addPane(new UIPane(notebook_, targets));
    addPane(new PluginPane(notebook_, targets, true));
    addPane(new PluginPane(notebook_, targets, false));
    // Without a model the page takes its plug-in form and shows the note instead of editable
    // fields.
    addPane(new RewirePane(notebook_, !targets.model || targets.model->reWirePluginMode()));
    addPane(new DiskIOPane(notebook_));
    addPane(new DSPPane(notebook_, targets));
    addPane(new MIDIPane(notebook_, targets));

    // The buttons sit on the inner panel; their menu events travel up to the dialog and are told
    // apart by id. The pages are applied before the modal loop ends, while their controls still
    // exist.
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        applyPages();
        EndModal(dialogOK);
    }, dialogOK);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { EndModal(dialogCancel); }, dialogCancel);
}

// The notebook owns the page as its child window; pages_ only refers to it and keeps the order in
// which applyPages() runs.
void PrefDialog::addPane(PrefPane* pane)
{
    notebook_->AddPage(pane, utf8(pane->name()), false);
    pages_.push_back(pane);
}

// Looks the page up by the name it was built with, which is the translated title for pages that
// pass theirs through tr(). Gives null when none matches.
PrefPane* PrefDialog::page(const std::string& name) const
{
    for (PrefPane* p : pages_)
        if (p->name() == name)
            return p;
    return nullptr;
}

bool PrefDialog::applyPages()
{
    bool changed = false;
    for (PrefPane* p : pages_)
        changed = p->apply() || changed;
    if (changed) {
        LOG_I << "Preferences.apply change detected";
        // Flushed once for the whole dialog, after the last page has written its values, and
        // skipped when no page reported a change.
        flushConfig();
    }
    return changed;
}

}  // namespace taviro::gui
