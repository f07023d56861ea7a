/*
 * Builds and draws the canvas of one group: its modules as boxes, its own ports pinned near the
 * top and bottom edges, and its links as cables. showGroup empties the scene and makes these
 * objects as children, and the scene deletes them again in reset or its destructor. GL work waits
 * for initGL, which needs a current context; until it has run, setViewport and draw return at
 * once. Sizes in viewport are backing pixels, while object positions are canvas units: a point
 * lands on screen at (point + pan) times zoom, measured from the centre of the view. Pointers to
 * children are kept for hovering, linking and inserting, so a child leaves through removeChild,
 * which clears them.
 */
#include "gui/canvas/Scene.h"

#include "settings/ConfigStore.h"
#include "core/Modlet.h"
#include "core/ModletGroup.h"
#include "base/Log.h"
#include "gui/skin/Skin.h"
#include "gui/canvas/TextCodes.h"
#include "persistence/commands/CanvasEdits.h"

#include <FTGL/ftgl.h>
#include <GL/gl.h>
#include <GL/glu.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>

namespace taviro::canvas {

namespace {

// The values are the keys getColourRGBA takes, so they follow the skin's numbering and not an
// order of their own.
enum SkinKey : unsigned { background = 14, radarFontKey = 36, radarBoxKey = 39, radarContentKey = 40, selectionBoxKey = 41 };
const ColourRGBA& skinColour(unsigned key) { return Skin::getInstance()->getColourRGBA(key); }

// Null when the file gives no usable face. FTGL reports that through Error() and does not throw,
// so the callers test the pointer before each use.
std::unique_ptr<FTFont> loadFont(const std::string& path, const char* failure)
{
    auto f = std::make_unique<FTTextureFont>(path.c_str());
    if (f->Error() != 0) {
        LOG_E << failure << path;
        return nullptr;
    }
    return f;
}

// Uploads an image file as an RGBA texture and returns its GL name, or 0, which GL never hands out
// as a texture name, when the path is empty or the image does not load. Needs a current context.
unsigned loadTexture(const std::string& path)
{
    wxImage image;
    if (path.empty() || !image.LoadFile(path) || !image.IsOk()) {
        LOG_E << "can't load the canvas image " << path;
        return 0;
    }
    const int w = image.GetWidth(), h = image.GetHeight();
    // Four bytes a pixel, rows bottom up. In an image 2 wide and 2 high, the pixel at x 0, y 0
    // goes to (1 * 2 + 0) * 4 = byte 8, the start of the second row.
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Row 0 of a GL texture is its bottom.
            unsigned char* p = &rgba[(static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
            p[0] = image.GetRed(x, y);
            p[1] = image.GetGreen(x, y);
            p[2] = image.GetBlue(x, y);
            p[3] = image.HasAlpha() ? image.GetAlpha(x, y) : 255;
        }
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // GL's default minifying filter reads mipmaps. None are uploaded here, so without this setting
    // the texture would be incomplete and would not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return t;
}

}  // namespace

// The group is just remembered here; its boxes, ports and cables are made by showGroup. No GL call
// is made, since a context need not exist yet.
Scene::Scene(ModletGroup* group_) : GLObject(nullptr, Vec3{}), group(group_)
{
    LOG_I << "Scene ctor";
    dirty = true;
    Scene::applySkin();
}

Scene::~Scene()
{
    LOG_I << "Scene dtor in";
    // Children reach back into the scene while they go.
    for (GLObject* c : children)
        delete c;
    children.clear();
    LOG_I << "Scene dtor out";
}

// Runs once, with the context current. needsInit is cleared as the last step, so the methods that
// test it stay idle until the fonts and textures have been dealt with.
void Scene::initGL()
{
    if (!needsInit)
        return;
    LOG_I << "Entering OpenGL scene init";
    const ColourRGBA& bg = skinColour(background);
    glClearColor(bg.r, bg.g, bg.b, 1.0f);
    radarFontColour = skinColour(radarFontKey);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glGetIntegerv(GL_VIEWPORT, viewport);
    for (auto [label, name] : {std::pair{"OpenGL Version: ", GL_VERSION}, std::pair{"OpenGL Vendor: ", GL_VENDOR},
                               std::pair{"OpenGL Renderer: ", GL_RENDERER}}) {
        const auto* text = reinterpret_cast<const char*>(glGetString(name));
        // glGetString may return null, and streaming a null char pointer is undefined.
        LOG_I << label << (text ? text : "");
    }
    int antialiased = 1;
    readConfigInt("GL.antialiasedlines", antialiased);
    if (antialiased != 0) {
        glEnable(GL_LINE_SMOOTH);
        LOG_I << "Using OpenGL Antialiased Lines";
    } else {
        LOG_I << "Not using OpenGL Antialiased Lines";
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    initFonts();
    if (font) {
        // As code points: the upper half is no valid UTF-8 as single bytes.
        std::wstring glyphs;
        // FTGL makes a glyph's texture the first time it is rendered. Drawing codes 32 to 254 here
        // moves that cost out of the first frame, and draw() clears what this leaves in the colour
        // buffer.
        for (wchar_t c = 32; c <= 254; ++c)
            glyphs.push_back(c);
        font->Render(glyphs.c_str());
    }
    LOG_I << "Loading Textures...";
    const Skin* skin = Skin::getInstance();
    // Without a skin folder the bare name is used, since joining an empty folder with a slash
    // would point at the root of the file system.
    muteTexture = loadTexture(skin->skinFolder.empty() ? skin->muteImageName : skin->skinFolder + "/" + skin->muteImageName);
    passthroughTexture = loadTexture(skin->skinFolder.empty() ? skin->passthroughImageName
                                                              : skin->skinFolder + "/" + skin->passthroughImageName);
    LOG_I << "Exiting OpenGL scene init";
    needsInit = false;
}

// Loads each face in its nominal size and in twice that size. Text in boxes starts from the
// twice-size face drawn at half scale, which stays sharp up to a zoom of 2.
void Scene::initFonts()
{
    LOG_I << "Scene initFonts in";
    const Skin* skin = Skin::getInstance();
    int fontSize = 12, italicSize = 12, hudSize = 12;
    readConfigInt("GL.fontSize", fontSize);
    readConfigInt("GL.italicSize", italicSize);
    readConfigInt("GL.hudSize", hudSize);
    LOG_I << "Loading Fonts...";
    font = loadFont(skin->normalFontPath, "Unable to load font: ");
    hudFont = loadFont(skin->hudFontPath, "Unable to load hud font: ");
    italicFont = loadFont(skin->groupsFontPath, "Unable to load italic font: ");
    stateFont = loadFont(skin->stateFontPath, "Unable to load state font: ");
    font2x = loadFont(skin->normalFontPath, "Unable to load font2x: ");
    italicFont2x = loadFont(skin->groupsFontPath, "Unable to load italic font2x: ");
    stateFont2x = loadFont(skin->stateFontPath, "Unable to load state font2x: ");
    hudFont2x = loadFont(skin->hudFontPath, "Unable to load hud font2x: ");
    // Cleared first, so that a call after a change of language does not keep the old map.
    // textCodes reads this flag, and its codes must match the map chosen here: the state fonts are
    // left out in both places.
    appleRoman = false;
    if (languageUsesAppleRoman(interfaceLanguage)) {
        appleRoman = true;
        for (std::unique_ptr<FTFont>* f : {&font, &font2x, &italicFont, &italicFont2x, &hudFont, &hudFont2x})
            if (*f && !(*f)->CharMap(FT_ENCODING_APPLE_ROMAN))
                LOG_E << "Unable to select the Apple Roman character map";
    }
    LOG_I << "Setting Fonts sizes...";
    const double s = backingScale;
    // Remembered for zoomedText, which works out from these how large the text appears on screen.
    titleSize2x = fontSize * 2 * s;
    groupTitleSize2x = italicSize * 2 * s;
    stateSize2x = s * 20;
    // The cached faces are found by role and pixel size and not by file, so after a font change
    // the old ones would still match.
    zoomedFaces.clear();
    // At 72 dots per inch a point is a pixel. The size is cut to a whole number: 13 points at a
    // backing scale of 1.25 give 16.25 and so a 16 pixel face. A face that did not load is passed
    // over.
    auto size = [](std::unique_ptr<FTFont>& f, double points, const char* failure) {
        if (f && !f->FaceSize(static_cast<unsigned>(points), 72))
            LOG_E << failure;
    };
    size(italicFont, s * italicSize, "Unable to set italic font size");
    size(font, s * fontSize, "Unable to set font size");
    size(hudFont, s * hudSize, "Unable to set hud font size");
    size(stateFont, s * 10, "Unable to set state font size");
    size(font2x, fontSize * 2 * s, "Unable to set font2x size");
    size(italicFont2x, italicSize * 2 * s, "Unable to set italic font2x size");
    size(stateFont2x, s * 20, "Unable to set state font2x size");
    size(hudFont2x, hudSize * 2 * s, "Unable to set hud font2x size");
    LOG_I << "Scene initFonts out";
}

void Scene::applySkin()
{
    // Before initGL there may be no current context to take the clear colour; initGL sets it from
    // the skin itself.
    if (!needsInit) {
        const ColourRGBA& bg = skinColour(background);
        glClearColor(bg.r, bg.g, bg.b, 1.0f);
    }
    radarFontColour = skinColour(radarFontKey);
    radarBoxColour = skinColour(radarBoxKey);
    radarContentColour = skinColour(radarContentKey);
    selectionBoxColour = skinColour(selectionBoxKey);
    GLObject::applySkin();
}

// The group's zoom made fit to divide by. A zoom of 0.1 gives 0.25; zero, a negative number, NaN,
// infinity or no group gives 1. There is no upper limit here.
double Scene::zoom() const
{
    // A zero or broken zoom would divide every coordinate by nothing.
    const double z = group ? group->zoom : 1.0;
    return std::isfinite(z) && z >= 0.25 ? z : (std::isfinite(z) && z > 0 ? 0.25 : 1.0);
}

// Takes the window's size in logical units and turns it into backing pixels, so 800 by 600 at a
// backing scale of 2 becomes 1600 by 1200. The projection puts the origin in the centre of the
// view with y up.
void Scene::setViewport(int width, int height)
{
    if (needsInit)
        return;
    const double s = backingScale;
    // At least one pixel each way: glOrtho rejects a range whose two ends are equal, as a zero
    // size would give.
    const int w = std::max(1, static_cast<int>(s * width)), h = std::max(1, static_cast<int>(s * height));
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    viewport[0] = static_cast<int>(position.x);
    viewport[1] = static_cast<int>(position.y);
    viewport[2] = w;
    viewport[3] = h;
    glOrtho(-w / 2.0, w / 2.0, -h / 2.0, h / 2.0, -1.0, 1.0);
    // Comes after the new height is stored in viewport[3], because the ports are placed from it.
    layoutGroupPorts();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Places the connectors that are direct children of the scene, in child order; those of boxes are
// children of the boxes and are not touched. At zoom 1, height 600 and three inputs, the inputs
// get x -20, 0 and 20 and y 280, which is 20 below the top edge.
void Scene::layoutGroupPorts()
{
    if (!group)
        return;
    const double z = zoom(), H = viewport[3];
    const double nIn = group->inputCount(), nOut = group->outputCount();
    int top = 0, bottom = 0;
    for (GLObject* c : children) {
        auto* k = dynamic_cast<Connector*>(c);
        if (!k)
            continue;
        if (k->direction == 1) {
            k->position.x = static_cast<float>((top++ * 20.0 * z - (nIn - 1) * 0.5 * (20.0 / z)) / z);
            k->position.y = static_cast<float>((H * 0.5 - 20.0) / z);
        } else {
            k->position.x = static_cast<float>((bottom++ * 20.0 * z - (nOut - 1) * 0.5 * (20.0 / z)) / z);
            k->position.y = static_cast<float>((-H * 0.5 + 20.0) / z);
        }
        k->dirty = true;
    }
}

// Call this before the object is deleted, since its children are walked here.
void Scene::forgetObject(GLObject* object)
{
    // Drops every pointer into the object's subtree.
    std::vector<GLObject*> gone{object};
    // The list grows while it is walked, which takes in the descendants level by level. An index
    // stays valid when push_back moves the storage; an iterator would not.
    for (size_t i = 0; i < gone.size(); ++i)
        for (GLObject* c : gone[i]->children)
            gone.push_back(c);
    auto isGone = [&](const GLObject* o) { return std::find(gone.begin(), gone.end(), o) != gone.end(); };
    if (isGone(hoveredObject))
        hoveredObject = nullptr;
    if (isGone(grabbedConnector))
        grabbedConnector = nullptr;
    linkSources.erase(std::remove_if(linkSources.begin(), linkSources.end(), isGone), linkSources.end());
    insertCandidates.erase(std::remove_if(insertCandidates.begin(), insertCandidates.end(), isGone),
                           insertCandidates.end());
    for (auto it = insertMatches.begin(); it != insertMatches.end();)
        it = isGone(it->second) ? insertMatches.erase(it) : std::next(it);
}

// Leaves the scene empty with the new group set; building its objects is up to showGroup. The old
// children are deleted, so pointers to them held elsewhere are dead afterwards.
void Scene::reset(ModletGroup* g)
{
    LOG_I << "Scene::reset in";
    group = g;
    // Every child is about to go, so the kept pointers are cleared outright, and before the
    // deletes, so that none of them dangles while destructors run.
    hoveredObject = nullptr;
    grabbedConnector = nullptr;
    linkSources.clear();
    insertCandidates.clear();
    insertMatches.clear();
    for (GLObject* c : children)
        delete c;
    children.clear();
    dirty = true;
    LOG_I << "Scene::reset out";
}

// Takes a child out and hands it to the caller, who then owns it and must delete it. Cables
// attached to a removed box are deleted here, as they cannot stand without its connectors. Null
// means it was no child of the scene and nothing changed.
GLObject* Scene::removeChild(GLObject* child)
{
    if (!GLObject::removeChild(child))
        return nullptr;
    forgetObject(child);
    if (auto* body = dynamic_cast<Body*>(child)) {
        // Gathered first and removed afterwards, so the connectors' cable maps are not walked
        // while cables go away.
        std::vector<Cable*> attached;
        for (GLObject* c : body->children)
            if (auto* k = dynamic_cast<Connector*>(c))
                for (auto& [id_, cable] : k->cables)
                    attached.push_back(cable);
        // A cable between two ports of the same box can be in the list twice. The second time it
        // is no longer a child, so the test keeps it from being deleted again.
        for (Cable* cable : attached)
            if (GLObject::removeChild(cable)) {
                forgetObject(cable);
                delete cable;
            }
    }
    return child;
}

// Finds a port by its module's unique name, its direction as drawn and its index. For the shown
// group's own ports the direction is the turned one: an input of the group has direction 1 here.
// Null when there is no match.
Connector* Scene::findConnector(const std::string& name, int direction, int portIndex)
{
    for (GLObject* c : children) {
        if (auto* body = dynamic_cast<Body*>(c)) {
            if (body->module->uniqueName() != name)
                continue;
            // A module can have several boxes, so when this one lacks the port the outer loop goes
            // on to the next box.
            for (GLObject* g : body->children)
                if (auto* k = dynamic_cast<Connector*>(g); k && k->direction == direction && k->portIndex == portIndex)
                    return k;
        } else if (auto* k = dynamic_cast<Connector*>(c)) {
            if (k->module && k->module->uniqueName() == name && k->direction == direction && k->portIndex == portIndex)
                return k;
        }
    }
    return nullptr;
}

std::vector<GLObject*> Scene::hitAt(int x, int y)
{
    std::vector<GLObject*> out;
    hit(x, y, out);
    return out;
}

// Turns text into the codes of the font's character map. The font is compared by pointer, so pass
// one of the scene's fixed fonts; drawText passes the twice-size one and uses the same codes for
// the zoomed face.
std::wstring Scene::textCodes(const FTFont* f, const std::string& text) const
{
    // The state fonts keep their default map.
    const bool roman = appleRoman && f != stateFont.get() && f != stateFont2x.get();
    return roman ? appleRomanCodes(text) : unicodeCodes(text);
}

float Scene::textAdvance(const std::string& text) const
{
    return font ? font->Advance(textCodes(font.get(), text).c_str()) : 0.0f;
}

FTFont* Scene::twiceSizeFont(TextRole role) const
{
    return role == TextRole::title ? font2x.get() : role == TextRole::groupTitle ? italicFont2x.get() : stateFont2x.get();
}

// Chooses the face and scale for text at the present zoom. With a 12 point title at backing scale
// 1, titleSize2x is 24; at zoom 0.75 the text is 24 * 0.5 * 0.75 = 9 pixels high, so a 9 pixel
// face is used at scale 1 / 0.75. From zoom 2 on, the twice-size face at half scale is used. The
// returned font belongs to the scene and may be dropped by a later call.
Scene::ZoomedText Scene::zoomedText(TextRole role, const std::wstring& codes)
{
    FTFont* twice = twiceSizeFont(role);
    const double nominal = role == TextRole::title        ? titleSize2x
                           : role == TextRole::groupTitle ? groupTitleSize2x
                                                          : stateSize2x;
    ZoomedText out{twice, 0.5f, 0.5f};
    const double onScreen = nominal * 0.5 * zoom();
    if (!twice || !(onScreen < nominal))
        return out;
    // Whole pixel sizes keep the number of different faces down, and 3 is the smallest: state text
    // at zoom 0.25 and backing scale 1 comes to 2.5 and rounds to 3.
    const unsigned pixels = static_cast<unsigned>(std::max(3L, std::lround(onScreen)));
    auto it = std::find_if(zoomedFaces.begin(), zoomedFaces.end(),
                           [&](const ZoomedFace& f) { return f.role == role && f.pixels == pixels; });
    if (it == zoomedFaces.end()) {
        const Skin* skin = Skin::getInstance();
        const std::string& path = role == TextRole::title        ? skin->normalFontPath
                                  : role == TextRole::groupTitle ? skin->groupsFontPath
                                                                 : skin->stateFontPath;
        std::unique_ptr<FTFont> face = loadFont(path, "Unable to load a zoomed font: ");
        // The twice-size face is the way out when the zoomed one fails. The failure is not
        // remembered, so the next call tries again.
        if (!face || !face->FaceSize(pixels, 72))
            return out;
        // The state faces keep their default map, as their twice-size face.
        if (appleRoman && role != TextRole::state && !face->CharMap(FT_ENCODING_APPLE_ROMAN))
            LOG_E << "Unable to select the Apple Roman character map";
        // Each face holds a glyph texture: a handful are kept, more than
        // one frame draws with.
        if (zoomedFaces.size() >= 6)
            zoomedFaces.erase(zoomedFaces.begin());
        zoomedFaces.push_back({role, pixels, std::move(face)});
        it = zoomedFaces.end() - 1;
    } else if (it != zoomedFaces.end() - 1) {
        // Keeps the most recently used face last, so the one erased from the front is the least
        // recently used. Asking for B in A, B, C, D leaves A, C, D, B.
        std::rotate(it, it + 1, zoomedFaces.end());
        it = zoomedFaces.end() - 1;
    }
    // One texel a pixel: the face's hinted glyphs land whole on the screen.
    const float scale = static_cast<float>(1.0 / zoom());
    out.font = it->font.get();
    out.sx = out.sy = scale;
    out.pixelAligned = true;
    // Hinted small glyphs can run wider than the width the layout counted on. Such text is
    // squeezed sideways: with 40 units laid out and 44 needed, sx is scaled by 40 / 44. Narrower
    // text is not stretched.
    const float laidOut = twice->Advance(codes.c_str()) * 0.5f;
    const float advance = out.font->Advance(codes.c_str()) * scale;
    if (advance > laidOut && laidOut > 0.0f)
        out.sx = scale * laidOut / advance;
    return out;
}

// Moves a canvas point to the nearest pixel corner. Half the view size is added before rounding
// because the origin lies at the centre: at zoom 1 without pan and 801 pixels wide, x 10.3 becomes
// round(410.8) - 400.5 = 10.5.
void Scene::alignToPixels(float& x, float& y) const
{
    const double z = zoom(), W = std::max(1, viewport[2]), H = std::max(1, viewport[3]);
    x = static_cast<float>((std::round((x + position.x) * z + W / 2.0) - W / 2.0) / z - position.x);
    y = static_cast<float>((std::round((y + position.y) * z + H / 2.0) - H / 2.0) / z - position.y);
}

// Draws in the caller's matrix with dx and dy as the offset of the text's origin. It needs a
// current context, and leaves texturing off behind it.
void Scene::drawText(TextRole role, const std::string& text, const ColourRGBA& c, double dx, double dy)
{
    FTFont* twice = twiceSizeFont(role);
    if (!twice)
        return;
    const std::wstring codes = textCodes(twice, text);
    const ZoomedText z = zoomedText(role, codes);
    // Inside a box's drawing the matrix is the zoom, the pan offset and the
    // box's position: the offset and the face's scale go on top, in canvas
    // units.
    glColor4f(c.r, c.g, c.b, c.a);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (z.pixelAligned) {
        // The origin on a pixel corner, in the units of the matrix in use.
        GLdouble m[16];
        // GL stores matrices by column: entries 0 and 5 are the x and y scale, 12 and 13 the
        // translation. Reading just these is enough as long as the matrix holds no rotation.
        glGetDoublev(GL_MODELVIEW_MATRIX, m);
        const double W = std::max(1, viewport[2]), H = std::max(1, viewport[3]);
        if (m[0] != 0.0 && m[5] != 0.0) {
            dx = (std::round(m[12] + m[0] * dx + W / 2.0) - W / 2.0 - m[12]) / m[0];
            dy = (std::round(m[13] + m[5] * dy + H / 2.0) - H / 2.0 - m[13]) / m[5];
        }
    }
    glPushMatrix();
    // The offset goes before the scale, so it counts in canvas units and not in units of the face.
    glTranslated(dx, dy, 0);
    glScaled(z.sx, z.sy, 1.0);
    z.font->Render(codes.c_str());
    glPopMatrix();
    glDisable(GL_TEXTURE_2D);
}

// Turns a window point, in backing pixels with y down, into canvas units. For an 800 by 600 view
// at zoom 2 and a pan of (10, 0), the point (500, 100) gives x 100 / 2 - 10 = 40 and y 200 / 2 =
// 100. Fractions are cut towards zero. Before a viewport is known it returns false and leaves the
// outputs alone.
bool Scene::unproject(int windowX, int windowY, int& canvasX, int& canvasY) const
{
    if (viewport[2] <= 0 || viewport[3] <= 0)
        return false;
    // The view as draw() leaves it: the zoom scale alone, centred ortho.
    const double z = zoom(), W = viewport[2], H = viewport[3];
    const double wx = windowX, wy = H - windowY;
    canvasX = static_cast<int>((wx - W / 2.0) / z - position.x);
    canvasY = static_cast<int>((wy - H / 2.0) / z - position.y);
    return true;
}

void Scene::contentBounds()
{
    // The bounds start at the origin and so include it: objects at x 50 and 200 give 0 to 200.
    // Positions are counted, not widths or heights.
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (GLObject* c : children) {
        const double x = c->position.x, y = c->position.y;
        if (x < minX)
            minX = x;
        else if (x >= maxX)
            maxX = x;
        if (y < minY)
            minY = y;
        else if (y >= maxY)
            maxY = y;
    }
    // A lone object gets a box of 15 units at its own position, since a single point would have no
    // area for the radar to show.
    if (children.size() == 1) {
        const Vec3 p = children.front()->position;
        minX = p.x;
        maxX = p.x + 15.0;
        minY = p.y;
        maxY = p.y + 15.0;
    }
    // The order is min x, max x, min y, max y, unlike radarFrame, which holds two corners.
    contentBox[0] = minX;
    contentBox[1] = maxX;
    contentBox[2] = minY;
    contentBox[3] = maxY;
}

// Draws one frame: the objects under zoom and pan, then the radar, the group's path and any drag
// in progress with the pan taken off again. Without initGL or a group it returns without even
// clearing.
void Scene::draw()
{
    if (needsInit || !group)
        return;
    glClear(GL_COLOR_BUFFER_BIT);
    // Text leaves a glyph texture bound; untextured quads must not sample it.
    glDisable(GL_TEXTURE_2D);
    const double z = zoom(), s = backingScale;
    const double W = std::max(1, viewport[2]), H = std::max(1, viewport[3]);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-W / 2.0, W / 2.0, -H / 2.0, H / 2.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Scale first, then translate, so the pan counts in canvas units. unproject and alignToPixels
    // undo exactly this order and must change with it.
    glScaled(z, z, z);
    glTranslatef(position.x, position.y, 0.0f);
    float ratio = 1.0f;
    if (zoomChanged) {
        // The step from the old zoom to the new, used for one frame: from 1 to 1.5 it is 1.5.
        // Later frames get 1 until the zoom changes again.
        ratio = previousZoom > 0 ? static_cast<float>(z / previousZoom) : 1.0f;
        zoomChanged = false;
    }
    // Objects wholly outside the view are passed over: big layouts would
    // otherwise spend the frame on what cannot be seen. The pinned ports
    // are always drawn, since the zoom ratio moves them.
    batch_.pixel = static_cast<float>(1.0 / z);
    batch_.smoothLines = glIsEnabled(GL_LINE_SMOOTH) == GL_TRUE;
    objectBatch_.pixel = batch_.pixel;
    objectBatch_.smoothLines = batch_.smoothLines;
    const double margin = 40.0;
    // The visible range in the objects' own coordinates, widened by the margin. A view 800 wide at
    // zoom 2 without pan reaches from -200 - 40 = -240 to 240.
    const double left = -W / 2.0 / z - position.x - margin, right = W / 2.0 / z - position.x + margin;
    const double bottomEdge = -H / 2.0 / z - position.y - margin, topEdge = H / 2.0 / z - position.y + margin;
    auto outside = [&](double x0, double x1, double y0, double y1) {
        return x1 < left || x0 > right || y1 < bottomEdge || y0 > topEdge;
    };
    for (GLObject* c : children) {
        if (auto* b = dynamic_cast<Body*>(c)) {
            // Its width is known only once it has been laid out.
            const double width = b->needsLayout ? 2000.0 : b->width;
            if (outside(b->position.x, b->position.x + width, b->position.y - margin, b->position.y + b->height))
                continue;
        } else if (auto* k = dynamic_cast<Cable*>(c); k && k->source && k->destination) {
            const CableCurve curve = k->curve();
            if (outside(curve.minX(), curve.maxX(), curve.minY(), curve.maxY()))
                continue;
        }
        // The group's own ports move with the zoom ratio: drawn one by one.
        if (c->pinned || !batchDrawing)
            c->renderTree(GL_RENDER, ratio);
        else
            c->batch(batch_);
    }
    // The batch has to be flushed while the pan is still in the matrix, as its objects are placed
    // by it.
    batch_.flush();
    glTranslatef(-position.x, -position.y, 0.0f);
    contentBounds();

    // Radar: the visible area as a 40-point square near the bottom-right
    // corner, with the content's bounds drawn on the same scale.
    auto toCanvas = [&](double wx, double wy, double& cx, double& cy) {
        // No pan is subtracted here, unlike in unproject, because the matrix in use has just lost
        // it. In an 800 wide view at zoom 2, pixel 0 gives -200.
        cx = (wx - W / 2.0) / z;
        cy = (wy - H / 2.0) / z;
    };
    double viewLeft, viewBottom, viewRight, viewTop;
    toCanvas(0, 0, viewLeft, viewBottom);
    toCanvas(W, H, viewRight, viewTop);
    double x0, y0, x1, y1;
    toCanvas(W - 50 * s, 10 * s, x0, y0);
    toCanvas(W - 10 * s, 50 * s, x1, y1);
    glLineWidth(static_cast<float>(1.3 * s));
    glColor3f(radarBoxColour.r, radarBoxColour.g, radarBoxColour.b);
    glBegin(GL_LINE_LOOP);
    glVertex2d(x0, y0);
    glVertex2d(x1, y0);
    glVertex2d(x1, y1);
    glVertex2d(x0, y1);
    glEnd();
    radarFrame[0] = x0;
    radarFrame[1] = y0;
    radarFrame[2] = x1;
    radarFrame[3] = y1;
    const double spanX = viewRight - viewLeft, spanY = viewTop - viewBottom;
    // Canvas units to radar units: the frame's width over the width in view. For 800 pixels at
    // zoom 2 and backing scale 1 that is 20 / 400 = 0.05. An empty span gives 0 instead of a
    // division by zero.
    const double kx = spanX > 0 ? 40.0 / spanX * (1.0 / z) * s : 0.0;
    const double ky = spanY > 0 ? 40.0 / spanY * (1.0 / z) * s : 0.0;
    // contentBox is in object coordinates and viewLeft is without the pan, so the pan is added.
    // With that example and no pan, x 0 lands 0.05 * 200 = 10 into the 20 wide frame, its middle.
    // Content beyond the view is drawn outside the frame.
    radarContent[0] = x0 + kx * (position.x + contentBox[0] - viewLeft);
    radarContent[1] = x0 + kx * (position.x + contentBox[1] - viewLeft);
    radarContent[2] = y0 + ky * (position.y + contentBox[2] - viewBottom);
    radarContent[3] = y0 + ky * (position.y + contentBox[3] - viewBottom);
    glColor4f(radarContentColour.r, radarContentColour.g, radarContentColour.b, radarContentColour.a);
    for (GLenum primitive : {GL_LINE_LOOP, GL_QUADS}) {
        glBegin(primitive);
        glVertex2d(radarContent[0], radarContent[2]);
        glVertex2d(radarContent[1], radarContent[2]);
        glVertex2d(radarContent[1], radarContent[3]);
        glVertex2d(radarContent[0], radarContent[3]);
        glEnd();
    }

    // The group's path, outermost group first.
    std::string path = group->getDisplayName();
    for (ModletGroup* g = group->getParentGroup(); g; g = g->getParentGroup())
        path = g->getDisplayName() + " / " + path;
    if (hudFont2x) {
        double px, py;
        toCanvas(10, 10, px, py);
        glColor4f(radarFontColour.r, radarFontColour.g, radarFontColour.b, radarFontColour.a);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glPushMatrix();
        glLoadIdentity();
        glScaled(z, z, z);
        glTranslated(px, py, 0);
        // Cancels the zoom set above and halves the twice-size face, so the path keeps its size at
        // any zoom.
        glScaled(0.5 / z, 0.5 / z, 1.0);
        hudFont2x->Render(textCodes(hudFont2x.get(), path).c_str());
        glPopMatrix();
        glDisable(GL_TEXTURE_2D);
    }

    if (mouseState == 3) {
        double ax, ay, bx, by;
        // The anchor, extent and pointer have y pointing down, so y is taken from the height. With
        // height 600, an anchor at 100 and an extent of 50, the box runs from 500 to 450.
        toCanvas(anchor[0], H - anchor[1], ax, ay);
        toCanvas(anchor[0] + dragExtent[0], H - anchor[1] - dragExtent[1], bx, by);
        glEnable(GL_LINE_STIPPLE);
        // The two patterns are each other's complement, so changing the phase swaps dashes and
        // gaps. The factor 5 makes each of them five pixels long.
        glLineStipple(5, stipplePhase ? 0x5555 : 0xAAAA);
        glLineWidth(static_cast<float>(s));
        glColor3f(selectionBoxColour.r, selectionBoxColour.g, selectionBoxColour.b);
        glBegin(GL_LINE_LOOP);
        glVertex2d(ax, ay);
        glVertex2d(bx, ay);
        glVertex2d(bx, by);
        glVertex2d(ax, by);
        glEnd();
        glDisable(GL_LINE_STIPPLE);
    } else if (mouseState == 2) {
        double px, py, ax, ay;
        toCanvas(pointer[0], H - pointer[1], px, py);
        toCanvas(anchor[0], H - anchor[1], ax, ay);
        glColor3f(linkColour.r, linkColour.g, linkColour.b);
        glBegin(GL_LINES);
        glVertex2d(px, py);
        glVertex2d(ax, ay);
        glEnd();
    }
    setDirtyTree(false);
}

// Call with the context current, because the fonts delete their glyph textures as they go.
// needsInit is not set again, so a later initGL does not load them anew; text drawing finds null
// fonts and does nothing.
void Scene::releaseGL()
{
    batch_.releaseGL();
    objectBatch_.releaseGL();
    font.reset();
    italicFont.reset();
    hudFont.reset();
    stateFont.reset();
    font2x.reset();
    italicFont2x.reset();
    stateFont2x.reset();
    hudFont2x.reset();
    zoomedFaces.clear();
}

// ---- Canvas ----

void Scene::showGroup(ModletGroup* g)
{
    // Boxes and ports are made before the cables, whose ends must already exist. A null group
    // leaves an empty scene and asks for no redraw.
    reset(g);
    if (!g)
        return;
    for (auto& [name, m] : g->getChildren()) {
        const auto& records = m->getConnectors();
        // A box stands where its module's first connector record says. A module without records
        // gets the position of a default entry.
        const ConnectorEntry e = records.empty() ? ConnectorEntry{} : records.front();
        canvas::createBodies(this, m, Vec3{e.x, e.y, 0.0f}, 100.0, 20.0 * backingScale);
    }
    // The group's inputs feed its inside, so they are drawn as outputs.
    const double size = static_cast<unsigned>(Skin::getInstance()->connectorInSpacing * backingScale);
    for (int direction = 0; direction < 2; ++direction) {
        const auto& ports = g->getChannels(direction);
        for (size_t i = 0; i < ports.size(); ++i) {
            // The scene given as parent takes ownership. The ports are added in index order, which
            // layoutGroupPorts relies on when it counts them off.
            auto* k = new Connector(this, g, 1 - direction, static_cast<int>(ports[i].kind), static_cast<int>(i),
                                    static_cast<int>(ports[i].kindIndex), size, size, Vec3{});
            k->pinned = true;
            k->displayScale = backingScale;
        }
    }
    layoutGroupPorts();
    for (const ModletLink& l : g->getLinks()) {
        auto* cable = new Cable(this, l);
        // A link whose cable turns out not to be valid is not shown. The cable is already a child
        // by then, so it has to be taken out before it is deleted.
        if (!cable->isValid()) {
            removeChild(cable);
            delete cable;
        }
    }
    redraw();
}

// Draws nothing itself: it marks the scene and asks its host, if one has set onRedraw, for a
// frame.
void Scene::redraw()
{
    dirty = true;
    if (onRedraw)
        onRedraw();
}

CableObject* Scene::findCable(const ModletLink& link)
{
    for (GLObject* c : children)
        if (auto* cable = dynamic_cast<Cable*>(c); cable && cable->getLink() == link)
            return cable;
    return nullptr;
}

void Scene::destroyObject(CanvasObject* object)
{
    // A cast across to the other base class, which gives null for a null object. What is not a
    // direct child of the scene is left alone and not deleted.
    auto* o = dynamic_cast<GLObject*>(object);
    if (!o || !removeChild(o))
        return;
    delete o;
}

void Scene::unselectAll()
{
    for (GLObject* c : children)
        c->setSelected(false);
}

// The result follows child order. A selected child that is no CanvasObject is left out.
std::vector<CanvasObject*> Scene::collectSelected()
{
    std::vector<CanvasObject*> out;
    for (GLObject* c : children)
        if (c->selected)
            if (auto* o = dynamic_cast<CanvasObject*>(c))
                out.push_back(o);
    return out;
}

std::vector<ModuleBox*> Scene::collectModuleBodies(Modlet* module)
{
    std::vector<ModuleBox*> out;
    for (GLObject* c : children)
        if (auto* b = dynamic_cast<Body*>(c); b && b->module == module)
            out.push_back(b);
    return out;
}

ModuleBox* Scene::createBodies(Modlet* module, float x, float y, float z, double width, double height)
{
    return canvas::createBodies(this, module, Vec3{x, y, z}, width, height);
}

// The new cable belongs to the scene, not the caller. Its validity is not tested here as it is in
// showGroup.
CableObject* Scene::createCable(const ModletLink& link) { return new Cable(this, link); }

}  // namespace taviro::canvas
