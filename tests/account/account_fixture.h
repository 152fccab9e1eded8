#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account.h"
#include "fake_desktop.h"
#include "stand_in.h"
#include "temp_dir.h"
#include "test_app.h"

namespace zelk::testing {

// The account footer of one View that reached the page.
struct Footer {
    std::string state;
    std::string email;
    std::uint64_t waiting = 0;
    std::optional<std::string> problem;
    friend bool operator==(const Footer&, const Footer&) = default;
};

inline void PrintTo(const Footer& footer, std::ostream* out) {
    *out << "{" << footer.state << ", \"" << footer.email << "\", " << footer.waiting << ", "
         << (footer.problem ? "\"" + *footer.problem + "\"" : "null") << "}";
}

inline Footer footer_of(const std::string& view_json) {
    const auto account = nlohmann::json::parse(view_json).at("account");
    Footer footer{account.at("state"), account.at("email"), account.at("waiting"), std::nullopt};
    if (!account.at("problem").is_null()) {
        footer.problem = account.at("problem").get<std::string>();
    }
    return footer;
}

// An app with `entries` waiting picks, its account pointed at a stand-in provider and colours
// API on 127.0.0.1, an in-memory password store, and a stand-in browser that visits what the
// app opens.
class AccountTest : public ::testing::Test {
  protected:
    explicit AccountTest(std::uint64_t entries = 3) {
        loopback_port = free_port();
        auto made = std::make_shared<AccountServices>();
        made->cloud = default_cloud_config();
        made->cloud.auth_base_url = server.base_url();
        made->cloud.colors_api_url = server.base_url();
        made->cloud.redirect_uri =
            "http://localhost:" + std::to_string(loopback_port) + "/callback";
        made->cloud.dashboard_url = server.base_url() + "/dashboard";
        made->secrets = secrets;
        made->loopback_port = loopback_port;
        services = made;
        app = testing::make_app(desktop, testing::make_store(dir.path() / "state.json", entries),
                                true, services);
    }

    // A sign-in still waiting for its browser gives up, and held answers go out, so that the
    // workers end before the desktop they report to (which waits for them) goes away.
    ~AccountTest() override {
        app.state->sign_in_cancelled.store(true);
        server.release_grants();
        server.release_colors();
    }

    // Signed in as the upload runs see it: a stored refresh token and a session in memory
    // with the given time left.
    void sign_in_directly(std::chrono::seconds left = std::chrono::hours(1),
                          std::string access_token = "access-direct",
                          std::string email = "grace@example.com") {
        secrets->put("session", "refresh-stored");
        std::lock_guard lock(app.state->session_lock);
        app.state->session = ActiveSession{std::move(access_token), std::move(email),
                                           std::chrono::steady_clock::now() + left};
    }

    std::vector<Footer> footers() const {
        std::vector<Footer> all;
        for (const testing::Event& event : desktop.events()) {
            EXPECT_EQ(event.name, "state-changed");
            all.push_back(footer_of(event.payload));
        }
        return all;
    }

    // Waits until exactly this many Views went out and returns their footers.
    std::vector<Footer> footers_after(std::size_t count) const {
        EXPECT_TRUE(desktop.wait_for_events(count)) << "only " << desktop.event_count();
        return footers();
    }

    bool wait_until_signed_in_or_out() const {
        return eventually([&] { return !app.state->signing_in; });
    }

    std::vector<bool> synced_flags() {
        std::vector<bool> flags;
        std::lock_guard lock(app.state->store_lock);
        for (const Entry& entry : app.state->store.history) {
            flags.push_back(entry.synced);
        }
        return flags;
    }

    // The synced flags as the state file holds them.
    std::vector<bool> saved_synced_flags() const {
        std::vector<bool> flags;
        const auto text = testing::read_file(dir.path() / "state.json");
        if (!text) {
            return flags;
        }
        const auto saved = nlohmann::json::parse(*text);
        for (const auto& entry : saved.at("history")) {
            flags.push_back(entry.at("synced").get<bool>());
        }
        return flags;
    }

    bool has_session() {
        std::lock_guard lock(app.state->session_lock);
        return app.state->session.has_value();
    }

    std::optional<std::string> problem() {
        std::lock_guard lock(app.state->problem_lock);
        return app.state->problem;
    }

    // No request to the provider ever carried one of the access tokens.
    void expect_access_tokens_only_sent_to_colours_api(
        const std::vector<std::string>& tokens) const {
        for (const Recorded& request : server.requests()) {
            if (request.path == "/colors") {
                continue;
            }
            for (const std::string& token : tokens) {
                EXPECT_EQ(request.body.find(token), std::string::npos) << request.path;
                EXPECT_EQ(request.target.find(token), std::string::npos) << request.path;
                EXPECT_EQ(request.authorization.find(token), std::string::npos) << request.path;
            }
        }
    }

    testing::TempDir dir;
    testing::FakeDesktop desktop;
    StandIn server;
    std::shared_ptr<testing::MemoryEntryStore> secrets =
        std::make_shared<testing::MemoryEntryStore>();
    std::uint16_t loopback_port = 0;
    std::shared_ptr<const AccountServices> services;
    App app;
    // Last, so that it stops before the desktop it watches goes away.
    Browser browser{desktop};
};

}  // namespace zelk::testing
