#pragma once

// The system-wide shortcut on Wayland, through the GlobalShortcuts portal where the desktop
// offers it (KDE Plasma, GNOME 48 and later): a session of this process with one shortcut,
// "pick", bound with our shortcut as the preferred trigger. The portal tells every client of
// every activation, so only those of this session count.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zelk::wayland {

class PortalShortcut {
  public:
    // Called on the UI thread: true for an activation, false for the release after it.
    using Handler = std::function<void(bool pressed)>;

    struct Bound {
        // Whether the desktop bound the shortcut to our key.
        bool accepted = false;
        // Whether it took the shortcut but gave it no key, as when something else holds ours.
        bool taken = false;
        // Holds the session and hears its activations, also when the desktop took longer to
        // answer than start-up waits (the user may still accept it); empty without a session.
        std::unique_ptr<PortalShortcut> shortcut;
        std::string detail;  // why it was not accepted, for the trace
    };

    // Creates the session and binds the shortcut; on the UI thread, waiting a few seconds at
    // most for each answer.
    static Bound bind(std::string_view shortcut, std::string_view description, Handler handler);

    ~PortalShortcut();
    PortalShortcut(const PortalShortcut&) = delete;
    PortalShortcut& operator=(const PortalShortcut&) = delete;

  private:
    PortalShortcut(std::string session, Handler handler);
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* signal, GVariant* parameters, gpointer self);

    std::string session_;
    Handler handler_;
    guint subscription_ = 0;
};

}  // namespace zelk::wayland
