#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

namespace zelk::gtk {

// Where the compiled-in bundle keeps the page, the bridge script and the icons.
inline constexpr std::string_view RESOURCE_PAGE = "/app/zelk/colorzelk/ui";
inline constexpr std::string_view RESOURCE_BRIDGE = "/app/zelk/colorzelk/bridge.js";
inline constexpr std::string_view RESOURCE_ICONS = "/app/zelk/colorzelk/icons";

// Makes the bundle reachable through g_resources_*; once, before the window exists.
void register_resources();

// The bytes of a resource, or null when it is not in the bundle.
GBytes* resource_bytes(const std::string& path);

}  // namespace zelk::gtk
