/*
 * Makes random version-4 UUIDs and formats them either as 32 lowercase hex digits or in the
 * hyphenated 8-4-4-4-12 form. random_uuid_v4 fails only when fill_random does, and it passes that
 * error on.
 */
#include "zelk_cloud/uuid.h"

#include <utility>

#include "zelk_cloud/random_bytes.h"

namespace zelk {

std::expected<UuidBytes, std::string> random_uuid_v4() {
    UuidBytes bytes{};
    if (auto filled = fill_random(bytes); !filled) {
        return std::unexpected(std::move(filled.error()));
    }
    // The high nibble of byte 6 is set to 4 for the version, and the top two bits of byte 8 are
    // set to 10 for the variant.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0Fu) | 0x40u);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3Fu) | 0x80u);
    return bytes;
}

namespace {
constexpr char hex_digits[] = "0123456789abcdef";
}

std::string uuid_hex(const UuidBytes& uuid) {
    std::string out;
    out.reserve(32);
    for (const std::uint8_t byte : uuid) {
        out.push_back(hex_digits[byte >> 4]);
        out.push_back(hex_digits[byte & 0x0F]);
    }
    return out;
}

std::string uuid_text(const UuidBytes& uuid) {
    const std::string hex = uuid_hex(uuid);
    // Splits the 32 hex digits at offsets 8, 12, 16 and 20.
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
           hex.substr(16, 4) + '-' + hex.substr(20, 12);
}

}  // namespace zelk
