#pragma once

namespace zelk::gtk {

// The messages between the app and its web process extension (libcolor-zelk-page.so) when the
// window hides: the app asks the page to rest, the extension answers with the kB it let go of.
inline constexpr const char* REST_MESSAGE = "rest";
inline constexpr const char* RESTED_MESSAGE = "rested";

// The extension's folder beside the binary in the build tree.
inline constexpr const char* WEB_EXTENSIONS_FOLDER = "web-extensions";

}  // namespace zelk::gtk
