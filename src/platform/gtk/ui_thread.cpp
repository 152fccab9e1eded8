#include "ui_thread.h"

#include <glib.h>

#include <thread>

namespace zelk::gtk {

namespace {

std::thread::id ui_thread_id;

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_ui_thread() {
    ui_thread_id = std::this_thread::get_id();
}

bool on_ui_thread() {
    return std::this_thread::get_id() == ui_thread_id;
}

void post_to_ui(std::function<void()> task) {
    if (on_ui_thread()) {
        task();
        return;
    }
    // An idle source of the default context always runs on the thread that runs the loop;
    // g_main_context_invoke would run the task right here while the loop is not yet running.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                    drop_posted);
}

}  // namespace zelk::gtk
