// The multi-draw entry of GL 1.4 is declared only on request.
#define GL_GLEXT_PROTOTYPES 1
#include "gui/canvas/CanvasObjects.h"

#include "core/Modlet.h"
#include "core/ModletGroup.h"
#include "core/DSPInfo.h"
#include "core/DataRecorder.h"
#include "core/PolyphonicModlet.h"
#include "core/Sync.h"
#include "core/UnknownModlet.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "gui/canvas/Scene.h"
#include "gui/skin/Skin.h"
#include "persistence/LayoutServices.h"

#include <FTGL/ftgl.h>
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace taviro::canvas {

namespace {

// Colour numbers of the skin's canvas keys.
enum SkinKey : unsigned {
    cableSample = 0, cableMidi = 1, cableFrequency = 2, cableMagnitude = 3,
    cableSampleSelected = 4, cableMidiSelected = 5, cableFrequencySelected = 6, cableMagnitudeSelected = 7,
    cableSampleHover = 8, cableMidiHover = 9, cableFrequencyHover = 10, cableMagnitudeHover = 11,
    bodyHover = 12, bodySelected = 13, defective = 15, bodyFont = 16, bodyTop = 17, bodyBottom = 18,
    connectorSample = 24, connectorMidi = 25, connectorFrequency = 26, connectorMagnitude = 27,
    connectorSampleSelected = 28, connectorMidiSelected = 29, connectorFrequencySelected = 30,
    connectorMagnitudeSelected = 31, connectorSampleHover = 32, connectorMidiHover = 33,
    connectorFrequencyHover = 34, connectorMagnitudeHover = 35, statusActive = 37, statusInactive = 38,
    outline = 42
};

const ColourRGBA& skinColour(unsigned key) { return Skin::getInstance()->getColourRGBA(key); }

int idCounter = 0;
bool hoverEmissionCaptured = false;
ColourRGBA hoverEmission;
int cableSteps = 30;

void setColour3(const ColourRGBA& c) { glColor3f(c.r, c.g, c.b); }
void setColour4(const ColourRGBA& c) { glColor4f(c.r, c.g, c.b, c.a); }

void rectangle(GLenum primitive, double w, double h)
{
    glBegin(primitive);
    glVertex3f(0, 0, 0);
    glVertex3f(static_cast<float>(w), 0, 0);
    glVertex3f(static_cast<float>(w), static_cast<float>(h), 0);
    glVertex3f(0, static_cast<float>(h), 0);
    glEnd();
}

Scene* asScene(GLObject* o) { return dynamic_cast<Scene*>(o); }
double backingScaleOf(Scene* s) { return s ? s->backingScale : 1.0; }

// The main window's status line, through the scene's edit host.
void publishStatus(GLObject* o, const std::string& text)
{
    while (o && !asScene(o))
        o = o->parent;
    Scene* scene = asScene(o);
    EditHost* host = scene ? scene->host() : nullptr;
    if (host && host->hasMainWindow())
        host->showHoverText(text);
}

// The scene's batch when lines are smoothed, else null.
DrawBatch* smoothBatch(GLObject* o)
{
    while (o && !asScene(o))
        o = o->parent;
    Scene* scene = asScene(o);
    return scene && scene->objectBatch().smoothLines ? &scene->objectBatch() : nullptr;
}

std::string moduleName(const Connector* c)
{
    return c && c->module ? c->module->getDisplayName() : std::string();
}

}  // namespace

// ---- DrawBatch ----

void DrawBatch::clear()
{
    fills.clear();
    for (auto& [width, v] : outlines)
        v.clear();
    for (auto& [key, strips] : cables) {
        strips.vertices.clear();
        strips.first.clear();
        strips.count.clear();
    }
    images.clear();
    texts.clear();
}

void DrawBatch::quad(float x, float y, double w, double h, const ColourRGBA& lower, const ColourRGBA& upper)
{
    const float x1 = x + static_cast<float>(w), y1 = y + static_cast<float>(h);
    const Vertex a{x, y, lower.r, lower.g, lower.b, lower.a}, b{x1, y, lower.r, lower.g, lower.b, lower.a};
    const Vertex c{x1, y1, upper.r, upper.g, upper.b, upper.a}, d{x, y1, upper.r, upper.g, upper.b, upper.a};
    fills.insert(fills.end(), {a, b, c, a, c, d});
}

void DrawBatch::outline(float x, float y, double w, double h, float lineWidth, const ColourRGBA& k)
{
    outlines[lineWidth].push_back({x, y, static_cast<float>(w), static_cast<float>(h), k});
}

float DrawBatch::coverageAcross(float lineWidth, float s)
{
    const float half = std::max(0.0f, lineWidth) * 0.5f + 0.5f;
    const float d = std::fabs(2.0f * s - 1.0f) * half;
    return std::clamp(half - d, 0.0f, 1.0f);
}

namespace {

void drawVertices(GLenum mode, const std::vector<DrawBatch::Vertex>& v)
{
    if (v.empty())
        return;
    glVertexPointer(2, GL_FLOAT, sizeof(DrawBatch::Vertex), &v[0].x);
    glColorPointer(4, GL_FLOAT, sizeof(DrawBatch::Vertex), &v[0].r);
    glDrawArrays(mode, 0, static_cast<GLsizei>(v.size()));
}

// Fine enough to be sampled nearest: filtering costs the software
// renderer about twice as much.
constexpr int profileTexels = 256;

GLuint alphaTexture(const std::vector<unsigned char>& alpha, GLint filter, GLint wrap)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, static_cast<GLsizei>(alpha.size()), 1, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                 alpha.data());
    return t;
}

}  // namespace

float DrawBatch::smoothWidth(float width)
{
    // The widths the renderer gives smoothed lines, which it clamps to.
    if (smoothWidths_[1] <= 0.0f) {
        glGetFloatv(GL_SMOOTH_LINE_WIDTH_RANGE, smoothWidths_);
        if (!(smoothWidths_[1] > 0.0f) || !(smoothWidths_[0] <= smoothWidths_[1])) {
            smoothWidths_[0] = 0.0f;
            smoothWidths_[1] = 64.0f;
        }
    }
    return std::clamp(std::isfinite(width) ? width : 1.0f, smoothWidths_[0], smoothWidths_[1]);
}

unsigned DrawBatch::profileTexture(float width)
{
    auto it = profiles_.find(width);
    if (it != profiles_.end())
        return it->second;
    std::vector<unsigned char> alpha(profileTexels);
    for (int i = 0; i < profileTexels; ++i) {
        const float s = (static_cast<float>(i) + 0.5f) / static_cast<float>(profileTexels);
        alpha[static_cast<size_t>(i)] = static_cast<unsigned char>(std::lround(255.0f * coverageAcross(width, s)));
    }
    return profiles_[width] = alphaTexture(alpha, GL_NEAREST, GL_CLAMP_TO_EDGE);
}

unsigned DrawBatch::stippleTexture(uint32_t pattern)
{
    auto it = stipples_.find(pattern);
    if (it != stipples_.end())
        return it->second;
    // One texel per pattern bit, lowest bit first, as the stipple counter
    // walks the pattern one pixel at a time.
    std::vector<unsigned char> alpha(16);
    for (unsigned b = 0; b < 16; ++b)
        alpha[b] = (pattern >> b) & 1u ? 255 : 0;
    return stipples_[pattern] = alphaTexture(alpha, GL_NEAREST, GL_REPEAT);
}

void DrawBatch::releaseGL()
{
    auto drop = [](GLuint name) { glDeleteTextures(1, &name); };
    for (auto& [width, t] : profiles_)
        drop(t);
    for (auto& [pattern, t] : stipples_)
        drop(t);
    for (auto& [key, r] : rings_)
        drop(r.texture);
    rings_.clear();
    profiles_.clear();
    stipples_.clear();
    smoothWidths_[0] = smoothWidths_[1] = 0.0f;
}

// Sixteen texels a pixel (sampled nearest), and one of nothing around the
// outline.
constexpr float ringTexelsPerPixel = 16.0f;
constexpr float largestRing = 24.0f;
// Every zoom gives the ports new sizes in pixels: past a few dozen images
// all go, and those still drawn are made again.
constexpr size_t mostRings = 32;

const DrawBatch::Ring& DrawBatch::ring(const RingKey& key)
{
    auto it = rings_.find(key);
    if (it != rings_.end())
        return it->second;
    if (rings_.size() >= mostRings) {
        for (auto& [k, r] : rings_) {
            const GLuint name = r.texture;
            glDeleteTextures(1, &name);
        }
        rings_.clear();
    }
    const float half = key.width * 0.5f + 0.5f;
    const int nx = static_cast<int>(std::ceil((key.w + 2.0f * half) * ringTexelsPerPixel)) + 2;
    const int ny = static_cast<int>(std::ceil((key.h + 2.0f * half) * ringTexelsPerPixel)) + 2;
    std::vector<unsigned char> alpha(static_cast<size_t>(nx) * static_cast<size_t>(ny));
    auto across = [&](float d) { return std::clamp(half - std::fabs(d), 0.0f, 1.0f); };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // The texel's centre from the rectangle's lower-left corner, in pixels.
            const float x = (static_cast<float>(i) + 0.5f) / ringTexelsPerPixel - 1.0f / ringTexelsPerPixel - half;
            const float y = (static_cast<float>(j) + 0.5f) / ringTexelsPerPixel - 1.0f / ringTexelsPerPixel - half;
            const bool alongX = x >= -half && x <= key.w + half, alongY = y >= -half && y <= key.h + half;
            float c = 0.0f;
            if (alongX)
                c = std::max({c, across(y), across(y - key.h)});
            if (alongY)
                c = std::max({c, across(x), across(x - key.w)});
            alpha[static_cast<size_t>(j) * static_cast<size_t>(nx) + static_cast<size_t>(i)] =
                static_cast<unsigned char>(std::lround(255.0f * c));
        }
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, nx, ny, 0, GL_ALPHA, GL_UNSIGNED_BYTE, alpha.data());
    return rings_[key] = Ring{t, nx, ny};
}

void DrawBatch::smoothOutlines(float width, const std::vector<Rect>& rects)
{
    // An outer ring and an inner one, each half the smoothed width plus
    // half a pixel off the rectangle's edges; four trapezoids between them.
    const float lineWidth = smoothWidth(width);
    const float half = (lineWidth * 0.5f + 0.5f) * pixel;
    for (auto& [key, v] : smallRects_)
        v.clear();
    for (const Rect& q : rects) {
        const float pw = q.w / pixel, ph = q.h / pixel;
        if (pw >= 0.0f && ph >= 0.0f && pw <= largestRing && ph <= largestRing) {
            // Sizes a sixteenth of a pixel apart share an image.
            smallRects_[{std::round(pw * 16.0f) / 16.0f, std::round(ph * 16.0f) / 16.0f, lineWidth}].push_back(q);
            continue;
        }
        const ColourRGBA& k = q.colour;
        const float x0 = q.x, y0 = q.y, x1 = q.x + q.w, y1 = q.y + q.h;
        const float ix0 = std::min(x0 + half, (x0 + x1) * 0.5f), ix1 = std::max(x1 - half, (x0 + x1) * 0.5f);
        const float iy0 = std::min(y0 + half, (y0 + y1) * 0.5f), iy1 = std::max(y1 - half, (y0 + y1) * 0.5f);
        const float corners[2][4][2] = {
            {{x0 - half, y0 - half}, {x1 + half, y0 - half}, {x1 + half, y1 + half}, {x0 - half, y1 + half}},
            {{ix0, iy0}, {ix1, iy0}, {ix1, iy1}, {ix0, iy1}}};
        const auto base = static_cast<unsigned>(smooth_.size());
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c)
                smooth_.push_back({corners[r][c][0], corners[r][c][1], k.r, k.g, k.b, k.a, r == 0 ? 0.0f : 1.0f, 0.0f});
        for (unsigned c = 0; c < 4; ++c) {
            const unsigned o0 = base + c, o1 = base + (c + 1) % 4, i0 = o0 + 4, i1 = o1 + 4;
            indices_.insert(indices_.end(), {o0, o1, i1, o0, i1, i0});
        }
    }
    drawSmooth(profileTexture(lineWidth), 0);
    for (auto& [key, v] : smallRects_) {
        if (v.empty())
            continue;
        const Ring& r = ring(key);
        const float edge = (key.width * 0.5f + 0.5f + 1.0f / ringTexelsPerPixel) * pixel;
        const float spanX = static_cast<float>(r.texelsX) / ringTexelsPerPixel * pixel;
        const float spanY = static_cast<float>(r.texelsY) / ringTexelsPerPixel * pixel;
        for (const Rect& q : v) {
            const ColourRGBA& k = q.colour;
            const float x0 = q.x - edge, y0 = q.y - edge, x1 = x0 + spanX, y1 = y0 + spanY;
            const auto base = static_cast<unsigned>(smooth_.size());
            smooth_.push_back({x0, y0, k.r, k.g, k.b, k.a, 0.0f, 0.0f});
            smooth_.push_back({x1, y0, k.r, k.g, k.b, k.a, 1.0f, 0.0f});
            smooth_.push_back({x1, y1, k.r, k.g, k.b, k.a, 1.0f, 1.0f});
            smooth_.push_back({x0, y1, k.r, k.g, k.b, k.a, 0.0f, 1.0f});
            indices_.insert(indices_.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
        drawSmooth(r.texture, 0, 2);
    }
}

void DrawBatch::smoothCables(uint32_t pattern, float width, const Strips& strips)
{
    const float half = (smoothWidth(width) * 0.5f + 0.5f) * pixel;
    const bool stippled = pattern != 0xFFFFu;
    for (size_t n = 0; n < strips.first.size(); ++n) {
        const Vertex* p = &strips.vertices[static_cast<size_t>(strips.first[n])];
        const int count = strips.count[n];
        if (count < 2)
            continue;
        // Each point's offset across the cable: the mean of its segments'
        // normals, lengthened at a bend so the width holds (at most twice).
        auto direction = [&](int i, float& dx, float& dy) {
            dx = p[i + 1].x - p[i].x;
            dy = p[i + 1].y - p[i].y;
            const float length = std::sqrt(dx * dx + dy * dy);
            if (length <= 0.0f)
                return false;
            dx /= length;
            dy /= length;
            return true;
        };
        float lastX = 0, lastY = 0;
        bool any = false;
        for (int i = 0; i + 1 < count && !any; ++i)
            any = direction(i, lastX, lastY);
        if (!any)
            continue;
        // The stipple counter restarts with each cable and moves on by the
        // whole pixels of each segment, as it does for a line strip.
        float counter = 0.0f;
        float prevNX = 0, prevNY = 0;
        for (int i = 0; i < count; ++i) {
            float inX = lastX, inY = lastY, outX = lastX, outY = lastY;
            if (i + 1 < count && direction(i, outX, outY)) {
                lastX = outX;
                lastY = outY;
            } else {
                outX = inX;
                outY = inY;
            }
            if (i == 0) {
                inX = outX;
                inY = outY;
            }
            float tx = inX + outX, ty = inY + outY;
            float tl = std::sqrt(tx * tx + ty * ty);
            if (tl <= 1e-4f) {
                tx = outX;
                ty = outY;
                tl = 1.0f;
            }
            tx /= tl;
            ty /= tl;
            const float cosine = std::max(0.5f, tx * outX + ty * outY);
            const float nx = -ty * half / cosine, ny = tx * half / cosine;
            if (!stippled) {
                // Solid: neighbouring segments share their points' pair.
                const Vertex& b = p[i];
                const auto base = static_cast<unsigned>(smooth_.size());
                smooth_.push_back({b.x + nx, b.y + ny, b.r, b.g, b.b, b.a, 0.0f, 0.0f});
                smooth_.push_back({b.x - nx, b.y - ny, b.r, b.g, b.b, b.a, 1.0f, 0.0f});
                if (i > 0)
                    indices_.insert(indices_.end(), {base - 2, base - 1, base + 1, base - 2, base + 1, base});
            } else if (i > 0) {
                // The segment from the previous point to this one, with
                // ends of its own: the counter jumps between segments.
                const Vertex& a = p[i - 1];
                const Vertex& b = p[i];
                const float pixels = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)) / pixel;
                const float start = counter / 16.0f, end = (counter + pixels) / 16.0f;
                const auto base = static_cast<unsigned>(smooth_.size());
                smooth_.push_back({a.x + prevNX, a.y + prevNY, a.r, a.g, a.b, a.a, 0.0f, start});
                smooth_.push_back({a.x - prevNX, a.y - prevNY, a.r, a.g, a.b, a.a, 1.0f, start});
                smooth_.push_back({b.x + nx, b.y + ny, b.r, b.g, b.b, b.a, 0.0f, end});
                smooth_.push_back({b.x - nx, b.y - ny, b.r, b.g, b.b, b.a, 1.0f, end});
                indices_.insert(indices_.end(), {base, base + 1, base + 3, base, base + 3, base + 2});
                counter = std::fmod(counter + std::ceil(pixels), 16.0f);
            }
            prevNX = nx;
            prevNY = ny;
        }
    }
}

void DrawBatch::drawSmooth(unsigned texture, unsigned stipple, int coordinates)
{
    if (!indices_.empty()) {
        const GLsizei stride = sizeof(SmoothVertex);
        glVertexPointer(2, GL_FLOAT, stride, &smooth_[0].x);
        glColorPointer(4, GL_FLOAT, stride, &smooth_[0].r);
        glClientActiveTexture(GL_TEXTURE0);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(coordinates, GL_FLOAT, stride, &smooth_[0].across);
        glActiveTexture(GL_TEXTURE0);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        if (stipple != 0) {
            glClientActiveTexture(GL_TEXTURE1);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(1, GL_FLOAT, stride, &smooth_[0].along);
            glActiveTexture(GL_TEXTURE1);
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, stipple);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        }
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices_.size()), GL_UNSIGNED_INT, indices_.data());
        if (stipple != 0) {
            glDisable(GL_TEXTURE_2D);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glActiveTexture(GL_TEXTURE0);
            glClientActiveTexture(GL_TEXTURE0);
        }
        glDisable(GL_TEXTURE_2D);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    smooth_.clear();
    indices_.clear();
}

void DrawBatch::flush()
{
    const bool smooth = smoothLines;
    glDisable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    // Opaque fills replace what is under them: blending them only costs.
    const bool opaque = std::all_of(fills.begin(), fills.end(), [](const Vertex& v) { return v.a >= 1.0f; });
    const bool blending = glIsEnabled(GL_BLEND) == GL_TRUE;
    if (opaque && blending)
        glDisable(GL_BLEND);
    drawVertices(GL_TRIANGLES, fills);
    if (opaque && blending)
        glEnable(GL_BLEND);
    for (auto& [width, rects] : outlines) {
        if (rects.empty())
            continue;
        if (smooth) {
            smoothOutlines(width, rects);
            continue;
        }
        segments_.clear();
        for (const Rect& q : rects) {
            const ColourRGBA& k = q.colour;
            const float x1 = q.x + q.w, y1 = q.y + q.h;
            const Vertex a{q.x, q.y, k.r, k.g, k.b, k.a}, b{x1, q.y, k.r, k.g, k.b, k.a};
            const Vertex c{x1, y1, k.r, k.g, k.b, k.a}, d{q.x, y1, k.r, k.g, k.b, k.a};
            segments_.insert(segments_.end(), {a, b, b, c, c, d, d, a});
        }
        glLineWidth(width);
        drawVertices(GL_LINES, segments_);
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);

    if (!images.empty()) {
        glEnable(GL_TEXTURE_2D);
        glColor4f(1, 1, 1, 1);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        for (const Image& i : images) {
            glBindTexture(GL_TEXTURE_2D, i.texture);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 0);
            glVertex3f(i.x0, i.y0, 0);
            glTexCoord2f(1, 0);
            glVertex3f(i.x1, i.y0, 0);
            glTexCoord2f(1, 1);
            glVertex3f(i.x1, i.y1, 0);
            glTexCoord2f(0, 1);
            glVertex3f(i.x0, i.y1, 0);
            glEnd();
        }
        glDisable(GL_TEXTURE_2D);
    }

    if (!texts.empty()) {
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        for (const Text& t : texts) {
            glColor4f(t.colour.r, t.colour.g, t.colour.b, t.colour.a);
            glPushMatrix();
            glTranslatef(t.x, t.y, 0);
            glScalef(t.sx, t.sy, 1.0f);
            t.font->Render(t.codes.c_str());
            glPopMatrix();
        }
        glDisable(GL_TEXTURE_2D);
    }

    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    if (smooth) {
        for (auto& [key, strips] : cables) {
            if (strips.first.empty())
                continue;
            const uint32_t pattern = key.first & 0xFFFFu;
            smoothCables(pattern, key.second, strips);
            drawSmooth(profileTexture(smoothWidth(key.second)), pattern == 0xFFFFu ? 0 : stippleTexture(pattern));
        }
    } else {
        glEnable(GL_LINE_STIPPLE);
        for (auto& [key, strips] : cables) {
            if (strips.first.empty())
                continue;
            glLineStipple(1, static_cast<GLushort>(key.first));
            glLineWidth(key.second);
            glVertexPointer(2, GL_FLOAT, sizeof(Vertex), &strips.vertices[0].x);
            glColorPointer(4, GL_FLOAT, sizeof(Vertex), &strips.vertices[0].r);
            glMultiDrawArrays(GL_LINE_STRIP, strips.first.data(), strips.count.data(),
                              static_cast<GLsizei>(strips.first.size()));
        }
        glDisable(GL_LINE_STIPPLE);
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    clear();
}

// ---- GLObject ----

int GLObject::nextId() { return idCounter++; }

GLObject::GLObject(GLObject* parent_, Vec3 position_)
    : id(nextId()), position(position_), parent(parent_), defectiveColour(skinColour(defective))
{
    if (parent)
        parent->children.push_back(this);
    dirty = true;
}

GLObject::~GLObject()
{
    for (GLObject* c : children)
        delete c;
    children.clear();
}

void GLObject::setSelected(bool s)
{
    selected = s;
    dirty = true;
}

void GLObject::setHovered(bool h)
{
    hovered = h;
    dirty = true;
}

void GLObject::applySkin()
{
    outlineColour = skinColour(outline);
    defectiveColour = skinColour(defective);
    for (GLObject* c : children)
        c->applySkin();
}

GLObject* GLObject::removeChild(GLObject* child)
{
    auto it = std::find(children.begin(), children.end(), child);
    if (it == children.end())
        return nullptr;
    children.erase(it);
    dirty = true;
    return child;
}

void GLObject::translate(float dx, float dy, float dz)
{
    position.x += dx;
    position.y += dy;
    position.z += dz;
}

void GLObject::moveBy(Vec3 d)
{
    GLObject::translate(d.x, d.y, d.z);
    for (GLObject* c : children)
        c->moveBy(d);
}

void GLObject::setPosition(float x, float y, float z) { position = {x, y, z}; }

void GLObject::moveTo(Vec3 target)
{
    const Vec3 d{target.x - position.x, target.y - position.y, target.z - position.z};
    position = target;
    for (GLObject* c : children)
        c->moveBy(d);
}

void GLObject::beginRender()
{
    if (hovered && !hoverEmissionCaptured) {
        hoverEmission = hoverColour;
        hoverEmissionCaptured = true;
    }
    const GLfloat none[4] = {0, 0, 0, 0};
    const GLfloat lit[4] = {hoverEmission.r, hoverEmission.g, hoverEmission.b, hoverEmission.a};
    glMaterialfv(GL_FRONT, GL_EMISSION, hovered ? lit : none);
    dirty = false;
}

void GLObject::render(unsigned) { beginRender(); }
void GLObject::renderScaled(unsigned mode, float) { render(mode); }

const ColourRGBA& GLObject::stateColour() const
{
    return selected ? selectedColour : (hovered ? hoverColour : colour);
}

void GLObject::hit(int x, int y, std::vector<GLObject*>& out)
{
    for (GLObject* c : children)
        c->hit(x, y, out);
}

void GLObject::hitBox(int x0, int y0, int x1, int y1, std::vector<GLObject*>& out)
{
    for (GLObject* c : children)
        c->hitBox(x0, y0, x1, y1, out);
}

void GLObject::updateFromModel()
{
    for (GLObject* c : children)
        c->updateFromModel();
}

void GLObject::batch(DrawBatch& out)
{
    for (GLObject* c : children)
        c->batch(out);
}

void GLObject::renderTree(unsigned mode, float ratio)
{
    for (GLObject* c : children)
        c->renderTree(mode, ratio);
    setColour3(stateColour());
    if (ratio != 1.0f && pinned && ratio != 0.0f && std::isfinite(ratio)) {
        position = {position.x / ratio, position.y / ratio, position.z / ratio};
        glTranslatef(position.x, position.y, position.z);
        renderScaled(mode, ratio);
    } else {
        glTranslatef(position.x, position.y, position.z);
        render(mode);
    }
    glTranslatef(-position.x, -position.y, -position.z);
}

void GLObject::collectSelected(std::vector<GLObject*>& out)
{
    for (GLObject* c : children)
        c->collectSelected(out);
    if (selected)
        out.push_back(this);
}

void GLObject::setDirtyTree(bool d)
{
    dirty = d;
    for (GLObject* c : children)
        c->setDirtyTree(d);
}

bool pointInRect(int x, int y, Vec3 p, double w, double h)
{
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    return p.x <= fx && fx <= p.x + w && p.y <= fy && fy <= p.y + h;
}

bool boxTouchesRect(int x0, int y0, int x1, int y1, Vec3 p, double w, double h)
{
    const bool horizontal = (x0 < p.x && p.x < x1) || (p.x < x0 && x0 < p.x + w);
    const bool vertical = (y0 < p.y && p.y < y1) || (p.y < y0 && y0 < p.y + h);
    return horizontal && vertical;
}

// ---- RectangleObject ----

void RectangleObject::hit(int x, int y, std::vector<GLObject*>& out)
{
    GLObject::hit(x, y, out);
    if (pointInRect(x, y, position, width, height))
        out.push_back(this);
}

void RectangleObject::hitBox(int x0, int y0, int x1, int y1, std::vector<GLObject*>& out)
{
    GLObject::hitBox(x0, y0, x1, y1, out);
    if (boxTouchesRect(x0, y0, x1, y1, position, width, height))
        out.push_back(this);
}

// ---- Connector ----

Connector::Connector(GLObject* parent_, Modlet* group, int direction_, int kind_, int portIndex_, int kindIndex_,
                     double width_, double height_, Vec3 position_)
    : RectangleObject(parent_, position_, width_, height_), direction(direction_), kind(kind_),
      portIndex(portIndex_), kindIndex(kindIndex_), module(group)
{
    if (module)
        setContext(module->getContext());
    Connector::applySkin();
}

Connector::Connector(GLObject* parent_, int direction_, int kind_, int portIndex_, int kindIndex_, double width_,
                     double height_, Vec3 position_)
    : RectangleObject(parent_, position_, width_, height_), direction(direction_), kind(kind_),
      portIndex(portIndex_), kindIndex(kindIndex_)
{
    if (auto* body = dynamic_cast<Body*>(parent_))
        module = body->module;
    else if (auto* scene = asScene(parent_))
        module = scene->group;
    if (module)
        setContext(module->getContext());
    Connector::applySkin();
}

Connector::~Connector()
{
    // The cables stay until the Scene removes them; they must not reach
    // back into a glyph that is gone.
    for (auto& [id_, cable] : cables) {
        if (direction != 0) {
            cable->source = nullptr;
            cable->sourceBody = nullptr;
        } else {
            cable->destination = nullptr;
            cable->destinationBody = nullptr;
        }
    }
}

void Connector::applySkin()
{
    GLObject::applySkin();
    static const unsigned keys[4][3] = {
        {connectorSample, connectorSampleHover, connectorSampleSelected},
        {connectorMidi, connectorMidiHover, connectorMidiSelected},
        {connectorMagnitude, connectorMagnitudeHover, connectorMagnitudeSelected},
        {connectorFrequency, connectorFrequencyHover, connectorFrequencySelected}};
    if (kind < 0 || kind > 3)
        return;
    colour = skinColour(keys[kind][0]);
    hoverColour = skinColour(keys[kind][1]);
    selectedColour = skinColour(keys[kind][2]);
}

void Connector::setSelected(bool v)
{
    if (pinned)
        return;
    selected = v;
    if (parent && dynamic_cast<Body*>(parent) && static_cast<Body*>(parent)->selected != v)
        parent->setSelected(v);
    for (GLObject* c : children)
        c->setSelected(v);
}

void Connector::setHovered(bool v)
{
    if (!hoverLocked) {
        const float d = static_cast<float>(static_cast<uint16_t>(Skin::getInstance()->connectorHoverDelta));
        if (v && !hovered) {
            position.x -= d;
            position.y -= d;
            width += 2.0 * d;
            height += 2.0 * d;
        } else if (!v && hovered) {
            width -= 2.0 * d;
            height -= 2.0 * d;
            position.x += d;
            position.y += d;
        }
        hovered = v;
        dirty = true;
    }
    if (!v) {
        publishStatus(this, std::string());
        return;
    }
    if (quietHover)
        return;
    std::string text = portName();
    if (text.empty()) {
        static const char* kinds[4] = {"Sample ", "MIDI ", "Magnitude ", "Frequency "};
        if (kind >= 0 && kind <= 3)
            text = tr(kinds[kind]);
        if (direction == 0 || direction == 1)
            text += tr(direction == 0 ? "input" : "output");
    }
    publishStatus(this, text);
}

std::string Connector::portName() const
{
    if (!module)
        return {};
    // Ports of the group on the Scene are listed in the group's opposite direction.
    const int listDirection = asScene(parent) ? 1 - direction : direction;
    auto& ports = module->getChannels(listDirection);
    if (portIndex < 0 || static_cast<size_t>(portIndex) >= ports.size())
        return {};
    return ports[static_cast<size_t>(portIndex)].name;
}

void Connector::removeCable(int cableId)
{
    cables.erase(cableId);
    if (pinned)
        return;
    hoverLocked = false;
    quietHover = true;
    setHovered(false);
    quietHover = false;
}

void Connector::batch(DrawBatch& out)
{
    GLObject::batch(out);
    dirty = false;
    // The state colour's red, green and blue, as glColor3f leaves it.
    ColourRGBA fill = stateColour();
    fill.a = 1.0f;
    out.quad(position.x, position.y, width, height, fill, fill);
    out.outline(position.x, position.y, width, height, static_cast<float>(displayScale * 0.4), outlineColour);
}

GlyphRect Connector::glyph() const { return {position.x, position.y, width, height, direction}; }

void Connector::render(unsigned)
{
    beginRender();
    rectangle(GL_QUADS, width, height);
    if (DrawBatch* b = smoothBatch(this)) {
        b->outline(0, 0, width, height, static_cast<float>(displayScale * 0.4), outlineColour);
        b->flush();
        return;
    }
    glLineWidth(static_cast<float>(displayScale * 0.4));
    setColour4(outlineColour);
    rectangle(GL_LINE_LOOP, width, height);
}

void Connector::renderScaled(unsigned mode, float) { render(mode); }

// ---- Cable ----

void Cable::setSteps(int count) { cableSteps = std::max(1, count); }
int Cable::steps() { return cableSteps; }

Cable::Cable(Scene* scene_, const ModletLink& link) : GLObject(scene_, Vec3{}), scene(scene_), link_(link)
{
    colour = {0.3f, 0.3f, 1.0f, 1.0f};
    source = scene->findConnector(link.producerId, 1, static_cast<int>(link.producerChannel));
    destination = scene->findConnector(link.listenerId, 0, static_cast<int>(link.listenerChannel));
    if (!source || !destination) {
        source = destination = nullptr;
        valid = false;
        LOG_E << "Cable ctor src or dst is 0";
        return;
    }
    Modlet* listener = scene->moduleNamed(link.listenerId);
    Modlet* owner = listener ? listener : scene->moduleNamed(link.producerId);
    if (owner)
        setContext(owner->getContext());
    source->cables[id] = this;
    destination->cables[id] = this;
    Cable::applySkin();
    displayScale = scene->backingScale;
    sourceBody = dynamic_cast<Body*>(source->parent);
    destinationBody = dynamic_cast<Body*>(destination->parent);
}

Cable::~Cable()
{
    if (source)
        source->removeCable(id);
    if (destination)
        destination->removeCable(id);
}

void Cable::resolveEnds()
{
    source = scene->findConnector(link_.producerId, 1, static_cast<int>(link_.producerChannel));
    destination = scene->findConnector(link_.listenerId, 0, static_cast<int>(link_.listenerChannel));
}

bool Cable::isValid()
{
    Connector* oldSource = source;
    Connector* oldDestination = destination;
    resolveEnds();
    // A connector found now but not holding this cable would never tell it
    // when it goes; only the ends registered at construction count.
    if (source != oldSource || destination != oldDestination || !source || !destination)
        valid = false;
    if (!valid) {
        if (oldSource && oldSource != source)
            oldSource->removeCable(id);
        if (oldDestination && oldDestination != destination)
            oldDestination->removeCable(id);
        if (source && source->cables.count(id) == 0)
            source = nullptr;
        if (destination && destination->cables.count(id) == 0)
            destination = nullptr;
    }
    sourceBody = source ? dynamic_cast<Body*>(source->parent) : nullptr;
    destinationBody = destination ? dynamic_cast<Body*>(destination->parent) : nullptr;
    return valid;
}

void Cable::applySkin()
{
    GLObject::applySkin();
    if (!source || source->kind < 0 || source->kind > 3)
        return;
    static const unsigned keys[4][3] = {{cableSample, cableSampleSelected, cableSampleHover},
                                        {cableMidi, cableMidiSelected, cableMidiHover},
                                        {cableMagnitude, cableMagnitudeSelected, cableMagnitudeHover},
                                        {cableFrequency, cableFrequencySelected, cableFrequencyHover}};
    // The skin's stipples are kept MIDI, sample, frequency, magnitude.
    static const int stippleSlot[4] = {1, 0, 3, 2};
    colour = skinColour(keys[source->kind][0]);
    selectedColour = skinColour(keys[source->kind][1]);
    hoverColour = skinColour(keys[source->kind][2]);
    stipple = Skin::getInstance()->stipples[stippleSlot[source->kind]];
}

void Cable::batch(DrawBatch& out)
{
    GLObject::batch(out);
    if (!source || !destination) {
        LOG_E << "Cable::render has no src or dst!!!";
        return;
    }
    dirty = false;
    ColourRGBA c = stateColour();
    c.a = scene->hideCables ? 0.05f : 1.0f;
    if ((sourceBody && !sourceBody->module->isEnabled()) ||
        (destinationBody && !destinationBody->module->isEnabled()))
        c = {defectiveColour.r, defectiveColour.g, defectiveColour.b, c.a};
    const float lineWidth = static_cast<float>(displayScale * (selected ? 2.5 : 2.0));
    DrawBatch::Strips& strips = out.cables[{stipple & 0xFFFFu, lineWidth}];
    strips.first.push_back(static_cast<int>(strips.vertices.size()));
    const CableCurve k = curve();
    // A stippled cable keeps every point: the stipple counter moves on
    // segment by segment.
    if (out.smoothLines && (stipple & 0xFFFFu) == 0xFFFFu) {
        for (const CurvePoint& q : smoothShape(k, out.pixel))
            strips.vertices.push_back({q.x, q.y, c.r, c.g, c.b, c.a});
        strips.count.push_back(static_cast<int>(strips.vertices.size()) - strips.first.back());
        return;
    }
    const float step = 1.0f / static_cast<float>(cableSteps);
    for (int i = 0; i <= cableSteps; ++i) {
        const CurvePoint q = k.at(static_cast<float>(i) * step);
        strips.vertices.push_back({q.x, q.y, c.r, c.g, c.b, c.a});
    }
    strips.count.push_back(cableSteps + 1);
}

const std::vector<CurvePoint>& Cable::smoothShape(const CableCurve& k, float pixel)
{
    bool same = pixel == shapePixel_ && !shape_.empty();
    for (int i = 0; i < 4 && same; ++i)
        same = k.p[i].x == shapeCurve_.p[i].x && k.p[i].y == shapeCurve_.p[i].y;
    if (same)
        return shape_;
    shapeCurve_ = k;
    shapePixel_ = pixel;
    std::vector<CurvePoint> all(static_cast<size_t>(cableSteps) + 1);
    const float step = 1.0f / static_cast<float>(cableSteps);
    for (int i = 0; i <= cableSteps; ++i)
        all[static_cast<size_t>(i)] = k.at(static_cast<float>(i) * step);
    const float tolerance = 0.25f * pixel;
    // Whether every point strictly between a and b lies near the chord.
    auto near = [&](size_t a, size_t b) {
        const float dx = all[b].x - all[a].x, dy = all[b].y - all[a].y;
        const float length = std::sqrt(dx * dx + dy * dy);
        for (size_t i = a + 1; i < b; ++i) {
            const float ex = all[i].x - all[a].x, ey = all[i].y - all[a].y;
            const float off = length > 0.0f ? std::fabs(ex * dy - ey * dx) / length : std::sqrt(ex * ex + ey * ey);
            // Beyond either end counts as off the chord too.
            const float along = length > 0.0f ? (ex * dx + ey * dy) / length : 0.0f;
            if (off > tolerance || along < -tolerance || along > length + tolerance)
                return false;
        }
        return true;
    };
    shape_.clear();
    shape_.push_back(all[0]);
    for (size_t a = 0; a + 1 < all.size();) {
        size_t b = a + 1;
        while (b + 1 < all.size() && near(a, b + 1))
            ++b;
        shape_.push_back(all[b]);
        a = b;
    }
    return shape_;
}

CableCurve Cable::curve() const { return CableCurve::between(source->glyph(), destination->glyph()); }

void Cable::setSelected(bool v)
{
    selected = v;
    if (!valid || !source || !destination)
        return;
    for (GLObject* c : children)
        c->setSelected(v);
    for (Connector* end : {source, destination}) {
        if (end->pinned)
            continue;
        if (!v)
            end->hoverLocked = false;
        end->quietHover = true;
        end->setHovered(v);
        end->quietHover = false;
        end->hoverLocked = v;
    }
}

void Cable::setHovered(bool v)
{
    hovered = v;
    dirty = true;
    if (!v) {
        publishStatus(this, std::string());
        return;
    }
    if (source && destination)
        publishStatus(this, moduleName(source) + " - " + source->portName() + tr(" to ") + moduleName(destination) +
                                " - " + destination->portName());
}

void Cable::render(unsigned)
{
    if (!source || !destination) {
        LOG_E << "Cable::render has no src or dst!!!";
        return;
    }
    if (DrawBatch* b = smoothBatch(this)) {
        beginRender();
        batch(*b);
        b->flush();
        return;
    }
    if (scene->hideCables) {
        const ColourRGBA& c = stateColour();
        glColor4f(c.r, c.g, c.b, 0.05f);
    }
    beginRender();
    const CableCurve k = curve();
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(1, static_cast<GLushort>(stipple));
    glLineWidth(static_cast<float>(displayScale * (selected ? 2.5 : 2.0)));
    glBegin(GL_LINE_STRIP);
    if ((sourceBody && !sourceBody->module->isEnabled()) ||
        (destinationBody && !destinationBody->module->isEnabled()))
        glColor4f(defectiveColour.r, defectiveColour.g, defectiveColour.b, scene->hideCables ? 0.05f : 1.0f);
    // The curve's points as the evaluator would give them, as vertices: a
    // recorded drawing then replays them instead of evaluating again.
    const float step = 1.0f / static_cast<float>(cableSteps);
    for (int i = 0; i <= cableSteps; ++i) {
        const CurvePoint q = k.at(static_cast<float>(i) * step);
        glVertex3f(q.x, q.y, 0.0f);
    }
    glEnd();
    glDisable(GL_LINE_STIPPLE);
}

void Cable::hit(int x, int y, std::vector<GLObject*>& out)
{
    GLObject::hit(x, y, out);
    if (!source || !destination) {
        LOG_E << "Cable::hit has no src or dst!!!";
        return;
    }
    if (hitCable(curve(), x, y, cableSteps))
        out.push_back(this);
}

void Cable::hitBox(int x0, int y0, int x1, int y1, std::vector<GLObject*>& out)
{
    GLObject::hitBox(x0, y0, x1, y1, out);
    if (!source || !destination) {
        LOG_E << "Cable::hitBox has no src or dst!!!";
        return;
    }
    if (hitCableBox(curve(), x0, y0, x1, y1, cableSteps))
        out.push_back(this);
}

// ---- Body ----

Body* createBodies(GLObject* parent, Modlet* module, Vec3 position, double width, double height)
{
    if (!module)
        return nullptr;
    std::string type = module->getTypeId();
    // A placeholder for a missing type is shown as that type would be.
    if (type.find("com.taviro.UnknownModlet") != std::string::npos)
        if (auto* unknown = dynamic_cast<UnknownModlet*>(module)) {
            const std::string& saved = unknown->getSavedType();
            type = saved.find("SlaveDuplex") != std::string::npos || saved.find("AudioDuplex") != std::string::npos
                       ? saved
                       : std::string();
        }
    auto has = [&](const char* s) { return type.find(s) != std::string::npos; };
    const bool two = has("SlaveDuplex") || has("AudioDuplex") || has("com.taviro.OSCMIDI");
    if (!two)
        return new Body(parent, module, position, 0, width, height);
    auto& records = module->getConnectors();
    Vec3 first = position, second = position;
    if (records.size() == 1) {
        ConnectorEntry e = records[0];
        ConnectorEntry lower = e;
        lower.y = e.y - 50.0f;
        module->setConnector(lower, 0);
        module->setConnector(e, 1);
        first = second = Vec3{};
    } else if (records.empty()) {
        first = {position.x, position.y - 50.0f, position.z};
        second = {position.x, position.y + 50.0f, position.z};
        for (int i = 0; i < 2; ++i) {
            ConnectorEntry e;
            e.x = i == 0 ? first.x : second.x;
            e.y = i == 0 ? first.y : second.y;
            e.width = static_cast<float>(width);
            e.height = static_cast<float>(height);
            module->setConnector(e, i);
        }
    } else if (records.size() > 2) {
        first = second = Vec3{};
    }
    Body* b = new Body(parent, module, first, 0, width, height);
    new Body(parent, module, second, 1, width, height);
    return b;
}

Body::Body(GLObject* parent_, Modlet* module_, Vec3 position_, int part_, double width_, double height_)
    : RectangleObject(parent_, position_, width_, height_), module(module_), part(part_),
      scene(asScene(parent_))
{
    colour = {0.9f, 0.0f, 0.1f, 1.0f};
    shownName = module->getDisplayName();
    setContext(module->getContext());
    auto& records = module->getConnectors();
    if (records.size() >= static_cast<size_t>(part) + 1) {
        position.x = records[static_cast<size_t>(part)].x;
        position.y = records[static_cast<size_t>(part)].y;
    }
    const double s = backingScaleOf(scene);
    const bool oneBox = records.size() < 2;
    const double inSize = static_cast<double>(static_cast<unsigned>(Skin::getInstance()->connectorInSpacing * s));
    if (oneBox || part == 0) {
        const auto& ins = module->getChannels(0);
        for (size_t i = 0; i < ins.size(); ++i) {
            auto* c = new Connector(this, 0, static_cast<int>(ins[i].kind), static_cast<int>(i),
                                    static_cast<int>(ins[i].kindIndex), inSize, inSize,
                                    Vec3{position.x + static_cast<float>(i * 2 * inSize),
                                         position.y + static_cast<float>(height), 0.0f});
            c->displayScale = s;
        }
    }
    const double outSize = static_cast<double>(static_cast<unsigned>(Skin::getInstance()->connectorOutSpacing * s));
    if (oneBox || part == 1) {
        const auto& outs = module->getChannels(1);
        for (size_t i = 0; i < outs.size(); ++i) {
            auto* c = new Connector(this, 1, static_cast<int>(outs[i].kind), static_cast<int>(i),
                                    static_cast<int>(outs[i].kindIndex), outSize, outSize,
                                    Vec3{position.x + static_cast<float>(i * 2 * outSize),
                                         position.y - static_cast<float>(outSize), 0.0f});
            c->displayScale = s;
        }
    }
    needsLayout = true;
    Body::applySkin();
    if (module->hasCustomColour()) {
        const float* c = module->getCustomColour();
        setCustomColour(ColourRGBA{c[0], c[1], c[2], c[3]});
    }
}

void Body::applySkin()
{
    GLObject::applySkin();
    fontColour = skinColour(bodyFont);
    hoverColour = skinColour(bodyHover);
    selectedColour = skinColour(bodySelected);
    topColour = skinColour(bodyTop);
    bottomColour = skinColour(bodyBottom);
    activeStatusFontColour = skinColour(statusActive);
    inactiveStatusFontColour = skinColour(statusInactive);
    // A box keeps its module's own colour under any skin: the fill is made
    // again from it against the new skin's colours.
    if (hasCustomColour && module && module->hasCustomColour()) {
        const float* c = module->getCustomColour();
        setCustomColour(ColourRGBA{c[0], c[1], c[2], c[3]});
    }
}

void Body::setCustomColour(const float (&rgba)[4]) { setCustomColour(ColourRGBA{rgba[0], rgba[1], rgba[2], rgba[3]}); }

void Body::setCustomColour(const ColourRGBA& c)
{
    topColour = c;
    const ColourRGBA& t = skinColour(bodyTop);
    const ColourRGBA& b = skinColour(bodyBottom);
    if (t.r == b.r && t.g == b.g && t.b == b.b && t.a == b.a) {
        bottomColour = c;
    } else {
        const float luma = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
        bottomColour = {c.r * luma, c.g * luma, c.b * luma, c.a};
    }
    hasCustomColour = true;
}

void Body::resetColour()
{
    topColour = skinColour(bodyTop);
    bottomColour = skinColour(bodyBottom);
    hasCustomColour = false;
}

void Body::updateFromModel()
{
    GLObject::updateFromModel();
    if (hasCustomColour && !module->hasCustomColour())
        resetColour();
    else if (!hasCustomColour && module->hasCustomColour()) {
        const float* c = module->getCustomColour();
        setCustomColour(ColourRGBA{c[0], c[1], c[2], c[3]});
    }
}

void Body::layout()
{
    const double s = backingScaleOf(scene);
    const Skin* skin = Skin::getInstance();
    const auto a = static_cast<unsigned>(2.0 * skin->connectorInSpacing * module->inputCount() * s);
    const auto b = static_cast<unsigned>(2.0 * skin->connectorOutSpacing * module->outputCount() * s);
    const float advance = scene ? scene->textAdvance(module->getDisplayName()) : 0.0f;
    const auto c = static_cast<unsigned>(static_cast<double>(static_cast<int>(advance)) + 5.0 * s);
    width = static_cast<double>(std::max({a, b, c})) + 5.0 * s;
}

void Body::storeRecord(float x, float y)
{
    ConnectorEntry e;
    e.x = x;
    e.y = y;
    module->setConnector(e, part);
}

void Body::translate(float dx, float dy, float dz)
{
    GLObject::translate(dx, dy, dz);
    auto& records = module->getConnectors();
    ConnectorEntry e = static_cast<size_t>(part) < records.size() ? records[static_cast<size_t>(part)] : ConnectorEntry{};
    e.x += dx;
    e.y += dy;
    module->setConnector(e, part);
}

void Body::moveBy(Vec3 d)
{
    GLObject::moveBy(d);
    storeRecord(position.x, position.y);
}

void Body::setPosition(float x, float y, float z)
{
    GLObject::setPosition(x, y, z);
    storeRecord(x, y);
}

void Body::moveTo(Vec3 target)
{
    GLObject::moveTo(target);
    storeRecord(target.x, target.y);
}

void Body::setSelected(bool v)
{
    selected = v;
    dirty = true;
    for (GLObject* c : children)
        c->setSelected(v);
}

void Body::setHovered(bool v)
{
    hovered = v;
    dirty = true;
    if (!v) {
        publishStatus(this, std::string());
        return;
    }
    std::string text = module->getDisplayName();
    const std::string type = module->getShortTypeName();
    if (!type.empty() && text.find(type) == std::string::npos)
        text += " ( " + type + " )";
    publishStatus(this, text);
}

std::pair<ColourRGBA, ColourRGBA> Body::fillColours() const
{
    if (hasCustomColour && module->isEnabled())
        return {bottomColour, topColour};
    if (hovered)
        return {hoverColour, hoverColour};
    if (selected)
        return {selectedColour, selectedColour};
    if (!module->isEnabled())
        return {defectiveColour, defectiveColour};
    return {bottomColour, topColour};
}

Body::Outline Body::outline() const
{
    const float s = static_cast<float>(backingScaleOf(scene));
    if (hasCustomColour && module->isEnabled() && (hovered || selected))
        return {s * 2.0f, hovered ? hoverColour : selectedColour};
    return {s * 0.7f, outlineColour};
}

void Body::layoutIfChanged()
{
    if (needsLayout) {
        layout();
        needsLayout = false;
    }
    const int mode = static_cast<int>(module->getProcessingMode());
    if (mode != shownMode || module->getDisplayName() != shownName)
        layout();
    shownMode = mode;
    shownName = module->getDisplayName();
}

void Body::batch(DrawBatch& out)
{
    GLObject::batch(out);
    layoutIfChanged();
    dirty = false;
    const auto [lower, upper] = fillColours();
    out.quad(position.x, position.y, width, height, lower, upper);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const unsigned texture = scene ? (shownMode == 1 ? scene->muteTexture : scene->passthroughTexture) : 0;
    if (shownMode != 0 && texture != 0)
        out.images.push_back({texture, position.x + w + 1, position.y + h - 20, position.x + w + 20, position.y + h});
    const double s = backingScaleOf(scene);
    const Outline edge = outline();
    out.outline(position.x, position.y, width, height, edge.lineWidth, edge.colour);
    if (!scene)
        return;
    const Scene::TextRole title = dynamic_cast<ModletGroup*>(module) ? Scene::TextRole::groupTitle : Scene::TextRole::title;
    if (FTFont* f = scene->twiceSizeFont(title)) {
        std::wstring codes = scene->textCodes(f, module->getDisplayName());
        const Scene::ZoomedText z = scene->zoomedText(title, codes);
        float x = position.x + static_cast<float>(5.0 * s), y = position.y + static_cast<float>(5.0 * s);
        if (z.pixelAligned)
            scene->alignToPixels(x, y);
        out.texts.push_back({z.font, std::move(codes), fontColour, x, y, z.sx, z.sy});
    }
    if (FTFont* f = scene->twiceSizeFont(Scene::TextRole::state))
        for (const Badge& b : badges()) {
            const double advance = scene->stateFont ? scene->stateFont->Advance(b.text.c_str()) : 0.0;
            std::wstring codes = scene->textCodes(f, b.text);
            const Scene::ZoomedText z = scene->zoomedText(Scene::TextRole::state, codes);
            float x = position.x + static_cast<float>(-2.0 - advance), y = position.y + static_cast<float>(b.lineOffset * s);
            if (z.pixelAligned)
                scene->alignToPixels(x, y);
            out.texts.push_back({z.font, std::move(codes), b.colour, x, y, z.sx, z.sy});
        }
}

void Body::render(unsigned)
{
    layoutIfChanged();
    const int mode = shownMode;
    beginRender();

    const auto [lower, upper] = fillColours();
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    glBegin(GL_QUADS);
    setColour4(lower);
    glVertex3f(0, 0, 0);
    glVertex3f(w, 0, 0);
    setColour4(upper);
    glVertex3f(w, h, 0);
    glVertex3f(0, h, 0);
    glEnd();

    const unsigned texture = scene ? (mode == 1 ? scene->muteTexture : scene->passthroughTexture) : 0;
    if (mode != 0 && texture != 0) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glColor4f(1, 1, 1, 1);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex3f(w + 1, h - 20, 0);
        glTexCoord2f(1, 0);
        glVertex3f(w + 20, h - 20, 0);
        glTexCoord2f(1, 1);
        glVertex3f(w + 20, h, 0);
        glTexCoord2f(0, 1);
        glVertex3f(w + 1, h, 0);
        glEnd();
        glDisable(GL_TEXTURE_2D);
    }

    const double s = backingScaleOf(scene);
    const Outline edge = outline();
    if (DrawBatch* b = smoothBatch(this)) {
        b->outline(0, 0, width, height, edge.lineWidth, edge.colour);
        b->flush();
    } else {
        glLineWidth(edge.lineWidth);
        setColour4(edge.colour);
        rectangle(GL_LINE_LOOP, width, height);
    }

    if (scene) {
        scene->drawText(dynamic_cast<ModletGroup*>(module) ? Scene::TextRole::groupTitle : Scene::TextRole::title,
                        module->getDisplayName(), fontColour, 5.0 * s, 5.0 * s);
        drawBadges();
    }
    glDisable(GL_TEXTURE_2D);
}

std::vector<Badge> Body::badges() const
{
    std::vector<Badge> out;
    char text[31];
    // Offsets in canvas units at zoom 1; the drawing scales them.
    if (module->hasFlags(ModletFlags::syncSource)) {
        auto* source = dynamic_cast<SyncSource*>(module);
        std::snprintf(text, sizeof text, "m%d", source ? source->getSerial() : 0);
        out.push_back({text, activeStatusFontColour, 0.0});
    }
    if (module->hasFlags(ModletFlags::followsSync)) {
        if (SyncSource* followed = module->getSyncSource()) {
            std::snprintf(text, sizeof text, "s%d", followed->getSerial());
            out.push_back({text, activeStatusFontColour, 10.0});
        } else {
            out.push_back({"s", inactiveStatusFontColour, 10.0});
        }
    }
    if (auto* poly = dynamic_cast<PolyphonicModlet*>(module)) {
        std::snprintf(text, sizeof text, "p(%llu)", static_cast<unsigned long long>(poly->getPolyphony()));
        out.push_back({text, activeStatusFontColour, 18.0});
    }
    if (DSPAdapterInterface* adapter = asDSPAdapter(module)) {
        const double m = adapter->getSampleRateMultiplier();
        if (adapter->hasSampleRateMultiplier()) {
            if (m <= 1.0)
                std::snprintf(text, sizeof text, "dsp(%.4fx)", m);
            else
                std::snprintf(text, sizeof text, "dsp(%dx)", saturatingCast<int>(m));
        } else {
            const DSPInfo* info = adapter->getAdapterDSPInfo();
            std::snprintf(text, sizeof text, "dsp(%d)", info ? static_cast<int>(info->blockSize) : 0);
        }
        out.push_back({text, activeStatusFontColour, 18.0});
    }
    if (auto* recorder = dynamic_cast<DataRecorder*>(module); recorder && recorder->isRecording())
        out.push_back({"rec", ColourRGBA{1.0f, 0.0f, 0.0f, 1.0f}, 18.0});
    return out;
}

void Body::drawBadges()
{
    if (!scene || !scene->stateFont2x)
        return;
    const double s = backingScaleOf(scene);
    for (const Badge& b : badges()) {
        // Right-aligned 2 units left of the box.
        const double advance = scene->stateFont ? scene->stateFont->Advance(b.text.c_str()) : 0.0;
        scene->drawText(Scene::TextRole::state, b.text, b.colour, -2.0 - advance, b.lineOffset * s);
    }
}

}  // namespace taviro::canvas
