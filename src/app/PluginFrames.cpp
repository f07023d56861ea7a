#include "app/PluginFrames.h"

#include "base/SharedState.h"
#include "core/Modlet.h"
#include "core/Parameter.h"

#include <algorithm>
#include <atomic>

namespace taviro {

namespace {

std::atomic<bool>& manualResize()
{
    static shared::Slot<std::atomic<bool>> slot("app.hostedFramesResizable");
    return slot.get();
}

}  // namespace

bool hostedFramesResizable() { return manualResize().load(std::memory_order_relaxed); }
void setHostedFramesResizable(bool on) { manualResize().store(on, std::memory_order_relaxed); }

void frameOpenPosition(Modlet& m, int& x, int& y)
{
    const WindowGeometry* g = m.getWindowGeometry();
    const bool placed = g && g->x >= 0 && g->y >= 20;
    x = placed ? static_cast<int>(g->x) : -1;
    y = placed ? static_cast<int>(g->y) : -1;
}

void boundToScreen(PluginFrames* frames, int& width, int& height)
{
    int sw = 0, sh = 0;
    if (frames)
        frames->screenSize(sw, sh);
    if (sw > 0)
        width = std::clamp(width, 1, sw);
    if (sh > 0)
        height = std::clamp(height, 1, sh);
}

void fillFramePrograms(Modlet& m, PluginFrame& frame, bool emptyIsOff,
                       const std::function<std::string(size_t, const std::string&)>& shownName)
{
    frame.clearPrograms();
    Parameter* p = m.getParameter(ModletParameterId::presetNumber);
    if (!p || (emptyIsOff && p->getChoices().empty())) {
        frame.enablePrograms(false);
        return;
    }
    const std::vector<std::string> choices = p->getChoices();
    for (size_t k = 0; k < choices.size(); ++k)
        frame.addProgramName(shownName ? shownName(k, choices[k]) : choices[k]);
    int32_t current = 0;
    p->getValue(current);
    frame.selectProgram(current);
    frame.enablePrograms(true);
}

void keepFramePosition(Modlet& m, int x, int y)
{
    WindowGeometry g = *m.getWindowGeometry();
    g.x = static_cast<float>(x);
    g.y = static_cast<float>(y);
    m.setWindowGeometry(g);
}

void keepClosingFramePosition(Modlet& m, PluginFrame& frame)
{
    int x = 0, y = 0, w = 0, h = 0;
    frame.frameRect(x, y, w, h);
    WindowGeometry g = *m.getWindowGeometry();
    g.x = static_cast<float>(x);
    g.y = static_cast<float>(y);
    g.width = 0.0f;
    g.height = 0.0f;
    m.setWindowGeometry(g);
}

void turnOpenUIOff(Modlet& m)
{
    if (Parameter* p = m.getParameter(ModletParameterId::openUI)) {
        m.setParameter(p, false);
        m.fireParameterUpdate(p, true);
    }
}

void FrameToolBarFollower::reset(Modlet& m)
{
    Parameter* p = m.getParameter(ModletParameterId::presetNumber);
    programs_ = p ? p->getChoices().size() : 0;
    program_ = mode_ = -1;
}

void FrameToolBarFollower::keepProgram(Modlet& m)
{
    Parameter* p = m.getParameter(ModletParameterId::presetNumber);
    programs_ = p ? p->getChoices().size() : 0;
    program_ = -1;
    if (p)
        p->getValue(program_);
}

bool FrameToolBarFollower::follow(Modlet& m, PluginFrame& frame)
{
    bool refill = false;
    int32_t program = -1, mode = -1;
    if (Parameter* p = m.getParameter(ModletParameterId::presetNumber)) {
        p->getValue(program);
        if (p->getChoices().size() != programs_) {
            programs_ = p->getChoices().size();
            refill = true;
        }
    }
    if (Parameter* p = m.getParameter(ModletParameterId::mode))
        p->getValue(mode);
    if (program != program_) {
        program_ = program;
        frame.queueParameterUpdate(ModletParameterId::presetNumber);
    }
    if (mode != mode_) {
        mode_ = mode;
        frame.queueParameterUpdate(ModletParameterId::mode);
    }
    return refill;
}

}  // namespace taviro
