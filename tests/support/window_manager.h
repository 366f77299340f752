// What a user sees on the virtual display of an end-to-end test: a real
// window manager (openbox) for the tests where stacking and focus matter,
// the stacking order and the active window as the window manager publishes
// them on the root window, windows by caption and their captions, and
// screenshots of the display.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_folder.h"

namespace tarvik::testing {

// openbox on the test's display; it ends with the object. Its settings and
// cache live under `cache`.
class WindowManager {
 public:
  explicit WindowManager(const std::string& cache) {
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    Output("xprop -root -remove _NET_SUPPORTING_WM_CHECK 2>/dev/null");
    wm_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
    ready_ = WaitFor([] { return Output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                                 std::string::npos; },
                     std::chrono::seconds(10));
  }
  ~WindowManager() {
    wm_->Signal(SIGTERM);
    wm_->Wait(std::chrono::seconds(5));
    Output("xprop -root -remove _NET_SUPPORTING_WM_CHECK 2>/dev/null");
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool Ready() const { return ready_; }

 private:
  std::unique_ptr<Child> wm_;
  bool ready_ = false;
};

// The window ids of a root window property (_NET_CLIENT_LIST_STACKING,
// _NET_ACTIVE_WINDOW), in decimal as xdotool prints them; bottom first.
inline std::vector<std::string> RootWindowList(const std::string& property) {
  std::string text = Output("xprop -root " + property + " 2>/dev/null");
  const size_t hash = text.find('#');
  std::vector<std::string> ids;
  if (hash == std::string::npos) return ids;
  std::istringstream items(text.substr(hash + 1));
  for (std::string item; std::getline(items, item, ',');) {
    const unsigned long id = std::strtoul(item.c_str(), nullptr, 16);
    if (id != 0) ids.push_back(std::to_string(id));
  }
  return ids;
}

// The clients from bottom to top.
inline std::vector<std::string> StackingOrder() { return RootWindowList("_NET_CLIENT_LIST_STACKING"); }

// The window the window manager has given the focus, "" for none.
inline std::string ActiveWindow() {
  const std::vector<std::string> active = RootWindowList("_NET_ACTIVE_WINDOW");
  return active.empty() ? std::string() : active.front();
}

inline std::string WindowCaption(const std::string& id) {
  std::string name = Output("xdotool getwindowname " + id + " 2>/dev/null");
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

// The visible windows whose caption is exactly `caption`.
inline std::vector<std::string> WindowIds(const std::string& caption) {
  std::vector<std::string> ids;
  std::istringstream lines(Output("xdotool search --onlyvisible --name '^" + caption + "$' 2>/dev/null"));
  for (std::string id; std::getline(lines, id);) ids.push_back(id);
  return ids;
}

// The stacking order as captions, bottom first (for failure reports).
inline std::string StackingText() {
  std::string text;
  for (const std::string& id : StackingOrder()) {
    text += (text.empty() ? "" : " < ") + WindowCaption(id) + " [" + id + "]";
  }
  const std::string active = ActiveWindow();
  return text + "; active: " + (active.empty() ? std::string("none") : WindowCaption(active) + " [" + active + "]");
}

// Whether `id` is the topmost client and the active one.
inline bool TopAndActive(const std::string& id) {
  const std::vector<std::string> order = StackingOrder();
  return !order.empty() && order.back() == id && ActiveWindow() == id;
}

// Whether `upper` is stacked above `lower`.
inline bool StackedAbove(const std::string& upper, const std::string& lower) {
  const std::vector<std::string> order = StackingOrder();
  const auto up = std::find(order.begin(), order.end(), upper);
  const auto low = std::find(order.begin(), order.end(), lower);
  return up != order.end() && low != order.end() && up > low;
}

// Saves the whole display as screenshots/<name>.png beside the programs'
// bin/ folder (nothing when that cannot be written).
inline void ScreenshotOfDisplay(const std::string& name) {
  const std::string folder = ProgramFolder() + "/../screenshots";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  Output("import -window root '" + folder + "/" + name + ".png' 2>/dev/null");
}

}  // namespace tarvik::testing
