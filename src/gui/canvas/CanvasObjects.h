#pragma once
// The objects of the patch canvas: a tree of owned children drawn with
// fixed-function OpenGL. Positions are absolute canvas units (y up) for
// every object, children included. A Body (module box) owns its port
// Connectors; the Scene owns Bodies, Cables and the shown group's own port
// Connectors. Cables point at their end Connectors without owning them and
// are told when one goes. GUI thread only; drawing needs the canvas's GL
// context to be current, nothing else touches GL.
#include "core/ModletTypes.h"
#include "gui/canvas/CableCurve.h"
#include "gui/skin/SkinFile.h"
#include "persistence/commands/EditHost.h"

#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <vector>

class FTFont;

namespace taviro {

class Modlet;
class ModletContext;
class ModletGroup;

namespace canvas {

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

class Scene;
class Body;
class Cable;

// One frame's drawing gathered into few draw calls (a software renderer
// pays for every call): fills as triangles, outlines by line width, cables
// by stipple and width, then state images and text. Positions are canvas
// units under the frame's zoom and pan. With line smoothing on, outlines
// and cables become triangles whose coverage falls off across them from a
// small alpha texture, as smoothed lines do: the renderer's own smoothed
// lines cost it far more per segment.
struct DrawBatch {
    struct Vertex {
        float x, y, r, g, b, a;
    };
    struct Strips {
        std::vector<Vertex> vertices;
        std::vector<int> first, count;
    };
    struct Rect {
        float x, y, w, h;
        ColourRGBA colour;
    };
    struct Text {
        FTFont* font;
        std::wstring codes;
        ColourRGBA colour;
        float x, y;
        // Canvas units per font unit (the twice-size fonts at half scale).
        float sx = 0.5f, sy = 0.5f;
    };
    struct Image {
        unsigned texture;
        float x0, y0, x1, y1;
    };
    std::vector<Vertex> fills;
    std::map<float, std::vector<Rect>> outlines;
    std::map<std::pair<uint32_t, float>, Strips> cables;
    std::vector<Image> images;
    std::vector<Text> texts;
    // Canvas units per device pixel: line widths are in pixels.
    float pixel = 1.0f;
    // Lines smoothed (the context's line smoothing at the frame's start).
    bool smoothLines = false;

    DrawBatch() = default;
    DrawBatch(const DrawBatch&) = delete;
    DrawBatch& operator=(const DrawBatch&) = delete;

    void clear();
    // A filled rectangle, lower edge in one colour and upper edge in another.
    void quad(float x, float y, double w, double h, const ColourRGBA& lower, const ColourRGBA& upper);
    void outline(float x, float y, double w, double h, float lineWidth, const ColourRGBA& c);
    // Draws everything gathered, in the order above, and empties the batch.
    void flush();
    // The GL context current: drops the textures of the smoothed lines.
    void releaseGL();

    // A smoothed line's coverage across its width, from one edge (0) to
    // the other (1): full in the middle, falling to nothing over the pixel
    // at each edge; lines under a pixel wide never reach full coverage.
    static float coverageAcross(float lineWidth, float s);

private:
    struct SmoothVertex {
        float x, y, r, g, b, a, across, along;
    };
    std::vector<SmoothVertex> smooth_;
    std::vector<Vertex> segments_;
    std::vector<unsigned> indices_;
    std::map<float, unsigned> profiles_;
    std::map<uint32_t, unsigned> stipples_;
    float smoothWidths_[2] = {0, 0};
    float smoothWidth(float width);
    unsigned profileTexture(float width);
    unsigned stippleTexture(uint32_t pattern);
    void smoothOutlines(float width, const std::vector<Rect>& rects);
    void smoothCables(uint32_t pattern, float width, const Strips& strips);
    void drawSmooth(unsigned texture, unsigned stipple, int coordinates = 1);
    // Small rectangles (ports) get their outline as one quad over an image
    // of the whole smoothed outline, made once per size in pixels.
    struct RingKey {
        float w, h, width;
        auto operator<=>(const RingKey&) const = default;
    };
    struct Ring {
        unsigned texture;
        int texelsX, texelsY;
    };
    std::map<RingKey, Ring> rings_;
    std::map<RingKey, std::vector<Rect>> smallRects_;
    const Ring& ring(const RingKey& key);
};

class GLObject {
public:
    GLObject(GLObject* parent, Vec3 position);
    virtual ~GLObject();
    GLObject(const GLObject&) = delete;
    GLObject& operator=(const GLObject&) = delete;

    ModletContext* getContext() const { return context_; }
    virtual void setContext(ModletContext* context) { context_ = context; }
    virtual void setSelected(bool selected);
    virtual bool isValid() { return valid; }
    virtual void setHovered(bool hovered);
    virtual void applySkin();
    // Takes the child out without deleting it; null when it is no child.
    virtual GLObject* removeChild(GLObject* child);
    virtual void translate(float dx, float dy, float dz);
    virtual void moveBy(Vec3 delta);
    virtual void setPosition(float x, float y, float z);
    virtual void moveTo(Vec3 target);
    virtual void render(unsigned mode);
    virtual void renderScaled(unsigned mode, float ratio);
    // Append every object under the point or touching the box, children
    // before their parent.
    virtual void hit(int x, int y, std::vector<GLObject*>& out);
    virtual void hitBox(int x0, int y0, int x1, int y1, std::vector<GLObject*>& out);
    virtual void updateFromModel();
    // The object's drawing (as render draws it) and its subtree's, added to
    // the batch; children first.
    virtual void batch(DrawBatch& out);

    // Children first (in child order), then the object itself.
    void renderTree(unsigned mode, float ratio);
    void collectSelected(std::vector<GLObject*>& out);
    void setDirtyTree(bool dirty);
    // Serial number of every object ever built in the process.
    static int nextId();

    int id;
    bool selected = false;
    bool hovered = false;
    bool valid = true;
    bool pinned = false;
    bool dirty = false;
    Vec3 position;
    ColourRGBA colour{0, 0, 0, 0};
    ColourRGBA selectedColour{1.0f, 1.0f, 0.6f, 1.0f};
    ColourRGBA hoverColour{0.8f, 0.8f, 0.8f, 1.0f};
    ColourRGBA outlineColour{0.2f, 0.2f, 0.2f, 1.0f};
    std::vector<GLObject*> children;
    GLObject* parent;
    ColourRGBA defectiveColour;

protected:
    // Sets the emission (the process-wide hover emission while hovered) and
    // clears dirty.
    void beginRender();
    const ColourRGBA& stateColour() const;

private:
    ModletContext* context_ = nullptr;
};

// An object that is the rectangle of its size at its position: hit by the
// points and boxes that touch it, after its children.
class RectangleObject : public GLObject {
public:
    RectangleObject(GLObject* parent, Vec3 position, double width, double height)
        : GLObject(parent, position), width(width), height(height)
    {
    }
    void hit(int x, int y, std::vector<GLObject*>& out) override;
    void hitBox(int x0, int y0, int x1, int y1, std::vector<GLObject*>& out) override;

    double width, height;
};

// The glyph of one port: on a module's box, or one of the shown group's
// own ports placed on the Scene (pinned).
class Connector : public RectangleObject {
public:
    // A port of the shown group itself.
    Connector(GLObject* parent, Modlet* group, int direction, int kind, int portIndex, int kindIndex, double width,
              double height, Vec3 position);
    // A port of the parent Body's module (or of the Scene's group).
    Connector(GLObject* parent, int direction, int kind, int portIndex, int kindIndex, double width, double height,
              Vec3 position);
    ~Connector() override;

    void setSelected(bool selected) override;
    void setHovered(bool hovered) override;
    void applySkin() override;
    void render(unsigned mode) override;
    void renderScaled(unsigned mode, float ratio) override;
    void batch(DrawBatch& out) override;

    void removeCable(int cableId);
    GlyphRect glyph() const;
    // The port's name, or "" when the module has no such port.
    std::string portName() const;

    int direction, kind, portIndex, kindIndex;
    Modlet* module = nullptr;
    std::map<int, Cable*> cables;
    bool hoverLocked = false;
    bool quietHover = false;
    double displayScale = 1.0;
};

class Cable : public GLObject, public CableObject {
public:
    Cable(Scene* scene, const ModletLink& link);
    ~Cable() override;

    bool isSelected() const override { return selected; }
    void setSelected(bool selected) override;
    bool isValid() override;
    void setHovered(bool hovered) override;
    void applySkin() override;
    void render(unsigned mode) override;
    void hit(int x, int y, std::vector<GLObject*>& out) override;
    void hitBox(int x0, int y0, int x1, int y1, std::vector<GLObject*>& out) override;
    const ModletLink& getLink() const override { return link_; }
    void batch(DrawBatch& out) override;

    // Valid only with both ends present.
    CableCurve curve() const;
    // Process-wide segment count (1 draws straight cables); at least 1.
    static void setSteps(int count);
    static int steps();

    Connector* source = nullptr;
    Connector* destination = nullptr;
    Body* sourceBody = nullptr;
    Body* destinationBody = nullptr;
    uint32_t stipple = 0;
    double displayScale = 1.0;
    Scene* scene;

private:
    void resolveEnds();
    // The curve's points as drawn smoothed: those of the full polyline that
    // a straight run between two kept points passes within a quarter of a
    // pixel of are left out. Kept until the curve or the zoom changes.
    const std::vector<CurvePoint>& smoothShape(const CableCurve& k, float pixel);
    ModletLink link_;
    CableCurve shapeCurve_;
    float shapePixel_ = 0.0f;
    std::vector<CurvePoint> shape_;
};

// A state badge drawn left of a box; lineOffset in canvas units above the
// box's lower edge at zoom 1.
struct Badge {
    std::string text;
    ColourRGBA colour;
    double lineOffset;
};

class Body : public RectangleObject, public ModuleBox {
public:
    Body(GLObject* parent, Modlet* module, Vec3 position, int part, double width, double height);

    bool isSelected() const override { return selected; }
    void setSelected(bool selected) override;
    void setHovered(bool hovered) override;
    void applySkin() override;
    void translate(float dx, float dy, float dz) override;
    void moveBy(Vec3 delta) override;
    void setPosition(float x, float y, float z) override;
    void moveTo(Vec3 target) override;
    void render(unsigned mode) override;
    void updateFromModel() override;
    void batch(DrawBatch& out) override;

    // ModuleBox
    Modlet* getModule() const override { return module; }
    int getBoxIndex() const override { return part; }
    float getX() const override { return position.x; }
    float getY() const override { return position.y; }
    double getWidth() const override { return width; }
    double getHeight() const override { return height; }
    void moveTo(float x, float y, float z) override { moveTo(Vec3{x, y, z}); }
    void setCustomColour(const float (&rgba)[4]) override;
    void resetColour() override;

    void setCustomColour(const ColourRGBA& c);
    // Recomputes the width from the port counts and the name's width.
    void layout();
    // The badges of the module's state, in drawing order.
    std::vector<Badge> badges() const;

    Modlet* module;
    ColourRGBA fontColour, topColour, bottomColour, activeStatusFontColour, inactiveStatusFontColour;
    int part;
    int shownMode = 0;
    std::string shownName;
    Scene* scene;
    bool needsLayout = true;
    bool hasCustomColour = false;

private:
    void storeRecord(float x, float y);
    // The fill's lower and upper colours in the box's present state.
    std::pair<ColourRGBA, ColourRGBA> fillColours() const;
    struct Outline {
        float lineWidth;
        ColourRGBA colour;
    };
    // A box in a colour of the user's keeps it while hovered or selected:
    // its outline shows that state instead.
    Outline outline() const;
    void drawBadges();
    // Lays the box out again when it is new or its name or mode changed.
    void layoutIfChanged();
};

// Builds the box of a module, or two for a duplex device or the OSC MIDI
// module (inputs on the first, outputs on the second); returns the first.
Body* createBodies(GLObject* parent, Modlet* module, Vec3 position, double width, double height);

// The rectangle tests shared by glyphs and boxes: the point test includes
// the edges, the box test is strict.
bool pointInRect(int x, int y, Vec3 position, double width, double height);
bool boxTouchesRect(int x0, int y0, int x1, int y1, Vec3 position, double width, double height);

}  // namespace canvas
}  // namespace taviro
