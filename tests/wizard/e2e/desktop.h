// The virtual desktop of the program-level wizard tests: the wizard's
// windows found by caption, keys and clicks through xdotool, pictures of
// one window and where the window manager placed it; the window manager
// itself and what it reports come from window_manager.h.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/window_manager.h"
#include "tests/wizard/wizard_test_paths.h"

namespace korvane::testing {

using namespace std::chrono_literals;

inline constexpr char kCaption[] = "Korvane 1.001";

// The visible windows with the wizard's caption: the main window, and the
// message dialog while one is shown.
inline std::vector<std::string> Windows() { return tarvik::testing::WindowIds(kCaption); }
inline bool WaitForWindows(std::size_t count, std::chrono::milliseconds limit = 10s) {
  return WaitFor([&] { return Windows().size() == count; }, limit);
}
// The window of the given width among Windows(), or "".
inline std::string WindowOfWidth(int width) {
  for (const auto& id : Windows()) {
    if (Output("xdotool getwindowgeometry " + id).find(" " + std::to_string(width) + "x") != std::string::npos) {
      return id;
    }
  }
  return {};
}
// Activates `window` and types `keys` (xdotool key names) into it.
inline void Keys(const std::string& window, const std::string& keys) {
  Output("xdotool windowactivate --sync " + window + " key --delay 60 " + keys);
}
// Types `keys` into whatever window has the keyboard focus.
inline void KeysToFocus(const std::string& keys) { Output("xdotool key --delay 60 " + keys); }

// The pixels of one window as the X server holds them (a PPM picture, 8
// bits a channel).
inline std::string WindowPixels(const std::string& window) {
  return Output("import -window " + window + " -depth 8 ppm:- 2>/dev/null");
}

// The window's picture once it holds still (alike twice, 150 ms apart) and
// differs from `before`: a page that is drawn whole, so keys typed next
// reach it. Empty when that does not happen within `limit`.
inline std::string SettledPicture(const std::string& window, const std::string& before = {},
                                  std::chrono::milliseconds limit = 10s) {
  std::string picture;
  const bool settled = WaitFor([&] {
    picture = WindowPixels(window);
    if (picture.empty() || picture == before) return false;
    std::this_thread::sleep_for(150ms);
    return WindowPixels(window) == picture;
  }, limit);
  return settled ? picture : std::string();
}

// Where a window lies on the screen and how thick the window manager's
// frame is around it (_NET_FRAME_EXTENTS).
struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  int left = 0, right = 0, top = 0, bottom = 0;
};
inline Placement PlacementOf(const std::string& window) {
  Placement place;
  std::istringstream info(Output("xwininfo -id " + window));
  for (std::string line; std::getline(info, line);) {
    const auto number = [&line] { return std::atoi(line.substr(line.find(':') + 1).c_str()); };
    if (line.find("Absolute upper-left X:") != std::string::npos) place.x = number();
    if (line.find("Absolute upper-left Y:") != std::string::npos) place.y = number();
    if (line.find("  Width:") != std::string::npos) place.width = number();
    if (line.find("  Height:") != std::string::npos) place.height = number();
  }
  std::string extents = Output("xprop -id " + window + " _NET_FRAME_EXTENTS");
  if (const auto equals = extents.find('='); equals != std::string::npos) {
    std::sscanf(extents.c_str() + equals + 1, " %d, %d, %d, %d", &place.left, &place.right, &place.top, &place.bottom);
  }
  return place;
}

}  // namespace korvane::testing
