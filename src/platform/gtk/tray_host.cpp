/*
 * Reports through `changed` whether a StatusNotifier host is registered on the session bus. The
 * constructor watches the watcher's bus name. When an owner appears, on_appeared subscribes to
 * that owner's watcher signals and then asks for the IsStatusNotifierHostRegistered property. When
 * the name vanishes, the subscription is dropped and absence is reported. Every path ends in
 * report, which passes on a value only when it differs from the last one; reported_ starts empty,
 * so the first answer always goes through.
 */
#include "tray_host.h"

#include <utility>

namespace zelk::gtk {

namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";

}  // namespace

TrayHostWatch::TrayHostWatch(std::function<void(bool present)> changed)
    : changed_(std::move(changed)), cancellable_(g_cancellable_new()) {
    watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                              on_appeared, on_vanished, this, nullptr);
}

TrayHostWatch::~TrayHostWatch() {
    // Cancelling first makes a pending Get finish with the cancelled error, and that branch of the
    // callback never touches this object after it is gone.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (subscription_ != 0) {
        // The subscription id is only valid on the connection it was made on, so that connection
        // is kept in subscribed_on_.
        g_dbus_connection_signal_unsubscribe(subscribed_on_, subscription_);
    }
    g_bus_unwatch_name(watch_);
}

void TrayHostWatch::on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                                gpointer self) {
    auto* watch = static_cast<TrayHostWatch*>(self);
    // The name can appear again with a new owner, so the old subscription is dropped before the
    // new one takes its place.
    if (watch->subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(watch->subscribed_on_, watch->subscription_);
    }
    // Subscribed before asking: a host that registers in between is not missed.
    watch->subscribed_on_ = bus;
    watch->subscription_ = g_dbus_connection_signal_subscribe(
        bus, owner, WATCHER_INTERFACE, nullptr, WATCHER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_host_signal, watch, nullptr);
    watch->ask(bus);
}

void TrayHostWatch::on_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* watch = static_cast<TrayHostWatch*>(self);
    if (watch->subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(watch->subscribed_on_, watch->subscription_);
        // Zeroing the id keeps a later on_appeared or the destructor from unsubscribing the same
        // subscription twice.
        watch->subscription_ = 0;
    }
    watch->report(false);
}

void TrayHostWatch::on_host_signal(GDBusConnection* bus, const gchar*, const gchar*, const gchar*,
                                   const gchar* signal, GVariant*, gpointer self) {
    auto* watch = static_cast<TrayHostWatch*>(self);
    if (g_str_equal(signal, "StatusNotifierHostRegistered")) {
        watch->report(true);
    } else if (g_str_equal(signal, "StatusNotifierHostUnregistered")) {
        // The watcher may have several hosts, so an unregistered signal triggers a fresh property
        // query rather than reporting false.
        watch->ask(bus);  // another host may still be there
    }
}

void TrayHostWatch::ask(GDBusConnection* bus) {
    g_dbus_connection_call(
        bus, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", WATCHER_INTERFACE, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply == nullptr) {
                // A cancelled call means the destructor has run, so `self` must not be used.
                const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                g_clear_error(&error);
                if (!cancelled) {
                    // A watcher that cannot say has no host anyone could rely on.
                    static_cast<TrayHostWatch*>(self)->report(false);
                }
                return;
            }
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // A reply that is not a boolean counts as no host.
            const bool present =
                g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
            static_cast<TrayHostWatch*>(self)->report(present);
        },
        this);
}

void TrayHostWatch::report(bool present) {
    // Repeated answers are dropped: for example, a Registered signal while true is already
    // reported does not call `changed` again.
    if (reported_ == present) {
        return;
    }
    reported_ = present;
    changed_(present);
}

}  // namespace zelk::gtk
