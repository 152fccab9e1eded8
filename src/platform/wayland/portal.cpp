/*
 * Calls desktop portal methods over the session bus and blocks the calling thread until each
 * request's Response signal arrives. call_portal subscribes to the request path it predicts before
 * making the call, so an early Response is not lost. It then runs a private main context until a
 * Response comes or the time limit passes, unsubscribes, and maps the response code to a
 * PortalEnd. take_screenshot and pick_colour_with_portal each send a fresh handle token and pull
 * the image uri or the colour out of the results. The session bus is fetched once and shared by
 * every call.
 */
#include "portal.h"

#include <atomic>
#include <optional>

#include "app_identity.h"
#include "portal_values.h"

namespace zelk::wayland {

namespace {

constexpr char PORTAL_NAME[] = "org.freedesktop.portal.Desktop";
constexpr char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";
constexpr char REQUEST_INTERFACE[] = "org.freedesktop.portal.Request";
// The call itself, which may start the frontend through the bus first.
constexpr int CALL_TIMEOUT_MS = 25000;
// The first screenshot may ask the user for permission.
constexpr auto SCREENSHOT_LIMIT = std::chrono::minutes(2);
// The desktop's picker waits for the user.
constexpr auto PICK_COLOUR_LIMIT = std::chrono::minutes(10);

// One call's wait for its Response, on the calling thread's own main context.
struct Waiting {
    // Quit by on_response when a Response arrives, or by on_limit when time runs out.
    GMainLoop* loop = nullptr;
    // Set at most once; later signals, from either subscription, are ignored.
    std::optional<std::uint32_t> response;
    VariantPtr results;
    bool released = false;  // the subscription's last callback has run
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    // Only the first well-formed Response counts; a signal of any other shape is dropped.
    if (waiting->response || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
        return;
    }
    guint32 code = 2;
    GVariant* results = nullptr;
    // "@a{sv}" keeps the results as a GVariant instead of unpacking them.
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    waiting->response = code;
    waiting->results.reset(results);
    g_main_loop_quit(waiting->loop);
}

// GDBus calls this destroy notify after the subscription's last callback; unsubscribe waits for it
// because Waiting lives on call_portal's stack.
void on_released(gpointer data) {
    static_cast<Waiting*>(data)->released = true;
}

// Time is up: stops the loop with no response, and call_portal then closes the request.
gboolean on_limit(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
}

// Matches Response signals on one object path and delivers them in the thread-default context
// current at this call.
guint subscribe(GDBusConnection* bus, const std::string& path, Waiting& waiting) {
    // Any sender: the frontend's unique name is not known here, and the path is ours alone.
    return g_dbus_connection_signal_subscribe(bus, nullptr, REQUEST_INTERFACE, "Response",
                                              path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                              on_response, &waiting, on_released);
}

// Ends a subscription and runs the context until its last callback is done with `waiting`.
void unsubscribe(GDBusConnection* bus, guint id, Waiting& waiting, GMainContext* context) {
    // Reset first, so that with two subscriptions each wait covers its own release.
    waiting.released = false;
    g_dbus_connection_signal_unsubscribe(bus, id);
    while (!waiting.released) {
        // Blocks while dispatching the private context, where the subscription's callbacks and
        // destroy notify run.
        g_main_context_iteration(context, TRUE);
    }
}

// Sent without waiting for a reply, so the frontend can drop a request nobody waits for anymore.
void close_request(GDBusConnection* bus, const std::string& path) {
    g_dbus_connection_call(bus, PORTAL_NAME, path.c_str(), REQUEST_INTERFACE, "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// Which part was not there, from the error of a call that got no reply.
PortalMissing missing_part(const GError* error) {
    // nothing means the portal was reached and the error lies elsewhere, such as a timeout.
    if (error == nullptr || error->domain != G_DBUS_ERROR) {
        return PortalMissing::nothing;
    }
    switch (error->code) {
        // The portal's name is unowned or could not be started by the bus.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            return PortalMissing::portal;
        // The portal answers, but it lacks this interface or method.
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
            return PortalMissing::interface;
        default:
            return PortalMissing::nothing;
    }
}

// Takes ownership of error and frees it.
std::string message_of(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace

GDBusConnection* portal_bus() {
    // Fetched once, with thread-safe static initialisation; when there is no session bus it stays
    // null for every later call.
    static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

std::string next_portal_token(const char* kind) {
    // Atomic, so concurrent calls still get distinct serials and therefore distinct tokens.
    static std::atomic<std::uint64_t> serial{0};
    return portal_token(kind, ++serial);
}

PortalAnswer call_portal(const char* interface, const char* method, GVariant* parameters,
                         const std::string& handle_token, std::chrono::milliseconds limit) {
    PortalAnswer answer;
    // Sinks a floating reference so this function owns parameters on every path, released on the
    // early return or after the call.
    g_variant_ref_sink(parameters);
    GDBusConnection* bus = portal_bus();
    if (bus == nullptr) {
        g_variant_unref(parameters);
        answer.missing = PortalMissing::bus;
        answer.detail = "no session bus";
        return answer;
    }
    // The request path follows from the bus's unique name and the token, so it can be subscribed
    // before the call; a Response could otherwise arrive before the reply and be missed.
    const std::string predicted =
        portal_request_path(g_dbus_connection_get_unique_name(bus), handle_token);

    // A context of its own, pushed before subscribing, so waiting dispatches only this call's
    // signals and timer and not the caller's other sources.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Waiting waiting;
    waiting.loop = g_main_loop_new(context, FALSE);
    const guint subscription = subscribe(bus, predicted, waiting);
    std::optional<guint> late_subscription;
    std::string path = predicted;

    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, PORTAL_NAME, PORTAL_PATH, interface, method, parameters, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
    g_variant_unref(parameters);
    if (reply == nullptr) {
        answer.missing = missing_part(error);
        answer.detail = message_of(error);
    } else {
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        if (predicted != handle) {
            // A frontend older than the handle_token convention: its own path, subscribed late.
            path = handle;
            late_subscription = subscribe(bus, path, waiting);
        }
        g_variant_unref(reply);

        // The limit becomes a one-shot timer on the private context, for example 120000 ms for a
        // screenshot.
        GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
        g_source_set_callback(timer, on_limit, waiting.loop, nullptr);
        g_source_attach(timer, context);
        if (!waiting.response) {
            g_main_loop_run(waiting.loop);
        }
        g_source_destroy(timer);
        g_source_unref(timer);
        // No Response: end keeps its default value, the request is closed, and detail tells why.
        if (!waiting.response) {
            close_request(bus, path);
            answer.detail = "no answer in time";
        }
    }

    // Both unsubscriptions finish before the loop and context are freed, because their callbacks
    // still use them.
    unsubscribe(bus, subscription, waiting, context);
    if (late_subscription) {
        unsubscribe(bus, *late_subscription, waiting, context);
    }
    g_main_loop_unref(waiting.loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    // Code 0 is done and 1 is cancelled; any other code is refused, with the number kept in
    // detail.
    if (waiting.response) {
        switch (*waiting.response) {
            case 0:
                answer.end = PortalEnd::done;
                break;
            case 1:
                answer.end = PortalEnd::cancelled;
                break;
            default:
                answer.end = PortalEnd::refused;
                answer.detail = "response " + std::to_string(*waiting.response);
                break;
        }
        answer.results = std::move(waiting.results);
    }
    return answer;
}

// Best effort: errors and the reply's contents are ignored, so a desktop without the registry
// interface goes unnoticed.
void register_with_portal() {
    GDBusConnection* bus = portal_bus();
    if (bus == nullptr) {
        return;
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.host.portal.Registry", "Register",
        g_variant_new("(sa{sv})", APP_ID, &options), nullptr, G_DBUS_CALL_FLAGS_NONE,
        CALL_TIMEOUT_MS, nullptr, nullptr);
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
}

Screenshot take_screenshot() {
    // The same token goes into the options and into call_portal, which predicts the request path
    // from it.
    const std::string token = next_portal_token("screenshot");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // Asks for the screenshot without the portal's interactive dialog.
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    PortalAnswer answer = call_portal(
        "org.freedesktop.portal.Screenshot", "Screenshot", g_variant_new("(sa{sv})", "", &options),
        token, std::chrono::duration_cast<std::chrono::milliseconds>(SCREENSHOT_LIMIT));
    Screenshot shot{answer.end, {}, std::move(answer.detail), answer.missing};
    // A done answer that carries no uri is treated as failed.
    if (shot.end == PortalEnd::done) {
        const gchar* uri = nullptr;
        if (answer.results && g_variant_lookup(answer.results.get(), "uri", "&s", &uri)) {
            shot.uri = uri;
        } else {
            shot.end = PortalEnd::failed;
            shot.detail = "the answer holds no image";
        }
    }
    return shot;
}

PickedColour pick_colour_with_portal() {
    const std::string token = next_portal_token("pick");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    PortalAnswer answer = call_portal(
        "org.freedesktop.portal.Screenshot", "PickColor", g_variant_new("(sa{sv})", "", &options),
        token, std::chrono::duration_cast<std::chrono::milliseconds>(PICK_COLOUR_LIMIT));
    PickedColour picked{answer.end, {}, std::move(answer.detail), answer.missing};
    // As with the screenshot, done without a colour triple becomes failed.
    if (picked.end == PortalEnd::done) {
        double red = 0;
        double green = 0;
        double blue = 0;
        if (answer.results &&
            g_variant_lookup(answer.results.get(), "color", "(ddd)", &red, &green, &blue)) {
            picked.colour = portal_colour(red, green, blue);
        } else {
            picked.end = PortalEnd::failed;
            picked.detail = "the answer holds no colour";
        }
    }
    return picked;
}

}  // namespace zelk::wayland
