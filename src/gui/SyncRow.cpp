#include "gui/SyncRow.h"

#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/ModletContext.h"
#include "core/ModletGroup.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"

#include <wx/sizer.h>

namespace taviro {

namespace {

wxString wx(const std::string& s) { return wxString::FromUTF8(s); }

SyncSourceManager* managerOf(Modlet* module)
{
    ModletContext* c = module ? module->getContext() : nullptr;
    return c ? c->getSyncSourceManager() : nullptr;
}

std::string shownName(SyncSource* source)
{
    Modlet* owner = source->getOwner();
    return owner ? owner->getDisplayName() : source->getSyncSourceName();
}

}  // namespace

SyncRow::SyncRow(TToolBar* bar, Modlet* module, int labelId, int choiceId) : bar_(bar), module_(module)
{
    bar_->GetSizer()->AddSpacer(2);
    label_ = new StaticText(bar_, labelId, wx(tr("Sync")));
    bar_->addControl(label_);
    choice_ = new Choice(bar_, choiceId, wxDefaultPosition, wxSize(150, -1));
    bar_->addControl(choice_);
    choice_->Append(wx(tr("None")));
    items_.assign(1, nullptr);
    SyncSourceManager* manager = managerOf(module_);
    std::vector<SyncSource*> sources;
    if (manager)
        manager->getSyncSources(sources);
    SyncSource* following = module_->getSyncSource();
    int selection = 0;
    for (SyncSource* source : sources) {
        Modlet* owner = source->getOwner();
        bool listed = false;
        if (dynamic_cast<ModletGroup*>(source)) {
            if (owner && owner == module_->getParentGroup()) {
                choice_->Append(wx(tr("Same as group")));
                items_.push_back(source);
                listed = true;
            }
        } else if (!owner || owner->getUniqueName() != module_->getUniqueName()) {
            choice_->Append(wx(shownName(source)));
            items_.push_back(source);
            listed = true;
        }
        if (following && following->getOwner() && owner &&
            following->getOwner()->getUniqueName() == owner->getUniqueName())
            selection = listed ? static_cast<int>(items_.size()) - 1 : wxNOT_FOUND;
    }
    if (module_->hasFlags(ModletFlags::followsSync)) {
        choice_->SetSelection(selection);
    } else {
        choice_->SetSelection(0);
        show(false);
    }
    if (manager)
        manager->addSyncSourceListener(this);
    NameChangeBroadcaster::add(this);
}

SyncRow::~SyncRow()
{
    if (SyncSourceManager* manager = managerOf(module_))
        manager->removeSyncSourceListener(this);
    NameChangeBroadcaster::remove(this);
}

SyncSource* SyncRow::sourceAt(int item) const
{
    return item >= 0 && static_cast<size_t>(item) < items_.size() ? items_[static_cast<size_t>(item)] : nullptr;
}

int SyncRow::itemOf(SyncSource* source) const
{
    if (!source || !source->getOwner())
        return wxNOT_FOUND;
    for (size_t i = 1; i < items_.size(); ++i)
        if (items_[i] && items_[i]->getOwner() &&
            items_[i]->getOwner()->getUniqueName() == source->getOwner()->getUniqueName())
            return static_cast<int>(i);
    return wxNOT_FOUND;
}

void SyncRow::show(bool show)
{
    choice_->Show(show);
    label_->Show(show);
    bar_->Layout();
}

void SyncRow::apply()
{
    SyncSource* source = sourceAt(choice_->GetSelection());
    module_->setSyncSource(source);
    if (source)
        source->addListener(module_);
    if (ModletContext* c = module_->getContext())
        c->pushEvent(ModletEvent::redrawCanvas, nullptr);
}

void SyncRow::follow()
{
    SyncSource* following = module_->getSyncSource();
    const int item = following ? itemOf(following) : 0;
    if (item != wxNOT_FOUND)
        choice_->SetSelection(item);
}

void SyncRow::syncSourceAdded(SyncSource* source)
{
    if (!source)
        return;
    Modlet* owner = source->getOwner();
    if (dynamic_cast<ModletGroup*>(source)) {
        // A group showing its own window offers its sync row once it is a
        // source itself.
        if (owner == module_)
            show(true);
        return;
    }
    if (owner == module_)
        return;
    choice_->Append(wx(shownName(source)));
    items_.push_back(source);
}

void SyncRow::syncSourceRemoved(SyncSource* source)
{
    if (!source)
        return;
    if (dynamic_cast<ModletGroup*>(source)) {
        if (source->getOwner() == module_)
            show(false);
        return;
    }
    const int item = itemOf(source);
    if (item == wxNOT_FOUND)
        return;
    choice_->Delete(static_cast<unsigned>(item));
    items_.erase(items_.begin() + item);
    choice_->SetSelection(0);
}

void SyncRow::nameChanged(NamedObject* object, const std::string&, const std::string& newName)
{
    auto* source = dynamic_cast<SyncSource*>(object);
    if (!source || dynamic_cast<ModletGroup*>(object))
        return;
    const int item = itemOf(source);
    if (item != wxNOT_FOUND)
        choice_->SetString(static_cast<unsigned>(item), wx(newName));
}

}  // namespace taviro
