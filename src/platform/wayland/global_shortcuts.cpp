#include "global_shortcuts.h"

#include <chrono>

#include "portal.h"
#include "portal_values.h"

namespace zelk::wayland {

namespace {

constexpr char INTERFACE[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char SHORTCUT_ID[] = "pick";
// Start-up waits this long for each answer; a desktop that asks the user first answers later.
constexpr auto ANSWER_LIMIT = std::chrono::seconds(5);

// The session handle of CreateSession's answer: a string on older frontends, an object path on
// newer ones.
std::string session_of(GVariant* results) {
    if (results == nullptr) {
        return {};
    }
    GVariant* value = g_variant_lookup_value(results, "session_handle", nullptr);
    if (value == nullptr) {
        return {};
    }
    std::string session;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
        session = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    return session;
}

// Our one shortcut as CreateSession and BindShortcuts take it (floating).
GVariant* our_shortcuts(const std::string& description, const std::string& trigger) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string(description.c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                          g_variant_new_string(trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", SHORTCUT_ID, &properties);
    return g_variant_builder_end(&shortcuts);
}

// What an answer's list of shortcuts says of ours.
enum class Listed { absent, keyless, bound };

// Our shortcut among those an answer lists: absent, listed without a key (the desktop gave the
// key to something else, and says so with an empty trigger description), or bound.
Listed our_shortcut_in(GVariant* results) {
    GVariant* shortcuts = results != nullptr ? g_variant_lookup_value(results, "shortcuts",
                                                                      G_VARIANT_TYPE("a(sa{sv})"))
                                             : nullptr;
    if (shortcuts == nullptr) {
        return Listed::absent;
    }
    Listed listed = Listed::absent;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        if (g_strcmp0(id, SHORTCUT_ID) == 0) {
            const gchar* trigger = nullptr;
            const bool keyless =
                g_variant_lookup(properties, "trigger_description", "&s", &trigger) &&
                *trigger == '\0';
            listed = keyless ? Listed::keyless : Listed::bound;
        }
        g_variant_unref(properties);
    }
    g_variant_unref(shortcuts);
    return listed;
}

}  // namespace

PortalShortcut::PortalShortcut(std::string session, Handler handler)
    : session_(std::move(session)), handler_(std::move(handler)) {
    // On the UI thread's default context: activations arrive from the event loop.
    subscription_ = g_dbus_connection_signal_subscribe(
        portal_bus(), nullptr, INTERFACE, nullptr, "/org/freedesktop/portal/desktop", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

PortalShortcut::~PortalShortcut() {
    if (subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(portal_bus(), subscription_);
    }
}

void PortalShortcut::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalShortcut*>(data);
    const bool pressed = g_strcmp0(signal, "Activated") == 0;
    if (!pressed && g_strcmp0(signal, "Deactivated") != 0) {
        return;
    }
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
        return;
    }
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    // Every client hears every session's activations; another app's are none of ours.
    if (self->session_ != session || g_strcmp0(id, SHORTCUT_ID) != 0) {
        return;
    }
    self->handler_(pressed);
}

PortalShortcut::Bound PortalShortcut::bind(std::string_view shortcut, std::string_view description,
                                           Handler handler) {
    Bound bound;
    const std::optional<std::string> trigger = portal_trigger(shortcut);
    if (!trigger) {
        bound.detail = "not a shortcut";
        return bound;
    }
    const std::string text(description);
    const std::string token = next_portal_token("session");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(token.c_str()));
    // Plasma 5.27 binds only the shortcuts that come with the session; BindShortcuts there
    // merely opens its settings. Other desktops bind through BindShortcuts.
    g_variant_builder_add(&options, "{sv}", "shortcuts", our_shortcuts(text, *trigger));
    PortalAnswer created =
        call_portal(INTERFACE, "CreateSession", g_variant_new("(a{sv})", &options), token,
                    std::chrono::duration_cast<std::chrono::milliseconds>(ANSWER_LIMIT));
    const std::string session = session_of(created.results.get());
    if (created.end != PortalEnd::done || session.empty()) {
        bound.detail = created.end == PortalEnd::done ? "no session" : created.detail;
        return bound;
    }
    // Listening before binding, so that no activation after the answer is missed.
    bound.shortcut.reset(new PortalShortcut(session, std::move(handler)));

    Listed listed = our_shortcut_in(created.results.get());
    if (listed == Listed::absent) {
        const std::string bind_token = next_portal_token("bind");
        GVariantBuilder bind_options;
        g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&bind_options, "{sv}", "handle_token",
                              g_variant_new_string(bind_token.c_str()));
        PortalAnswer answer = call_portal(
            INTERFACE, "BindShortcuts",
            g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(), our_shortcuts(text, *trigger), "",
                          &bind_options),
            bind_token, std::chrono::duration_cast<std::chrono::milliseconds>(ANSWER_LIMIT));
        if (answer.end != PortalEnd::done) {
            bound.detail = answer.detail.empty() ? "not bound" : answer.detail;
            return bound;
        }
        listed = our_shortcut_in(answer.results.get());
    }
    bound.accepted = listed == Listed::bound;
    bound.taken = listed == Listed::keyless;
    if (!bound.accepted) {
        bound.detail = bound.taken ? "bound without a key" : "not bound";
    }
    return bound;
}

}  // namespace zelk::wayland
