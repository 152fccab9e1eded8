#include "zelk_cloud/random_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <span>
#include <vector>

#include "zelk_cloud/uuid.h"

namespace zelk {
namespace {

TEST(RandomBytes, TwoFillsDiffer) {
    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    ASSERT_TRUE(fill_random(first).has_value());
    ASSERT_TRUE(fill_random(second).has_value());
    EXPECT_NE(first, second);
    // 32 zero bytes from a working source would be a 2^-256 chance.
    EXPECT_NE(first, (std::array<std::uint8_t, 32>{}));
}

TEST(RandomBytes, LargeAndEmptyBuffersAreFilled) {
    std::vector<std::uint8_t> large(1 << 20, 0);
    ASSERT_TRUE(fill_random(large).has_value());
    // Every byte value turns up in a mebibyte of random bytes.
    EXPECT_EQ(std::set<std::uint8_t>(large.begin(), large.end()).size(), 256u);
    EXPECT_TRUE(fill_random(std::span<std::uint8_t>()).has_value());
}

TEST(RandomBytes, UuidsAreVersion4AndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto uuid = random_uuid_v4();
        ASSERT_TRUE(uuid.has_value()) << uuid.error();
        EXPECT_EQ((*uuid)[6] & 0xF0, 0x40);  // version 4
        EXPECT_EQ((*uuid)[8] & 0xC0, 0x80);  // the RFC 4122 variant
        seen.insert(uuid_text(*uuid));
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace zelk
