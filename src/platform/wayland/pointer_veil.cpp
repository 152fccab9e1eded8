#include "pointer_veil.h"

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plain_window.h"
#include "platform/gtk/trace.h"
#include "platform/gtk/ui_thread.h"
#include "portal_values.h"

namespace zelk::wayland {

namespace {

using gtk::trace;

// How long the veil waits, once it is on the screen, for the pointer to be inside it: a desktop
// that tells a new window of a resting pointer only when it moves never says so.
constexpr guint VEIL_POINTER_WAIT_MS = 400;
// How long the screenshot waits for the veil at most (a loaded machine may be slow to show it).
constexpr auto VEIL_WAIT = std::chrono::seconds(5);

// A window that shows what lies below it wherever it paints nothing: an RGBA visual, and a
// transparent background, without which GTK would declare the window opaque.
GtkWidget* new_clear_window() {
    GtkWidget* window = new_plain_window();
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
        gtk_widget_set_visual(window, visual);
    }
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, "window { background-color: transparent; }", -1,
                                    nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    return window;
}

// The veil: one transparent full-screen window per monitor with a blank cursor; UI thread.
class PointerVeil {
  public:
    explicit PointerVeil(std::function<void()> ready) : ready_(std::move(ready)) {
        GdkDisplay* display = gdk_display_get_default();
        GdkScreen* screen = gdk_screen_get_default();
        const int monitors = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
        for (int i = 0; i < monitors; ++i) {
            GdkRectangle geometry{};
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
            GtkWidget* window = new_clear_window();
            gtk_widget_add_events(window, GDK_ENTER_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
            g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
            g_signal_connect(window, "draw", G_CALLBACK(on_draw), this);
            g_signal_connect(window, "enter-notify-event", G_CALLBACK(on_pointer), this);
            g_signal_connect(window, "motion-notify-event", G_CALLBACK(on_pointer), this);
            gtk_window_set_default_size(GTK_WINDOW(window), geometry.width, geometry.height);
            gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), screen, i);
            windows_.push_back(window);
        }
        for (GtkWidget* window : windows_) {
            gtk_widget_show(window);
            gtk_window_present(GTK_WINDOW(window));
        }
        if (windows_.empty()) {
            settle("no monitor");
        }
    }
    ~PointerVeil() {
        if (timer_ != 0) {
            g_source_remove(timer_);
        }
        for (GtkWidget* window : windows_) {
            g_signal_handlers_disconnect_by_data(window, this);
            gtk_widget_destroy(window);
        }
    }
    PointerVeil(const PointerVeil&) = delete;
    PointerVeil& operator=(const PointerVeil&) = delete;

  private:
    static void on_realize(GtkWidget* window, gpointer) {
        GdkCursor* blank =
            gdk_cursor_new_for_display(gtk_widget_get_display(window), GDK_BLANK_CURSOR);
        if (blank != nullptr) {
            gdk_window_set_cursor(gtk_widget_get_window(window), blank);
            g_object_unref(blank);
        }
    }
    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        auto* veil = static_cast<PointerVeil*>(self);
        if (veil->timer_ == 0 && veil->ready_) {
            veil->timer_ = g_timeout_add(
                VEIL_POINTER_WAIT_MS,
                [](gpointer data) -> gboolean {
                    auto* waited = static_cast<PointerVeil*>(data);
                    waited->timer_ = 0;
                    waited->settle("without the pointer");
                    return G_SOURCE_REMOVE;
                },
                self);
        }
        return TRUE;
    }
    static gboolean on_pointer(GtkWidget* window, GdkEvent*, gpointer self) {
        auto* veil = static_cast<PointerVeil*>(self);
        if (veil->ready_) {
            // GDK set the blank cursor as the pointer came in; the round trip makes sure the
            // desktop has it before the screenshot.
            gdk_display_sync(gtk_widget_get_display(window));
            veil->settle("with the pointer");
        }
        return FALSE;
    }
    void settle(const char* how) {
        if (ready_) {
            trace(std::string("veil ready ") + how);
            std::exchange(ready_, nullptr)();
        }
    }

    std::vector<GtkWidget*> windows_;
    std::function<void()> ready_;
    guint timer_ = 0;
};

// The veil of the pick that runs; UI thread.
std::unique_ptr<PointerVeil> veil;

}  // namespace

void lay_pointer_veil() {
    const gchar* desktop = g_getenv("XDG_CURRENT_DESKTOP");
    if (!screenshots_show_pointer(desktop != nullptr ? desktop : "")) {
        return;
    }
    auto ready = std::make_shared<std::promise<void>>();
    std::future<void> laid = ready->get_future();
    gtk::call_on_ui([ready] {
        veil = std::make_unique<PointerVeil>([ready] { ready->set_value(); });
        return true;
    });
    if (laid.wait_for(VEIL_WAIT) != std::future_status::ready) {
        trace("veil not ready in time");
    }
}

void lift_pointer_veil() {
    gtk::post_to_ui([] { veil.reset(); });
}

}  // namespace zelk::wayland
