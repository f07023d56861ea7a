#pragma once
// The particle arpeggiator's panel: a column of controls for its
// parameters beside an OpenGL view of the particle scene. The view owns
// the simulation and steps it on the panel's idle calls (GUI thread); the
// simulation hands notes to the module only through the module's atomic
// note states, which the audio thread reads once per block. The notes
// follow the view: without an open panel no particle lands and nothing
// sounds, and destroying the panel turns its sounding notes off.
#include "gui/GuiInterfaces.h"

#include <wx/glcanvas.h>
#include <wx/panel.h>

#include <map>
#include <memory>
#include <set>
#include <utility>

struct GLUquadric;

namespace taviro {

class GUIContainer;
class MIDIParticleArpegiator;
class ParticleSimulation;

void registerParticleArpeggiatorPanels();

class MIDIParticleArpegiatorGLCanvas : public wxGLCanvas {
public:
    MIDIParticleArpegiatorGLCanvas(wxWindow* parent, MIDIParticleArpegiator* module);
    ~MIDIParticleArpegiatorGLCanvas() override;

    // Advances the simulation to the host clock and repaints after a step.
    void stepParticles();
    ParticleSimulation& simulation() { return *simulation_; }
    const float* rotation() const { return rotation_; }
    int paints() const { return paints_; }

private:
    void onSize(wxSizeEvent& e);
    void onPaint(wxPaintEvent& e);
    void onMouse(wxMouseEvent& e);

    MIDIParticleArpegiator* module_;
    std::unique_ptr<ParticleSimulation> simulation_;
    wxGLContext* context_ = nullptr;
    bool setupPending_ = true;
    float lastX_ = 0.0f, lastY_ = 0.0f;
    float rotation_[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float fieldOfView_ = 45.0f;
    float cameraDistance_ = -7.0f;
    GLUquadric* quadric_ = nullptr;
    int paints_ = 0;
};

class MIDIParticleArpegiatorGUI : public wxPanel, public ContainedGUI, public ControlListener {
public:
    MIDIParticleArpegiatorGUI(MIDIParticleArpegiator* module, GUIContainer* window);
    ~MIDIParticleArpegiatorGUI() override;

    void parametersChanged(const std::set<int>& ids) override;
    void onIdle(double elapsedMs) override;
    Parameter* getParameter(int controlId) override;
    wxWindow* asWindow() override { return this; }

    MIDIParticleArpegiatorGLCanvas* canvas() const { return canvas_; }
    // The control of a parameter, or null.
    wxWindow* control(int parameterId) const;

private:
    void onControlChanged(wxCommandEvent& e);

    MIDIParticleArpegiator* module_;
    GUIContainer* window_;
    MIDIParticleArpegiatorGLCanvas* canvas_ = nullptr;
    std::map<int, std::pair<int, int>> controls_;    // window id -> (parameter id, GUI kind)
    std::map<int, std::pair<int, int>> parameters_;  // parameter id -> (window id, GUI kind)
};

}  // namespace taviro
