// Caption buttons a window manager draws. Qt's window flags take the close
// box away only from a window's functions, and some window managers draw
// the buttons from the decoration hints alone; this sets both. Window
// managers such as openbox draw every caption button on any title bar
// they draw, so a window without caption buttons gets a border alone.
#pragma once

class QWidget;

namespace korvane::ui {

// A window never resized or maximised: with `minimise_and_close` a movable
// window with a title bar, the system menu, a minimise and a close box;
// without, a window with a border and no title bar or caption buttons. Call whenever the window is shown (some window managers read
// the hints only then); on other platforms than X11 the flags suffice.
void SetCaptionButtons(QWidget* window, bool minimise_and_close);

}  // namespace korvane::ui
