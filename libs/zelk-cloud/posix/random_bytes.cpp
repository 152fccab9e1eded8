// Random bytes from the kernel's getrandom, which blocks only until it has been seeded.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "zelk_cloud/random_bytes.h"

namespace zelk {

std::expected<void, std::string> fill_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(std::string("no random bytes: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace zelk
