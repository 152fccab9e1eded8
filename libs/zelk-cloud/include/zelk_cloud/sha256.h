#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zelk {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes. The system's hash provider cannot refuse a digest of memory it is
// given, so there is no error.
Sha256Digest sha256(std::string_view bytes);

}  // namespace zelk
