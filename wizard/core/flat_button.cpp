// State changes and the look table of the flat button.
#include "wizard/core/flat_button.h"

namespace korvane {

// Keeps hover, press and enabled as independent bits and derives the colours from them on demand.
void FlatButtonState::MouseEnter() {
  if (Enabled()) bits_ |= kMouseOver;
}

void FlatButtonState::MouseLeave() { bits_ &= ~kMouseOver; }

void FlatButtonState::MouseDown() {
  if (Enabled()) bits_ |= kHeldDown;
}

void FlatButtonState::MouseUp() { bits_ &= ~kHeldDown; }

// Hover and press bits survive disabling, so they show again once the button is enabled.
void FlatButtonState::SetEnabled(bool enabled) {
  if (enabled) {
    bits_ |= kEnabled;
  } else {
    bits_ &= ~kEnabled;
  }
}

ButtonLook FlatButtonState::Look() const {
  constexpr Rgb kBlack{0, 0, 0};
  constexpr Rgb kLightGrey{224, 224, 224};
  // The order is the priority: disabled hides a press, and a press hides hovering.
  if (!Enabled()) return {kLightGrey, kLightGrey, Rgb{255, 255, 255}};
  if (bits_ & kHeldDown) return {kBlack, kBlack, Rgb{128, 128, 128}};
  if (bits_ & kMouseOver) return {kBlack, kBlack, kLightGrey};
  return {kBlack, kBlack, Rgb{250, 250, 250}};
}

}  // namespace korvane
