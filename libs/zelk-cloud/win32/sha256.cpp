// SHA-256 through BCrypt.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

#include "zelk_cloud/sha256.h"

namespace zelk {

namespace {

// The hash object's provider, opened once for the life of the process. (Windows 10 also has
// the pseudo-handle BCRYPT_SHA256_ALG_HANDLE, but an opened provider works everywhere.)
BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
            // SHA-256 is part of every supported Windows; without it the system is broken.
            std::abort();
        }
        return opened;
    }();
    return provider;
}

struct HashDeleter {
    void operator()(void* hash) const { BCryptDestroyHash(hash); }
};

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    BCRYPT_HASH_HANDLE raw = nullptr;
    if (BCryptCreateHash(sha256_provider(), &raw, nullptr, 0, nullptr, 0, 0) < 0) {
        std::abort();
    }
    const std::unique_ptr<void, HashDeleter> hash(raw);
    // The interface takes non-const bytes but only reads them.
    auto* data = reinterpret_cast<UCHAR*>(const_cast<char*>(bytes.data()));
    constexpr std::size_t most_per_call = std::numeric_limits<ULONG>::max();
    std::size_t left = bytes.size();
    while (left > 0) {
        const std::size_t count = std::min(left, most_per_call);
        if (BCryptHashData(raw, data, static_cast<ULONG>(count), 0) < 0) {
            std::abort();
        }
        data += count;
        left -= count;
    }
    if (BCryptFinishHash(raw, digest.data(), static_cast<ULONG>(digest.size()), 0) < 0) {
        std::abort();
    }
    return digest;
}

}  // namespace zelk
