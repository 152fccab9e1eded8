// Who may hold the listener's port on Windows: what a busy port looks like to the listener,
// and that nobody takes the port from it while it listens. These are the Winsock parts of
// the listener; its request handling is tested with the same cases on every system.
#include <winsock2.h>
// winsock2.h before windows.h, which would otherwise pull in the old winsock.h.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "zelk_cloud/callback_listener.h"
#include "zelk_cloud/loopback_socket.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

const std::string busy =
    "Could not start sign-in: another program is using the port Color ZELK needs.";

// A Winsock socket of the test's own, closed when it goes away.
class OtherSocket {
  public:
    OtherSocket() {
        // The library has started Winsock by the time a test makes one of these, but the
        // order of the tests must not matter.
        static const bool started = [] {
            WSADATA data{};
            return WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        if (started) {
            socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        }
    }
    OtherSocket(const OtherSocket&) = delete;
    OtherSocket& operator=(const OtherSocket&) = delete;
    ~OtherSocket() {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
        }
    }

    bool set_option(int option) const {
        const BOOL on = TRUE;
        return setsockopt(socket_, SOL_SOCKET, option, reinterpret_cast<const char*>(&on),
                          sizeof on) == 0;
    }
    // 0 when it failed; the port the system chose for port 0.
    std::uint16_t bind_to(std::uint32_t address, std::uint16_t port) const {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(address);
        int size = sizeof where;
        if (bind(socket_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
            return 0;
        }
        return ntohs(where.sin_port);
    }
    bool listen() const { return ::listen(socket_, 1) == 0; }
    bool connect_to(std::uint16_t port) const {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(socket_, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    }

  private:
    SOCKET socket_ = INVALID_SOCKET;
};

bool names_a_refused_port(const std::string& system_text) {
    return system_text.ends_with("(os error 10013)");  // WSAEACCES
}

bool names_a_busy_port(const std::string& system_text) {
    return system_text.ends_with("(os error 10048)")  // WSAEADDRINUSE
           || names_a_refused_port(system_text);
}

std::string refused_message(std::uint16_t port) {
    return "Could not start sign-in: Windows refused the port Color ZELK needs (" +
           std::to_string(port) +
           "). It is reserved by the system, commonly for Hyper-V, WSL or Docker (\"netsh int "
           "ipv4 show excludedportrange protocol=tcp\" lists the reserved ranges), or another "
           "program holds it exclusively.";
}

struct CodeCase {
    std::string name;
    int code;
    ListenFailure::Kind kind;
};

// Windows refuses a port in a reserved range (Hyper-V, WSL, Docker) with WSAEACCES; nothing
// here can reserve one, so the way from each code to its message is shown here, and the same
// code from a holder that binds every address exclusively below.
TEST(WinsockPort, EachBindErrorGivesItsKindOfFailure) {
    const CodeCase cases[] = {
        {"reserved or held exclusively", WSAEACCES, ListenFailure::Kind::refused},
        {"in use", WSAEADDRINUSE, ListenFailure::Kind::port},
        {"no such address", WSAEADDRNOTAVAIL, ListenFailure::Kind::no_address},
        {"anything else", WSAENOBUFS, ListenFailure::Kind::port},
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(bind_failure_kind(c.code), c.kind) << c.name;
    }
    EXPECT_EQ(port_failure_message(ListenFailure::Kind::refused, 47821, "Color ZELK"),
              refused_message(47821));
    EXPECT_EQ(port_failure_message(ListenFailure::Kind::port, 47821, "Color ZELK"), busy);
}

struct HolderCase {
    std::string name;
    int option;  // 0: none
    bool listening;
    std::uint32_t address;
    bool refused;  // WSAEACCES rather than WSAEADDRINUSE, by Windows' table of shared binds
};

TEST(WinsockPort, AHeldPortIsBusyHoweverItIsHeld) {
    const HolderCase cases[] = {
        {"bound", 0, false, INADDR_LOOPBACK, false},
        {"listening", 0, true, INADDR_LOOPBACK, false},
        {"listening exclusively", SO_EXCLUSIVEADDRUSE, true, INADDR_LOOPBACK, false},
        {"listening, willing to share", SO_REUSEADDR, true, INADDR_LOOPBACK, false},
        // Refused with WSAEACCES, as a port the system reserved is.
        {"listening exclusively on every address", SO_EXCLUSIVEADDRUSE, true, INADDR_ANY, true},
    };
    for (const HolderCase& c : cases) {
        const OtherSocket holder;
        if (c.option != 0) {
            ASSERT_TRUE(holder.set_option(c.option)) << c.name;
        }
        const std::uint16_t port = holder.bind_to(c.address, 0);
        ASSERT_NE(port, 0) << c.name;
        if (c.listening) {
            ASSERT_TRUE(holder.listen()) << c.name;
        }
        const auto socket = listen_on_loopback(port, LISTEN_BACKLOG);
        ASSERT_FALSE(socket.has_value()) << c.name;
        EXPECT_EQ(names_a_refused_port(socket.error().system_text), c.refused)
            << c.name << ": " << socket.error().system_text;
        EXPECT_EQ(socket.error().kind,
                  c.refused ? ListenFailure::Kind::refused : ListenFailure::Kind::port)
            << c.name;
        const auto listener = open_callback_listener(port, "Color ZELK");
        ASSERT_FALSE(listener.has_value()) << c.name;
        EXPECT_EQ(listener.error(), c.refused ? refused_message(port) : busy) << c.name;
    }
}

struct ThiefCase {
    std::string name;
    std::uint32_t address;
    int option;
};

TEST(WinsockPort, NobodyTakesThePortWhileTheListenerHoldsIt) {
    // Without SO_EXCLUSIVEADDRUSE, Windows would let a socket that asks to share the port bind
    // it too, and then connections could go to either. (Wine 8 refuses these binds even
    // without the option, so there this only shows that nothing else gets in.)
    const ThiefCase cases[] = {
        {"the same address", INADDR_LOOPBACK, 0},
        {"the same address, sharing", INADDR_LOOPBACK, SO_REUSEADDR},
        {"every address, sharing", INADDR_ANY, SO_REUSEADDR},
    };
    const auto listener = listen_on_loopback(0, LISTEN_BACKLOG);
    ASSERT_TRUE(listener.has_value());
    const std::uint16_t port = bound_port(*listener);
    for (const ThiefCase& c : cases) {
        const OtherSocket thief;
        if (c.option != 0) {
            ASSERT_TRUE(thief.set_option(c.option)) << c.name;
        }
        EXPECT_EQ(thief.bind_to(c.address, port), 0) << c.name;
    }
}

// Whether this program runs under Wine, which can start Linux programs.
bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WinsockPort, APortHeldByALinuxProgramIsBusy) {
    if (!under_wine() || GetFileAttributesW(L"Z:\\usr\\bin\\python3") == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "needs Wine and /usr/bin/python3";
    }
    // A free port: bound by the system's choice, then let go.
    std::uint16_t port = 0;
    {
        const OtherSocket probe;
        port = probe.bind_to(INADDR_LOOPBACK, 0);
    }
    ASSERT_NE(port, 0);
    // A native Linux program listens on it until a second connection comes (the first says it
    // is up) or 60 seconds pass. Wine starts it detached: there is no handle to wait on.
    std::wstring command =
        L"/usr/bin/python3 -c \"import socket; s = socket.socket(); s.settimeout(60); "
        L"s.bind(('127.0.0.1', " +
        std::to_wstring(port) + L")); s.listen(4); [s.accept()[0].close() for _ in range(2)]\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &started))
        << GetLastError();
    if (started.hProcess != nullptr) {
        CloseHandle(started.hProcess);
        CloseHandle(started.hThread);
    }
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
        up = OtherSocket().connect_to(port);
        if (!up) {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_TRUE(up) << "the Linux program never listened on " << port;

    const auto listener = open_callback_listener(port, "Color ZELK");
    ASSERT_FALSE(listener.has_value());
    EXPECT_EQ(listener.error(), busy);
    const auto socket = listen_on_loopback(port, LISTEN_BACKLOG);
    ASSERT_FALSE(socket.has_value());
    EXPECT_TRUE(names_a_busy_port(socket.error().system_text)) << socket.error().system_text;

    // The second connection lets the program end.
    EXPECT_TRUE(OtherSocket().connect_to(port));
}

}  // namespace
}  // namespace zelk
