#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zelk::gtk {

using TrayItemHandler = std::function<void(std::string_view id)>;

// The tray icon "main" with its menu: "Pick a colour" (Alt+Shift+C), "Show history", a
// separator and "Quit Color ZELK", reporting the chosen item by id ("pick", "open", "quit").
// An Ayatana indicator where a StatusNotifier host runs, an XEmbed icon elsewhere. It lives
// until the process ends. UI thread.
std::expected<void, std::string> create_tray_icon(const std::string& icon_theme_path,
                                                  TrayItemHandler on_item);

}  // namespace zelk::gtk
