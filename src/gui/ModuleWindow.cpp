/*
 * Builds and runs the frame around one module's panel: an optional preset bar, an action bar, the
 * panel and a status line. Edits in the frame's controls go to the module's parameters at once,
 * while changes coming from the module are queued as ids and shown from the idle pass. MIDI learn
 * is a small state kept in learning_, learnSource_ and learnTarget_, moved on by the learn button,
 * by touched parameters and by the idle pass. Closing the window hides it; the destructor hands
 * its geometry back to the module and ends a learn still under way.
 */
#include "gui/ModuleWindow.h"

#include "core/Modlet.h"
#include "core/QuietWindows.h"
#include "core/ModletContext.h"
#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "app/AppToolkit.h"
#include "settings/UserFolders.h"
#include "core/ParameterPool.h"
#include "gui/HostServices.h"
#include "gui/MIDILearn.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/Dialogs.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/dialogs/ParameterPropertiesDialog.h"
#include "gui/dialogs/PresetDialogs.h"
#include "gui/panels/MonitorGUI.h"
#include "gui/skin/Skin.h"
#include "parameters/MIDICCSource.h"

#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace taviro {
namespace {

namespace Id = ModuleWindowId;

// The module's strings are taken as UTF-8; bytes that are not valid UTF-8 give an empty string.
wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

long frameStyle()
{
    return floatingFrameStyle(wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER |
                              wxCLIP_CHILDREN);
}

TToolBar* makeBar(wxWindow* parent)
{
    // No initial size: it would become the bar's minimum width and cut its row.
    return new TToolBar(parent, wxID_ANY);
}

class Factory : public ModuleWindowFactory {
public:
    ModuleWindow* createContainer(Modlet* module, const WindowGeometry* geometry, void* parent) override
    {
        if (!module)
            return nullptr;
        // The parent arrives untyped and the cast checks nothing: the caller must pass a pointer
        // that was a wxWindow pointer when it became void, or null.
        return new GUIContainer(module, geometry, static_cast<wxWindow*>(parent));
    }
    void openMonitor(Modlet* module) override { openModuleMonitor(module, nullptr); }
};

}  // namespace

ModuleWindowFactory& moduleWindowFactory()
{
    // One factory for the whole process, made at the first call, so callers may keep the
    // reference.
    static Factory factory;
    return factory;
}

// The module must not be null: its display name is read before the body runs. The order of the
// body matters: bars and panel first, as the sizes are computed from them, then size, then place,
// and the handlers last, so that move and size events handled during construction do not reach
// onMove and onSize and pass for the user's.
GUIContainer::GUIContainer(Modlet* module, const WindowGeometry* geometry, wxWindow* parent)
    : wxFrame(parent, wxID_ANY, wx(module->getDisplayName()), wxDefaultPosition, wxDefaultSize, frameStyle(),
              "frame"),
      module_(module)
{
    SetId(Id::frame);
    applySkinBackground(this);
    const WindowGeometry stored = geometry ? *geometry : WindowGeometry{};
    int x = -1, y = -1;
    bool useDefault = false;
    getScreenPosition(stored, x, y, useDefault);

    auto* mainSizer = new wxFlexGridSizer(1, 0, 0);
    mainSizer->AddGrowableCol(0);
    mainSizer->SetFlexibleDirection(wxBOTH);
    const bool hasPresetBar = module_->hasFlags(ModletFlags::presets) || module_->hasFlags(ModletFlags::randomize);
    // The row that grows is the panel's. With a preset bar the rows are presets 0, actions 1,
    // panel 2; without one the panel is row 1.
    mainSizer->AddGrowableRow(hasPresetBar ? 2 : 1);
    if (hasPresetBar) {
        buildPresetBar();
        mainSizer->Add(presetBar_, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    }
    buildActionBar();
    mainSizer->Add(actionBar_, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);

    panel_ = createModulePanel(module_, this);
    if (wxWindow* w = panel_ ? panel_->asWindow() : nullptr) {
        // The size the panel was created with becomes its minimum; holdContent may raise it later.
        w->SetMinSize(w->GetSize());
        // Filling its growable row (an alignment beside wxEXPAND would
        // centre it there at its minimum instead).
        mainSizer->Add(w, 0, wxEXPAND);
    }
    CreateStatusBar(1, wxSTB_DEFAULT_STYLE, 0, "status_line");
    SetSizer(mainSizer);
    // Sizes in client terms: the frame's outer size depends on decorations
    // a window manager reports only after the frame is shown.
    const wxSize content = mainSizer->ComputeFittingClientSize(this);
    SetMinClientSize(content);
    // A stored width means a stored outer size. Without one the client area is made from the
    // content: for content of 300 by 200 and no stored height it is 320 by 201, and with a stored
    // height of 150 it starts at 320 by 151, before holdContent raises it to what the content
    // needs.
    if (stored.width > 0.0f)
        setFrameSize(this, static_cast<int>(stored.width), static_cast<int>(stored.height));
    else
        SetClientSize(content.x + 20, (stored.height > 0.0f ? static_cast<int>(stored.height) : content.y) + 1);
    holdContent();
    // Beside the editor, where it hides none of the boxes one opens next;
    // so too where another window of ours stands already, or where the
    // saved place would cover a title bar of ours.
    const wxPoint saved(x, y);
    const wxPoint at = ownOrNewWindowPosition(this, parent, useDefault ? nullptr : &saved);
    Move(at);
    // A place saved on a larger screen is brought inside before the window
    // shows: a window manager places a window asking for a spot off the
    // screen where it likes, and may do so after our own fit.
    if (!useDefault && at == saved)
        keepInsideDisplay(this);
    // The size noted is the stored one, even where holdContent has just made the window larger;
    // the position is the one the window has now.
    if (stored.width > 0.0f && stored.height > 0.0f)
        placement_.placed(
            wxRect(GetPosition(), wxSize(static_cast<int>(stored.width), static_cast<int>(stored.height))));
    Bind(wxEVT_CLOSE_WINDOW, &GUIContainer::onClose, this, Id::frame);
    Bind(wxEVT_MOVE, &GUIContainer::onMove, this, Id::frame);
    Bind(wxEVT_SIZE, &GUIContainer::onSize, this, Id::frame);
    // A range with both ends included: a command reaches onCommand through this binding only if
    // its id lies between these two in ModuleWindowId, which matters when ids are added or
    // reordered there.
    Bind(wxEVT_MENU, &GUIContainer::onCommand, this, Id::random, Id::presetRemove);
    Bind(wxEVT_CHOICE, &GUIContainer::onChoice, this, Id::presetChoice);
    Bind(wxEVT_CHOICE, &GUIContainer::onChoice, this, Id::mode);
    Bind(wxEVT_CHOICE, &GUIContainer::onChoice, this, Id::syncChoice);
}

// The two halves are independent: a module with only the randomize flag gets the bar without the
// choice and the menu, so presetChoice_ and presetsMenu_ must be tested before use elsewhere.
void GUIContainer::buildPresetBar()
{
    presetBar_ = makeBar(this);
    if (module_->hasFlags(ModletFlags::presets)) {
        presetChoice_ = new Choice(presetBar_, Id::presetChoice);
        presetChoice_->listener = this;
        presetBar_->addControl(presetChoice_);
        presetsMenu_ = new wxMenu;
        presetsMenu_->Append(Id::presetRename, trw("Rename"));
        presetsMenu_->AppendSeparator();
        presetsMenu_->Append(Id::presetAdd, trw("Add"));
        presetsMenu_->Append(Id::presetAddN, trw("Add N"));
        presetsMenu_->Append(Id::presetAddCopy, trw("Add Copy"));
        presetsMenu_->Append(Id::presetAddCopyReadOnly, trw("Add Copy (read-only)"));
        presetsMenu_->Append(Id::presetAddNCopies, trw("Add N copies"));
        presetsMenu_->AppendSeparator();
        presetsMenu_->Append(Id::presetRemove, trw("Remove"));
        presetsMenu_->AppendSeparator();
        presetsMenu_->Append(Id::presetLoad, trw("Load"));
        presetsMenu_->Append(Id::presetSave, trw("Save"));
        presetsMenu_->AppendSeparator();
        presetsMenu_->Append(Id::presetOrganize, trw("Organize"));
        presetsMenu_->Append(Id::presetRemoveMany, trw("Remove multiple"));
        // The button owns the menu; its items come back as commands of
        // this window.
        presetsButton_ = new TPullUpButton(presetBar_, trw("Presets"), presetsMenu_);
        presetBar_->addControl(presetsButton_);
        presetBar_->GetSizer()->AddSpacer(2);
        // Comes after the menu is built, because it also greys the menu items that need a preset
        // when the module has none.
        refreshPresets();
    }
    if (module_->hasFlags(ModletFlags::randomize)) {
        presetBar_->addControl(new TButton(presetBar_, Id::params, trw("Params")));
        presetBar_->addControl(new TButton(presetBar_, Id::lock, trw("Lock")));
        presetBar_->addControl(new TButton(presetBar_, Id::random, trw("Random")));
        presetBar_->addControl(new TButton(presetBar_, Id::mutate, trw("Mutate")));
    }
}

void GUIContainer::buildActionBar()
{
    actionBar_ = makeBar(this);
    actionBar_->addControl(new TButton(actionBar_, Id::rename, trw("Rename")));
    std::vector<Parameter*> published;
    module_->getPublishedParameters(published);
    // A module that publishes no parameter gets no learn button, so learnButton_ may be null even
    // with the flag set.
    if (module_->hasFlags(ModletFlags::midiLearn) && !published.empty()) {
        learnButton_ = new TToggleButton(actionBar_, Id::learn, trw("MIDI Learn"), trw("Learning"));
        actionBar_->addControl(learnButton_);
    }
    // The voice group of a polyphonic container shows and sets the
    // container's mode.
    if (auto* group = dynamic_cast<ModletGroup*>(module_); group && group->containerMark) {
        voiceGroupMode_ = true;
        modeOwnerName_ = group->containerName;
    }
    if (module_->hasFlags(ModletFlags::processingMode)) {
        actionBar_->GetSizer()->AddSpacer(2);
        actionBar_->addControl(new StaticText(actionBar_, wxID_ANY, trw("Mode")));
        modeChoice_ = new Choice(actionBar_, Id::mode);
        modeChoice_->listener = this;
        // Read through modeParameter, so the voice group fields above must be set first; otherwise
        // a voice group would list its own choices and value instead of the container's.
        if (Parameter* mode = modeParameter()) {
            for (const std::string& c : mode->getChoices())
                modeChoice_->Append(wx(c));
            int32_t v = 0;
            mode->getValue(v);
            modeChoice_->SetSelection(v);
        }
        actionBar_->addControl(modeChoice_);
    }
    if (module_->hasFlags(ModletFlags::followsSync) || dynamic_cast<ModletGroup*>(module_))
        syncRow_ = std::make_unique<SyncRow>(actionBar_, module_, Id::syncLabel, Id::syncChoice);
}

// The module whose mode this window shows. For a voice group the container is looked up by name at
// each call, so no pointer to it is kept that could outlive it. Callers must be ready for null.
Modlet* GUIContainer::modeOwner() const
{
    if (!voiceGroupMode_)
        return module_;
    return Modlet::findModlet(modeOwnerName_);
}

Parameter* GUIContainer::modeParameter() const
{
    Modlet* owner = modeOwner();
    return owner ? owner->getParameter(ModletParameterId::mode) : nullptr;
}

// Takes the window apart in an order that keeps each callee usable: the module forgets the window
// first, the geometry is stored next, the queue is closed before the controls it feeds go, and the
// panel is deleted while the frame and its status bar still stand.
GUIContainer::~GUIContainer()
{
    // Destroyed with its parent (the editor) rather than by the module, the
    // module must not free it a second time.
    module_->forgetWindow(this);
    // A window without a size leaves the geometry the module already has untouched.
    if (GetSize().x > 0 && GetSize().y > 0) {
        noteFrameDecorations(this);
        module_->setWindowGeometry(getGeometry());
    }
    queue_.close();
    module_->setWindowVisible(false);
    syncRow_.reset();
    // The learn is cancelled only if a parameter was touched, but the listener comes off in either
    // case: the source would otherwise call a destroyed window when it goes itself.
    if (learnSource_) {
        if (learnTarget_)
            learnSource_->cancelLearn();
        learnSource_->removeLifeListener(this);
        learnSource_ = nullptr;
    }
    learnTarget_ = nullptr;
    learning_ = false;
    // The panel goes first, while the status line it writes to still exists.
    ContainedGUI* panel = panel_;
    panel_ = nullptr;
    // A panel that is a window is deleted as one, which also takes it off this frame's list of
    // children, so the frame's own destructor does not delete it a second time. A panel without a
    // window belongs to no such list and is deleted directly.
    if (wxWindow* w = panel ? panel->asWindow() : nullptr)
        delete w;
    else
        delete panel;
}

bool GUIContainer::Show(bool show)
{
    // Told before the base call, while the frame is still on the screen.
    if (!show)
        placement_.hiding();
    return wxFrame::Show(show);
}

// Shows or hides the window and tells the module. A quiet show neither activates nor raises the
// window and leaves the keyboard focus where it was.
bool GUIContainer::show(bool visible)
{
    if (visible) {
        const bool quiet = WindowsShowQuietly::active();
        if (quiet)
            ShowWithoutActivating();
        else
            Show(true);
        // Once the controls know their shown sizes.
        CallAfter([this] {
            holdContent();
            Layout();
        });
        placement_.shown();
        if (!quiet) {
            Raise();
            SetFocus();
            if (panel_)
                panel_->setFocus();
        }
    } else if (IsFullScreen()) {
        // Leave full screen first; the frame is hidden once that is done.
        ShowFullScreen(false);
        CallAfter([this] { Show(false); });
    } else {
        Show(false);
    }
    // Set at once, even where hiding waits for full screen to end, so the module's state does not
    // lag behind the request.
    visible_ = visible;
    module_->setWindowVisible(visible);
    return true;
}

// Touches no control: the id waits for a drain in a later idle pass.
void GUIContainer::queueParameterUpdate(int id) { queue_.push(id); }

void GUIContainer::setTitle(const std::string& title)
{
    SetTitle(wx(title));
    if (panel_)
        panel_->titleChanged(title);
}

// Gives the rectangle placement_ keeps rather than asking the window, so it may differ from the
// live size and position.
WindowGeometry GUIContainer::getGeometry() const
{
    const wxRect r = placement_.frame();
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
            static_cast<float>(r.height)};
}

bool GUIContainer::setGeometry(const WindowGeometry& g)
{
    // The base class judges the geometry first; if it refuses, the window stays as it is.
    if (!ModletGUI::setGeometry(g))
        return false;
    const wxRect frame(static_cast<int>(g.x), static_cast<int>(g.y), static_cast<int>(g.width),
                       static_cast<int>(g.height));
    SetSize(frame);
    placement_.placed(frame);
    return true;
}

void GUIContainer::onGuiIdle(double elapsedMs)
{
    sinceDrainMs_ += elapsedMs;
    // The host may tick faster than the screen; refresh at most 60 times a
    // second.
    if (sinceDrainMs_ >= 1000.0 / 60.0 - 0.5) {
        drain(sinceDrainMs_);
        sinceDrainMs_ = 0.0;
    }
    if (panel_)
        panel_->onIdle(elapsedMs);
    // Not held to the drain's rate: a captured controller is picked up on the very next tick.
    pollLearnSource();
}

// Brings queued changes to the controls. One list serves the frame's own controls (sync, mode,
// preset), the other goes to the panel, and a separate flag asks for a full refresh of the panel.
void GUIContainer::drain(double)
{
    bool all = false;
    if (!queue_.take(builtinScratch_, idScratch_, all))
        return;
    for (int id : builtinScratch_) {
        Parameter* p = module_->getParameter(id);
        if (!p)
            continue;
        int32_t v = 0;
        p->getValue(v);
        if (id == ModletParameterId::syncSource && syncRow_) {
            syncRow_->follow();
        } else if (id == ModletParameterId::mode && modeChoice_) {
            // For a voice group the value shown is the container's, so it replaces the one just
            // read from this module.
            if (Parameter* mode = modeParameter())
                mode->getValue(v);
            modeChoice_->SetSelection(v);
        } else if (id == ModletParameterId::presetNumber && presetChoice_) {
            presetChoice_->SetSelection(v);
        }
    }
    // A full refresh replaces the single ids taken from the queue with those of the module's
    // parameters, leaving out negative ids.
    if (all) {
        std::vector<Parameter*> every;
        module_->getParameters(every);
        idScratch_.clear();
        for (Parameter* p : every)
            if (p->getId() >= 0)
                idScratch_.push_back(p->getId());
    }
    // The set drops duplicates and sorts: ids 7, 3, 7 reach the panel as 3 and 7, in one call.
    if (!idScratch_.empty() && panel_)
        panel_->parametersChanged(std::set<int>(idScratch_.begin(), idScratch_.end()));
}

// Routes by prefix. A container message is for the frame and counts as handled even when nothing
// here acts on it; a contained one goes to the panel without its prefix, and the panel's answer is
// returned. Anything else is reported as not handled.
bool GUIContainer::handleUIMessage(const std::string& message, const std::string& argument)
{
    static const std::string container = "CONTAINER_", contained = "CONTAINED_";
    if (message.rfind(container, 0) == 0) {
        if (message.substr(container.size()) == "Preset_Add" && presetChoice_) {
            presetChoice_->Append(wx(argument));
            // The first name in the choice is when the items that need a preset become usable.
            if (presetChoice_->GetCount() == 1)
                enablePresetItems(true);
        }
        return true;
    }
    if (message.rfind(contained, 0) == 0)
        return panel_ && panel_->handleUICommand(message.substr(contained.size()), argument);
    return false;
}

// Switches only what needs an existing preset. Adding and loading stay available, since they are
// how an empty bank gets filled from this window.
void GUIContainer::enablePresetItems(bool enable)
{
    if (presetsMenu_)
        for (int id : {Id::presetRename, Id::presetRemove, Id::presetSave, Id::presetOrganize, Id::presetRemoveMany})
            presetsMenu_->Enable(id, enable);
    if (presetChoice_)
        presetChoice_->Enable(enable);
}

void GUIContainer::refreshPresets()
{
    if (!presetChoice_)
        return;
    presetChoice_->Clear();
    std::vector<std::string> names;
    module_->getPresetNames(names);
    enablePresetItems(!names.empty());
    for (const std::string& n : names)
        presetChoice_->Append(wx(n));
    if (Parameter* p = module_->getParameter(ModletParameterId::presetNumber)) {
        int32_t v = 0;
        p->getValue(v);
        // A preset number outside the list selects nothing: with three names, 2 is the last one
        // accepted.
        if (v >= 0 && static_cast<unsigned>(v) < presetChoice_->GetCount())
            presetChoice_->SetSelection(v);
    }
}

// Sets or clears the parameter waiting for a controller. Null cancels the source's learn; the
// parameter already waiting is ignored, so a control being dragged does not start over with each
// value. Does nothing unless learning_ is set.
void GUIContainer::parameterEdited(Parameter* parameter)
{
    if (!learning_ || parameter == learnTarget_)
        return;
    learnTarget_ = parameter;
    if (!parameter) {
        if (learnSource_)
            learnSource_->cancelLearn();
        return;
    }
    if (GetStatusBar())
        SetStatusText(wx(parameter->getName()), 0);
    if (!learnSource_)
        return;
    // Only a CC source takes a type. It is given for each new target, before the first poll for
    // it.
    if (auto* cc = dynamic_cast<MIDICCSource*>(learnSource_))
        cc->setLearnCCType(learnCCType_);
    pollLearnSource();
}

// Completes a link once there is a target and the source has captured something. Learning stays on
// afterwards with the same source, so the user can touch the next parameter without pressing the
// button again.
void GUIContainer::pollLearnSource()
{
    if (!learning_ || !learnTarget_ || !learnSource_)
        return;
    Parameter* captured = completeLearn(learnSource_, learnTarget_, false);
    if (!captured)
        return;
    // Built before the target is cleared, as parameterEdited(nullptr) sets learnTarget_ to null.
    const std::string text = learnTarget_->getName() + ": " + captured->getName();
    parameterEdited(nullptr);
    if (GetStatusBar())
        SetStatusText(wx(text), 0);
}

void GUIContainer::startLearning()
{
    // Set before the choice, which may run a modal dialog. An idle pass during it finds no source
    // yet and polls nothing.
    learning_ = true;
    learnSource_ = chooseLearnSource(this, learnCCType_);
    if (!learnSource_) {
        if (learnButton_)
            learnButton_->setToggled(false);
        learning_ = false;
        return;
    }
    // From here the source's end is reported to sourceDestroyed, which drops the pointer. The
    // destructor and stopLearning must take the listener off again.
    learnSource_->addLifeListener(this);
    // The panel has this callback only while a source is chosen; the paths that end learning give
    // it null.
    if (panel_)
        panel_->setUpdateCallback(this);
}

void GUIContainer::stopLearning()
{
    if (panel_)
        panel_->setUpdateCallback(nullptr);
    if (learnSource_)
        learnSource_->removeLifeListener(this);
    // Must run while learning_ is true and learnSource_ is still set: parameterEdited returns
    // early without the first and cannot cancel the learn without the second.
    parameterEdited(nullptr);
    learning_ = false;
    learnSource_ = nullptr;
    if (GetStatusBar())
        SetStatusText(wxEmptyString, 0);
}

// The source is going away, so it is only forgotten: neither cancelLearn nor removeLifeListener is
// called on it, unlike in stopLearning.
void GUIContainer::sourceDestroyed()
{
    if (!learning_)
        return;
    if (panel_)
        panel_->setUpdateCallback(nullptr);
    learnSource_ = nullptr;
    if (learnButton_)
        learnButton_->setToggled(false);
    learning_ = false;
    if (GetStatusBar())
        SetStatusText(wxEmptyString, 0);
}

// Maps a control of the frame to the parameter it edits. For the mode that may be a parameter of
// the container rather than of this module.
Parameter* GUIContainer::getParameter(int windowId)
{
    if (windowId == Id::mode)
        return modeParameter();
    if (windowId == Id::presetChoice)
        return module_->getParameter(ModletParameterId::presetNumber);
    return nullptr;
}

// Ends an edit of one of this module's own parameters: offers it to the learn, then fires the
// update. The mode does not come through here, because its update must be fired by its owner,
// which may be the container.
void GUIContainer::commonTail(Parameter* p)
{
    if (!p)
        return;
    if (learning_)
        parameterEdited(p);
    module_->fireParameterUpdate(p, true);
}

// The selected preset, or -1 when there is no choice, nothing is selected, or the choice or a
// parent up to and including the top-level window is disabled. The copy commands take -1 as having
// nothing to copy from.
int GUIContainer::selectedPreset() const
{
    if (!presetChoice_)
        return -1;
    for (wxWindow* w = presetChoice_; w; w = w->GetParent()) {
        if (!w->IsThisEnabled())
            return -1;
        if (w->IsTopLevel())
            break;
    }
    return presetChoice_->GetSelection();
}

// Makes a preset current in both the choice and the module. Callers that add presets append the
// names first, since an index the choice does not hold yet is not shown.
void GUIContainer::selectPreset(int index)
{
    // Shown at once: choosing the preset already current changes no value,
    // so no update would come back to the choice.
    if (presetChoice_ && index >= 0 && static_cast<unsigned>(index) < presetChoice_->GetCount())
        presetChoice_->SetSelection(index);
    if (Parameter* p = module_->getParameter(ModletParameterId::presetNumber)) {
        module_->setParameter(p, index);
        module_->fireParameterUpdate(p, true);
    }
}

void GUIContainer::onChoice(wxCommandEvent& e)
{
    if (e.GetId() == Id::presetChoice) {
        Parameter* p = module_->getParameter(ModletParameterId::presetNumber);
        if (p)
            module_->setParameter(p, static_cast<int>(presetChoice_->GetSelection()));
        commonTail(p);
    } else if (e.GetId() == Id::mode) {
        Modlet* owner = modeOwner();
        Parameter* p = modeParameter();
        if (!owner || !p)
            return;
        owner->setParameter(p, static_cast<int>(modeChoice_->GetSelection()));
        if (learning_)
            parameterEdited(p);
        // Fired by the owner the value was set on, not by module_.
        owner->fireParameterUpdate(p, true);
    } else if (e.GetId() == Id::syncChoice && syncRow_) {
        syncRow_->apply();
    }
}

void GUIContainer::removeMultiplePresets()
{
    const size_t before = module_->getPresets().size();
    DeletePresetsDialog d(this, module_);
    d.ShowModal();
    // The count decides, not the dialog's answer: presets that are gone make the layout edited
    // however the dialog was closed.
    if (module_->getPresets().size() != before) {
        refreshPresets();
        module_->layoutEdited();
    }
}

// Handles the buttons and menu items. Commands that change the preset list keep two lists in step,
// the module's presets and the names in the choice: an index in one is used directly in the other,
// so a change to one must be made to both, in the same order.
void GUIContainer::onCommand(wxCommandEvent& e)
{
    const int id = e.GetId();
    // Takes a count, not an index: n = 1 is the first preset, at index 0, and also enables the
    // items that need one.
    auto appendNewest = [this](unsigned n) {
        if (n == 1)
            enablePresetItems(true);
        if (presetChoice_ && n >= 1)
            presetChoice_->Append(wx(module_->getPresets()[n - 1]->name));
    };
    switch (id) {
    case Id::random:
    case Id::mutate: {
        Parameter* p = module_->getParameter(id == Id::random ? ModletParameterId::randomize : ModletParameterId::mutate);
        if (p)
            module_->setParameter(p, true);
        commonTail(p);
        break;
    }
    case Id::lock: {
        LockedParametersDialog d(this, module_);
        if (d.ShowModal() == dialogOK)
            module_->layoutEdited();
        break;
    }
    case Id::params: {
        ParameterPropertiesDialog d(this, module_);
        if (d.ShowModal() == dialogOK)
            module_->layoutEdited();
        break;
    }
    case Id::rename: {
        RenameDialog d(this, module_->getDisplayName());
        if (d.ShowModal() == dialogOK)
            module_->setDisplayName(d.getValue());
        break;
    }
    case Id::learn:
        if (!learning_)
            startLearning();
        else
            stopLearning();
        // Follows learning_ rather than the click: startLearning leaves it false when there is no
        // input or the user cancelled.
        if (learnButton_)
            learnButton_->setToggled(learning_);
        break;
    case Id::presetAdd: {
        // A new preset holds the current values.
        const unsigned n = module_->addPreset(false, true);
        // Asked before the choice is touched, so a refused preset never shows there and the
        // current one stays selected. The count tells how many presets were just added.
        if (!module_->keepAddedPresetsIfSavable(1, "Add preset"))
            break;
        appendNewest(n);
        selectPreset(static_cast<int>(n) - 1);
        break;
    }
    case Id::presetAddCopy:
    case Id::presetAddCopyReadOnly: {
        // Read before the new preset exists. At -1 nothing is copied and the new preset keeps the
        // current values.
        const int from = selectedPreset();
        const unsigned n = module_->addPreset(id == Id::presetAddCopyReadOnly, true);
        if (from >= 0)
            module_->copyPreset(static_cast<unsigned>(from), n - 1);
        if (!module_->keepAddedPresetsIfSavable(1, "Copy preset"))
            break;
        if (n == 1)
            enablePresetItems(true);
        if (presetChoice_)
            presetChoice_->Append(wx(module_->getPresets()[n - 1]->name));
        selectPreset(static_cast<int>(n) - 1);
        break;
    }
    case Id::presetAddN:
    case Id::presetAddNCopies: {
        // Taken before the dialog, so the copies come from the preset selected when the command
        // was given; plain Add N uses -1 and copies nothing.
        const int from = id == Id::presetAddNCopies ? selectedPreset() : -1;
        SelectedIntegerEntryDialog d(tr("Add Presets"), tr("Number of presets"));
        if (d.ShowModal() != dialogOK || d.getIntValue() <= 0)
            break;
        const unsigned count = static_cast<unsigned>(d.getIntValue());
        const unsigned before = static_cast<unsigned>(module_->getPresets().size());
        for (unsigned i = 0; i < count; ++i) {
            const unsigned n = module_->addPreset(false, true);
            if (from >= 0)
                module_->copyPreset(static_cast<unsigned>(from), n - 1);
        }
        // All of them or none: the bank is measured once.
        if (!module_->keepAddedPresetsIfSavable(count, "Add presets"))
            break;
        // With 2 presets before and 3 added, n runs from 3 to 5, and the selection goes to index
        // 2, the first of the new ones.
        for (unsigned n = before + 1; n <= before + count; ++n)
            appendNewest(n);
        selectPreset(static_cast<int>(before));
        break;
    }
    case Id::presetRename: {
        const int n = presetChoice_ ? presetChoice_->GetSelection() : wxNOT_FOUND;
        if (n == wxNOT_FOUND)
            break;
        RenameDialog d(this, presetChoice_->GetString(static_cast<unsigned>(n)).utf8_string());
        if (d.ShowModal() != dialogOK)
            break;
        presetChoice_->SetString(static_cast<unsigned>(n), wx(d.getValue()));
        presetChoice_->SetSelection(n);
        module_->renamePreset(static_cast<unsigned>(n), d.getValue());
        module_->layoutEdited();
        break;
    }
    case Id::presetRemove: {
        const int n = presetChoice_ ? presetChoice_->GetSelection() : wxNOT_FOUND;
        if (n == wxNOT_FOUND)
            break;
        // The index must be read before either removal; both lists then drop the same entry.
        module_->removePreset(static_cast<unsigned>(n));
        presetChoice_->Delete(static_cast<unsigned>(n));
        if (module_->getPresets().empty())
            enablePresetItems(false);
        module_->layoutEdited();
        break;
    }
    case Id::presetLoad:
    case Id::presetSave: {
        PresetFileService* files = services::presetFiles();
        if (!files)
            break;
        const bool save = id == Id::presetSave;
        FileDialogRequest r;
        r.parent = this;
        r.message = tr("Select a file");
        const std::string folder = getPresetsFolder();
        std::error_code ec;
        // With the error code a folder that is missing or cannot be read gives false instead of
        // throwing, and the dialog opens without a directory set.
        if (!folder.empty() && std::filesystem::is_directory(folder, ec))
            r.directory = folder;
        if (save)
            r.fileName = module_->getTypeId() + ".mprs";
        r.wildcard = "Modlet Presets files (*.mprs)|*.mprs";
        r.style = save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : wxFD_OPEN;
        const FileDialogAnswer a = runFileDialog(r);
        if (!a.ok || a.paths.empty())
            break;
        const std::string& path = a.paths.front();
        if (save) {
            module_->finishSave();
            files->savePresetsToFile(module_, path);
            break;
        }
        // A refused file says why itself and leaves the presets as they were.
        if (!files->loadPresetsFromFile(module_, path))
            break;
        if (presetChoice_) {
            presetChoice_->Clear();
            for (PresetRecord* preset : module_->getPresets())
                presetChoice_->Append(wx(preset->name));
        }
        // A file without presets has no preset 0 to select; the items are then greyed below.
        if (!module_->getPresets().empty()) {
            module_->finishLoad();
            if (presetChoice_)
                presetChoice_->SetSelection(0);
            selectPreset(0);
        }
        enablePresetItems(!module_->getPresets().empty());
        module_->layoutEdited();
        break;
    }
    case Id::presetOrganize: {
        PresetsDialog d(this, module_);
        const bool changed = d.ShowModal() == dialogOK;
        // Refreshed after a cancel too, but only an accepted dialog counts as an edit of the
        // layout.
        refreshPresets();
        if (changed)
            module_->layoutEdited();
        break;
    }
    case Id::presetRemoveMany:
        removeMultiplePresets();
        break;
    default:
        // A command not handled here goes on to other handlers.
        e.Skip();
    }
}

void GUIContainer::onClose(wxCloseEvent& e)
{
    // Learning ends with the window hidden, as its button and status line can no longer be seen.
    if (learning_) {
        if (learnButton_)
            learnButton_->setToggled(false);
        stopLearning();
    }
    // The module's own parameter for the open window is set to false, so that whatever shows it
    // follows a close from the title bar.
    if (Parameter* p = module_->getParameter(ModletParameterId::openUI)) {
        module_->setParameter(p, false);
        module_->fireParameterUpdate(p, true);
    }
    // Closing from the title bar only hides the window.
    show(false);
    // The veto tells the caller of Close that the window still exists. It is allowed only where
    // CanVeto says so.
    if (e.CanVeto())
        e.Veto();
}

// Makes the client area large enough for the content and never smaller: a client area of 300 by
// 200 with content needing 280 by 240 becomes 300 by 240. Runs at construction, after showing and
// after each batch of size events.
void GUIContainer::holdContent()
{
    if (!GetSizer())
        return;
    // Text boxes and sliders report their real height only once they are
    // shown: a panel laid out by a sizer may need more than at its start.
    if (wxWindow* w = panel_ ? panel_->asWindow() : nullptr; w && w->GetSizer()) {
        const wxSize need = w->GetSizer()->GetMinSize(), have = w->GetMinSize();
        if (need.x > have.x || need.y > have.y) {
            // Each axis keeps the larger value, so the minimum only grows: a need of 200 by 90
            // over a minimum of 150 by 100 gives 200 by 100. The frame's own minimum is then
            // computed anew, or the user could shrink the window below what the panel needs.
            w->SetMinSize(wxSize(std::max(need.x, have.x), std::max(need.y, have.y)));
            SetMinClientSize(GetSizer()->ComputeFittingClientSize(this));
        }
    }
    const wxSize content = GetSizer()->ComputeFittingClientSize(this), have = GetClientSize();
    // This return also ends the cycle with onSize: a resize made below sends a size event that
    // calls this again, and the second call finds enough room.
    if (have.x >= content.x && have.y >= content.y)
        return;
    SetClientSize(std::max(have.x, content.x), std::max(have.y, content.y));
}

void GUIContainer::onSize(wxSizeEvent& e)
{
    e.Skip();
    placement_.moved();
    // After this size is handled: growing from inside the handler would
    // race the layout that follows it.
    if (!growPending_) {
        growPending_ = true;
        CallAfter([this] {
            // Cleared before the call, because holdContent may resize the window and that event
            // must be able to queue another check.
            growPending_ = false;
            holdContent();
        });
    }
}

void GUIContainer::onMove(wxMoveEvent& e)
{
    // Starts from the stored geometry, if there is one, so that a move changes only the position
    // and keeps the stored width and height.
    WindowGeometry g = module_->getWindowGeometry() ? *module_->getWindowGeometry() : WindowGeometry{};
    // Compared before the new place is written: a repeated event for the same place is no edit.
    const bool moved = g.x != static_cast<float>(e.GetPosition().x) || g.y != static_cast<float>(e.GetPosition().y);
    g.x = static_cast<float>(e.GetPosition().x);
    g.y = static_cast<float>(e.GetPosition().y);
    module_->setWindowGeometry(g);
    e.Skip();
    // The layout keeps where the window stands: a move of the user's once
    // the window manager has placed it is an edit.
    if (moved && IsShown() && !placement_.settling())
        module_->layoutEdited();
    // Noted last, so that the test above judges settling as it was before this move.
    placement_.moved();
}

}  // namespace taviro
