#include "page_rest.h"

namespace zelk::win32 {

std::vector<RestStep> PageRest::window_hidden(bool hidden) {
    const bool hiding = hidden && !hidden_;
    hidden_ = hidden;
    std::vector<RestStep> steps = settle();
    // Once per hiding, after the web view has been told: what it allocated for that is out too.
    if (hiding) {
        steps.push_back(RestStep::trim_working_set);
    }
    return steps;
}

std::vector<RestStep> PageRest::window_minimised(bool minimised) {
    minimised_ = minimised;
    return settle();
}

std::vector<RestStep> PageRest::controller_arrived() {
    controller_ = true;
    // Told its visibility whatever it is: the window may have changed while it was being made.
    visible_ = !(hidden_ || minimised_);
    low_ = false;
    std::vector<RestStep> steps{visible_ ? RestStep::controller_visible
                                         : RestStep::controller_hidden};
    if (hidden_) {
        low_ = true;
        steps.push_back(RestStep::memory_low);
    }
    return steps;
}

void PageRest::controller_gone() {
    controller_ = false;
}

std::vector<RestStep> PageRest::settle() {
    std::vector<RestStep> steps;
    if (!controller_) {
        return steps;
    }
    const bool visible = !(hidden_ || minimised_);
    const bool low = hidden_;
    // Waking: the memory back first, so that the first frame is not drawn from a trimmed
    // process. Resting: drawing stops first.
    if (!low && low_) {
        steps.push_back(RestStep::memory_normal);
    }
    if (visible != visible_) {
        steps.push_back(visible ? RestStep::controller_visible : RestStep::controller_hidden);
    }
    if (low && !low_) {
        steps.push_back(RestStep::memory_low);
    }
    visible_ = visible;
    low_ = low;
    return steps;
}

}  // namespace zelk::win32
