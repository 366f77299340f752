// Caption buttons a window manager draws, and its close command. Qt's
// window flags take the close box away only from a window's functions, and
// some window managers draw the buttons from the decoration hints alone;
// this sets both. Window managers such as openbox draw every caption button
// on any title bar they draw, so a window without caption buttons gets a
// border alone. OwnerWindowWatch keeps the keyboard in a window's dialog
// and hands the window its close command while a dialog is open.
#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>

class QWidget;

namespace korvane::ui {

// For its lifetime, on X11, for a window that owns dialogs:
// - the window manager's close command for `window` (its close box,
//   Alt+F4) reaches it as close() even while a modal dialog blocks it (Qt
//   drops it then), so the window decides what the close box does;
// - while `dialog()` names a shown window, the keyboard focus that
//   `window` takes (a click on it makes Qt give it the focus itself) goes
//   straight back to that dialog.
class OwnerWindowWatch : public QAbstractNativeEventFilter {
 public:
  OwnerWindowWatch(QWidget* window, std::function<QWidget*()> dialog);
  ~OwnerWindowWatch() override;
  OwnerWindowWatch(const OwnerWindowWatch&) = delete;
  OwnerWindowWatch& operator=(const OwnerWindowWatch&) = delete;

  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

 private:
  QWidget* window_;
  std::function<QWidget*()> dialog_;
  unsigned protocols_ = 0;
  unsigned delete_window_ = 0;
};

// A window never resized or maximised: with `minimise_and_close` a movable
// window with a title bar, the system menu, a minimise and a close box;
// without, a window with a border and no title bar or caption buttons. Call whenever the window is shown (some window managers read
// the hints only then); on other platforms than X11 the flags suffice.
void SetCaptionButtons(QWidget* window, bool minimise_and_close);

}  // namespace korvane::ui
