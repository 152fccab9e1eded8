/*
 * Checks DPI scaling of window sizes: logical pixels become logical × dpi / 96, and the outer size
 * is the scaled minimum client size plus the frame Windows adds at that DPI.
 */
#include "platform/win32/window_metrics.h"

#include <gtest/gtest.h>

namespace zelk::win32 {
namespace {

TEST(WindowMetrics, LogicalPixelsScaleWithTheDpi) {
    struct Case {
        int logical;
        unsigned dpi;
        int physical;
    };
    // For example, 380 at 120 DPI gives 380 × 120 / 96 = 475.
    const Case cases[] = {{380, 96, 380},   {380, 120, 475}, {380, 144, 570},
                          {560, 192, 1120}, {340, 168, 595}, {421, 144, 632}};  // 631.5 rounds up
    for (const auto& [logical, dpi, physical] : cases) {
        EXPECT_EQ(scale_to_dpi(logical, dpi), physical) << logical << " at " << dpi;
    }
}

TEST(WindowMetrics, FrameSizeIsTheScaledClientPlusTheFrameAtThatDpi) {
    for (const unsigned dpi : {96U, 120U, 144U, 192U}) {
        RECT frame{0, 0, 0, 0};
        // Adjusting an empty rectangle leaves just the frame's thickness on each side.
        ASSERT_NE(AdjustWindowRectExForDpi(&frame, MAIN_STYLE, FALSE, MAIN_EX_STYLE, dpi), FALSE);
        const SIZE size =
            frame_size_for_client(MAIN_MIN_CLIENT_SIZE, dpi, MAIN_STYLE, MAIN_EX_STYLE);
        // 340 × 420 is the client size this test expects MAIN_MIN_CLIENT_SIZE to hold.
        EXPECT_EQ(size.cx, scale_to_dpi(340, dpi) + frame.right - frame.left) << dpi;
        EXPECT_EQ(size.cy, scale_to_dpi(420, dpi) + frame.bottom - frame.top) << dpi;
    }
}

}  // namespace
}  // namespace zelk::win32
