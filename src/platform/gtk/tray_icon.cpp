#include "tray_icon.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <utility>

#include "app_identity.h"
#include "gtk_desktop.h"

namespace zelk::gtk {

namespace {

// Where no StatusNotifier host runs, the indicator falls back to an XEmbed status icon. That
// icon gets no tooltip of its own, so a small subclass gives it one. XEmbed is X11's alone: on
// Wayland there is no fallback (the status icon would only log criticals and show nothing).
GtkStatusIcon* (*plain_fallback)(AppIndicator*) = nullptr;
void (*plain_unfallback)(AppIndicator*, GtkStatusIcon*) = nullptr;

bool on_wayland() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
}

// The status icon is an XEmbed plug, which the tray maps, not GTK: GDK takes every MapNotify of a
// toplevel for the end of a map it started itself, and thaws updates it never froze (a
// Gdk-CRITICAL "gdk_window_thaw_toplevel_updates" at every start). Freezing them as the tray's
// map arrives keeps the count even.
GdkFilterReturn balance_tray_map(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type == MapNotify && event->xmap.window == event->xmap.event) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_freeze_toplevel_updates_libgtk_only(static_cast<GdkWindow*>(data));
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return GDK_FILTER_CONTINUE;
}

GtkStatusIcon* fallback_with_tooltip(AppIndicator* indicator) {
    if (on_wayland()) {
        return nullptr;
    }
    GtkStatusIcon* icon = plain_fallback(indicator);
    if (icon != nullptr) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_tooltip_text(icon, APP_NAME);
        const guint32 plug = gtk_status_icon_get_x11_window_id(icon);
        G_GNUC_END_IGNORE_DEPRECATIONS
        GdkWindow* window = plug != 0
                                ? gdk_x11_window_lookup_for_display(gdk_display_get_default(), plug)
                                : nullptr;
        if (window != nullptr) {
            gdk_window_add_filter(window, balance_tray_map, window);
        }
    }
    return icon;
}

void indicator_class_init(gpointer klass, gpointer) {
    auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
    plain_fallback = indicator_class->fallback;
    indicator_class->fallback = fallback_with_tooltip;
    plain_unfallback = indicator_class->unfallback;
    indicator_class->unfallback = [](AppIndicator* indicator, GtkStatusIcon* icon) {
        if (icon != nullptr && plain_unfallback != nullptr) {
            plain_unfallback(indicator, icon);
        }
    };
}

GType tray_indicator_type() {
    static const GType type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "ZelkTrayIndicator", sizeof(AppIndicatorClass), indicator_class_init,
        sizeof(AppIndicator), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

void on_activate(GtkMenuItem* item, gpointer data) {
    const auto* handler = static_cast<const TrayItemHandler*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zelk-id"));
    if (id != nullptr) {
        (*handler)(id);
    }
}

}  // namespace

std::expected<void, std::string> create_tray_icon(const std::string& icon_theme_path,
                                                  TrayItemHandler on_item) {
    // The handler lives as long as the menu, that is, as long as the process.
    auto* handler = new TrayItemHandler(std::move(on_item));

    GtkWidget* menu = gtk_menu_new();
    GtkAccelGroup* accels = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);

    for (const TrayItem& entry : TRAY_ITEMS) {
        if (entry.separator_before) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        }
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label);
        g_object_set_data(G_OBJECT(item), "zelk-id", const_cast<char*>(entry.id));
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), handler);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        // Only shows the global shortcut at the right of the item; the binding itself is
        // global.
        guint key = 0;
        GdkModifierType modifiers{};
        if (const auto accelerator = keybinder_accelerator(entry.accelerator)) {
            gtk_accelerator_parse(accelerator->c_str(), &key, &modifiers);
        }
        if (key != 0) {
            gtk_widget_add_accelerator(item, "activate", accels, key, modifiers, GTK_ACCEL_VISIBLE);
        }
    }
    gtk_widget_show_all(menu);

    GObject* object = G_OBJECT(g_object_new(
        tray_indicator_type(), "id", TRAY_ID, "category", "ApplicationStatus", "icon-name", APP_ID,
        "icon-theme-path", icon_theme_path.empty() ? nullptr : icon_theme_path.c_str(), nullptr));
    if (object == nullptr) {
        return std::unexpected("the tray icon could not be created");
    }
    AppIndicator* indicator = APP_INDICATOR(object);
    app_indicator_set_title(indicator, APP_NAME);
    app_indicator_set_icon_full(indicator, APP_ID, APP_NAME);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // Kept for the life of the process: the icon goes away when the process does.
    return {};
}

}  // namespace zelk::gtk
