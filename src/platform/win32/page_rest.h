#pragma once

// How the page rests while its window is hidden in the tray: the web view stops drawing
// (controller not visible), WebView2 is asked to keep as little memory as it can (memory usage
// target low: its scripts still run, the page keeps getting its events) and the program's own
// working set is trimmed once. Before the window shows again the target goes back to normal,
// then the web view is made visible. A minimised window only stops drawing.
//
// Plain bookkeeping: each event returns the steps to take, in order; the page host carries
// them out on the web view and the process.

#include <vector>

namespace zelk::win32 {

enum class RestStep {
    controller_visible,  // put_IsVisible(TRUE)
    controller_hidden,   // put_IsVisible(FALSE)
    memory_normal,       // put_MemoryUsageTargetLevel(NORMAL)
    memory_low,          // put_MemoryUsageTargetLevel(LOW)
    trim_working_set,    // the program's own pages out of its working set
};

class PageRest {
  public:
    // The window was hidden (true) or shown (false).
    std::vector<RestStep> window_hidden(bool hidden);
    // The window was minimised (true) or restored (false).
    std::vector<RestStep> window_minimised(bool minimised);
    // The web view is there (first made, or made again): what it must be told. A new web view
    // is visible and at the normal target.
    std::vector<RestStep> controller_arrived();
    // The web view is gone (closed to be made again).
    void controller_gone();

  private:
    std::vector<RestStep> settle();

    bool hidden_ = false;
    bool minimised_ = false;
    bool controller_ = false;
    // What the web view was told last.
    bool visible_ = true;
    bool low_ = false;
};

}  // namespace zelk::win32
