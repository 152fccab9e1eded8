#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace zelk {

// Fills the buffer from the operating system's cryptographic random source. The error text
// says why the source gave nothing.
std::expected<void, std::string> fill_random(std::span<std::uint8_t> bytes);

}  // namespace zelk
