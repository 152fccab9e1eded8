// Random bytes from the system's preferred generator through BCrypt.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "zelk_cloud/random_bytes.h"

namespace zelk {

std::expected<void, std::string> fill_random(std::span<std::uint8_t> bytes) {
    constexpr std::size_t most_per_call = std::numeric_limits<ULONG>::max();
    while (!bytes.empty()) {
        const std::size_t count = std::min(bytes.size(), most_per_call);
        const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            // NTSTATUS values are not Win32 error codes; they are shown as they are documented.
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
            return std::unexpected(std::string("no random bytes: BCryptGenRandom failed with ") +
                                   code);
        }
        bytes = bytes.subspan(count);
    }
    return {};
}

}  // namespace zelk
