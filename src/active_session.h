#pragma once

#include <chrono>
#include <string>

namespace zelk {

// The signed-in session, held in memory only. The refresh token lives in the keyring.
struct ActiveSession {
    std::string access_token;
    std::string email;
    std::chrono::steady_clock::time_point expires_at;
};

}  // namespace zelk
