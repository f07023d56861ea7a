#pragma once
// The "Sync" label and sync source choice of a module's tool bar, shared by
// module windows and hosted plug-in frames: "None", the module's own group
// as "Same as group", then every other source by name. It follows sources
// coming, going and renamed while it exists. GUI thread.
#include "core/NamedObject.h"
#include "core/Sync.h"

#include <string>
#include <vector>

namespace taviro {

class Choice;
class Modlet;
class StaticText;
class TToolBar;

class SyncRow : public SyncSourceListener, public NameChangeListener {
public:
    // Adds a 2-pixel spacer, the label and the choice to the bar.
    SyncRow(TToolBar* bar, Modlet* module, int labelId, int choiceId);
    ~SyncRow() override;
    SyncRow(const SyncRow&) = delete;
    SyncRow& operator=(const SyncRow&) = delete;

    Choice* choice() const { return choice_; }
    StaticText* label() const { return label_; }
    // The source of an item (null for "None" or out of range).
    SyncSource* sourceAt(int item) const;
    // The item of a source, matched by its owner's unique name.
    int itemOf(SyncSource* source) const;
    void show(bool show);
    // The chosen entry becomes the module's sync source.
    void apply();
    // Selects the entry of the module's current source.
    void follow();

    void syncSourceAdded(SyncSource* source) override;
    void syncSourceRemoved(SyncSource* source) override;
    void nameChanged(NamedObject* object, const std::string& oldName, const std::string& newName) override;

private:
    TToolBar* bar_;
    Modlet* module_;
    Choice* choice_ = nullptr;
    StaticText* label_ = nullptr;
    std::vector<SyncSource*> items_;  // by item; null for "None"
};

}  // namespace taviro
