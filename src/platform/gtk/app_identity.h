#pragma once

namespace zelk::gtk {

inline constexpr const char* APP_NAME = "Color ZELK";
inline constexpr const char* APP_ID = "app.zelk.colorzelk";  // also the icon's name
inline constexpr const char* PROGRAM_NAME = "color-zelk";    // WM_CLASS and the binary

}  // namespace zelk::gtk
