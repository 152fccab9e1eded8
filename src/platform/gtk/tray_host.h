#pragma once

// Whether a tray shows StatusNotifier icons on this desktop: a StatusNotifierWatcher on the
// session bus with a host registered (Plasma's panel, a wlroots bar, GNOME Shell's AppIndicator
// extension). Without one the icon shows nowhere, so the user needs another way to quit.

#include <gio/gio.h>

#include <functional>
#include <optional>

namespace zelk::gtk {

class TrayHostWatch {
  public:
    // `changed` runs on the UI thread, from the event loop: once the first answer is known and
    // then whenever a host comes or goes.
    explicit TrayHostWatch(std::function<void(bool present)> changed);
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  private:
    static void on_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner,
                            gpointer self);
    static void on_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
    static void on_host_signal(GDBusConnection* bus, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* signal, GVariant* parameters,
                               gpointer self);
    // Asks the watcher whether a host is registered now.
    void ask(GDBusConnection* bus);
    void report(bool present);

    std::function<void(bool)> changed_;
    std::optional<bool> reported_;
    guint watch_ = 0;
    guint subscription_ = 0;
    GDBusConnection* subscribed_on_ = nullptr;
    GCancellable* cancellable_ = nullptr;
};

}  // namespace zelk::gtk
