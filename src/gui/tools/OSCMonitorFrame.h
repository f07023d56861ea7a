#pragma once
// The OSC monitor window: the incoming, outgoing and non-processed lines
// the process-wide monitor collects, one pane each, and the check box that
// switches monitoring for every monitor window. GUI thread.
#include "gui/tools/ToolFrame.h"
#include "osc/OSCMonitor.h"

namespace taviro {
class CheckBox;
class TextBox;
}  // namespace taviro

namespace taviro::gui {

class OSCMonitorFrame : public ToolFrame, public OSCMonitorView {
public:
    static constexpr int idEnable = 10301;

    explicit OSCMonitorFrame(wxWindow* parent);
    ~OSCMonitorFrame() override;

    // ---- OSCMonitorView ----
    void clearPane(OSCMonitorPane pane) override;
    void appendToPane(OSCMonitorPane pane, const std::string& text) override;
    void setMonitoringShown(bool on) override;

    TextBox* pane(OSCMonitorPane pane) const { return panes_[static_cast<int>(pane)]; }
    CheckBox* enableBox() const { return enable_; }

private:
    TextBox* panes_[3] = {};
    CheckBox* enable_ = nullptr;
};

}  // namespace taviro::gui
