#include "page_host.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge_protocol.h"
#include "page_files.h"
#include "page_rest.h"
#include "resources.h"
#include "trace.h"
#include "ui_thread.h"

namespace zelk::gtk {

namespace {

constexpr std::string_view PAGE_ORIGIN = "zelk://app";
constexpr const char* CHANNEL = "zelk";

// The message as JSON text: the bridge's decoder reads it as every page host does.
std::string message_json(JSCValue* message) {
    char* text = jsc_value_to_json(message, 0);
    if (text == nullptr) {
        return {};
    }
    std::string result(text);
    g_free(text);
    return result;
}

// Serves the page's files from the compiled-in bundle: zelk://app/<path>, nothing else.
void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request);
    GBytes* bytes = nullptr;
    if (is_page_uri(uri) && path.find("..") == std::string::npos) {
        if (path.empty() || path == "/") {
            path = "/index.html";
        }
        bytes = resource_bytes(std::string(RESOURCE_PAGE) + path);
    }
    if (bytes == nullptr) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page",
                                    uri.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response,
                                                std::string(page_file_type(path)).c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Downloads have no place in this window: a dropped or linked file is never saved.
void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

// The page has no use for the browser's menu (Back, Reload, Inspect).
gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    return TRUE;
}

// The variables prepare_page_environment set itself, as opposed to those the user gave.
std::vector<std::string>& names_set_here() {
    static std::vector<std::string> names;
    return names;
}

void set_unless_given(const char* name, const std::string& value) {
    if (g_getenv(name) == nullptr) {
        g_setenv(name, value.c_str(), TRUE);
        names_set_here().emplace_back(name);
    }
}

// The GPU's render node as WebKit would find it by itself, or a name that matches no device.
std::string first_render_node() {
    std::string found;
    if (GDir* dir = g_dir_open("/dev/dri", 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir)) {
            const std::string candidate = std::string("/dev/dri/") + name;
            if (g_str_has_prefix(name, "renderD") != FALSE &&
                (found.empty() || candidate < found)) {
                found = candidate;
            }
        }
        g_dir_close(dir);
    }
    return found.empty() ? "none" : found;
}

// The folder of the web process extension that lets the page rest while the window is hidden:
// beside the binary in the build tree, under the installed library folder otherwise. Empty
// when neither holds it (the page then works as before, it only rests less).
std::string web_extensions_folder() {
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (exe == nullptr) {
        return {};
    }
    const std::filesystem::path dir = std::filesystem::path(exe).parent_path();
    g_free(exe);
    for (const std::filesystem::path& candidate :
         {dir / WEB_EXTENSIONS_FOLDER, dir / ZELK_WEB_EXTENSIONS_FROM_BIN}) {
        std::error_code error;
        if (std::filesystem::exists(candidate / ZELK_WEB_EXTENSION_FILE, error)) {
            return std::filesystem::weakly_canonical(candidate, error).string();
        }
    }
    return {};
}

}  // namespace

GdkRGBA page_background() {
    // The page follows prefers-color-scheme, which WebKit takes from GTK: a dark variant asked
    // for, or a dark theme.
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
                 "gtk-theme-name", &theme, nullptr);
    const bool dark =
        prefer_dark != FALSE || (theme != nullptr && (g_str_has_suffix(theme, "-dark") != FALSE ||
                                                      g_str_has_suffix(theme, ":dark") != FALSE));
    g_free(theme);
    constexpr GdkRGBA LIGHT{0xf6 / 255.0, 0xf6 / 255.0, 0xf7 / 255.0, 1.0};  // #f6f6f7
    constexpr GdkRGBA DARK{0x18 / 255.0, 0x18 / 255.0, 0x1b / 255.0, 1.0};   // #18181b
    return dark ? DARK : LIGHT;
}

bool is_page_uri(std::string_view uri) {
    return is_page_address(uri, PAGE_ORIGIN);
}

void prepare_page_environment() {
    // Everything below keeps OpenGL out of the app's own process. On Debian every Mesa driver
    // links all of LLVM, so a process that merely opens an EGL or GLX display maps it: 43 MB
    // resident and 8 MB of its own, and a slower start. The page has no use for it: WebKit
    // draws it in software (see the settings below) and the window shows it as an image.
    // Variables the user has set win.
    //
    // GDK asks GLX for its visuals when it opens the X display, so this one must be set
    // before gtk_init; GTK's own GL (GtkGLArea) is used nowhere in the app.
    set_unless_given("GDK_GL", "disable");
    // WebKit otherwise opens an EGL display here to learn whether composited mode and
    // GPU-shared (DMA-BUF) buffers could be used; the page then arrives as shared-memory images.
    set_unless_given("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    set_unless_given("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    // ...and one more to name the GPU device for the web process, which draws without it.
    set_unless_given("WEBKIT_WEB_RENDER_DEVICE_FILE", first_render_node());
    // WebKit's memory pressure monitor reads /proc/meminfo every few seconds for as long as the
    // app runs; for one small page that is the only thing waking the idle app.
    set_unless_given("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
}

void keep_page_environment_out(GAppLaunchContext* context) {
    for (const std::string& name : names_set_here()) {
        g_app_launch_context_unsetenv(context, name.c_str());
    }
}

PageHost::PageHost(CommandHandler on_command) : on_command_(std::move(on_command)) {
    // Read when the web context and the web view are made; a no-op when the desktop has
    // already prepared it before opening the display.
    prepare_page_environment();
    // No cookies, caches or storage on disk: the page keeps no state of its own.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (const std::string extensions = web_extensions_folder(); !extensions.empty()) {
        webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
    }
    webkit_web_context_register_uri_scheme(context, "zelk", serve_page_file, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "zelk");
    g_signal_connect(context, "download-started", G_CALLBACK(cancel_download), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, CHANNEL,
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::zelk", G_CALLBACK(on_message),
                     this);
    GBytes* bridge = resource_bytes(std::string(RESOURCE_BRIDGE));
    if (bridge != nullptr) {
        gsize size = 0;
        const auto* data_ptr = static_cast<const char*>(g_bytes_get_data(bridge, &size));
        const std::string source(data_ptr, size);
        const char* allowed[] = {"zelk://app/*", nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        g_bytes_unref(bridge);
    }

    WebKitSettings* settings = webkit_settings_new();
    // Software rendering without compositing: the page is small and it saves memory.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, tracing());

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content, "settings", settings,
                                         nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    g_object_ref_sink(view_);
    const GdkRGBA background = page_background();
    webkit_web_view_set_background_color(view_, &background);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(no_context_menu), nullptr);
}

void PageHost::load() {
    webkit_web_view_load_uri(view_, std::string(PAGE_URI).c_str());
}

void PageHost::emit(std::string_view event, std::string_view payload) {
    std::string script = event_delivery_script(event, payload);
    const bool view = event == "state-changed";
    post_to_ui([this, script = std::move(script), view] {
        // Delivered whether the window is shown, hidden or minimised.
        webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        if (view && view_answered_) {
            trace_notes();  // a View before the page has loaded finds nothing to show it in
        }
    });
}

// Tells which notes above the history the page shows after a View, in the page's own words.
void PageHost::trace_notes() {
    if (!tracing()) {
        return;
    }
    // Scripts run in the order they were sent: the View has been rendered by now.
    static constexpr const char* body =
        "const notes = [...document.querySelectorAll('header .warning')]"
        "  .filter((p) => !p.hidden).map((p) => p.textContent.replace(/\\s+/g, ' ').trim());"
        "return notes.length ? notes.join(' | ') : 'none';";
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value == nullptr) {
                return;
            }
            gchar* text = jsc_value_to_string(value);
            trace(std::string("page-notes ") + (text != nullptr ? text : ""));
            g_free(text);
            g_object_unref(value);
        },
        nullptr);
}

void PageHost::rest() {
    WebKitUserMessage* message = webkit_user_message_new(REST_MESSAGE, nullptr);
    webkit_web_view_send_message_to_page(
        view_, message, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr);
            if (reply == nullptr) {
                trace("page-rest none");  // no extension in the web process
                return;
            }
            GVariant* released = webkit_user_message_get_parameters(reply);
            trace("page-rest " +
                  std::to_string(released != nullptr &&
                                         g_variant_is_of_type(released, G_VARIANT_TYPE_UINT64)
                                     ? g_variant_get_uint64(released)
                                     : 0) +
                  "kB");
            g_object_unref(reply);
        },
        nullptr);
}

gboolean PageHost::on_message(WebKitUserContentManager*, JSCValue* message,
                              WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<PageHost*>(self)->answer(message, reply);
    return TRUE;
}

void PageHost::answer(JSCValue* message, WebKitScriptMessageReply* reply) {
    // Only the app's own page may reach the native side; navigation elsewhere is refused, and
    // this holds it even if something slipped past.
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !is_page_uri(uri)) {
        webkit_script_message_reply_return_error_message(reply,
                                                         std::string(BRIDGE_NOT_ALLOWED).c_str());
        return;
    }
    const std::optional<BridgeCall> call =
        jsc_value_is_object(message) ? decode_bridge_call(message_json(message)) : std::nullopt;
    if (!call) {
        webkit_script_message_reply_return_error_message(reply,
                                                         std::string(BRIDGE_MALFORMED).c_str());
        return;
    }
    const std::string& command = call->command;

    const auto started = std::chrono::steady_clock::now();
    const std::expected<std::string, std::string> result = on_command_(command, call->args_json);
    if (tracing()) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        trace("command " + command + " " + std::to_string(us) + "us" + (result ? "" : " rejected"));
    }
    if (command == "get_view" && !view_answered_) {
        view_answered_ = true;
        trace_first_paint();
    }
    if (result) {
        JSCValue* text = jsc_value_new_string(jsc_value_get_context(message), result->c_str());
        webkit_script_message_reply_return_value(reply, text);
        g_object_unref(text);
    } else {
        webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    }
}

gboolean PageHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && is_page_uri(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        default:
            return FALSE;  // the page's own files: the default decision shows them
    }
}

void PageHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    auto* host = static_cast<PageHost*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    trace(std::string("page-loaded ") + (uri != nullptr ? uri : ""));
    if (host->loaded_once_) {
        return;
    }
    host->loaded_once_ = true;
    if (const char* calls = std::getenv("ZELK_BENCH_BRIDGE"); calls != nullptr) {
        host->run_bridge_benchmark(std::atoi(calls));
    }
}

gboolean PageHost::on_web_process_terminated(WebKitWebView* view,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer self) {
    auto* host = static_cast<PageHost*>(self);
    trace(std::string("web-process-terminated ") +
          (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crashed"));
    // The page keeps no state, so a page whose process died comes back whole by loading it
    // again; a blank window would stay blank until the app is restarted. A page that dies
    // again right away is left alone rather than reloaded in a loop.
    const gint64 now = g_get_monotonic_time();
    constexpr gint64 RELOAD_SPACING_US = 10 * G_USEC_PER_SEC;
    if (host->last_reload_us_ != 0 && now - host->last_reload_us_ < RELOAD_SPACING_US) {
        return TRUE;
    }
    host->last_reload_us_ = now;
    webkit_web_view_load_uri(view, std::string(PAGE_URI).c_str());
    return TRUE;
}

// Tells when the first View is on screen: the page renders it as soon as the answer arrives,
// and two animation frames later that rendering has been painted. Also tells which note about
// the shortcut the page shows, if any, and every note above the history.
void PageHost::trace_first_paint() {
    if (!tracing()) {
        return;
    }
    static constexpr const char* body =
        "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
        "const note = [...document.querySelectorAll('#shortcut-warning, #shortcut-not-offered')]"
        "  .find((p) => p.checkVisibility());"
        "const notes = [...document.querySelectorAll('header .warning')]"
        "  .filter((p) => !p.hidden).map((p) => p.textContent.replace(/\\s+/g, ' ').trim());"
        "return document.querySelectorAll('#history > li').length + '\\n' +"
        "  (note ? note.textContent.replace(/\\s+/g, ' ').trim() : 'none') + '\\n' +"
        "  (notes.length ? notes.join(' | ') : 'none');";
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                g_clear_error(&error);
                return;
            }
            gchar* text = jsc_value_to_string(value);
            const std::string painted = text != nullptr ? text : "";
            g_free(text);
            g_object_unref(value);
            const std::size_t split = painted.find('\n');
            trace("view-painted " + painted.substr(0, split) + " items");
            if (split != std::string::npos) {
                const std::size_t second = painted.find('\n', split + 1);
                trace("page-shortcut-note " + painted.substr(split + 1, second - split - 1));
                if (second != std::string::npos) {
                    trace("page-notes " + painted.substr(second + 1));
                }
            }
        },
        nullptr);
}

// Measures the bridge from the page's side: `calls` get_view round trips one after another.
void PageHost::run_bridge_benchmark(int calls) {
    static constexpr const char* body =
        "const t0 = performance.now();"
        "for (let i = 0; i < calls; i++) await window.zelk.invoke('get_view', {});"
        "return performance.now() - t0;";
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "calls", "i", calls);
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const int count = GPOINTER_TO_INT(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                trace(std::string("bridge-bench failed ") + (error ? error->message : ""));
                g_clear_error(&error);
                return;
            }
            trace("bridge-bench " + std::to_string(count) + " calls " +
                  std::to_string(jsc_value_to_double(value)) + "ms");
            g_object_unref(value);
        },
        GINT_TO_POINTER(calls));
}

}  // namespace zelk::gtk
