// How the page rests while its window is hidden: which calls reach the web view and the
// process, in which order, for each thing the window does. WebView2 cannot run under Wine; the
// page host carries out exactly these steps.
#include "page_rest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::win32 {
namespace {

using enum RestStep;

// arrive and gone are the web view's controller being made and dropped, hide and show are the
// window going to the tray and back, and minimise and restore are the window's minimised state.
enum class Event { arrive, gone, hide, show, minimise, restore };

// The steps the event must return, in order; an empty list means the call must ask for nothing.
struct Turn {
    Event event;
    std::vector<RestStep> steps;
};

struct Case {
    const char* name;
    std::vector<Turn> turns;
};

// controller_gone returns nothing, so happen reports an empty list for it.
std::vector<RestStep> happen(PageRest& rest, Event event) {
    switch (event) {
        case Event::arrive:
            return rest.controller_arrived();
        case Event::gone:
            rest.controller_gone();
            return {};
        case Event::hide:
            return rest.window_hidden(true);
        case Event::show:
            return rest.window_hidden(false);
        case Event::minimise:
            return rest.window_minimised(true);
        case Event::restore:
            return rest.window_minimised(false);
    }
    // Reached only for a value outside Event; it keeps every path returning a list.
    return {};
}

// Hiding before the web view arrives trims the working set at once but holds controller_hidden and
// memory_low until arrival. A repeated hide asks for nothing, so trimming happens once per hiding.
// Minimising only toggles the controller. Hiding while minimised skips controller_hidden, because
// drawing has already stopped.
TEST(PageRest, EachEventGivesItsStepsInOrder) {
    const Case cases[] = {
        {"the web view arrives in a shown window", {{Event::arrive, {controller_visible}}}},
        {"hidden into the tray and shown again",
         {{Event::arrive, {controller_visible}},
          {Event::hide, {controller_hidden, memory_low, trim_working_set}},
          {Event::show, {memory_normal, controller_visible}}}},
        {"the working set is trimmed once per hiding",
         {{Event::arrive, {controller_visible}},
          {Event::hide, {controller_hidden, memory_low, trim_working_set}},
          {Event::hide, {}},
          {Event::show, {memory_normal, controller_visible}},
          {Event::show, {}},
          {Event::hide, {controller_hidden, memory_low, trim_working_set}}}},
        {"hidden before the web view arrives",
         {{Event::hide, {trim_working_set}},
          {Event::arrive, {controller_hidden, memory_low}},
          {Event::show, {memory_normal, controller_visible}}}},
        {"minimised: drawing stops, nothing else",
         {{Event::arrive, {controller_visible}},
          {Event::minimise, {controller_hidden}},
          {Event::restore, {controller_visible}}}},
        {"hidden while minimised, shown, then restored",
         {{Event::arrive, {controller_visible}},
          {Event::minimise, {controller_hidden}},
          {Event::hide, {memory_low, trim_working_set}},
          {Event::show, {memory_normal}},
          {Event::restore, {controller_visible}}}},
        {"made again while hidden: the new web view rests at once",
         {{Event::arrive, {controller_visible}},
          {Event::hide, {controller_hidden, memory_low, trim_working_set}},
          {Event::gone, {}},
          {Event::show, {}},
          {Event::hide, {trim_working_set}},
          {Event::arrive, {controller_hidden, memory_low}},
          {Event::show, {memory_normal, controller_visible}}}},
        {"no web view, nothing to tell it",
         {{Event::minimise, {}}, {Event::restore, {}}, {Event::show, {}}}},
    };
    for (const Case& c : cases) {
        // A fresh PageRest per case keeps state from leaking between cases, and turn names the
        // failing event.
        PageRest rest;
        int turn = 0;
        for (const Turn& t : c.turns) {
            EXPECT_EQ(happen(rest, t.event), t.steps) << c.name << ", turn " << turn;
            ++turn;
        }
    }
}

}  // namespace
}  // namespace zelk::win32
