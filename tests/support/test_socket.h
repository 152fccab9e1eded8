#pragma once

// TCP peers on 127.0.0.1 for the tests, with one implementation per socket API (POSIX and
// Winsock) chosen by the build, so the same tests drive the loopback listener everywhere.

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::testing {

// The loopback address a peer uses: 127.0.0.1 or ::1.
enum class Family { v4, v6 };

// A client connected to port on 127.0.0.1 or ::1 (or not, when nothing listens there); closed
// when it goes away. Reads give up after 20 seconds so a listener that never answers fails the test
// instead of hanging it.
class TestClient {
  public:
    explicit TestClient(std::uint16_t port, Family family = Family::v4);
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;
    ~TestClient();

    bool connected() const { return connected_; }
    // Writes all of the text; false when the connection failed first.
    bool send_text(std::string_view text) const;
    // Tells the listener nothing more will come (shuts down the sending side).
    void finish_sending() const;
    // Everything until the listener closes the connection.
    std::string read_reply() const;

  private:
    std::uintptr_t handle_;
    bool connected_ = false;
};

// A socket that holds a port of 127.0.0.1 (or ::1) the way another program would: bound at once
// to a free port the system chose (or to `port`), listening only after listen().
class PortHolder {
  public:
    explicit PortHolder(Family family = Family::v4, std::uint16_t port = 0);
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    ~PortHolder();

    // 0 when the socket could not be bound.
    std::uint16_t port() const { return port_; }
    bool listen() const;

  private:
    std::uintptr_t handle_;
    std::uint16_t port_ = 0;
};

// Connects, sends the request and returns the whole reply.
inline std::string send_request(std::uint16_t port, std::string_view request,
                                Family family = Family::v4) {
    const TestClient client(port, family);
    if (!client.connected() || !client.send_text(request)) {
        return "(no connection)";
    }
    return client.read_reply();
}

}  // namespace zelk::testing
