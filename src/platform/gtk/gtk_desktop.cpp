#include "gtk_desktop.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <keybinder.h>
#include <unistd.h>

#include <malloc.h>

#include <cctype>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "app_identity.h"
#include "clean_pages.h"
#include "data_folder.h"
#include "network_process.h"
#include "resources.h"
#include "trace.h"
#include "ui_thread.h"
#include "zelk_cloud/secret_service_entry_store.h"

#include "platform/wayland/loupe_wayland.h"
#include "platform/wayland/portal.h"
#include "platform/x11/loupe_x11.h"

namespace zelk::gtk {

namespace {

constexpr int WINDOW_WIDTH = 380;
constexpr int WINDOW_HEIGHT = 560;
constexpr int WINDOW_MIN_WIDTH = 340;
constexpr int WINDOW_MIN_HEIGHT = 420;
constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

// A close request (title bar, Alt+F4, taskbar) only hides the window; the page stays alive.
gboolean hide_instead_of_close(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_widget_hide(window);
    return TRUE;
}

// The window's icon comes from the compiled-in bundle, so it is there wherever the binary is.
GList* window_icons() {
    GList* icons = nullptr;
    for (const int size : ICON_SIZES) {
        const std::string path = std::string(RESOURCE_ICONS) + "/hicolor/" + std::to_string(size) +
                                 "x" + std::to_string(size) + "/apps/" + APP_ID + ".png";
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) {
            icons = g_list_append(icons, icon);
        }
    }
    return icons;
}

// The tray draws its icon from files: beside the binary in the build tree, or under the
// installed share/icons. Empty when neither holds it; the icon theme is asked then.
std::string icon_theme_path() {
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (exe == nullptr) {
        return {};
    }
    const std::filesystem::path dir = std::filesystem::path(exe).parent_path();
    g_free(exe);
    const std::string probe = std::string("hicolor/48x48/apps/") + APP_ID + ".png";
    for (const std::filesystem::path& candidate : {dir / "icons", dir / ".." / "share" / "icons"}) {
        std::error_code error;
        if (std::filesystem::exists(candidate / probe, error)) {
            return std::filesystem::weakly_canonical(candidate, error).string();
        }
    }
    return {};
}

// The X server fills the window with the page's background the moment it is mapped, before
// GTK or the page have drawn anything (otherwise it shows black or whatever was there).
void fill_on_map(GtkWidget* window, gpointer) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) {
        return;
    }
    const GdkRGBA background = page_background();
    const auto channel = [](double value) { return static_cast<unsigned long>(value * 255 + 0.5); };
    XSetWindowBackground(
        GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window),
        channel(background.red) << 16 | channel(background.green) << 8 | channel(background.blue));
}

// The window's own background is the page's, so the first frame on screen already is.
void paint_page_background(GtkWidget* window) {
    g_signal_connect_after(window, "realize", G_CALLBACK(fill_on_map), nullptr);
    const GdkRGBA background = page_background();
    gchar* colour = gdk_rgba_to_string(&background);
    const std::string css = std::string("window { background-color: ") + colour + "; }";
    g_free(colour);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

struct ClipboardText {
    std::string text;
};

void give_clipboard_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    const auto* owned = static_cast<const ClipboardText*>(data);
    gtk_selection_data_set_text(selection, owned->text.c_str(),
                                static_cast<gint>(owned->text.size()));
}

void drop_clipboard_text(GtkClipboard*, gpointer data) {
    delete static_cast<ClipboardText*>(data);
}

// Takes the CLIPBOARD selection with the text; UI thread.
std::expected<void, std::string> set_clipboard_text(const std::string& text) {
    GtkClipboard* clipboard =
        gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) {
        return std::unexpected("there is no clipboard on this display");
    }
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    auto* owned = new ClipboardText{text};
    const gboolean taken =
        gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
                                    give_clipboard_text, drop_clipboard_text, owned);
    if (taken) {
        // A clipboard manager, where one runs, keeps the text when the app quits.
        gtk_clipboard_set_can_store(clipboard, targets, count);
    }
    gtk_target_table_free(targets, count);
    if (!taken) {
        delete owned;
        return std::unexpected("another program holds the clipboard");
    }
    return {};
}

// Keybinder warns on standard error when the grab is refused; start-up says nothing about a
// shortcut that another app holds, the page tells the user.
void drop_refused_binding(const gchar* domain, GLogLevelFlags level, const gchar* message,
                          gpointer) {
    if (message != nullptr && g_str_has_prefix(message, "Binding '")) {
        return;
    }
    g_log_default_handler(domain, level, message, nullptr);
}

bool bind_shortcut(const std::string& accelerator, KeybinderHandler handler, void* data) {
    const guint quiet =
        g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, drop_refused_binding, nullptr);
    const bool bound = keybinder_bind(accelerator.c_str(), handler, data) != FALSE;
    g_log_remove_handler(nullptr, quiet);
    return bound;
}

}  // namespace

std::optional<std::string> keybinder_accelerator(std::string_view shortcut) {
    struct Modifier {
        std::string_view name;
        std::string_view keybinder;
    };
    static constexpr Modifier modifiers[] = {
        {"Alt", "<Alt>"}, {"Shift", "<Shift>"}, {"Ctrl", "<Control>"}, {"Super", "<Super>"}};
    std::string result;
    std::string_view rest = shortcut;
    while (true) {
        const std::size_t plus = rest.find('+');
        if (plus == std::string_view::npos) {
            break;
        }
        const std::string_view part = rest.substr(0, plus);
        const Modifier* found = nullptr;
        for (const Modifier& m : modifiers) {
            if (m.name == part) {
                found = &m;
            }
        }
        if (found == nullptr || result.find(found->keybinder) != std::string::npos) {
            return std::nullopt;
        }
        result += found->keybinder;
        rest.remove_prefix(plus + 1);
    }
    // The key: one letter or digit, written lower case as the keysym is named.
    if (rest.size() != 1 || std::isalnum(static_cast<unsigned char>(rest[0])) == 0 ||
        result.empty()) {
        return std::nullopt;
    }
    result += static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
    return result;
}

GtkDesktop::GtkDesktop(EventHandler on_event, bool wayland)
    : on_event_(std::move(on_event)), wayland_(wayland) {}

std::expected<std::unique_ptr<GtkDesktop>, std::string> GtkDesktop::build(int& argc, char**& argv,
                                                                          EventHandler on_event) {
    g_set_prgname(PROGRAM_NAME);
    g_set_application_name(APP_NAME);
    // A Wayland session gets GDK's Wayland backend: through XWayland the shortcut fires only
    // over X11 windows and the screen cannot be read. Without WAYLAND_DISPLAY, or when GDK cannot
    // open it, X11 as always.
    const gchar* wayland_display = g_getenv("WAYLAND_DISPLAY");
    const bool try_wayland = wayland_display != nullptr && *wayland_display != '\0';
    gdk_set_allowed_backends(try_wayland ? "wayland,x11" : "x11");
    // Before the display opens: GDK would otherwise load OpenGL (and with it all of LLVM) only
    // to list its visuals.
    prepare_page_environment();
    if (!gtk_init_check(&argc, &argv)) {
        const char* name = gdk_get_display_arg_name();
        if (name == nullptr) {
            name = g_getenv("DISPLAY");
        }
        return std::unexpected(name != nullptr && *name != '\0'
                                   ? std::string("cannot open the X display ") + name
                                   : std::string("no X display (DISPLAY is not set)"));
    }
    mark_ui_thread();
    register_resources();
    const bool wayland = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
    if (!wayland) {
        keybinder_init();
        // With cooked accelerators keybinder folds Shift into the key and <Alt><Shift>c never
        // fires.
        keybinder_set_use_cooked_accelerators(FALSE);
    }
    return std::unique_ptr<GtkDesktop>(new GtkDesktop(std::move(on_event), wayland));
}

std::expected<void, std::string> GtkDesktop::create_main_window() {
    // Here, not when the display opens: a later start says nothing but that it hands over.
    trace(wayland_ ? "session wayland" : "session x11");
    trace("shell-built");
    page_ = std::make_unique<PageHost>([this](std::string_view name, std::string_view args) {
        return on_event_(PageCommand{name, args});
    });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) {
        return std::unexpected("the main window could not be created");
    }
    window_ = window;
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, APP_NAME);
    gtk_window_set_role(gtk_window, MAIN_WINDOW);
    gtk_window_set_default_size(gtk_window, WINDOW_WIDTH, WINDOW_HEIGHT);
    GdkGeometry limits{};
    limits.min_width = WINDOW_MIN_WIDTH;
    limits.min_height = WINDOW_MIN_HEIGHT;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    if (GList* icons = window_icons()) {
        gtk_window_set_default_icon_list(icons);
        gtk_window_set_icon_list(gtk_window, icons);
        g_list_free_full(icons, g_object_unref);
    }
    g_signal_connect(window, "delete-event", G_CALLBACK(hide_instead_of_close), nullptr);
    g_signal_connect_after(window, "realize", G_CALLBACK(name_window_application), nullptr);
    g_signal_connect_after(window, "hide", G_CALLBACK(on_hidden), this);
    paint_page_background(window);

    gtk_container_add(GTK_CONTAINER(window), page_->widget());
    page_->load();  // once: showing the window again never reloads it
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(page_->widget());
    gtk_window_present(gtk_window);
    trace("window-created");
    return {};
}

void GtkDesktop::on_hidden(GtkWidget*, gpointer self) {
    // Once per hide, after GTK and WebKit have done their own part of it (the page learns it
    // is hidden): nothing runs while the window stays hidden.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            static_cast<GtkDesktop*>(data)->begin_rest();
            return G_SOURCE_REMOVE;
        },
        self, nullptr);
}

bool GtkDesktop::hidden() const {
    return window_ != nullptr && !gtk_widget_get_visible(window_) && !quit_requested_;
}

void GtkDesktop::begin_rest() {
    if (!hidden()) {
        return;
    }
    // The network process first: the app and the page take note of its end, and only then
    // let go of their pages, which that would otherwise bring back.
    const int network = end_network_process();
    if (network < 0) {
        finish_rest();
        return;
    }
    trace("network-process ended");
    struct Ending {
        GtkDesktop* desktop;
        int pidfd;
    };
    GSource* ended = g_unix_fd_source_new(network, G_IO_IN);
    g_source_set_callback(
        ended, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer desktop) -> gboolean {
                    static_cast<GtkDesktop*>(desktop)->finish_rest();
                    return G_SOURCE_REMOVE;
                },
                static_cast<Ending*>(data)->desktop, nullptr);
            return G_SOURCE_REMOVE;
        }),
        new Ending{this, network}, +[](gpointer data) {
            auto* ending = static_cast<Ending*>(data);
            close(ending->pidfd);
            delete ending;
        });
    g_source_attach(ended, nullptr);
    g_source_unref(ended);
}

void GtkDesktop::finish_rest() {
    if (!hidden()) {
        return;  // shown again meanwhile
    }
    page_->rest();
    // The app's own share: the C heap's free pages, and the clean file pages it read while
    // starting (GTK, WebKit's UI side and their libraries), which come back from the page
    // cache with minor faults when the window shows again. On a thread of its own: walking
    // the mappings takes a while (the first time about 0.2 s), and the window may be asked
    // back meanwhile.
    std::thread([] {
        const gint64 started = g_get_monotonic_time();
        malloc_trim(0);
        const std::size_t released_kb = release_clean_file_pages();
        trace("app-rest " + std::to_string(released_kb) + "kB in " +
              std::to_string((g_get_monotonic_time() - started) / 1000) + "ms");
    }).detach();
}

int GtkDesktop::run() {
    trace("loop-started");
    if (!quit_requested_) {
        gtk_main();
    }
    return exit_code_;
}

std::expected<std::filesystem::path, std::string> GtkDesktop::data_folder() {
    return app_data_folder();
}

std::shared_ptr<EntryStore> GtkDesktop::password_store() {
    return std::make_shared<SecretServiceEntryStore>();
}

void GtkDesktop::on_shortcut(const char*, void* self) {
    trace("shortcut pressed");
    static_cast<void>(static_cast<GtkDesktop*>(self)->on_event_(ShortcutPressed{}));
}

ShortcutRegistration GtkDesktop::register_shortcut(std::string_view shortcut) {
    if (wayland_) {
        // Before any other portal call: a newer portal then files this connection under the
        // app's id.
        wayland::register_with_portal();
        auto bound =
            wayland::PortalShortcut::bind(shortcut, TRAY_ITEMS[0].label, [this](bool pressed) {
                trace(pressed ? "shortcut pressed" : "shortcut released");
                if (pressed) {
                    static_cast<void>(on_event_(ShortcutPressed{}));
                } else {
                    static_cast<void>(on_event_(ShortcutReleased{}));
                }
            });
        portal_shortcut_ = std::move(bound.shortcut);
        trace(bound.accepted ? "shortcut registered" : "shortcut refused " + bound.detail);
        if (bound.accepted) {
            return ShortcutRegistration::registered;
        }
        // Without the portal, or when the desktop declined, no other program holds the key:
        // the desktop gives none.
        return bound.taken ? ShortcutRegistration::taken : ShortcutRegistration::not_offered;
    }
    const std::optional<std::string> accelerator = keybinder_accelerator(shortcut);
    const bool ok = accelerator && bind_shortcut(*accelerator, on_shortcut, this);
    trace(ok ? "shortcut registered" : "shortcut refused");
    return ok ? ShortcutRegistration::registered : ShortcutRegistration::taken;
}

std::expected<void, std::string> GtkDesktop::create_tray() {
    auto created = create_tray_icon(icon_theme_path(), [this](std::string_view id) {
        static_cast<void>(on_event_(TrayItemChosen{id}));
    });
    if (created && wayland_) {
        // On X11 an XEmbed tray stands in where no StatusNotifier host runs; on Wayland
        // nothing does, and the user must learn how to get a tray and how to quit without one.
        tray_host_watch_ = std::make_unique<TrayHostWatch>([this](bool present) {
            trace(present ? "tray-host present" : "tray-host absent");
            static_cast<void>(on_event_(TrayHostChanged{present}));
        });
    }
    return created;
}

void GtkDesktop::emit(std::string_view event, std::string payload) {
    if (page_) {
        page_->emit(event, payload);
    }
}

std::expected<void, std::string> GtkDesktop::write_clipboard(const std::string& text) {
    return call_on_ui([&text] {
        auto written = set_clipboard_text(text);
        trace(written ? "clipboard written" : "clipboard refused");
        // A Wayland pick keeps its window focused until here, so the compositor takes the text.
        wayland::end_pick_hold();
        return written;
    });
}

std::expected<void, std::string> GtkDesktop::open_url(const std::string& url) {
    return call_on_ui([&url]() -> std::expected<void, std::string> {
        GdkAppLaunchContext* context =
            gdk_display_get_app_launch_context(gdk_display_get_default());
        // The browser gets the user's environment, not the page's.
        keep_page_environment_out(G_APP_LAUNCH_CONTEXT(context));
        GError* error = nullptr;
        const gboolean opened =
            g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(context), &error);
        g_object_unref(context);
        if (!opened) {
            std::string message = error != nullptr ? error->message : "no browser could be opened";
            g_clear_error(&error);
            return std::unexpected(std::move(message));
        }
        return {};
    });
}

void GtkDesktop::show_main_window() {
    post_to_ui([this] {
        if (window_ == nullptr) {
            return;
        }
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_widget_show(window_);
        gtk_window_deiconify(window);
        // A real timestamp, so the window manager lets the window take the focus.
        guint32 time = gtk_get_current_event_time();
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        if (time == GDK_CURRENT_TIME && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
            time = gdk_x11_get_server_time(gdk_window);
        }
        gtk_window_present_with_time(window, time);
    });
}

void GtkDesktop::offer_actions() {
    GApplication* application = g_application_get_default();
    if (application == nullptr || !g_application_get_is_registered(application) ||
        g_application_get_is_remote(application)) {
        return;  // no bus name of ours: the lock-file identity has no actions
    }
    struct Action {
        const char* name;
        GCallback activate;
    };
    const Action actions[] = {
        {TRAY_PICK, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
             trace("pick action");
             static_cast<void>(static_cast<GtkDesktop*>(self)->on_event_(ShortcutPressed{}));
         })},
        // The way out where no tray shows the icon and its menu; the desktop's own "Quit" for
        // the app (GNOME Shell's, say) activates it too.
        {TRAY_QUIT, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
             trace("quit action");
             static_cast<void>(
                 static_cast<GtkDesktop*>(self)->on_event_(TrayItemChosen{TRAY_QUIT}));
         })},
    };
    for (const Action& action : actions) {
        GSimpleAction* simple = g_simple_action_new(action.name, nullptr);
        g_signal_connect(simple, "activate", action.activate, this);
        g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(simple));
        g_object_unref(simple);
    }
}

void GtkDesktop::name_window_application(GtkWidget* window, gpointer) {
    // The desktop finds the app's actions (its "Quit") through the window: the application's id,
    // bus name and object path, as GtkApplication would give them.
    GApplication* application = g_application_get_default();
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (application == nullptr || gdk_window == nullptr ||
        !g_application_get_is_registered(application) || g_application_get_is_remote(application)) {
        return;
    }
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    const char* path = g_application_get_dbus_object_path(application);
    if (bus == nullptr || path == nullptr) {
        return;
    }
    const char* unique_name = g_dbus_connection_get_unique_name(bus);
    if (GDK_IS_WAYLAND_WINDOW(gdk_window)) {
        gdk_wayland_window_set_dbus_properties_libgtk_only(gdk_window, APP_ID, nullptr, nullptr,
                                                           nullptr, path, unique_name);
    } else if (GDK_IS_X11_WINDOW(gdk_window)) {
        gdk_x11_window_set_utf8_property(gdk_window, "_GTK_APPLICATION_ID", APP_ID);
        gdk_x11_window_set_utf8_property(gdk_window, "_GTK_UNIQUE_BUS_NAME", unique_name);
        gdk_x11_window_set_utf8_property(gdk_window, "_GTK_APPLICATION_OBJECT_PATH", path);
    }
}

void GtkDesktop::quit(int exit_code) {
    post_to_ui([this, exit_code] {
        exit_code_ = exit_code;
        if (gtk_main_level() > 0) {
            gtk_main_quit();
        } else {
            quit_requested_ = true;
        }
    });
}

LoupeOutcome GtkDesktop::run_loupe() {
    LoupeOutcome outcome;
    if (wayland_) {
        outcome = wayland::run_loupe_wayland();
    } else {
        trace("loupe-start x11");
        const std::optional<Rgb> picked = run_loupe_x11();
        outcome = picked ? loupe_picked(*picked) : loupe_cancelled();
    }
    switch (outcome.end) {
        case LoupeEnd::picked: {
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02X%02X%02X", outcome.colour.r, outcome.colour.g,
                          outcome.colour.b);
            trace(std::string("loupe-end ") + hex);
            break;
        }
        case LoupeEnd::cancelled:
            trace("loupe-end none");
            break;
        case LoupeEnd::failed:
            trace("loupe-end failed " + outcome.failure);
            break;
    }
    return outcome;
}

void GtkDesktop::notify(const std::string& summary, const std::string& body) {
    // The desktop's notification server (GNOME Shell, Plasma, mako, dunst, ...), asked
    // directly: it needs no registered application and no desktop file lookup.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        trace("notification without a bus");
        return;
    }
    const gchar* const no_actions[] = {nullptr};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(APP_ID));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susss^asa{sv}i)", APP_NAME, 0U, APP_ID, summary.c_str(), body.c_str(),
                      no_actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply != nullptr) {
                trace("notification shown");
                g_variant_unref(reply);
            } else {
                trace(std::string("notification refused ") + error->message);
                g_clear_error(&error);
            }
        },
        nullptr);
    g_object_unref(bus);
}

}  // namespace zelk::gtk
