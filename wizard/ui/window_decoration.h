// Caption buttons a window manager draws. Qt's window flags take the close
// box away only from a window's functions, and some window managers draw
// the buttons from the decoration hints alone; this sets both.
#pragma once

class QWidget;

namespace korvane::ui {

// A movable window with a title and a border but no caption buttons (no
// close box, minimise or maximise) and no resizing. Call before the window
// is first shown; on other platforms than X11 the window flags suffice.
void UseCaptionWithoutButtons(QWidget* window);

}  // namespace korvane::ui
