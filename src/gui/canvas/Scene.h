#pragma once
// The root of the patch canvas: it shows one group (its modules' boxes,
// its links' cables and the group's own ports on the canvas edges), draws
// it with a centred orthographic view scaled by the group's zoom and
// panned by the Scene's position, and answers the edit commands' canvas
// calls. Nothing here touches GL before initGL(); the geometry and the
// commands work without a GL context. GUI thread only.
#include "gui/canvas/CanvasObjects.h"

#include <functional>

#include <memory>

namespace taviro {
class CanvasEdits;
class CommandCanvasEdits;
}  // namespace taviro

class FTFont;
class wxMouseEvent;

namespace taviro::canvas {

class Scene : public GLObject, public Canvas {
public:
    explicit Scene(ModletGroup* group = nullptr);
    ~Scene() override;

    // GL context current. One-time set-up: blending, fonts, textures.
    void initGL();
    void initFonts();
    void applySkin() override;
    // The window's client size in points.
    void setViewport(int width, int height);
    // Empties the scene for another group; every pointer into the old
    // objects is dropped.
    void reset(ModletGroup* group);
    void layoutGroupPorts();
    // One frame into the current GL context.
    void draw();
    // Takes the object out of the tree; a Body takes the cables at its
    // connectors along. The caller deletes what is returned.
    GLObject* removeChild(GLObject* child) override;

    // Every object under the canvas point, children first.
    std::vector<GLObject*> hitAt(int x, int y);
    // A window point (device pixels, y down) as a canvas point.
    bool unproject(int windowX, int windowY, int& canvasX, int& canvasY) const;
    // The connector of the named module's port (direction 1 output, 0 input).
    Connector* findConnector(const std::string& moduleName, int direction, int portIndex);
    double zoom() const;
    // Width of text in the measuring font; 0 without fonts.
    float textAdvance(const std::string& text) const;
    // The character codes text is drawn with in that font.
    std::wstring textCodes(const FTFont* font, const std::string& text) const;
    // Box texts at the zoom of the view. A twice-size face shrunk by the
    // zoom (0.55 after a fit) loses thin strokes to the texture's sampling,
    // letters and all: below twice the nominal size the text is drawn with
    // a face rasterised at the pixel size it takes on the screen, one texel
    // a pixel from a pixel corner and, where its hinted advance runs wider
    // than the nominal text, narrowed to the width the box was laid out
    // for. At or above that size the twice-size face serves as ever.
    enum class TextRole { title, groupTitle, state };
    struct ZoomedText {
        FTFont* font = nullptr;
        float sx = 0.5f, sy = 0.5f;
        // Drawn one texel a pixel: its origin belongs on a pixel corner.
        bool pixelAligned = false;
    };
    // codes: the text's character codes in the role's twice-size font.
    ZoomedText zoomedText(TextRole role, const std::wstring& codes);
    // Text at an offset (canvas units) from the object being drawn, in its
    // role's face for the zoom; nothing without the font.
    void drawText(TextRole role, const std::string& text, const ColourRGBA& colour, double dx, double dy);
    // Moves a canvas point of the view's matrix to the nearest pixel corner.
    void alignToPixels(float& x, float& y) const;
    // The role's twice-size font (the one box widths are laid out for).
    FTFont* twiceSizeFont(TextRole role) const;

    // Pointer input (wxEVT_LEFT_DOWN/UP/DCLICK, the middle button's, the
    // right press). Picking uses the view of the last draw.
    void onMouse(const wxMouseEvent& event);
    // Motion with a button down; true when the canvas needs redrawing.
    bool onDrag(const wxMouseEvent& event);
    // Motion with no button down; true when the hover changed.
    bool onHover(const wxMouseEvent& event);
    void applyPointer(const std::vector<GLObject*>& hits, const wxMouseEvent& event);
    // A canvas key command (toolkit key codes); flags 8 allows select-all,
    // 1 turns Up and Down into zoom. True when handled.
    bool onKeyDown(int flags, int keyCode);
    long countSelected();
    long countSelectedBodies();
    // Selects every box whose module's name contains the text, and brings
    // them into view when they are not all in it.
    void highlightModule(const std::string& text);
    // Pans to centre the boxes unless the view shows them all. Where they
    // do not fit in it, zoomOut zooms out until they do (or as far as the
    // zoom goes); otherwise the first is centred.
    void bringIntoView(const std::vector<Body*>& boxes, bool zoomOut = false);

    // Canvas
    ModletGroup* getShownGroup() override { return group; }
    void showGroup(ModletGroup* group) override;
    double getScaleFactor() const override { return backingScale; }
    void redraw() override;
    void setArrowCursor() override {}
    CableObject* findCable(const ModletLink& link) override;
    void destroyObject(CanvasObject* object) override;
    void unselectAll() override;
    std::vector<CanvasObject*> collectSelected() override;
    std::vector<ModuleBox*> collectModuleBodies(Modlet* module) override;
    ModuleBox* createBodies(Modlet* module, float x, float y, float z, double width, double height) override;
    CableObject* createCable(const ModletLink& link) override;
    int getPasteCounter() const override { return pasteCounter; }
    void* getParentWindow() override { return parentWindow; }
    void showInView(const std::vector<ModuleBox*>& boxes) override;

    bool needsInit = true;
    ModletGroup* group = nullptr;
    double contentBox[4] = {0, 0, 0, 0};  // minX, maxX, minY, maxY
    double radarFrame[4] = {0, 0, 0, 0};
    double radarContent[4] = {0, 0, 0, 0};
    int viewport[4] = {0, 0, 0, 0};
    int anchor[2] = {0, 0}, pointer[2] = {0, 0}, dragExtent[2] = {0, 0};
    int stipplePhase = 0;
    int mouseState = 0;
    GLObject* hoveredObject = nullptr;
    Connector* grabbedConnector = nullptr;
    std::vector<Connector*> linkSources;
    std::vector<Cable*> insertCandidates;
    std::map<int, Connector*> insertMatches;
    ColourRGBA linkColour{1, 1, 1, 1}, radarFontColour, radarBoxColour, radarContentColour, selectionBoxColour;
    bool zoomChanged = false;
    double previousZoom = 1.0;
    double backingScale = 1.0;
    bool hideCables = false;
    // The interface language when a catalog is loaded ("" otherwise); some
    // draw their text with the Apple Roman character map.
    std::string interfaceLanguage;
    bool appleRoman = false;
    int pasteCounter = 0;
    void* parentWindow = nullptr;
    bool insertArmed = false, extractArmed = false;
    // The instance (status line, modified flag); with no edits given, the
    // Scene's commands go to its processor.
    EditHost* editHost = nullptr;
    // Where the Scene's edits go when the plug-in hands its own; null: built
    // on editHost; neither: nothing is edited.
    CanvasEdits* edits = nullptr;
    EditHost* host() const;
    // A module of the shown group by unique name, or the group itself.
    Modlet* moduleNamed(const std::string& name) const;
    // Asked to repaint the canvas window.
    std::function<void()> onRedraw;
    // Asks for a new name of one of the group's ports (prefilled); true on
    // OK. Unset: the rename dialog over the parent window.
    std::function<bool(std::string& name)> askName;

    std::unique_ptr<FTFont> font, italicFont, hudFont, stateFont, font2x, italicFont2x, stateFont2x, hudFont2x;
    // Faces made for zoomed text, the most recently used last; a few only
    // (each holds a glyph texture).
    struct ZoomedFace {
        TextRole role;
        unsigned pixels;
        std::unique_ptr<FTFont> font;
    };
    std::vector<ZoomedFace> zoomedFaces;
    // The twice-size faces' sizes in pixels, as initFonts set them.
    double titleSize2x = 24.0, groupTitleSize2x = 24.0, stateSize2x = 20.0;
    // Objects drawn in batches (false: each object on its own, as render
    // draws it).
    bool batchDrawing = true;
    // The GL context current: drops the fonts.
    void releaseGL();
    // What an object drawn on its own draws its smoothed lines with, so
    // both ways of drawing look the same; flushed by that object.
    DrawBatch& objectBatch() { return objectBatch_; }
    unsigned muteTexture = 0, passthroughTexture = 0;

private:
    CanvasEdits* editor();
    void submitLinks(const std::vector<ModletLink>& links);
    void submitUnlinks(const std::vector<ModletLink>& links);
    std::unique_ptr<CommandCanvasEdits> ownEdits_;
    bool hasLink(const ModletLink& link) const;
    void setLinkColour(int kind);
    void startLink(Connector* c);
    void renameGroupPort(Connector* c);
    void dropLink(const std::vector<GLObject*>& hits, bool several);
    bool replug(int mx, int my);
    void armOption(const std::vector<GLObject*>& selection);
    void findInsertCandidates(Connector* output, bool& touched);
    void forgetInsertCandidates();
    void insertIntoCables();
    void extractFromCables(const std::vector<GLObject*>& selection);
    void zoomBy(double step);
    DrawBatch batch_, objectBatch_;
    void forgetObject(GLObject* object);
    void contentBounds();
};

}  // namespace taviro::canvas
