#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace zelk {

// 16 bytes from the OS random source with the version-4 and variant-10 bits set.
using UuidBytes = std::array<std::uint8_t, 16>;

std::expected<UuidBytes, std::string> random_uuid_v4();

// 36 characters, lower-case, hyphenated 8-4-4-4-12.
std::string uuid_text(const UuidBytes& uuid);

// 32 lower-case hexadecimal digits, no hyphens.
std::string uuid_hex(const UuidBytes& uuid);

}  // namespace zelk
