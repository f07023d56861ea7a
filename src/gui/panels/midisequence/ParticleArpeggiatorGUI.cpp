/*
 * Builds one label and control for each slider or check box parameter of the module and draws the
 * particle scene beside them with OpenGL. An edit runs from the control through onControlChanged
 * to the module, and a change in the module comes back through parametersChanged; both look the
 * partner up in a pair of maps filled once by the panel's constructor. The scene advances only
 * through onIdle: the canvas steps its simulation to the host clock and asks for a repaint when a
 * step was made. Mouse drags change nothing but the view's rotation, kept as a quaternion that
 * onPaint turns into a matrix.
 */
#include "gui/panels/midisequence/ParticleArpeggiatorGUI.h"

#include "core/NoteTables.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "modules/midisequence/MIDIParticleArpegiator.h"
#include "modules/midisequence/ParticleSimulation.h"
#include "platform/hosttime/HostTime.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <wx/dcclient.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace taviro {
namespace {

// Compared with Parameter::getGUIKind(); a parameter of another kind gets neither label nor
// control.
enum : int { sliderKind = 1, checkBoxKind = 2 };

// The trackball's height over a point of the -1..1 square (radius 0.8).
float trackballHeight(float a, float b)
{
    // Near the centre the surface is a sphere; from 0.8 / sqrt(2) outward it is the hyperbola 0.32
    // / d. Both give about 0.566 at the seam, so a drag across it doesn't jump. The centre gives
    // 0.8 and d = 1 gives 0.32, where the sphere's formula would take the root of a negative
    // number.
    const float d = std::sqrt(a * a + b * b);
    return d < 0.56568545f ? std::sqrt(0.64f - d * d) : 0.32f / d;
}

}  // namespace

void registerParticleArpeggiatorPanels()
{
    // A module of another type yields null instead of a panel. The new panel is a child of the
    // container window, which destroys it as wxWidgets parents do.
    registerModulePanel("com.taviro.MidiParticleArpegiator", [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
        auto* arp = dynamic_cast<MIDIParticleArpegiator*>(m);
        return arp ? new MIDIParticleArpegiatorGUI(arp, w) : nullptr;
    });
}

// ---------------------------------------------------------------- canvas

MIDIParticleArpegiatorGLCanvas::MIDIParticleArpegiatorGLCanvas(wxWindow* parent, MIDIParticleArpegiator* module)
    : wxGLCanvas(parent, -2000, nullptr, wxDefaultPosition, wxSize(300, 300), wxFULL_REPAINT_ON_RESIZE,
                 "MidiParticleArpegiatorGLCanvas"),
      module_(module),
      simulation_(std::make_unique<ParticleSimulation>(*module, hostTimeSeconds()))
{
    context_ = new wxGLContext(this);
    Bind(wxEVT_SIZE, &MIDIParticleArpegiatorGLCanvas::onSize, this);
    Bind(wxEVT_PAINT, &MIDIParticleArpegiatorGLCanvas::onPaint, this);
    // The empty handler keeps wxWidgets from clearing the background before each paint, which
    // would flicker since onPaint fills the whole view.
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    // Plain motion is bound as well as the buttons, because onMouse needs the last pointer
    // position before a drag begins.
    for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_RIGHT_DOWN,
                      wxEVT_RIGHT_UP, wxEVT_MOTION, wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_MOUSEWHEEL,
                      wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DCLICK})
        Bind(type, &MIDIParticleArpegiatorGLCanvas::onMouse, this);
}

MIDIParticleArpegiatorGLCanvas::~MIDIParticleArpegiatorGLCanvas()
{
    // The quadric exists only once a first paint has run. It goes before the context, which is
    // deleted last.
    if (quadric_) {
        if (context_ && IsShownOnScreen())
            SetCurrent(*context_);
        gluDeleteQuadric(quadric_);
    }
    delete context_;
}

void MIDIParticleArpegiatorGLCanvas::stepParticles()
{
    // No step means no repaint, so idle calls between steps cost no drawing.
    if (simulation_->stepParticles(hostTimeSeconds()))
        Refresh(false);
}

void MIDIParticleArpegiatorGLCanvas::onSize(wxSizeEvent&)
{
    const wxSize s = GetClientSize();
    // The viewport belongs to the context, so that must be current first. While the canvas is
    // hidden this is passed over; the first paint reads the client size for itself.
    if (context_ && IsShownOnScreen() && SetCurrent(*context_))
        glViewport(0, 0, s.x, s.y);
}

void MIDIParticleArpegiatorGLCanvas::onPaint(wxPaintEvent&)
{
    // The paint DC is created even when nothing can be drawn: a paint handler without one leaves
    // the area invalid on Windows, and paint events keep coming.
    wxPaintDC dc(this);
    if (!context_ || !IsShownOnScreen() || !SetCurrent(*context_))
        return;
    ++paints_;
    const ParticleSimulation& sim = *simulation_;
    // One-time state waits for the first paint, when the canvas is on screen and its context is
    // current.
    if (setupPending_) {
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_DITHER);
        glShadeModel(GL_SMOOTH);
        glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
        glHint(GL_POLYGON_SMOOTH_HINT, GL_FASTEST);
        // The fourth component 0 makes each light directional. Positions pass through the
        // modelview matrix in force, here still the identity, so the lights stay fixed to the
        // viewer while the scene turns.
        const GLfloat light0[4] = {-50.0f, 50.0f, 0.0f, 0.0f}, diffuse0[4] = {0.6f, 0.6f, 0.6f, 1.0f};
        const GLfloat light1[4] = {50.0f, 50.0f, 0.0f, 0.0f}, diffuse1[4] = {0.4f, 0.4f, 1.0f, 1.0f};
        glLightfv(GL_LIGHT0, GL_POSITION, light0);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse0);
        glLightfv(GL_LIGHT1, GL_POSITION, light1);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse1);
        glEnable(GL_LIGHT0);
        glEnable(GL_LIGHT1);
        glEnable(GL_LIGHTING);
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_COLOR_MATERIAL);
        quadric_ = gluNewQuadric();
        const wxSize s = GetClientSize();
        glViewport(0, 0, s.x, s.y);
        setupPending_ = false;
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The aspect ratio is fixed at 1; the panel's sizer keeps the canvas square to match.
    gluPerspective(fieldOfView_, 1.0, 1.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // OpenGL rejects a point size of zero or less, hence the lower bound of 1.
    glPointSize(static_cast<GLfloat>(std::max(1, sim.pointSize())));
    // Smoothed points carry their edge coverage in alpha, so they need the blending set up below
    // to look round.
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHT0);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, cameraDistance_);
    const float x = rotation_[0], y = rotation_[1], z = rotation_[2], w = rotation_[3];
    // OpenGL reads the array column by column, so each row written here becomes a column and the
    // rotation is the inverse of the usual quaternion matrix. onMouse takes its axis the other way
    // round to suit; change one and the scene turns against the mouse.
    const GLfloat m[16] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (z * x + y * w), 0,
                           2 * (x * y + z * w), 1 - 2 * (z * z + x * x), 2 * (y * z - x * w), 0,
                           2 * (z * x - y * w), 2 * (y * z + x * w), 1 - 2 * (y * y + x * x), 0,
                           0, 0, 0, 1};
    glMultMatrixf(m);
    glEnable(GL_LIGHTING);
    if (sim.showBalls() && quadric_) {
        const ParticleSimulation::Ball& b = sim.ball();
        glPushMatrix();
        glTranslatef(b.x, b.y, b.z);
        glColor3f(0.0f, 1.0f, 0.5f);
        gluQuadricDrawStyle(quadric_, GLU_FILL);
        gluQuadricNormals(quadric_, GLU_SMOOTH);
        gluSphere(quadric_, b.radius, 16, 16);
        glPopMatrix();
    }
    // The floor and the particles show their plain colours. Lighting is switched on again ahead of
    // the ball in the next paint.
    glDisable(GL_LIGHTING);
    glBegin(GL_QUADS);
    glColor3f(0.0f, 0.5f, 1.0f);
    glVertex3f(-2.0f, 0.0f, -2.0f);
    glVertex3f(-2.0f, 0.0f, 2.0f);
    glVertex3f(2.0f, 0.0f, 2.0f);
    glVertex3f(2.0f, 0.0f, -2.0f);
    glEnd();
    const NoteColour* colours = noteColours();
    glBegin(GL_POINTS);
    // The count takes in slots whose particle is dead, so these are skipped one by one. The slot
    // index also picks the spectrum colour.
    for (int i = 0; i < sim.particleCount() && i < ParticleSimulation::slots; ++i) {
        const ParticleSimulation::Particle& p = sim.particles()[static_cast<size_t>(i)];
        if (!p.alive)
            continue;
        if (sim.spectrumColours()) {
            glColor3f(colours[i].red, colours[i].green, colours[i].blue);
        } else {
            // Colour follows height: y = 0 gives red 0 and green 128, y = 1 gives 121 and 189. The
            // mask wraps values beyond a byte, so y = 2.5 gives 304 and 280, stored as 48 and 24.
            const float v = p.y * 255.0f / 2.1f;
            const auto red = static_cast<unsigned char>(static_cast<long>(std::nearbyint(v)) & 0xFF);
            const auto green = static_cast<unsigned char>(static_cast<long>(std::nearbyint(v / 2 + 128)) & 0xFF);
            glColor3ub(red, green, 255);
        }
        glVertex3f(p.x, p.y, p.z);
    }
    glEnd();
    glFlush();
    SwapBuffers();
}

void MIDIParticleArpegiatorGLCanvas::onMouse(wxMouseEvent& e)
{
    const wxSize s = GetClientSize();
    const double w = std::max(1, s.x), h = std::max(1, s.y);
    if (e.Dragging() && (e.LeftIsDown() || e.MiddleIsDown() || e.RightIsDown())) {
        // Pixels map to -1..1 with y pointing up: in a 300 pixel width, x = 150 gives 0 and x =
        // 225 gives 0.5.
        const float ax = static_cast<float>((2.0 * lastX_ - w) / w), ay = static_cast<float>((h - 2.0 * lastY_) / h);
        const float bx = static_cast<float>((2.0 * e.GetX() - w) / w), by = static_cast<float>((h - 2.0 * e.GetY()) / h);
        float turn[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        if (ax != bx || ay != by) {
            const float p1[3] = {ax, ay, trackballHeight(ax, ay)}, p2[3] = {bx, by, trackballHeight(bx, by)};
            // The cross product of new point by old, reversed to fit the transposed matrix in
            // onPaint.
            const float axis[3] = {p2[1] * p1[2] - p2[2] * p1[1], p2[2] * p1[0] - p2[0] * p1[2],
                                   p2[0] * p1[1] - p2[1] * p1[0]};
            const float dx = p1[0] - p2[0], dy = p1[1] - p2[1], dz = p1[2] - p2[2];
            // The factor is 1 / (2 * 0.8): half the chord over the radius is the sine of half the
            // angle. A chord of 0.8 gives 0.5, so phi is 30 degrees and the scene turns by 60. The
            // clamp keeps asin defined when the pointer is dragged far outside the canvas.
            const float t = std::clamp(std::sqrt(dx * dx + dy * dy + dz * dz) * 0.625f, -1.0f, 1.0f);
            const float phi = std::asin(t);
            const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
            // Parallel vectors have no axis; the turn then stays the identity and nothing is
            // divided by zero.
            if (length > 0.0f) {
                const float sp = std::sin(phi) / length;
                turn[0] = axis[0] * sp;
                turn[1] = axis[1] * sp;
                turn[2] = axis[2] * sp;
                turn[3] = std::cos(phi);
            }
        }
        // Both quaternions are copied first, since rotation_ is overwritten while the product is
        // formed. The order of the factors applies the new turn after the existing rotation, so a
        // drag follows the screen's axes however the scene already lies.
        const float x1 = turn[0], y1 = turn[1], z1 = turn[2], w1 = turn[3];
        const float x2 = rotation_[0], y2 = rotation_[1], z2 = rotation_[2], w2 = rotation_[3];
        rotation_[0] = w1 * x2 + w2 * x1 + z1 * y2 - y1 * z2;
        rotation_[1] = w1 * y2 + w2 * y1 + x1 * z2 - z1 * x2;
        rotation_[2] = w1 * z2 + w2 * z1 + y1 * x2 - x1 * y2;
        rotation_[3] = w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2;
        static int compositions = 0;
        if (compositions++ >= 97) {
            compositions = 0;
            const float n = rotation_[0] * rotation_[0] + rotation_[1] * rotation_[1] + rotation_[2] * rotation_[2] +
                            rotation_[3] * rotation_[3];
            for (float& c : rotation_)
                c /= n;
        }
        Refresh(false);
    }
    // Stored on every mouse event, so a drag starts from where the button went down.
    lastX_ = static_cast<float>(e.GetX());
    lastY_ = static_cast<float>(e.GetY());
}

// ---------------------------------------------------------------- panel

MIDIParticleArpegiatorGUI::MIDIParticleArpegiatorGUI(MIDIParticleArpegiator* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window)
{
    auto* main = new wxFlexGridSizer(2, 0, 0);
    main->AddGrowableCol(1);
    main->AddGrowableRow(0);
    main->SetFlexibleDirection(wxBOTH);
    main->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    auto* grid = new wxFlexGridSizer(2, 5, 5);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    applySkinBackground(this);
    // Two spacers fill one row of the two-column grid and leave a margin at the top.
    grid->Add(-1, 5);
    grid->Add(-1, 5);
    std::vector<Parameter*> all;
    module->getParameters(all);
    std::sort(all.begin(), all.end(), [](Parameter* a, Parameter* b) { return a->getId() < b->getId(); });
    for (Parameter* p : all) {
        if (!p || p->getId() < 0)
            continue;
        const int kind = p->getGUIKind();
        if (kind != sliderKind && kind != checkBoxKind)
            continue;
        const int id = window->nextControlId();
        // The same pairing is kept in both directions: controls_ serves events, parameters_ serves
        // changes from the module. An entry missing from one cuts that direction off.
        controls_[id] = {p->getId(), kind};
        parameters_[p->getId()] = {id, kind};
        grid->Add(new StaticText(this, wxID_ANY, wxString::FromUTF8(p->getName())), 1, wxALIGN_RIGHT | wxLEFT, 5);
        if (kind == checkBoxKind) {
            auto* box = new CheckBox(this, id, wxEmptyString);
            box->listener = this;
            bool on = false;
            p->getValue(on);
            box->SetValue(on);
            box->Bind(wxEVT_CHECKBOX, &MIDIParticleArpegiatorGUI::onControlChanged, this);
            grid->Add(box, 1, wxALIGN_CENTER | wxRIGHT, 5);
        } else {
            // The normalised value is scaled to 0..255 and truncated: 0.5 shows as 127, which an
            // edit would send back as about 0.498.
            auto* slider = new Slider(this, id, static_cast<int>(p->valueToNormalized() * 255), 255, false);
            slider->listener = this;
            slider->Bind(wxEVT_SLIDER, &MIDIParticleArpegiatorGUI::onControlChanged, this);
            grid->Add(slider, 1, wxEXPAND | wxRIGHT, 5);
        }
    }
    canvas_ = new MIDIParticleArpegiatorGLCanvas(this, module);
    canvas_->SetMinSize(wxSize(300, 300));
    main->Add(grid, 1, wxEXPAND);
    // wxSHAPED keeps the proportions of the 300 by 300 minimum size as the panel grows.
    main->Add(canvas_, 0, wxEXPAND | wxSHAPED);
    SetSizer(main);
    main->SetSizeHints(this);
}

// The module must still exist here. No note can start during the loop, as the simulation is
// stepped only from onIdle on this same thread.
MIDIParticleArpegiatorGUI::~MIDIParticleArpegiatorGUI()
{
    // The simulation ends with the view: its sounding notes end with it.
    for (uint32_t n = 0; n < 128; ++n)
        module_->setNoteState(n, 0);
}

// Also null when the parameter has an entry but its window is not found.
wxWindow* MIDIParticleArpegiatorGUI::control(int parameterId) const
{
    auto it = parameters_.find(parameterId);
    return it == parameters_.end() ? nullptr : FindWindow(it->second.first);
}

Parameter* MIDIParticleArpegiatorGUI::getParameter(int controlId)
{
    auto it = controls_.find(controlId);
    return it == controls_.end() ? nullptr : module_->getParameter(it->second.first);
}

void MIDIParticleArpegiatorGUI::onControlChanged(wxCommandEvent& e)
{
    auto it = controls_.find(e.GetId());
    if (it == controls_.end())
        return;
    Parameter* p = module_->getParameter(it->second.first);
    if (!p)
        return;
    if (it->second.second == sliderKind) {
        auto* slider = dynamic_cast<Slider*>(FindWindow(e.GetId()));
        // Sliders pass a 0..1 fraction through the shared helper, while a check box sets its value
        // directly and reports the edit itself.
        if (slider)
            applyControlValue(module_, p, window_, slider->GetValue() / 255.0);
    } else if (auto* box = dynamic_cast<CheckBox*>(FindWindow(e.GetId()))) {
        module_->setParameter(p, box->GetValue());
        reportParameterEdit(module_, p);
    }
}

void MIDIParticleArpegiatorGUI::parametersChanged(const std::set<int>& ids)
{
    // Ids without a control here are passed over, so the set may name any of the module's
    // parameters.
    for (int id : ids) {
        auto it = parameters_.find(id);
        if (it == parameters_.end())
            continue;
        wxWindow* w = FindWindow(it->second.first);
        Parameter* p = module_->getParameter(id);
        if (!w || !p)
            continue;
        if (it->second.second == sliderKind) {
            if (auto* slider = dynamic_cast<Slider*>(w))
                slider->showValue(static_cast<int>(p->valueToNormalized() * 255));
        } else if (auto* box = dynamic_cast<CheckBox*>(w)) {
            bool on = false;
            p->getValue(on);
            box->SetValue(on);
        }
    }
}

// The elapsed time is ignored because the canvas reads the host clock itself, so uneven idle calls
// don't add up to drift.
void MIDIParticleArpegiatorGUI::onIdle(double)
{
    if (canvas_)
        canvas_->stepParticles();
}

}  // namespace taviro
