// Update regions and the painting frame. A window's update region is kept as its bounding
// box: the program always repaints whole areas, so precision buys nothing.
#include <windows.h>

#include <algorithm>

#include "backend/backend.h"
#include "gdi/gdi.h"
#include "user/wm.h"

namespace {

// When false, BeginPaint passes no surface to GdiOpenSurfaceDC.
bool g_drawing = true;

// Clamps the rectangle to the surface, drops it when empty, and widens the bounding box. For
// example, an update of {0,0,10,10} plus {20,5,30,15} becomes {0,0,30,15}. The erase request stays
// set until the region is validated or painted.
void AddUpdate(Window* w, const RECT* rect, BOOL erase)
{
    RECT r = rect ? *rect : RECT{0, 0, w->surface.width, w->surface.height};
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, w->surface.width);
    r.bottom = std::min<LONG>(r.bottom, w->surface.height);
    if (r.left >= r.right || r.top >= r.bottom)
        return;
    if (w->hasUpdate) {
        w->update.left = std::min(w->update.left, r.left);
        w->update.top = std::min(w->update.top, r.top);
        w->update.right = std::max(w->update.right, r.right);
        w->update.bottom = std::max(w->update.bottom, r.bottom);
    } else {
        w->update = r;
        w->hasUpdate = true;
    }
    if (erase)
        w->erasePending = true;
}

}  // namespace

void WmSetDrawing(bool drawing) { g_drawing = drawing; }

// The region is left in place: only BeginPaint or a full ValidateRect clears it, so WM_PAINT is
// offered again until the window paints.
bool WmTakePaint(MSG* msg)
{
    for (HWND h : WmTopLevelWindows()) {
        const Window* w = WmFind(h);
        if (w->visible && w->hasUpdate && !w->destroying) {
            *msg = MSG{};
            msg->hwnd = h;
            msg->message = WM_PAINT;
            msg->time = GetTickCount();
            return true;
        }
    }
    return false;
}

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase)
{
    // A null window invalidates every top-level window in full.
    if (!hwnd) {
        for (HWND h : WmTopLevelWindows())
            AddUpdate(WmFind(h), nullptr, erase);
        return TRUE;
    }
    Window* w = WmFind(hwnd);
    if (!w)
        return FALSE;
    AddUpdate(w, rect, erase);
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect)
{
    Window* w = WmFind(hwnd);
    if (!w)
        return FALSE;
    const RECT& u = w->update;
    // A bounding box cannot be partly removed, so only a rectangle that covers all of it
    // validates; a smaller one leaves the region unchanged.
    if (!rect || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right &&
                  rect->bottom >= u.bottom)) {
        w->hasUpdate = false;
        w->erasePending = false;
    }
    return TRUE;
}

HDC WINAPI BeginPaint(HWND hwnd, PAINTSTRUCT* ps)
{
    Window* w = WmFind(hwnd);
    if (!w || !ps)
        return nullptr;
    *ps = PAINTSTRUCT{};
    // With no update, rcPaint stays empty.
    if (w->hasUpdate)
        ps->rcPaint = w->update;
    const bool erase = w->erasePending;
    // The region is cleared before painting, so an invalidation made during painting starts a new
    // region.
    w->hasUpdate = false;
    w->erasePending = false;
    ps->hdc = GdiOpenSurfaceDC(g_drawing ? &w->surface : nullptr, ps->rcPaint);
    // A nonzero answer to WM_ERASEBKGND means the background was erased; fErase TRUE tells the
    // painter it must still erase.
    if (erase)
        ps->fErase = SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) ? FALSE
                                                                                           : TRUE;
    return ps->hdc;
}

BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps)
{
    if (!ps)
        return FALSE;
    GdiCloseDC(ps->hdc);
    // The backend hears of the paint only if the window still exists.
    if (WmFind(hwnd))
        BackendWindowPainted(hwnd);
    return TRUE;
}
