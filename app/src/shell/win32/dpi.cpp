/*
 * Finds the newer DPI functions at run time, so the program also starts on systems without them.
 * Each question falls back in steps: the window's DPI, its monitor's, the screen's, and at last
 * 96.
 */
#include "shell/win32/dpi.hpp"

#include <shellscalingapi.h>

#include "common/win32/handles.hpp"

namespace quorvane::shell::win32 {
namespace {

using quorvane::win32::procedure;

template <class Function>
Function from_module(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) handle = LoadLibraryW(module);  // stays loaded for the process's life
  return procedure<Function>(handle, name);
}

}  // namespace

void become_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set = from_module<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // A system that knows just the first per-monitor mode refuses version 2, so that mode is tried
    // next.
    if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) || set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return;
  }
  SetProcessDPIAware();
}

UINT dpi_of(HWND window) {
  using GetForWindow = UINT(WINAPI*)(HWND);
  // Looked up on the first call and kept, null included.
  static const auto get = from_module<GetForWindow>(L"user32.dll", "GetDpiForWindow");
  UINT dpi = get ? get(window) : 0;
  return dpi ? dpi : dpi_of(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

UINT dpi_of(HMONITOR monitor) {
  using GetForMonitor = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  static const auto get = from_module<GetForMonitor>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  // The effective DPI is the same on both axes, so x stands for both.
  if (get && SUCCEEDED(get(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x) return x;
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

SIZE outer_size_for(SIZE client, DWORD style, DWORD ex_style, UINT dpi) {
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = from_module<AdjustForDpi>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT rect{0, 0, client.cx, client.cy};
  if (!adjust || !adjust(&rect, style, FALSE, ex_style, dpi)) AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  // Borders push left and top below zero: a client width of 800 with edges at -8 and 808 gives
  // 816.
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace quorvane::shell::win32
