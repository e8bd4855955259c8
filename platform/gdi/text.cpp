// Fonts and text: CreateFontA, TextOutA and GetTextExtentPoint32A.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "gdi/cp932.h"
#include "gdi/fonts.h"
#include "user/trace.h"

namespace {

constexpr size_t kFaceNameMax = 31;  // LF_FACESIZE less the terminator

struct Layout {
    RealFont* font = nullptr;
    std::vector<const Glyph*> glyphs;
    int64_t width = 0;
};

Layout Lay(const DeviceContext& d, const char* text, int length)
{
    Layout l;
    l.font = GdiRealizeFont(d.font);
    for (char32_t c : DecodeCp932(text, static_cast<size_t>(length))) {
        const Glyph& g = l.font->GlyphFor(c);
        l.glyphs.push_back(&g);
        l.width += g.advance;
    }
    return l;
}

// Coverage a of colour over the pixel, per channel, rounded to nearest.
inline uint32_t Blend(uint32_t under, uint32_t over, uint32_t a)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t u = (under >> shift) & 0xFF, o = (over >> shift) & 0xFF;
        out |= ((u * (255 - a) + o * a + 127) / 255) << shift;
    }
    return out;
}

// Nearly every edge pixel of a label is the text colour over the cell's own background: those
// blends are made once for all 256 coverages and kept while the pair stays the same.
class BlendRamp {
public:
    void Use(uint32_t under, uint32_t over)
    {
        if (ready_ && under == under_ && over == over_)
            return;
        for (uint32_t a = 0; a < 256; ++a)
            ramp_[a] = Blend(under, over, a);
        under_ = under;
        over_ = over;
        ready_ = true;
    }
    uint32_t Over(uint32_t under, uint32_t a) const
    {
        if (under == under_)
            return ramp_[a];
        return a == 255 ? over_ : a ? Blend(under, over_, a) : under;
    }

private:
    bool ready_ = false;
    uint32_t under_ = 0, over_ = 0;
    uint32_t ramp_[256] = {};
};

BlendRamp g_ramp;

void DrawGlyph(const GdiCanvas& c, const Glyph& g, int64_t penX, int64_t baseline,
               const BlendRamp& ink)
{
    const int64_t x0 = penX + g.left, y0 = baseline - g.top;
    const int64_t left = std::max<int64_t>({x0, c.clip.left, 0});
    const int64_t right = std::min<int64_t>({x0 + g.width, c.clip.right, c.surface->width});
    const int64_t top = std::max<int64_t>({y0, c.clip.top, 0});
    const int64_t bottom = std::min<int64_t>({y0 + g.height, c.clip.bottom, c.surface->height});
    for (int64_t y = top; y < bottom; ++y) {
        const uint8_t* cover = g.coverage.data() + (y - y0) * g.width;
        uint32_t* row = c.surface->Row(static_cast<int>(y));
        for (int64_t x = left; x < right; ++x)
            if (const uint32_t a = cover[x - x0])
                row[x] = ink.Over(row[x], a);
    }
}

LONG Clamp(int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The text on its cell (when opaque), the cell's top-left corner at x, y.
void DrawLayout(const GdiCanvas& c, const Layout& l, int64_t x, int64_t y, bool opaque,
                uint32_t background)
{
    if (opaque)
        FillSurfaceRect(*c.surface,
                        RECT{Clamp(x), Clamp(y), Clamp(x + l.width), Clamp(y + l.font->Height())},
                        c.clip, background);
    int64_t pen = x;
    for (const Glyph* g : l.glyphs) {
        DrawGlyph(c, *g, pen, y + l.font->ascent, g_ramp);
        pen += g->advance;
    }
}

// A board draws its labels again on every paint, a thousand times a second at the top speed:
// an opaque label is drawn once on a cell of its own, and its pixels are copied in after that.
// More than a board draws in one font are kept, small ones only.
constexpr size_t kLabelsKept = 32;
constexpr int64_t kLabelPixelsMax = 1 << 14;

const LabelImage* KeptLabel(const RealFont& f, std::string_view text, uint32_t background,
                            uint32_t ink)
{
    for (const LabelImage& label : f.labels)
        if (label.background == background && label.ink == ink && label.text == text)
            return &label;
    return nullptr;
}

// Null when the label is not worth keeping.
const LabelImage* KeepLabel(const Layout& l, std::string_view text, uint32_t background,
                            uint32_t ink)
{
    RealFont& f = *l.font;
    if (l.width <= 0 || f.Height() <= 0 || l.width * f.Height() > kLabelPixelsMax)
        return nullptr;
    Surface cell;
    cell.Resize(static_cast<int>(l.width), f.Height(), background);
    DrawLayout(GdiCanvas{&cell, RECT{0, 0, cell.width, cell.height}}, l, 0, 0, false, background);
    LabelImage image{std::string(text), background, ink, cell.width, std::move(cell.pixels), {}};
    int64_t pen = 0;
    for (const Glyph* g : l.glyphs) {
        const int64_t gx = pen + g->left, gy = int64_t{f.ascent} - g->top;
        if (g->width > 0 && g->height > 0 &&
            (gx < 0 || gy < 0 || gx + g->width > l.width || gy + g->height > f.Height()))
            image.overhangs.emplace_back(pen, g);
        pen += g->advance;
    }
    if (f.labels.size() < kLabelsKept) {
        f.labels.push_back(std::move(image));
        return &f.labels.back();
    }
    LabelImage& slot = f.labels[f.nextLabel];
    f.nextLabel = (f.nextLabel + 1) % kLabelsKept;
    slot = std::move(image);
    return &slot;
}

void PutLabel(const GdiCanvas& c, const LabelImage& label, const RealFont& f, int64_t x, int64_t y)
{
    const int64_t left = std::max<int64_t>({x, c.clip.left, 0});
    const int64_t right = std::min<int64_t>({x + label.width, c.clip.right, c.surface->width});
    const int64_t top = std::max<int64_t>({y, c.clip.top, 0});
    const int64_t bottom = std::min<int64_t>({y + f.Height(), c.clip.bottom, c.surface->height});
    for (int64_t row = top; row < bottom && left < right; ++row)
        memcpy(c.surface->Row(static_cast<int>(row)) + left,
               label.pixels.data() + (row - y) * label.width + (left - x),
               static_cast<size_t>(right - left) * sizeof label.pixels[0]);
    if (label.overhangs.empty())
        return;
    // Ink beyond the cell mixes with whatever lies there, glyph after glyph as when drawn
    // directly, in the four parts around the cell.
    const RECT cell{Clamp(x), Clamp(y), Clamp(x + label.width), Clamp(y + f.Height())};
    const RECT& k = c.clip;
    const RECT around[] = {{k.left, k.top, k.right, std::min(k.bottom, cell.top)},
                           {k.left, std::max(k.top, cell.bottom), k.right, k.bottom},
                           {k.left, std::max(k.top, cell.top), std::min(k.right, cell.left),
                            std::min(k.bottom, cell.bottom)},
                           {std::max(k.left, cell.right), std::max(k.top, cell.top), k.right,
                            std::min(k.bottom, cell.bottom)}};
    for (const auto& [pen, g] : label.overhangs)
        for (const RECT& part : around)
            if (part.left < part.right && part.top < part.bottom)
                DrawGlyph(GdiCanvas{c.surface, part}, *g, x + pen, y + f.ascent, g_ramp);
}

}  // namespace

HFONT WINAPI CreateFontA(int height, int, int, int, int weight, DWORD italic, DWORD, DWORD, DWORD,
                         DWORD, DWORD, DWORD, DWORD pitchAndFamily, LPCSTR faceName)
{
    auto request = std::make_shared<FontRequest>();
    request->height = height;
    request->weight = std::clamp(weight, 0, 1000);
    request->italic = italic != 0;
    request->fixedPitch = (pitchAndFamily & 3) == FIXED_PITCH;
    if (faceName)
        request->face = Cp932ToUtf8(faceName, strnlen(faceName, kFaceNameMax));
    GdiObject o;
    o.kind = GdiKind::Font;
    o.font = std::move(request);
    return static_cast<HFONT>(GdiAddObject(o));
}

BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int length)
{
    DeviceContext* d = GdiFindDC(dc);
    if (!d || length < 0 || (!text && length > 0))
        return FALSE;
    if (TraceOn())
        TraceCall("TextOutA x=%d y=%d text=%s", x, y,
                  TraceText(std::string(text ? text : "", static_cast<size_t>(length)).c_str()).c_str());
    const GdiCanvas c = GdiTarget(*d);
    if (!c.surface || length == 0)
        return TRUE;
    // The text sits on a cell as tall as the font, anchored at its top-left corner.
    RealFont* font = GdiRealizeFont(d->font);
    const bool opaque = d->bkMode == OPAQUE;
    const uint32_t background = PixelFromColorref(d->bkColour);
    const uint32_t ink = PixelFromColorref(d->textColour);
    const std::string_view bytes(text, static_cast<size_t>(length));
    const LabelImage* kept = opaque ? KeptLabel(*font, bytes, background, ink) : nullptr;
    g_ramp.Use(background, ink);
    if (!kept) {
        const Layout l = Lay(*d, text, length);
        if (opaque)
            kept = KeepLabel(l, bytes, background, ink);
        if (!kept) {
            DrawLayout(c, l, x, y, opaque, background);
            return TRUE;
        }
    }
    PutLabel(c, *kept, *font, x, y);
    return TRUE;
}

BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size)
{
    DeviceContext* d = GdiFindDC(dc);
    if (!d || !size || length < 0 || (!text && length > 0))
        return FALSE;
    const Layout l = Lay(*d, text, length);
    size->cx = Clamp(l.width);
    size->cy = l.font->Height();
    return TRUE;
}
