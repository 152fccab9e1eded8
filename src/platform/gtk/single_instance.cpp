// One running copy per user on the Linux desktop. With a session bus the identity is the bus
// name "app.zelk.colorzelk", owned through GApplication's registration, and a later start calls
// the owner's Activate method. Without a session bus it is a lock on
// $XDG_RUNTIME_DIR/app.zelk.colorzelk.lock, and a later start connects to the Unix socket
// app.zelk.colorzelk.socket beside it. The bus name and the lock both go with the process.

#include "platform/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app_identity.h"
#include "trace.h"

namespace zelk {

namespace {

using gtk::trace;

// Registration fails when the name's owner ends between the bus's answer "taken" and the
// question to the owner; the next attempt then finds the name free.
constexpr int BUS_ATTEMPTS = 3;
// How long a later start keeps knocking while the lock's owner is still opening its socket.
constexpr auto KNOCK_PATIENCE = std::chrono::seconds(2);
constexpr auto KNOCK_INTERVAL = std::chrono::milliseconds(20);

std::string errno_text(int error) {
    return std::strerror(error);
}

// -- the session bus ----------------------------------------------------------------------------

class BusIdentity final : public AppIdentity {
  public:
    explicit BusIdentity(std::function<void()> on_started_again)
        : application_(g_application_new(APP_ID, G_APPLICATION_DEFAULT_FLAGS)),
          on_started_again_(std::move(on_started_again)) {
        g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
    }
    ~BusIdentity() override {
        g_signal_handlers_disconnect_by_data(application_, this);
        g_object_unref(application_);
    }
    BusIdentity(const BusIdentity&) = delete;
    BusIdentity& operator=(const BusIdentity&) = delete;

    GApplication* application() const { return application_; }

  private:
    // A later start's Activate, delivered by the event loop.
    static void on_activate(GApplication*, gpointer self) {
        trace("started again");
        static_cast<BusIdentity*>(self)->on_started_again_();
    }

    GApplication* application_;
    std::function<void()> on_started_again_;
};

// The claim on the session bus; nothing when no session bus answers.
std::optional<InstanceClaim> claim_on_session_bus(const std::function<void()>& on_started_again) {
    for (int attempt = 1; attempt <= BUS_ATTEMPTS; ++attempt) {
        auto identity = std::make_unique<BusIdentity>(on_started_again);
        GApplication* application = identity->application();
        GError* error = nullptr;
        if (!g_application_register(application, nullptr, &error)) {
            trace(std::string("identity bus-retry ") + (error != nullptr ? error->message : ""));
            g_clear_error(&error);
            continue;
        }
        GDBusConnection* bus = g_application_get_dbus_connection(application);
        if (bus == nullptr) {
            return std::nullopt;  // GApplication runs without uniqueness when it has no bus
        }
        if (!g_application_get_is_remote(application)) {
            trace("identity session-bus");
            return InstanceClaim{Copy::first, std::move(identity), {}};
        }
        // The call is sent without waiting for its answer; flushing puts it on the bus, which
        // delivers it after this process has ended.
        g_application_activate(application);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        trace("identity elsewhere session-bus");
        return InstanceClaim{Copy::later, nullptr, {}};
    }
    return std::nullopt;
}

// -- the lock file ------------------------------------------------------------------------------

class LockIdentity final : public AppIdentity {
  public:
    LockIdentity(int lock, int listener, std::function<void()> on_started_again)
        : lock_(lock), listener_(listener), on_started_again_(std::move(on_started_again)) {
        if (listener_ >= 0) {
            watch_ = g_unix_fd_add(listener_, G_IO_IN, on_knock, this);
        }
    }
    ~LockIdentity() override {
        if (watch_ != 0) {
            g_source_remove(watch_);
        }
        if (listener_ >= 0) {
            close(listener_);
        }
        close(lock_);  // releases the lock
    }
    LockIdentity(const LockIdentity&) = delete;
    LockIdentity& operator=(const LockIdentity&) = delete;

  private:
    // A later start connected: that is its whole message.
    static gboolean on_knock(gint listener, GIOCondition, gpointer data) {
        auto* self = static_cast<LockIdentity*>(data);
        const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
            close(peer);
            trace("started again");
            self->on_started_again_();
        }
        return G_SOURCE_CONTINUE;
    }

    int lock_;
    int listener_;
    guint watch_ = 0;
    std::function<void()> on_started_again_;
};

std::expected<sockaddr_un, std::string> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return std::unexpected("the socket path " + path + " is too long");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Listens on the socket; the caller holds the lock, so a file left there belongs to a copy
// that has ended.
std::expected<int, std::string> listen_at(const std::string& path) {
    auto address = socket_address(path);
    if (!address) {
        return std::unexpected(std::move(address.error()));
    }
    unlink(path.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        return std::unexpected("no socket: " + errno_text(errno));
    }
    if (bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        const int error = errno;
        close(listener);
        return std::unexpected("cannot listen at " + path + ": " + errno_text(error));
    }
    return listener;
}

// Connects to the first copy's socket and hangs up; true when it was there to answer.
bool knock(const std::string& path) {
    auto address = socket_address(path);
    if (!address) {
        return false;
    }
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer < 0) {
        return false;
    }
    const bool answered =
        connect(peer, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
    close(peer);
    return answered;
}

std::expected<InstanceClaim, std::string> claim_with_lock_file(
    const std::function<void()>& on_started_again) {
    // The user's runtime folder: private to the user, emptied at log-out.
    const std::string folder = g_get_user_runtime_dir();
    const std::string lock_path = folder + "/" + APP_ID + ".lock";
    const std::string socket_path = folder + "/" + APP_ID + ".socket";
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        return InstanceClaim{Copy::first, nullptr,
                             "cannot open " + lock_path + ": " + errno_text(errno)};
    }
    const auto give_up = std::chrono::steady_clock::now() + KNOCK_PATIENCE;
    while (true) {
        // The lock belongs to the open file, so it ends with the process that holds it.
        if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
            auto listener = listen_at(socket_path);
            trace("identity lock-file");
            if (!listener) {
                // Still the one copy; a later start finds the lock and cannot reach this one.
                return InstanceClaim{Copy::first, std::make_unique<LockIdentity>(lock, -1, nullptr),
                                     listener.error()};
            }
            return InstanceClaim{
                Copy::first, std::make_unique<LockIdentity>(lock, *listener, on_started_again), {}};
        }
        if (errno != EWOULDBLOCK) {
            const int error = errno;
            close(lock);
            return InstanceClaim{Copy::first, nullptr,
                                 "cannot lock " + lock_path + ": " + errno_text(error)};
        }
        // A live copy holds the lock. Until it listens, its socket refuses or is not there.
        if (knock(socket_path)) {
            close(lock);
            trace("identity elsewhere lock-file");
            return InstanceClaim{Copy::later, nullptr, {}};
        }
        if (std::chrono::steady_clock::now() > give_up) {
            close(lock);
            return std::unexpected("it does not answer at " + socket_path);
        }
        std::this_thread::sleep_for(KNOCK_INTERVAL);
    }
}

}  // namespace

std::expected<InstanceClaim, std::string> claim_app_identity(
    std::function<void()> on_started_again) {
    if (auto on_bus = claim_on_session_bus(on_started_again)) {
        return std::move(*on_bus);
    }
    return claim_with_lock_file(on_started_again);
}

}  // namespace zelk
