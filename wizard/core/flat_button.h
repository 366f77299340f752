// The state of a flat button (a panel used as a button) as three bits, and
// the colours each state is drawn in. The widget forwards its mouse events
// here and paints what Look() says.
#pragma once

#include <cstdint>

namespace korvane {

struct Rgb {
  uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};

struct ButtonLook {
  Rgb border;
  Rgb text;
  Rgb background;
  bool operator==(const ButtonLook&) const = default;
};

class FlatButtonState {
 public:
  static constexpr int kEnabled = 1;
  static constexpr int kMouseOver = 2;
  static constexpr int kHeldDown = 4;

  // Entering and pressing count only while enabled; leaving and releasing
  // clear their bit in any state.
  void MouseEnter();
  void MouseLeave();
  void MouseDown();
  void MouseUp();
  void SetEnabled(bool enabled);

  int Bits() const { return bits_; }
  bool Enabled() const { return (bits_ & kEnabled) != 0; }
  ButtonLook Look() const;

 private:
  int bits_ = kEnabled;
};

}  // namespace korvane
