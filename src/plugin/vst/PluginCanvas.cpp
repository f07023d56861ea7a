#include "plugin/vst/PluginCanvas.h"

#include "app/AppToolkit.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "core/ModletGroup.h"
#include "core/UnknownModlet.h"
#include "factory/Factory.h"
#include "persistence/commands/AddModletCommand.h"
#include "persistence/commands/CommandProcessor.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"

namespace taviro {

PluginCanvas::PluginCanvas(ModletInstance* instance) : instance_(instance), commands_(instance) {}

PluginCanvas::~PluginCanvas() { release(); }

EditHost* PluginCanvas::editHost() { return instance_; }

ModletGroup* PluginCanvas::groupToShow()
{
    return instance_ && instance_->document ? instance_->document->getRoot() : nullptr;
}

void PluginCanvas::canvasChanged(EditorCanvas* canvas)
{
    canvas_ = canvas;
    if (!instance_)
        return;
    if (canvas)
        instance_->patchbay = this;
    else if (instance_->patchbay == this)
        instance_->patchbay = nullptr;
}

void PluginCanvas::release()
{
    if (EditorCanvas* c = canvas_) {
        // The canvas answers with canvasChanged(nullptr).
        c->release();
        canvas_ = nullptr;
    }
    if (instance_ && instance_->patchbay == this)
        instance_->patchbay = nullptr;
}

bool PluginCanvas::addModule(ModletGroup* group, const std::string& typeId, float x, float y)
{
    if (!instance_ || !instance_->commandProcessor || !group)
        return false;
    Modlet* module = nullptr;
    std::string reason;
    // Dropped text that names no registered type makes no placeholder.
    Factory* factory = Factory::getInstance();
    try {
        if (factory->hasType(typeId))
            module = factory->newInstance(instance_->getContext(), typeId);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (dynamic_cast<UnknownModlet*>(module)) {
        delete module;
        module = nullptr;
    }
    if (!module) {
        LOG_E << "OnDropText: cannot create modlet " << typeId << (reason.empty() ? "" : ": ") << reason;
        // The factory said why: the user is told as well.
        if (!reason.empty())
            showMessageBox(tr("Cannot create modlet") + "\n" + reason, 0);
        instance_->setStatusText(tr("Cannot create modlet"));
        return false;
    }
    ConnectorEntry box;
    box.x = x;
    box.y = y;
    module->setConnector(box, 0);
    return instance_->commandProcessor->Submit(new AddModletCommand(group, module, instance_), true);
}

}  // namespace taviro
