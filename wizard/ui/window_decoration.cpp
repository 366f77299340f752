// The Motif window manager hints on X11 (_MOTIF_WM_HINTS), which window
// managers such as openbox read for both the functions and the decorations.
#include "wizard/ui/window_decoration.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>
#include <cstdint>
#include <cstring>

namespace korvane::ui {
namespace {

// The hints' layout and the bits used here.
struct MotifWmHints {
  uint32_t flags, functions, decorations;
  int32_t input_mode;
  uint32_t status;
};
constexpr uint32_t kHintsFunctions = 1u << 0;
constexpr uint32_t kHintsDecorations = 1u << 1;
constexpr uint32_t kFunctionMove = 1u << 2;
constexpr uint32_t kFunctionMinimize = 1u << 3;
constexpr uint32_t kFunctionClose = 1u << 5;
constexpr uint32_t kDecorBorder = 1u << 1;
constexpr uint32_t kDecorTitle = 1u << 3;
constexpr uint32_t kDecorMenu = 1u << 4;
constexpr uint32_t kDecorMinimize = 1u << 5;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

void SetCaptionButtons(QWidget* window, bool minimise_and_close) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  const xcb_atom_t hints_atom = Atom(connection, "_MOTIF_WM_HINTS");
  if (hints_atom == XCB_ATOM_NONE) return;
  MotifWmHints hints{kHintsFunctions | kHintsDecorations, kFunctionMove, kDecorBorder, 0, 0};
  if (minimise_and_close) {
    hints.functions |= kFunctionMinimize | kFunctionClose;
    hints.decorations |= kDecorTitle | kDecorMenu | kDecorMinimize;
  }
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), hints_atom,
                      hints_atom, 32, 5, &hints);
  xcb_flush(connection);
}

}  // namespace korvane::ui
