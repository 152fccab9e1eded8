#pragma once

#include <windows.h>

namespace zelk::win32 {

// The main window's client area in logical pixels (96 DPI): its size at start and the least
// the frame lets the user make it.
inline constexpr SIZE MAIN_CLIENT_SIZE{380, 560};
inline constexpr SIZE MAIN_MIN_CLIENT_SIZE{340, 420};
// The main window's styles: an ordinary resizable top-level window with the system's frame.
inline constexpr DWORD MAIN_STYLE = WS_OVERLAPPEDWINDOW;
inline constexpr DWORD MAIN_EX_STYLE = WS_EX_APPWINDOW;

// Logical pixels at `dpi`, rounded to nearest as the system scales.
int scale_to_dpi(int logical, unsigned dpi);

// The outer size of a window whose client area is `logical_client` logical pixels, at `dpi`:
// the client scaled to the DPI plus the frame of a window of these styles at that DPI.
SIZE frame_size_for_client(SIZE logical_client, unsigned dpi, DWORD style, DWORD ex_style);

}  // namespace zelk::win32
