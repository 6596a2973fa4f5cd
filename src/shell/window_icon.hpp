#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumetra::shell::detail {

inline constexpr int WINDOW_ICON_SIDE = 32;
inline constexpr std::size_t WINDOW_ICON_BYTES = std::size_t { WINDOW_ICON_SIDE } * WINDOW_ICON_SIDE * 4;

// Made by the build from the bundle's 32 x 32 icon (app-config/icons/32x32.png), so the window
// shows the same artwork as the desktop entry; rows top to bottom, straight alpha.
extern std::array<std::uint8_t, WINDOW_ICON_BYTES> const DEFAULT_WINDOW_ICON_RGBA;

} // namespace lumetra::shell::detail
