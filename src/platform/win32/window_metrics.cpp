#include "platform/win32/window_metrics.h"

namespace zelk::win32 {

int scale_to_dpi(int logical, unsigned dpi) {
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

SIZE frame_size_for_client(SIZE logical_client, unsigned dpi, DWORD style, DWORD ex_style) {
    RECT rect{0, 0, scale_to_dpi(logical_client.cx, dpi), scale_to_dpi(logical_client.cy, dpi)};
    if (AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi) == FALSE) {
        // Without the DPI-aware call, the frame of the system DPI is close enough.
        AdjustWindowRectEx(&rect, style, FALSE, ex_style);
    }
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace zelk::win32
