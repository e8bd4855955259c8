// Device contexts: window DCs over a surface, memory DCs over a bitmap, and what is selected.
#include <windows.h>

#include <array>
#include <memory>
#include <unordered_map>

#include "gdi/gdi.h"

namespace {

// Owns every live DC, keyed by its handle number; the table is built on first use.
std::unordered_map<uintptr_t, std::unique_ptr<DeviceContext>>& Dcs()
{
    static std::unordered_map<uintptr_t, std::unique_ptr<DeviceContext>> dcs;
    return dcs;
}

// The device contexts looked up lately, as for GDI objects: a paint asks for the same few.
struct Recent {
    uintptr_t key = 0;
    DeviceContext* dc = nullptr;
};
// A slot holds a raw pointer into the table, so whoever erases a DC must clear its slot too.
std::array<Recent, 16> g_recent;

// Every DC starts with the stock black pen, white brush and system font. Its key comes from the
// same counter as GDI objects' handles, so a DC handle never equals an object's.
HDC AddDC(std::unique_ptr<DeviceContext> dc)
{
    dc->pen = static_cast<HPEN>(GetStockObject(BLACK_PEN));
    dc->brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    dc->font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    const uintptr_t key = GdiNewHandle();
    Dcs()[key] = std::move(dc);
    return reinterpret_cast<HDC>(key);
}

// Only clears the owner when it is this DC; a bitmap owned elsewhere, or a stock one that is never
// owned, is left as it is.
void ReleaseBitmap(HBITMAP bitmap, HDC dc)
{
    GdiObject* o = GdiFindObject(bitmap);
    if (o && o->selectedInto == dc)
        o->selectedInto = nullptr;
}

}  // namespace

// A window DC draws on its surface within its clip. A memory DC draws on its selected bitmap,
// clipped to the whole bitmap. When that handle is no live bitmap, the canvas keeps its defaults,
// and callers such as FillRect test its surface before drawing.
GdiCanvas GdiTarget(const DeviceContext& dc)
{
    GdiCanvas canvas;
    if (!dc.memory) {
        canvas.surface = dc.surface;
        canvas.clip = dc.clip;
        return canvas;
    }
    GdiObject* o = GdiFindObject(dc.bitmap);
    if (o && o->kind == GdiKind::Bitmap && o->bitmap) {
        canvas.surface = o->bitmap.get();
        canvas.clip = {0, 0, canvas.surface->width, canvas.surface->height};
    }
    return canvas;
}

HDC GdiOpenSurfaceDC(Surface* surface, const RECT& clip)
{
    auto dc = std::make_unique<DeviceContext>();
    dc->surface = surface;
    dc->clip = clip;
    return AddDC(std::move(dc));
}

void GdiCloseDC(HDC dc)
{
    auto it = Dcs().find(reinterpret_cast<uintptr_t>(dc));
    if (it == Dcs().end())
        return;
    // Without this, a later lookup of the closed handle would hit the slot and return a freed DC.
    g_recent[it->first % g_recent.size()] = Recent{};
    // Lets DeleteObject free the bitmap afterwards, which it refuses while the bitmap is selected.
    if (it->second->memory)
        ReleaseBitmap(it->second->bitmap, dc);
    Dcs().erase(it);
}

DeviceContext* GdiFindDC(HDC dc)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(dc);
    // Keys 16 apart share a slot: 0x1003 and 0x1013 both use slot 3, so a hit needs the key to
    // match too.
    Recent& r = g_recent[key % g_recent.size()];
    if (r.dc && r.key == key)
        return r.dc;
    auto it = Dcs().find(key);
    if (it == Dcs().end())
        return nullptr;
    r = Recent{key, it->second.get()};
    return r.dc;
}

size_t GdiLiveDCs() { return Dcs().size(); }

HDC WINAPI CreateCompatibleDC(HDC dc)
{
    // Every surface here is 32-bit, so any DC, or none, is a good model.
    if (dc && !GdiFindDC(dc))
        return nullptr;
    auto memory = std::make_unique<DeviceContext>();
    memory->memory = true;
    // The default bitmap is stock and never owned, so any number of memory DCs can hold it at
    // once.
    memory->bitmap = GdiDefaultBitmap();
    return AddDC(std::move(memory));
}

BOOL WINAPI DeleteDC(HDC dc)
{
    if (!GdiFindDC(dc))
        return FALSE;
    GdiCloseDC(dc);
    return TRUE;
}

HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object)
{
    DeviceContext* d = GdiFindDC(dc);
    GdiObject* o = GdiFindObject(object);
    if (!d || !o)
        return nullptr;
    HGDIOBJ previous = nullptr;
    switch (o->kind) {
    case GdiKind::Pen:
        previous = d->pen;
        d->pen = static_cast<HPEN>(object);
        break;
    case GdiKind::Brush:
        previous = d->brush;
        d->brush = static_cast<HBRUSH>(object);
        break;
    case GdiKind::Font:
        previous = d->font;
        d->font = static_cast<HFONT>(object);
        break;
    case GdiKind::Bitmap:
        // Only memory DCs hold bitmaps, and a bitmap lives in one DC at a time.
        if (!d->memory || (o->selectedInto && o->selectedInto != dc))
            return nullptr;
        previous = d->bitmap;
        // Reselecting the bitmap a DC already holds passes the check above, is released here and
        // is owned again below.
        ReleaseBitmap(d->bitmap, dc);
        d->bitmap = static_cast<HBITMAP>(object);
        if (!o->stock)
            o->selectedInto = dc;
        break;
    }
    return previous;
}

HGDIOBJ WINAPI GetCurrentObject(HDC dc, UINT kind)
{
    const DeviceContext* d = GdiFindDC(dc);
    if (!d)
        return nullptr;
    switch (kind) {
    case OBJ_PEN:
        return d->pen;
    case OBJ_BRUSH:
        return d->brush;
    case OBJ_FONT:
        return d->font;
    case OBJ_BITMAP:
        return d->memory ? d->bitmap : nullptr;
    default:
        return nullptr;
    }
}

COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour)
{
    DeviceContext* d = GdiFindDC(dc);
    if (!d)
        return CLR_INVALID;
    const COLORREF previous = d->textColour;
    // The top byte is dropped: 0x02FF0000 is stored as 0x00FF0000. The previous colour is
    // returned.
    d->textColour = colour & 0x00FFFFFF;
    return previous;
}

COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour)
{
    DeviceContext* d = GdiFindDC(dc);
    if (!d)
        return CLR_INVALID;
    const COLORREF previous = d->bkColour;
    d->bkColour = colour & 0x00FFFFFF;
    return previous;
}

int WINAPI SetBkMode(HDC dc, int mode)
{
    DeviceContext* d = GdiFindDC(dc);
    if (!d || (mode != OPAQUE && mode != TRANSPARENT))
        return 0;
    const int previous = d->bkMode;
    d->bkMode = mode;
    return previous;
}
