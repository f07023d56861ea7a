#include "gui/ModuleWindow.h"

#include "app/settings/ConfigKeys.h"
#include "app/settings/ConfigStore.h"
#include "core/Modlet.h"
#include "core/ModletContext.h"
#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "core/base/Log.h"
#include "core/base/Translate.h"
#include "gui/GenericPanel.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/Dialogs.h"
#include "gui/skin/Skin.h"

#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include <map>

namespace taviro {
namespace {

namespace Id = ModuleWindowId;

wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

std::map<std::string, PanelMaker>& panelMakers()
{
    static std::map<std::string, PanelMaker> makers;
    return makers;
}

long frameStyle()
{
    long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER | wxCLIP_CHILDREN |
                 wxFRAME_NO_TASKBAR;
    int noFloating = 0;
    readConfigInt(ConfigKey::noFloatingWindows, noFloating);
    if (noFloating != 1)
        style |= wxFRAME_TOOL_WINDOW;
    return style;
}

wxPanel* makeBar(wxWindow* parent)
{
    // No initial size: it would become the bar's minimum width and cut its row.
    auto* bar = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    if (Skin* skin = Skin::getInstance())
        bar->SetBackgroundColour(skin->getColour(21));
    bar->SetSizer(new wxBoxSizer(wxHORIZONTAL));
    return bar;
}

void addToBar(wxPanel* bar, wxWindow* w) { bar->GetSizer()->Add(w, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2); }

class Factory : public ModuleWindowFactory {
public:
    ModuleWindow* createContainer(Modlet* module, const WindowGeometry* geometry, void* parent) override
    {
        if (!module)
            return nullptr;
        return new GUIContainer(module, geometry, static_cast<wxWindow*>(parent));
    }
    void openMonitor(Modlet*) override {}
};

}  // namespace

void registerModulePanel(const std::string& typeId, PanelMaker maker) { panelMakers()[typeId] = std::move(maker); }

ContainedGUI* createModulePanel(Modlet* module, GUIContainer* window)
{
    auto it = panelMakers().find(module->getTypeId());
    if (it != panelMakers().end())
        if (ContainedGUI* own = it->second(module, window))
            return own;
    return new GUIGeneric(module, window);
}

ModuleWindowFactory& moduleWindowFactory()
{
    static Factory factory;
    return factory;
}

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
    mainSizer->AddGrowableRow(hasPresetBar ? 2 : 1);
    if (hasPresetBar) {
        buildPresetBar();
        mainSizer->Add(presetBar_, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    }
    buildActionBar();
    mainSizer->Add(actionBar_, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);

    panel_ = createModulePanel(module_, this);
    if (wxWindow* w = panel_ ? panel_->asWindow() : nullptr) {
        w->SetMinSize(w->GetSize());
        mainSizer->Add(w, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    }
    CreateStatusBar(1, wxSTB_DEFAULT_STYLE, 0, "status_line");
    SetSizer(mainSizer);
    mainSizer->Fit(this);
    const wxSize fitted = GetSize();
    if (stored.width > 0.0f)
        SetSize(static_cast<int>(stored.width), static_cast<int>(stored.height));
    else
        SetSize(fitted.x + 20, (stored.height > 0.0f ? static_cast<int>(stored.height) : fitted.y) + 1);
    if (useDefault) {
        Centre(wxBOTH);
        if (GetPosition().y < 50)
            Move(GetPosition().x, 50);
    } else {
        Move(x, y);
    }
    Bind(wxEVT_CLOSE_WINDOW, &GUIContainer::onClose, this, Id::frame);
    Bind(wxEVT_MOVE, &GUIContainer::onMove, this, Id::frame);
    Bind(wxEVT_MENU, &GUIContainer::onCommand, this, Id::random, Id::presetRemove);
    Bind(wxEVT_CHOICE, &GUIContainer::onChoice, this, Id::presetChoice);
    Bind(wxEVT_CHOICE, &GUIContainer::onChoice, this, Id::mode);
}

void GUIContainer::buildPresetBar()
{
    presetBar_ = makeBar(this);
    if (module_->hasFlags(ModletFlags::presets)) {
        presetChoice_ = new Choice(presetBar_, Id::presetChoice);
        presetChoice_->listener = this;
        addToBar(presetBar_, presetChoice_);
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
        presetsButton_ = new TButton(presetBar_, wxID_ANY, trw("Presets"));
        presetsButton_->Bind(wxEVT_MENU, [this](wxCommandEvent&) { presetsButton_->PopupMenu(presetsMenu_); });
        addToBar(presetBar_, presetsButton_);
        presetBar_->GetSizer()->AddSpacer(2);
        refreshPresets();
    }
    if (module_->hasFlags(ModletFlags::randomize)) {
        addToBar(presetBar_, new TButton(presetBar_, Id::params, trw("Params")));
        addToBar(presetBar_, new TButton(presetBar_, Id::lock, trw("Lock")));
        addToBar(presetBar_, new TButton(presetBar_, Id::random, trw("Random")));
        addToBar(presetBar_, new TButton(presetBar_, Id::mutate, trw("Mutate")));
    }
}

void GUIContainer::buildActionBar()
{
    actionBar_ = makeBar(this);
    addToBar(actionBar_, new TButton(actionBar_, Id::rename, trw("Rename")));
    std::vector<Parameter*> published;
    module_->getPublishedParameters(published);
    if (module_->hasFlags(ModletFlags::midiLearn) && !published.empty()) {
        learnButton_ = new TToggleButton(actionBar_, Id::learn, trw("MIDI Learn"), trw("Learning"));
        addToBar(actionBar_, learnButton_);
    }
    if (module_->hasFlags(ModletFlags::processingMode)) {
        actionBar_->GetSizer()->AddSpacer(2);
        addToBar(actionBar_, new StaticText(actionBar_, wxID_ANY, trw("Mode")));
        modeChoice_ = new Choice(actionBar_, Id::mode);
        modeChoice_->listener = this;
        if (Parameter* mode = module_->getParameter(ModletParameterId::mode)) {
            for (const std::string& c : mode->getChoices())
                modeChoice_->Append(wx(c));
            int32_t v = 0;
            mode->getValue(v);
            modeChoice_->SetSelection(v);
        }
        addToBar(actionBar_, modeChoice_);
    }
}

GUIContainer::~GUIContainer()
{
    if (GetSize().x > 0 && GetSize().y > 0)
        module_->setWindowGeometry(getGeometry());
    queue_.close();
    module_->setWindowVisible(false);
    Unbind(wxEVT_CLOSE_WINDOW, &GUIContainer::onClose, this, Id::frame);
    Unbind(wxEVT_MOVE, &GUIContainer::onMove, this, Id::frame);
    if (learning_)
        parameterEdited(nullptr);
    // The panel goes first, while the status line it writes to still exists.
    ContainedGUI* panel = panel_;
    panel_ = nullptr;
    if (wxWindow* w = panel ? panel->asWindow() : nullptr)
        delete w;
    else
        delete panel;
    delete presetsMenu_;
}

bool GUIContainer::show(bool visible)
{
    if (visible) {
        Show(true);
        Raise();
        SetFocus();
        if (panel_)
            panel_->setFocus();
    } else if (IsFullScreen()) {
        // Leave full screen first; the frame is hidden once that is done.
        ShowFullScreen(false);
        CallAfter([this] { Show(false); });
    } else {
        Show(false);
    }
    visible_ = visible;
    module_->setWindowVisible(visible);
    return true;
}

void GUIContainer::queueParameterUpdate(int id) { queue_.push(id); }

void GUIContainer::setTitle(const std::string& title)
{
    SetTitle(wx(title));
    if (panel_)
        panel_->titleChanged(title);
}

WindowGeometry GUIContainer::getGeometry() const
{
    const wxRect r = GetRect();
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
            static_cast<float>(r.height)};
}

bool GUIContainer::setGeometry(const WindowGeometry& g)
{
    if (!ModletGUI::setGeometry(g))
        return false;
    SetSize(static_cast<int>(g.x), static_cast<int>(g.y), static_cast<int>(g.width), static_cast<int>(g.height));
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
}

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
        if (id == ModletParameterId::mode && modeChoice_)
            modeChoice_->SetSelection(v);
        else if (id == ModletParameterId::presetNumber && presetChoice_)
            presetChoice_->SetSelection(v);
    }
    if (all) {
        std::vector<Parameter*> every;
        module_->getParameters(every);
        idScratch_.clear();
        for (Parameter* p : every)
            if (p->getId() >= 0)
                idScratch_.push_back(p->getId());
    }
    if (!idScratch_.empty() && panel_)
        panel_->parametersChanged(std::set<int>(idScratch_.begin(), idScratch_.end()));
}

bool GUIContainer::handleUIMessage(const std::string& message, const std::string& argument)
{
    static const std::string container = "CONTAINER_", contained = "CONTAINED_";
    if (message.rfind(container, 0) == 0) {
        if (message.substr(container.size()) == "Preset_Add" && presetChoice_) {
            presetChoice_->Append(wx(argument));
            if (presetChoice_->GetCount() == 1)
                enablePresetItems(true);
        }
        return true;
    }
    if (message.rfind(contained, 0) == 0)
        return panel_ && panel_->handleUICommand(message.substr(contained.size()), argument);
    return false;
}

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
        if (v >= 0 && static_cast<unsigned>(v) < presetChoice_->GetCount())
            presetChoice_->SetSelection(v);
    }
}

void GUIContainer::parameterEdited(Parameter* parameter)
{
    if (!learning_)
        return;
    learnTarget_ = parameter;
    if (parameter && GetStatusBar())
        SetStatusText(wx(tr("Learning: ") + parameter->getName()), 0);
}

Parameter* GUIContainer::getParameter(int windowId)
{
    if (windowId == Id::mode)
        return module_->getParameter(ModletParameterId::mode);
    if (windowId == Id::presetChoice)
        return module_->getParameter(ModletParameterId::presetNumber);
    return nullptr;
}

void GUIContainer::commonTail(Parameter* p)
{
    if (!p)
        return;
    if (learning_)
        parameterEdited(p);
    module_->fireParameterUpdate(p, true);
}

void GUIContainer::onChoice(wxCommandEvent& e)
{
    if (e.GetId() == Id::presetChoice) {
        Parameter* p = module_->getParameter(ModletParameterId::presetNumber);
        if (p)
            module_->setParameter(p, static_cast<int>(presetChoice_->GetSelection()));
        commonTail(p);
    } else if (e.GetId() == Id::mode) {
        Parameter* p = module_->getParameter(ModletParameterId::mode);
        if (p)
            module_->setParameter(p, static_cast<int>(modeChoice_->GetSelection()));
        commonTail(p);
    }
}

void GUIContainer::onCommand(wxCommandEvent& e)
{
    const int id = e.GetId();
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
        d.ShowModal();
        break;
    }
    case Id::params:
        LOG_I << module_->getUniqueName() << ": the parameter properties dialog is not part of this build";
        break;
    case Id::rename: {
        RenameDialog d(this, module_->getDisplayName());
        if (d.ShowModal() == dialogOK)
            module_->setDisplayName(d.getValue());
        break;
    }
    case Id::learn:
        learning_ = learnButton_ && learnButton_->isToggled();
        if (panel_)
            panel_->setUpdateCallback(learning_ ? this : nullptr);
        if (!learning_) {
            learnTarget_ = nullptr;
            SetStatusText(wxEmptyString, 0);
        }
        break;
    case Id::presetAdd:
    case Id::presetAddCopy:
    case Id::presetAddCopyReadOnly:
        module_->addPreset(id == Id::presetAddCopyReadOnly, id != Id::presetAdd);
        refreshPresets();
        break;
    case Id::presetAddN:
    case Id::presetAddNCopies: {
        SelectedIntegerEntryDialog d(tr("Add Presets"), tr("Number of presets"));
        if (d.ShowModal() == dialogOK)
            for (int i = 0; i < d.getIntValue(); ++i)
                module_->addPreset(false, id == Id::presetAddNCopies);
        refreshPresets();
        break;
    }
    case Id::presetRename:
    case Id::presetRemove: {
        const int n = presetChoice_ ? presetChoice_->GetSelection() : wxNOT_FOUND;
        if (n == wxNOT_FOUND)
            break;
        if (id == Id::presetRemove) {
            module_->removePreset(static_cast<unsigned>(n));
        } else {
            RenameDialog d(this, presetChoice_->GetString(n).utf8_string());
            if (d.ShowModal() == dialogOK)
                module_->renamePreset(static_cast<unsigned>(n), d.getValue());
        }
        refreshPresets();
        break;
    }
    case Id::presetLoad:
    case Id::presetSave: {
        PresetFileService* files = services::presetFiles();
        if (!files)
            break;
        const bool save = id == Id::presetSave;
        wxFileDialog d(this, save ? trw("Save presets") : trw("Load presets"), wxEmptyString, wxEmptyString,
                       "*.mprs", save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : wxFD_OPEN, wxDefaultPosition,
                       wxDefaultSize, "filedlg");
        if (d.ShowModal() != wxID_OK)
            break;
        const std::string path = d.GetPath().utf8_string();
        if (save)
            files->savePresetsToFile(module_, path);
        else if (files->loadPresetsFromFile(module_, path))
            refreshPresets();
        break;
    }
    default:
        e.Skip();
    }
}

void GUIContainer::onClose(wxCloseEvent& e)
{
    if (learning_) {
        if (learnButton_)
            learnButton_->setToggled(false);
        learning_ = false;
        learnTarget_ = nullptr;
        if (panel_)
            panel_->setUpdateCallback(nullptr);
        SetStatusText(wxEmptyString, 0);
    }
    if (Parameter* p = module_->getParameter(ModletParameterId::openUI)) {
        module_->setParameter(p, false);
        module_->fireParameterUpdate(p, true);
    }
    // Closing from the title bar only hides the window.
    show(false);
    if (e.CanVeto())
        e.Veto();
}

void GUIContainer::onMove(wxMoveEvent& e)
{
    WindowGeometry g = module_->getWindowGeometry() ? *module_->getWindowGeometry() : WindowGeometry{};
    g.x = static_cast<float>(e.GetPosition().x);
    g.y = static_cast<float>(e.GetPosition().y);
    module_->setWindowGeometry(g);
    e.Skip();
}

}  // namespace taviro
