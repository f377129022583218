#pragma once
// Per-monitor DPI support, taken from user32 at run time so older systems fall back to 96 DPI.
#include <windows.h>

namespace quorvane::shell::win32 {

void become_dpi_aware();
UINT dpi_of(HWND window);
UINT dpi_of(HMONITOR monitor);
// The outer rectangle size of a window whose client area is `client` physical pixels.
SIZE outer_size_for(SIZE client, DWORD style, DWORD ex_style, UINT dpi);
inline int scale(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

}  // namespace quorvane::shell::win32
