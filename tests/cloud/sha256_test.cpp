/*
 * Checks sha256 against fixed digests by rendering each result as lowercase hex and comparing
 * text, so a mismatch prints both digests in readable form.
 */
#include "zelk_cloud/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// Each byte becomes two lowercase digits, high nibble first: 0xAB gives "ab".
std::string hex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : digest) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

struct DigestCase {
    std::string name;
    std::string bytes;
    std::string digest;
};

TEST(Sha256, KnownDigests) {
    // FIPS 180-2's examples, a NUL byte, and 1 MiB (more than any one block or buffer).
    std::string mebibyte(1 << 20, '\0');
    // Because 251 does not divide 64, consecutive 64-byte blocks hold different runs of bytes, so
    // handling blocks in the wrong order changes the digest.
    for (std::size_t i = 0; i < mebibyte.size(); ++i) {
        mebibyte[i] = static_cast<char>(i % 251);
    }
    const DigestCase cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a NUL byte", std::string(1, '\0'),
         "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
        {"1 MiB of i mod 251", mebibyte,
         "631b84027d6b9e52b539c4e8373622d23032dfadc64d60af87339c9037e4f769"},
    };
    for (const DigestCase& c : cases) {
        // The case name is streamed into the failure message to tell which input failed.
        EXPECT_EQ(hex(sha256(c.bytes)), c.digest) << c.name;
    }
}

}  // namespace
}  // namespace zelk
