/*
 * Checks two pure functions that serve the page's own files. One turns an address into a file
 * path, but only when the address lies under a given origin. The other picks the Content-Type from
 * a path's name. Both are driven by tables of cases, and each failing case prints its input.
 */
#include "page_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelk {
namespace {

// Every accepted address starts with exactly this scheme and host followed by "/", so a longer
// host, another scheme, or this text further along the address is refused.
constexpr const char* ORIGIN = "https://app.zelk.invalid";

TEST(PageFiles, AnAddressNamesAFileOfThePageOnlyUnderItsOrigin) {
    struct Case {
        const char* address;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"https://app.zelk.invalid/index.html", "/index.html"},
        {"https://app.zelk.invalid/assets/app.js", "/assets/app.js"},
        {"https://app.zelk.invalid/assets/app.css?v=2", "/assets/app.css"},
        {"https://app.zelk.invalid/index.html#history", "/index.html"},
        {"https://app.zelk.invalid/index.html?a=b#c?d", "/index.html"},
        {"https://app.zelk.invalid/index.html#a?b", "/index.html"},
        // Dots that are part of a name are no climb.
        {"https://app.zelk.invalid/assets/..app.js", "/assets/..app.js"},
        {"https://app.zelk.invalid/assets/.../x", "/assets/.../x"},
        // "/" alone names no file, whatever follows it.
        {"https://app.zelk.invalid/", std::nullopt},
        {"https://app.zelk.invalid/?x=1", std::nullopt},
        {"https://app.zelk.invalid/#top", std::nullopt},
        {"https://app.zelk.invalid", std::nullopt},
        {"https://app.zelk.invalid?x=/index.html", std::nullopt},
        {"https://app.zelk.invalid.example/index.html", std::nullopt},
        {"https://evil.example/https://app.zelk.invalid/index.html", std::nullopt},
        {"http://app.zelk.invalid/index.html", std::nullopt},
        {"https://app.zelk.invalid/../index.html", std::nullopt},
        {"https://app.zelk.invalid/assets/../index.html", std::nullopt},
        {"https://app.zelk.invalid/assets/..", std::nullopt},
        {"https://app.zelk.invalid/assets/..?x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // The path ends at the first "?" or "#", whichever comes first, so a "?" inside a fragment
        // or a "#" inside a query never reaches it. A ".." segment, alone or before a query,
        // refuses the whole address.
        EXPECT_EQ(page_file_path(c.address, ORIGIN), c.path) << c.address;
    }
}

TEST(PageFiles, ContentTypeFollowsTheNameAndTextCarriesItsCharset) {
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        // A module script runs only when served as JavaScript.
        {"/assets/app.js", "text/javascript; charset=utf-8"},
        {"/assets/worker.mjs", "text/javascript; charset=utf-8"},
        {"/assets/app.css", "text/css; charset=utf-8"},
        {"/manifest.json", "application/json"},
        {"/icon.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/assets/font.woff2", "font/woff2"},
        // The type comes from the end of the name only.
        {"/app.js.map", "application/octet-stream"},
        {"/html", "application/octet-stream"},
        {"/README", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        // Only the text after the last dot counts: "/app.js.map" ends in ".map", and a name with
        // no dot, such as "/html", has no type of its own.
        EXPECT_EQ(page_file_type(c.path), c.type) << c.path;
    }
}

}  // namespace
}  // namespace zelk
