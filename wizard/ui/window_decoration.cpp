// The Motif window manager hints on X11 (_MOTIF_WM_HINTS), which window
// managers such as openbox read for both the functions and the decorations,
// and the close command (WM_DELETE_WINDOW) and focus (FocusIn) of a window
// that owns dialogs, watched for.
#include "wizard/ui/window_decoration.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace korvane::ui {
namespace {

// The hints' layout and the bits used here.
struct MotifWmHints {
  // Five 32-bit values in the order window managers read them; SetCaptionButtons() sends the
  // struct as it lies in memory, so fields must not be moved, added or widened.
  uint32_t flags, functions, decorations;
  int32_t input_mode;
  uint32_t status;
};
// These two go into `flags` and say which of the other fields count; the kFunction bits go into
// `functions`, the kDecor bits into `decorations`.
constexpr uint32_t kHintsFunctions = 1u << 0;
constexpr uint32_t kHintsDecorations = 1u << 1;
constexpr uint32_t kFunctionMove = 1u << 2;
constexpr uint32_t kFunctionMinimize = 1u << 3;
constexpr uint32_t kFunctionClose = 1u << 5;
constexpr uint32_t kDecorBorder = 1u << 1;
constexpr uint32_t kDecorTitle = 1u << 3;
constexpr uint32_t kDecorMenu = 1u << 4;
constexpr uint32_t kDecorMinimize = 1u << 5;

xcb_connection_t* X11Connection() {
  // Null when Qt runs on another platform than X11; the callers then leave without doing anything.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 == nullptr ? nullptr : x11->connection();
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  // Waits for the server's answer. The 0 asks for the atom to be created if it does not exist yet,
  // and the reply is ours to free.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

void SetCaptionButtons(QWidget* window, bool minimise_and_close) {
  xcb_connection_t* connection = X11Connection();
  if (connection == nullptr) return;
  const xcb_atom_t hints_atom = Atom(connection, "_MOTIF_WM_HINTS");
  if (hints_atom == XCB_ATOM_NONE) return;
  // A border-only window ends up with functions 4 and decorations 2; with the caption buttons they
  // become 4 + 8 + 32 = 44 and 2 + 8 + 16 + 32 = 58.
  MotifWmHints hints{kHintsFunctions | kHintsDecorations, kFunctionMove, kDecorBorder, 0, 0};
  if (minimise_and_close) {
    hints.functions |= kFunctionMinimize | kFunctionClose;
    hints.decorations |= kDecorTitle | kDecorMenu | kDecorMinimize;
  }
  // Format 32 and count 5 match the struct. winId() creates the native window if there is none
  // yet.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), hints_atom,
                      hints_atom, 32, 5, &hints);
  // xcb only queues requests; without the flush the hints could stay in the buffer.
  xcb_flush(connection);
}

// `window` must outlive this object, as the filter uses it unchecked. `dialog` is asked anew at
// each focus event, so it may name a different dialog each time, or none.
OwnerWindowWatch::OwnerWindowWatch(QWidget* window, std::function<QWidget*()> dialog)
    : window_(window), dialog_(std::move(dialog)) {
  xcb_connection_t* connection = X11Connection();
  if (connection == nullptr) return;
  protocols_ = Atom(connection, "WM_PROTOCOLS");
  delete_window_ = Atom(connection, "WM_DELETE_WINDOW");
  QCoreApplication::instance()->installNativeEventFilter(this);
}

OwnerWindowWatch::~OwnerWindowWatch() {
  // The application object may already be gone when the watch is destroyed.
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool OwnerWindowWatch::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
  // Tested before winId(), which would otherwise create the native window from inside the filter.
  if (event_type != "xcb_generic_event_t" || !window_->testAttribute(Qt::WA_WState_Created)) return false;
  const auto own = static_cast<xcb_window_t>(window_->winId());
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks events sent by another client, as a window manager's close command is: 161 &
  // 0x7f = 33, XCB_CLIENT_MESSAGE.
  switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
      const auto* client = static_cast<const xcb_client_message_event_t*>(message);
      // Other WM_PROTOCOLS messages go on to Qt. The last test keeps a failed atom lookup, which
      // leaves 0, from matching a message that carries 0.
      if (client->window != own || client->format != 32 || client->type != protocols_ ||
          client->data.data32[0] != delete_window_ || delete_window_ == XCB_ATOM_NONE) {
        return false;
      }
      // Closed once the event at hand is done with, like Qt's own close
      // event.
      QTimer::singleShot(0, window_, [window = window_] { window->close(); });
      return true;
    }
    case XCB_FOCUS_IN: {
      const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
      // A pointer detail only tells that the mouse is over the window, not that the window itself
      // was given the focus.
      if (focus->event != own || focus->detail == XCB_NOTIFY_DETAIL_POINTER) return false;
      QWidget* dialog = dialog_();
      if (dialog == nullptr || !dialog->isVisible() || !dialog->testAttribute(Qt::WA_WState_Created)) return false;
      xcb_connection_t* connection = X11Connection();
      xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(dialog->winId()),
                          XCB_CURRENT_TIME);
      xcb_flush(connection);
      // Qt never sees this event, so it does not take the owner for the focused window.
      return true;
    }
    default:
      return false;
  }
}

}  // namespace korvane::ui
