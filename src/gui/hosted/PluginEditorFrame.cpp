#include "gui/hosted/PluginEditorFrame.h"

#include "base/Log.h"
#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "core/QuietWindows.h"
#include "gui/DialogStacking.h"
#include "gui/Toolkit.h"
#include "gui/WindowPlacement.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/Dialogs.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/dialogs/ParameterPropertiesDialog.h"
#include "gui/MIDILearn.h"
#include "parameters/MIDICCSource.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"
#include "base/TextUtils.h"

#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/dirdlg.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/statusbr.h>
#include <wx/sizer.h>
#include <wx/thread.h>
#include <wx/wrapsizer.h>

#include "gui/GtkCompat.h"
#include "gui/XWindows.h"

#include <algorithm>
#include <filesystem>

namespace taviro {
namespace {

wxString wx(const std::string& text) { return wxString::FromUTF8(text); }

// The builtin parameters of the tool bar set from a button, as the user's
// own change: listeners and links follow.
void setAndFire(Modlet* m, int id, bool value)
{
    if (!m)
        return;
    if (Parameter* p = m->getParameter(id)) {
        m->setParameter(p, value);
        m->fireParameterUpdate(p, true);
    }
}

}  // namespace

PluginEditorFrame::PluginEditorFrame(PluginFrameHost* host, PluginFrameKind kind, const std::string& title, int x,
                                     int y, int width, int height, wxWindow* owner)
    : wxFrame(nullptr, wxID_ANY, wx(title), wxDefaultPosition, wxDefaultSize, frameStyle(kind), "frame"),
      host_(host), kind_(kind)
{
    SetId(frameId);
    applySkinBackground(this);
    sizer_ = new wxBoxSizer(wxVERTICAL);

    auto* first = new TToolBar(this, firstRowId, wxDefaultPosition, wxSize(20, 24));
    // Around a plug-in's own view the rows take the view's width, in as
    // many lines as that needs.
    if (!isGeneric())
        first->SetSizer(new wxWrapSizer(wxHORIZONTAL, 0));
    const bool menu = hasProgramMenu();
    programs_ = new Choice(first, menu ? static_cast<int>(wxID_ANY) : static_cast<int>(programId));
    programs_->listener = this;
    if (menu) {
        // The programs' paths (names with "/") become a menu tree under a
        // pull-up button; the hidden choice keeps their order and the
        // selection.
        programs_->Hide();
        programButton_ = new TPullUpButton(first, programId, wxSize(150, 22), "");
        first->addControl(programButton_);
        programButton_->Enable(false);
    } else {
        first->addControl(programs_);
    }
    renameProgram_ =
        static_cast<TButton*>(first->addControl(new TButton(first, renameProgramId, tr("Rename Program"))));
    load_ = static_cast<TButton*>(first->addControl(new TButton(first, loadId, tr("Load"))));
    first->addControl(new TButton(first, saveId, tr("Save")));
    first->addControl(new TButton(first, paramsId, tr("Params")));
    first->addControl(new TButton(first, lockId, tr("Lock")));
    first->addControl(new TButton(first, randomId, tr("Random")));
    first->addControl(new TButton(first, mutateId, tr("Mutate")));

    auto* second = new TToolBar(this, secondRowId, wxDefaultPosition, wxSize(20, 24));
    if (!isGeneric())
        second->SetSizer(new wxWrapSizer(wxHORIZONTAL, 0));
    second->addControl(new TButton(second, renameModuleId, tr("Rename")));
    learnButton_ = static_cast<TToggleButton*>(
        second->addControl(new TToggleButton(second, learnId, tr("MIDI Learn"), tr("Learning"))));
    second->addControl(new StaticText(second, wxID_ANY, wx(tr("Mode"))));
    mode_ = new Choice(second, modeId);
    mode_->listener = this;
    second->addControl(mode_);
    if (Modlet* m = host_->frameModule())
        sync_ = std::make_unique<SyncRow>(second, m, syncLabelId, syncChoiceId);
    toolRows_[0] = first;
    toolRows_[1] = second;
    sizer_->Add(first, 0, wxEXPAND);
    sizer_->Add(second, 0, wxEXPAND);

    if (isGeneric()) {
        // One row per parameter the plug-in shows, and a status line.
        auto* scrolled = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL, "panel");
        applySkinBackground(scrolled);
        panel_ = scrolled;
        buildRows();
        CreateStatusBar(1, wxSTB_DEFAULT_STYLE, 0, "status_line");
        sizer_->Add(panel_, 1, wxEXPAND);
        SetSizer(sizer_);
        fillMode();
        const wxSize grid = panel_->GetSizer() ? panel_->GetSizer()->GetMinSize() : wxSize(200, 50);
        scrolled->SetScrollRate(0, 10);
        const int shownHeight = std::min(grid.GetHeight() + 10, 600);
        // The tool rows were made at a token size: their best width counts.
        const int rowsWidth = std::max(first->GetBestSize().GetWidth(), second->GetBestSize().GetWidth());
        panel_->SetMinSize(wxSize(std::max(grid.GetWidth(), rowsWidth), shownHeight));
        sizer_->SetSizeHints(this);
        Fit();
    } else {
        // The plug-in's view goes into this panel's own X window.
        panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(width, height), wxTAB_TRAVERSAL | wxNO_BORDER,
                             "panel");
        panel_->SetMinSize(wxSize(width, height));
        // The view keeps the size it asks for; the tool bar may be wider.
        sizer_->Add(panel_, 0, wxALIGN_LEFT);
        SetSizer(sizer_);
        editorWidth_ = width;
        editorHeight_ = height;
        fillMode();
        sizeEditor(width, height);
    }
    // Kept above the editor's window by the window manager, as the module
    // windows are; not its child, so that it never goes with the editor
    // while the plug-in's view is still inside.
    if (wxWindow* top = owner ? wxGetTopLevelParent(owner) : nullptr)
        if (GtkWidget* parent = top->GetHandle(); parent && GTK_IS_WINDOW(parent))
            gtk_window_set_transient_for(GTK_WINDOW(GetHandle()), GTK_WINDOW(parent));
    const wxPoint saved(x, y);
    Move(ownOrNewWindowPosition(this, owner, x < 0 || y < 0 ? nullptr : &saved));

    Bind(wxEVT_MENU, &PluginEditorFrame::onCommand, this);
    Bind(wxEVT_CHOICE, &PluginEditorFrame::onCommand, this);
    Bind(wxEVT_CLOSE_WINDOW, &PluginEditorFrame::onClose, this);
    Bind(wxEVT_MOVE, &PluginEditorFrame::onMove, this);
    Bind(wxEVT_SIZE, &PluginEditorFrame::onSize, this);
    Bind(wxEVT_KEY_DOWN, &PluginEditorFrame::onKey, this);
    Bind(wxEVT_KEY_UP, &PluginEditorFrame::onKey, this);
    if (isGeneric()) {
        Bind(wxEVT_SLIDER, &PluginEditorFrame::onSlider, this);
        Bind(wxEVT_TEXT_ENTER, &PluginEditorFrame::onValueEnter, this);
        for (Row& row : rows_)
            row.value->Bind(wxEVT_KILL_FOCUS, [this, id = row.value->GetId()](wxFocusEvent& e) {
                size_t k = 0;
                if (rowOfControl(id, k))
                    valueEntered(k);
                e.Skip();
            });
        return;
    }
    panel_->Bind(wxEVT_KEY_DOWN, &PluginEditorFrame::onKey, this);
    panel_->Bind(wxEVT_KEY_UP, &PluginEditorFrame::onKey, this);
    // Character events are never passed on, nor handled by the toolkit.
    panel_->Bind(wxEVT_CHAR, [](wxKeyEvent&) {});
}

void PluginEditorFrame::buildRows()
{
    Modlet* m = host_->frameModule();
    if (!m)
        return;
    std::vector<Parameter*> all;
    m->getParameters(all);
    std::sort(all.begin(), all.end(), [](Parameter* a, Parameter* b) { return a->getId() < b->getId(); });
    auto* grid = new wxFlexGridSizer(4, 5, 5);
    grid->AddGrowableCol(1, 1);
    int k = 0;
    for (Parameter* p : all) {
        if (!p || p->getId() < 0 || p->getGUIKind() == 0 || !p->isPublished())
            continue;
        const int id = firstRowControlId + 3 * k;
        auto* name = new StaticText(panel_, wxID_ANY, wx(p->getName()));
        auto* slider = new Slider(panel_, id, 0, 255, false, wxSize(160, -1));
        slider->listener = this;
        auto* value = new TextBox(panel_, id + 1, wxString(), wxTE_PROCESS_ENTER, wxSize(90, -1));
        auto* display = new StaticText(panel_, id + 2, wxString());
        grid->Add(name, 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(slider, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
        grid->Add(value, 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(display, 0, wxALIGN_CENTER_VERTICAL);
        rows_.push_back({p->getId(), slider, value, display, 0.0});
        refreshRow(rows_.back(), false);
        ++k;
    }
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(grid, 1, wxEXPAND | wxALL, 5);
    panel_->SetSizer(outer);
    panel_->FitInside();
}

void PluginEditorFrame::refreshRow(Row& row, bool status)
{
    Modlet* m = host_->frameModule();
    Parameter* p = m ? m->getParameter(row.parameterId) : nullptr;
    if (!p)
        return;
    p->getValue(row.shown);
    row.slider->SetValue(static_cast<int>(p->valueToNormalized() * 255.0));
    std::string text;
    p->getValue(text);
    row.value->ChangeValue(wx(text));
    std::string display;
    m->getDisplayText(p, display);
    row.display->SetLabel(wx(display));
    if (status && GetStatusBar())
        SetStatusText(wx(p->getName() + ": " + display));
}

PluginEditorFrame::Row* PluginEditorFrame::rowOfControl(int windowId, size_t& index)
{
    if (windowId < firstRowControlId)
        return nullptr;
    index = static_cast<size_t>((windowId - firstRowControlId) / 3);
    return index < rows_.size() ? &rows_[index] : nullptr;
}

std::string PluginEditorFrame::statusText() const
{
    return GetStatusBar() ? GetStatusBar()->GetStatusText().utf8_string() : std::string();
}

void PluginEditorFrame::sliderMoved(size_t index, int position)
{
    Modlet* m = host_->frameModule();
    if (!m || index >= rows_.size())
        return;
    Row& row = rows_[index];
    Parameter* p = m->getParameter(row.parameterId);
    double v = 0.0;
    if (!p || !p->normalizedToValue(std::clamp(position, 0, 255) / 255.0, v))
        return;
    m->setParameter(p, v);
    if (learning_)
        parameterTouched(p);
    m->fireParameterUpdate(p, true);
    refreshRow(row, true);
}

void PluginEditorFrame::valueEntered(size_t index)
{
    Modlet* m = host_->frameModule();
    if (!m || index >= rows_.size())
        return;
    Row& row = rows_[index];
    Parameter* p = m->getParameter(row.parameterId);
    if (!p)
        return;
    double v = 0.0;
    // A number inside the user range is taken; anything else shows the
    // current value again.
    if (TStringToDouble(row.value->GetValue().utf8_string(), v) && v >= p->getUserMin() && v <= p->getUserMax()) {
        m->setParameter(p, v);
        m->fireParameterUpdate(p, true);
    }
    refreshRow(row, true);
}

void PluginEditorFrame::onSlider(wxCommandEvent& e)
{
    size_t k = 0;
    if (rowOfControl(e.GetId(), k) && (e.GetId() - firstRowControlId) % 3 == 0)
        sliderMoved(k, e.GetInt());
    else
        e.Skip();
}

void PluginEditorFrame::onValueEnter(wxCommandEvent& e)
{
    size_t k = 0;
    if (rowOfControl(e.GetId(), k) && (e.GetId() - firstRowControlId) % 3 == 1)
        valueEntered(k);
    else
        e.Skip();
}

PluginEditorFrame::~PluginEditorFrame()
{
    sync_.reset();
    queue_.close();
    stopLearning();
}

void PluginEditorFrame::toggleLearning()
{
    if (learning_) {
        stopLearning();
        learnButton_->setToggled(false);
        return;
    }
    learnSource_ = chooseLearnSource(this, learnCCType_);
    if (!learnSource_) {
        learnButton_->setToggled(false);
        return;
    }
    learning_ = true;
    learnTarget_ = nullptr;
    touched_.store(nullptr);
    learnSource_->addLifeListener(this);
    learnButton_->setToggled(true);
}

void PluginEditorFrame::stopLearning()
{
    if (learnSource_) {
        learnSource_->removeLifeListener(this);
        if (learnTarget_)
            learnSource_->cancelLearn();
    }
    learning_ = false;
    learnSource_ = nullptr;
    learnTarget_ = nullptr;
    touched_.store(nullptr);
}

void PluginEditorFrame::sourceDestroyed()
{
    learnSource_ = nullptr;
    stopLearning();
    learnButton_->setToggled(false);
    if (GetStatusBar())
        SetStatusText(wxEmptyString);
}

void PluginEditorFrame::learnStep()
{
    Parameter* touched = touched_.exchange(nullptr);
    if (!learning_ || !learnSource_)
        return;
    // A touched parameter becomes the target and arms the source; the
    // next idle after the source captured a controller links them.
    if (touched && touched != learnTarget_) {
        learnTarget_ = touched;
        if (GetStatusBar())
            SetStatusText(wx(touched->getName()));
        if (auto* cc = dynamic_cast<MIDICCSource*>(learnSource_))
            cc->setLearnCCType(learnCCType_);
    }
    if (!learnTarget_)
        return;
    if (Parameter* captured = completeLearn(learnSource_, learnTarget_, !isGeneric())) {
        if (GetStatusBar())
            SetStatusText(wx(learnTarget_->getName() + ": " + captured->getName()));
        learnTarget_ = nullptr;
    }
}

int PluginEditorFrame::rowHeight(const wxWindow* row, int width) const
{
    if (isGeneric() || !row->GetSizer())
        return row->GetBestSize().GetHeight();
    // The lines the row's controls flow into at that width.
    int lines = 0, lineWidth = 0, lineHeight = 0;
    for (wxSizerItem* item : row->GetSizer()->GetChildren()) {
        if (!item->IsShown())
            continue;
        const wxSize s = item->GetMinSizeWithBorder();
        if (lineWidth > 0 && lineWidth + s.x > width) {
            lines += lineHeight;
            lineWidth = lineHeight = 0;
        }
        lineWidth += s.x;
        lineHeight = std::max(lineHeight, s.y);
    }
    return std::max(lines + lineHeight, 24);
}

int PluginEditorFrame::toolbarHeight(int width) const
{
    return rowHeight(toolRows_[0], width) + rowHeight(toolRows_[1], width);
}

int PluginEditorFrame::frameWidthFor(int editorWidth) const
{
    int widest = 0;
    for (const wxWindow* row : toolRows_) {
        if (isGeneric() || !row->GetSizer()) {
            widest = std::max(widest, row->GetBestSize().GetWidth());
            continue;
        }
        for (wxSizerItem* item : row->GetSizer()->GetChildren())
            if (item->IsShown())
                widest = std::max(widest, item->GetMinSizeWithBorder().x);
    }
    return std::max(editorWidth, widest);
}

void PluginEditorFrame::flowRows(int width)
{
    if (isGeneric())
        return;
    for (wxWindow* row : toolRows_)
        row->SetMinSize(wxSize(width, rowHeight(row, width)));
}

unsigned long PluginEditorFrame::editorWindow()
{
    auto* widget = static_cast<GtkWidget*>(panel_->GetHandle());
    if (!widget)
        return 0;
    gtk_widget_realize(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !gtk::isX11(window))
        return 0;
    // A child window of a GTK 3 frame is drawn by the toolkit unless it is
    // made a real X window.
    if (!gdk_window_ensure_native(window))
        return 0;
    const unsigned long id = gtk::xid(window);
    // The plug-in makes its window from a connection of its own: ours must
    // exist on the server first.
    if (Display* d = gui::toolkitXDisplay())
        XSync(d, False);
    return id;
}

void PluginEditorFrame::sizeEditor(int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    editorWidth_ = width;
    editorHeight_ = height;
    sizing_ = true;
    panel_->SetMinSize(wxSize(width, height));
    const int frameWidth = frameWidthFor(width);
    flowRows(frameWidth);
    SetClientSize(frameWidth, height + toolbarHeight(frameWidth));
    lastClient_ = GetClientSize();
    Layout();
    panel_->SetSize(width, height);
    sizing_ = false;
}

void PluginEditorFrame::editorSize(int& width, int& height)
{
    const wxSize s = panel_->GetSize();
    width = s.GetWidth();
    height = s.GetHeight();
}

bool PluginEditorFrame::editorHasChild()
{
    Display* d = gui::toolkitXDisplay();
    const unsigned long own = editorWindow();
    if (!d || own == 0)
        return false;
    GdkDisplay* display = gdk_display_get_default();
    gtk::trapPush(display);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    const Status ok = XQueryTree(d, own, &root, &parent, &children, &count);
    gtk::trapPopIgnored(display);
    if (children)
        XFree(children);
    return ok != 0 && count > 0;
}

void PluginEditorFrame::show(bool visible)
{
    if (visible && WindowsShowQuietly::active()) {
        ShowWithoutActivating();
        return;
    }
    Show(visible);
    if (visible) {
        Raise();
        SetFocus();
    }
}

void PluginEditorFrame::setFrameTitle(const std::string& title) { SetTitle(wx(title)); }

void PluginEditorFrame::frameRect(int& x, int& y, int& width, int& height)
{
    const wxRect r = GetRect();
    x = r.x;
    y = r.y;
    width = r.width;
    height = r.height;
}

void PluginEditorFrame::idle()
{
    if (programMenuDirty_) {
        rebuildProgramMenu();
        showProgramLabel();
    }
    Modlet* m = host_->frameModule();
    if (!m)
        return;
    learnStep();
    // The rows follow values changed anywhere; the status line names the
    // last of them (the highest id).
    Row* changed = nullptr;
    for (Row& row : rows_) {
        Parameter* p = m->getParameter(row.parameterId);
        double v = 0.0;
        if (p && p->getValue(v) && v != row.shown) {
            refreshRow(row, false);
            changed = &row;
        }
    }
    if (changed)
        refreshRow(*changed, true);
    bool all = false;
    builtinIds_.clear();
    ids_.clear();
    if (!queue_.take(builtinIds_, ids_, all) && !all)
        return;
    for (int id : builtinIds_) {
        Parameter* p = m->getParameter(id);
        if (!p)
            continue;
        int32_t v = 0;
        p->getValue(v);
        if (id == ModletParameterId::presetNumber)
            selectProgram(v);
        else if (id == ModletParameterId::mode && v >= 0 && v < static_cast<int32_t>(mode_->GetCount()))
            mode_->SetSelection(v);
        else if (id == ModletParameterId::syncSource && sync_)
            sync_->follow();
    }
}

void PluginEditorFrame::enablePrograms(bool on)
{
    programsEnabled_ = on;
    programs_->Enable(on);
    // A VST 3 frame renames no program.
    renameProgram_->Enable(on && kind_ != PluginFrameKind::vst3);
    if (programButton_)
        programButton_->Enable(on);
    enableProgramButtons();
}

std::string PluginEditorFrame::programMenuLabel(const std::string& text)
{
    if (text.size() > 1 && text[0] == '&' && text[1] != '&')
        return "&" + text;
    return text;
}

wxMenu* PluginEditorFrame::programSubmenu(std::map<std::string, wxMenu*>& menus, const std::string& path)
{
    if (auto it = menus.find(path); it != menus.end())
        return it->second;
    const size_t slash = path.find_last_of('/');
    const bool top = slash == std::string::npos;
    wxMenu* parent = top ? menus[""] : programSubmenu(menus, path.substr(0, slash));
    auto* menu = new wxMenu;
    parent->Append(top ? programSubmenuId : nestedSubmenuId, wx(top ? path : path.substr(slash + 1)), menu);
    menus[path] = menu;
    return menu;
}

void PluginEditorFrame::rebuildProgramMenu()
{
    programMenuDirty_ = false;
    if (!programButton_)
        return;
    // Paths in byte order; a path already entered keeps its first index.
    std::map<std::string, int> table;
    const int count = static_cast<int>(programs_->GetCount());
    for (int k = 0; k < count; ++k)
        table.emplace(programs_->GetString(static_cast<unsigned>(k)).utf8_string(), k);
    auto* root = new wxMenu;
    std::map<std::string, wxMenu*> menus{{"", root}};
    for (const auto& [path, index] : table) {
        const int id = firstProgramItemId + index;
        // Ids from the tool bar's own on are not the programs' to take.
        if (id >= randomId && id < firstProgramItemId)
            continue;
        if (id >= programId)
            break;
        const size_t slash = path.find_last_of('/');
        wxMenu* target = slash == std::string::npos ? root : programSubmenu(menus, path.substr(0, slash));
        const std::string text = slash == std::string::npos ? path : path.substr(slash + 1);
        target->Append(id, wx(programMenuLabel(text)), wxString());
    }
    programButton_->setMenu(root);
}

void PluginEditorFrame::showProgramLabel()
{
    if (!programButton_)
        return;
    const int k = programs_->GetSelection();
    std::string text;
    if (k != wxNOT_FOUND) {
        text = programs_->GetString(static_cast<unsigned>(k)).utf8_string();
        if (const size_t slash = text.find_last_of('/'); slash != std::string::npos)
            text = text.substr(slash + 1);
    }
    programButton_->setLabel(text);
}

void PluginEditorFrame::enableProgramButtons()
{
    if (kind_ != PluginFrameKind::audioUnit && kind_ != PluginFrameKind::audioUnitGeneric)
        return;
    const int count = static_cast<int>(programs_->GetCount());
    const bool own = programsEnabled_ && count > 0 && programs_->GetSelection() == count - 1;
    renameProgram_->Enable(own);
    load_->Enable(own);
}

void PluginEditorFrame::addProgramName(const std::string& name)
{
    programs_->Append(wx(name));
    if (firstProgramPending_) {
        const int found = programs_->FindString(wx(name), false);
        if (found != wxNOT_FOUND)
            programs_->SetSelection(found);
        firstProgramPending_ = false;
    }
    programMenuDirty_ = true;
    enableProgramButtons();
}

void PluginEditorFrame::clearPrograms()
{
    programs_->Clear();
    programMenuDirty_ = true;
    enableProgramButtons();
}

void PluginEditorFrame::selectProgram(int index)
{
    if (index >= 0 && index < static_cast<int>(programs_->GetCount()))
        programs_->SetSelection(index);
    if (programMenuDirty_)
        rebuildProgramMenu();
    showProgramLabel();
    enableProgramButtons();
}

void PluginEditorFrame::renameCurrentProgram(const std::string& name)
{
    const int k = programs_->GetSelection();
    if (k == wxNOT_FOUND)
        return;
    programs_->SetString(static_cast<unsigned>(k), wx(name));
    programs_->SetSelection(k);
    if (programButton_) {
        rebuildProgramMenu();
        showProgramLabel();
    }
}

void PluginEditorFrame::showProgramName(const std::string& name)
{
    if (programButton_)
        programButton_->setLabel(name);
}

Parameter* PluginEditorFrame::getParameter(int windowId)
{
    Modlet* m = host_->frameModule();
    if (!m)
        return nullptr;
    size_t k = 0;
    if (Row* row = rowOfControl(windowId, k); row && (windowId - firstRowControlId) % 3 == 0)
        return m->getParameter(row->parameterId);
    if (windowId == programId)
        return m->getParameter(ModletParameterId::presetNumber);
    if (windowId == modeId)
        return m->getParameter(ModletParameterId::mode);
    return nullptr;
}

void PluginEditorFrame::fillMode()
{
    mode_->Clear();
    Parameter* p = getParameter(modeId);
    if (!p) {
        mode_->Enable(false);
        return;
    }
    for (const std::string& c : p->getChoices())
        mode_->Append(wx(c));
    int32_t v = 0;
    p->getValue(v);
    if (v >= 0 && v < static_cast<int32_t>(mode_->GetCount()))
        mode_->SetSelection(v);
}

void PluginEditorFrame::onCommand(wxCommandEvent& e)
{
    Modlet* m = host_->frameModule();
    switch (e.GetId()) {
    case programId:
    case modeId:
        if (Parameter* p = getParameter(e.GetId()); p && m && e.GetSelection() >= 0) {
            m->setParameter(p, static_cast<int32_t>(e.GetSelection()));
            if (learning_)
                parameterTouched(p);
            m->fireParameterUpdate(p, true);
        }
        if (e.GetId() == programId)
            enableProgramButtons();
        break;
    case syncChoiceId:
        if (sync_)
            sync_->apply();
        break;
    case learnId:
        toggleLearning();
        break;
    case renameProgramId:
        renameProgram();
        break;
    case renameModuleId:
        renameModule();
        break;
    case loadId:
        fileDialog(false);
        break;
    case saveId:
        fileDialog(true);
        break;
    case paramsId:
        if (m) {
            ParameterPropertiesDialog d(this, m);
            d.ShowModal();
        }
        break;
    case lockId:
        if (m) {
            LockedParametersDialog d(this, m);
            d.ShowModal();
        }
        break;
    case randomId:
        setAndFire(m, ModletParameterId::randomize, true);
        break;
    case mutateId:
        setAndFire(m, ModletParameterId::mutate, true);
        break;
    default:
        // An item of a VST 3 frame's program menu.
        if (programButton_ && e.GetEventType() == wxEVT_MENU && e.GetId() >= firstProgramItemId &&
            e.GetId() < programId && e.GetId() - firstProgramItemId < static_cast<int>(programs_->GetCount())) {
            const int index = e.GetId() - firstProgramItemId;
            if (Parameter* p = m ? m->getParameter(ModletParameterId::presetNumber) : nullptr) {
                m->setParameter(p, static_cast<int32_t>(index));
                if (learning_)
                    parameterTouched(p);
                m->fireParameterUpdate(p, true);
            }
            programs_->SetSelection(index);
            showProgramLabel();
            enableProgramButtons();
            break;
        }
        e.Skip();
    }
}

void PluginEditorFrame::renameProgram()
{
    if (kind_ == PluginFrameKind::vst3)
        return;
    const int k = programs_->GetSelection();
    if (k == wxNOT_FOUND)
        return;
    RenameDialog d(this, programs_->GetString(static_cast<unsigned>(k)).utf8_string());
    if (d.ShowModal() != wxID_OK)
        return;
    const std::string name = d.getValue();
    renameCurrentProgram(name);
    host_->frameRenameProgram(name);
}

void PluginEditorFrame::renameModule()
{
    Modlet* m = host_->frameModule();
    if (!m)
        return;
    RenameDialog d(this, m->getDisplayName());
    if (d.ShowModal() != wxID_OK)
        return;
    // The module retitles this frame as it takes the name: the instance
    // applies it at once on the GUI thread, and without one it is applied
    // here.
    const std::string name = d.getValue();
    m->setDisplayName(name);
    if (m->getDisplayName() != name)
        m->applyDisplayName(name);
}

long PluginEditorFrame::frameStyle(PluginFrameKind kind)
{
    const long style = editorFrameStyle() | wxRESIZE_BORDER | wxMAXIMIZE_BOX;
    if (kind == PluginFrameKind::generic)
        return style & ~wxMAXIMIZE_BOX;
    return hostedFramesResizable() ? style : style & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX);
}

std::string PluginEditorFrame::savePath(const std::string& path, int filterIndex)
{
    std::filesystem::path p(path);
    p.replace_extension(filterIndex == 0 ? "fxb" : "fxp");
    return p.string();
}

void PluginEditorFrame::fileDialog(bool save)
{
    const bool audioUnit = kind_ == PluginFrameKind::audioUnit || kind_ == PluginFrameKind::audioUnitGeneric;
    if (audioUnit && save) {
        // The unit's module asks for the file in its presets folder.
        std::string message;
        host_->frameSaveFile(std::string(), message);
        return;
    }
    if (kind_ == PluginFrameKind::vst3 && save) {
        savePresetByName();
        return;
    }
    FileDialogRequest r;
    r.parent = this;
    r.message = tr("Select a file");
    if (audioUnit || kind_ == PluginFrameKind::vst3) {
        // Presets are loaded starting in the module's presets folder.
        r.directory = host_->framePresetsFolder();
        r.wildcard = audioUnit ? "Audio Unit presets (*.aupreset)|*.aupreset"
                               : "VST3 Preset files (*.vstpreset)|*.vstpreset";
        r.style = wxFD_OPEN | (audioUnit ? wxFD_FILE_MUST_EXIST : 0);
        const FileDialogAnswer a = runFileDialog(r);
        if (a.ok && !a.paths.empty())
            loadFile(a.paths.front());
        return;
    }
    r.directory = rememberedFolder(ConfigKey::vstBanksDir);
    r.wildcard = "Bank files (*.fxb)|*.fxb|Program files (*.fxp)|*.fxp";
    r.style = save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : wxFD_OPEN;
    const FileDialogAnswer a = runFileDialog(r);
    if (!a.ok || a.paths.empty())
        return;
    writeConfigString(ConfigKey::vstBanksDir, a.directory);
    if (save)
        saveFile(a.paths.front(), a.filterIndex);
    else
        loadFile(a.paths.front());
}

void PluginEditorFrame::savePresetByName()
{
    // The program shown is offered as the name, once there are programs.
    const std::string initial = programButton_ && programButton_->IsEnabled()
                                    ? programButton_->GetLabel().utf8_string()
                                    : tr("New Preset");
    SelectedTextEntryDialog d(this, tr("Preset Name"), tr("Save VST3 Preset"), initial);
    if (d.ShowModal() != wxID_OK)
        return;
    host_->frameSavePreset(d.getValue());
}

void PluginEditorFrame::loadFile(const std::string& path)
{
    // A host that said why itself gives no message.
    std::string message;
    if (!host_->frameLoadFile(path, message) && !message.empty())
        LOG_E << "cannot load " << path << ": " << message;
}

void PluginEditorFrame::saveFile(const std::string& path, int filterIndex)
{
    std::string message;
    const std::string target = savePath(path, filterIndex);
    if (!host_->frameSaveFile(target, message))
        LOG_E << "cannot save " << target << ": " << message;
}

void PluginEditorFrame::onClose(wxCloseEvent& e)
{
    // The close box only hides: the module destroys the frame.
    if (e.CanVeto()) {
        e.Veto();
        host_->frameCloseRequested();
        return;
    }
    host_->frameCloseRequested();
    e.Skip();
}

void PluginEditorFrame::onMove(wxMoveEvent& e)
{
    host_->frameMoved(GetPosition().x, GetPosition().y);
    e.Skip();
}

void PluginEditorFrame::detach()
{
    // Whatever is still pending for the frame goes with it: the module may
    // go right after.
    host_ = &orphan_;
}

void PluginEditorFrame::onSize(wxSizeEvent& e)
{
    e.Skip();
    if (sizing_)
        return;
    if (isGeneric())
        return;
    // The user resized the frame: the view is offered the room below the
    // tool bar, and takes it only when it can.
    CallAfter([this] {
        const wxSize c = GetClientSize();
        if (c == lastClient_)
            return;
        lastClient_ = c;
        int width = c.GetWidth();
        flowRows(width);
        Layout();
        const int height = c.GetHeight() - toolbarHeight(width);
        // The width the tool bar gives the frame beyond the view is not
        // room the user made.
        if (width == frameWidthFor(editorWidth_))
            width = editorWidth_;
        if (width > 0 && height > 0 && (width != editorWidth_ || height != editorHeight_))
            host_->frameResized(width, height);
    });
}

PluginEditorFrame::EditorKey PluginEditorFrame::editorKey(int keyCode, int modifierFlags)
{
    EditorKey k{0, 0, 0};
    switch (keyCode) {
    case WXK_RETURN: k.character = 3; break;
    case WXK_HOME: k.character = 1; break;
    case WXK_END: k.character = 4; break;
    case WXK_LEFT: k.character = 28; break;
    case WXK_UP: k.character = 30; break;
    case WXK_RIGHT: k.character = 29; break;
    case WXK_DOWN: k.character = 31; break;
    case WXK_PAGEUP: k.character = 11; break;
    case WXK_PAGEDOWN: k.character = 12; break;
    default:
        if (keyCode >= 'A' && keyCode <= 'Z')
            k.character = keyCode - 'A' + 'a';
        else if (keyCode >= 0 && keyCode < 300)
            k.character = keyCode;
    }
    static const std::pair<int, int> keys[] = {
        {WXK_BACK, 1}, {WXK_TAB, 2}, {WXK_NUMPAD_TAB, 2}, {WXK_CLEAR, 3}, {WXK_RETURN, 4}, {WXK_NUMPAD_ENTER, 4},
        {WXK_PAUSE, 5}, {WXK_ESCAPE, 6}, {WXK_SPACE, 7}, {WXK_NUMPAD_SPACE, 7}, {WXK_END, 9}, {WXK_NUMPAD_END, 9},
        {WXK_HOME, 10}, {WXK_NUMPAD_HOME, 10}, {WXK_LEFT, 11}, {WXK_NUMPAD_LEFT, 11}, {WXK_UP, 12},
        {WXK_NUMPAD_UP, 12}, {WXK_RIGHT, 13}, {WXK_NUMPAD_RIGHT, 13}, {WXK_DOWN, 14}, {WXK_NUMPAD_DOWN, 14},
        {WXK_PAGEUP, 15}, {WXK_NUMPAD_PAGEUP, 15}, {WXK_PAGEDOWN, 16}, {WXK_NUMPAD_PAGEDOWN, 16}, {WXK_SELECT, 17},
        {WXK_PRINT, 18}, {WXK_SNAPSHOT, 20}, {WXK_INSERT, 21}, {WXK_NUMPAD_INSERT, 21}, {WXK_DELETE, 22},
        {WXK_NUMPAD_DELETE, 22}, {WXK_HELP, 23}, {WXK_MULTIPLY, 34}, {WXK_NUMPAD_MULTIPLY, 34}, {WXK_ADD, 35},
        {WXK_NUMPAD_ADD, 35}, {WXK_SEPARATOR, 36}, {WXK_NUMPAD_SEPARATOR, 36}, {WXK_SUBTRACT, 37},
        {WXK_NUMPAD_SUBTRACT, 37}, {WXK_DECIMAL, 38}, {WXK_NUMPAD_DECIMAL, 38}, {WXK_DIVIDE, 39},
        {WXK_NUMPAD_DIVIDE, 39}, {WXK_NUMLOCK, 52}, {WXK_SCROLL, 53}, {WXK_SHIFT, 54}, {WXK_CONTROL, 55},
        {WXK_ALT, 56}, {WXK_NUMPAD_EQUAL, 57}};
    for (const auto& [code, vkey] : keys)
        if (code == keyCode)
            k.virtualKey = vkey;
    if (keyCode >= WXK_NUMPAD0 && keyCode <= WXK_NUMPAD9)
        k.virtualKey = 24 + (keyCode - WXK_NUMPAD0);
    else if (keyCode >= WXK_F1 && keyCode <= WXK_F12)
        k.virtualKey = 40 + (keyCode - WXK_F1);
    else if (keyCode >= WXK_NUMPAD_F1 && keyCode <= WXK_NUMPAD_F4)
        k.virtualKey = 40 + (keyCode - WXK_NUMPAD_F1);
    // One modifier only.
    if (modifierFlags & wxMOD_CONTROL)
        k.modifier = 8;
    else if (modifierFlags & wxMOD_SHIFT)
        k.modifier = 1;
    else if (modifierFlags & wxMOD_ALT)
        k.modifier = 2;
    return k;
}

void PluginEditorFrame::onKey(wxKeyEvent& e)
{
    const EditorKey k = editorKey(e.GetKeyCode(), e.GetModifiers());
    host_->frameKey(e.GetEventType() == wxEVT_KEY_DOWN, k.character, k.virtualKey, k.modifier);
}

// ---- the library's frames ----

PluginFrame* WindowPluginFrames::openFrame(PluginFrameHost* host, PluginFrameKind kind, const std::string& title,
                                           int x, int y, int width, int height, void* owner)
{
    if (!host || !gui::toolkitXDisplay()) {
        LOG_E << "plug-in editors need the toolkit on an X display";
        return nullptr;
    }
    return new PluginEditorFrame(host, kind, title, x, y, width, height, static_cast<wxWindow*>(owner));
}

void WindowPluginFrames::closeFrame(PluginFrame* frame)
{
    auto* f = dynamic_cast<PluginEditorFrame*>(frame);
    if (!f)
        return;
    f->Hide();
    f->detach();
    delete f;
    // Out of sight at once; a frame closes inside host calls too, where no
    // event is dispatched.
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_flush(display);
}

bool WindowPluginFrames::choosePluginFiles(const std::string& title, const std::string& folder,
                                           const std::vector<std::string>& extensions, PluginFileMode mode,
                                           std::vector<std::string>& chosen)
{
    chosen.clear();
    // A plug-in may ask from any of its threads; dialogs are the GUI
    // thread's alone.
    if (!wxIsMainThread()) {
        LOG_E << "a plug-in asked for a file dialog off the GUI thread: refused";
        return false;
    }
    if (mode == PluginFileMode::folder) {
        wxDirDialog d(gui::askingWindow(), wx(title), wx(folder), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (d.ShowModal() != wxID_OK)
            return false;
        chosen.push_back(d.GetPath().utf8_string());
        return true;
    }
    FileDialogRequest r;
    r.message = title;
    r.directory = folder;
    std::string patterns;
    for (const std::string& ext : extensions)
        patterns += (patterns.empty() ? "*." : ";*.") + ext;
    r.wildcard = patterns.empty() ? std::string("*") : patterns + "|" + patterns;
    if (mode == PluginFileMode::save)
        r.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    else
        r.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | (mode == PluginFileMode::loadMany ? wxFD_MULTIPLE : 0);
    const FileDialogAnswer a = runFileDialog(r);
    if (!a.ok)
        return false;
    chosen = a.paths;
    return !chosen.empty();
}

void WindowPluginFrames::screenSize(int& width, int& height)
{
    const wxRect r = wxDisplay(0u).GetGeometry();
    width = r.width;
    height = r.height;
}

WindowPluginFrames& windowPluginFrames()
{
    static WindowPluginFrames frames;
    return frames;
}

}  // namespace taviro
