// The least memory a window of this kind can take: a GTK window holding a WebKit web view with
// the app's settings (software drawing, no compositing, no DMA-BUF, no data on disk, the
// document-viewer cache model) showing a one-line page; built with -DGTK_ONLY, a GTK window
// holding a label, without WebKit. Nothing of the app runs in it: what it holds at idle is what
// WebKit and GTK cost by themselves. It looks like the app to the e2e harness (window title and
// role, "zelk-trace ... view-painted" once the page has loaded) so that
// bench/memory_breakdown.py --floor measures it the same way.

#include <gtk/gtk.h>
#ifndef GTK_ONLY
#include <webkit2/webkit2.h>
#endif

#include <cstdio>

namespace {

void say_painted() {
    std::fprintf(stderr, "zelk-trace %.1f view-painted 0 items\n",
                 static_cast<double>(g_get_monotonic_time()) / 1000.0);
    std::fflush(stderr);
}

gboolean hide_instead_of_close(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_widget_hide(window);
    return TRUE;
}

#ifndef GTK_ONLY
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        say_painted();
    }
}

GtkWidget* content() {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(context);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<body style='background:#f6f6f7'><p>floor</p></body>", nullptr);
    return view;
}
#else
GtkWidget* content() {
    g_idle_add(
        [](gpointer) -> gboolean {
            say_painted();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    return gtk_label_new("floor");
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // The same environment as the app's page host sets before GTK opens the display.
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "none", FALSE);
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Color ZELK");
    gtk_window_set_role(GTK_WINDOW(window), "main");
    gtk_window_set_default_size(GTK_WINDOW(window), 380, 560);
    g_signal_connect(window, "delete-event", G_CALLBACK(hide_instead_of_close), nullptr);
    gtk_container_add(GTK_CONTAINER(window), content());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
