// The flat button's three state bits after sequences of mouse events and
// enable changes, and the colours of each state.
#include <gtest/gtest.h>

#include <string>

#include "wizard/core/flat_button.h"

namespace korvane {
namespace {

// Events: E enter, L leave, D down, U up, + enable, - disable.
FlatButtonState Play(const std::string& events) {
  FlatButtonState button;
  for (char event : events) {
    switch (event) {
      case 'E': button.MouseEnter(); break;
      case 'L': button.MouseLeave(); break;
      case 'D': button.MouseDown(); break;
      case 'U': button.MouseUp(); break;
      case '+': button.SetEnabled(true); break;
      case '-': button.SetEnabled(false); break;
    }
  }
  return button;
}

TEST(FlatButton, StateBits) {
  const struct {
    const char* events;
    int bits;
  } cases[] = {
      {"", 1},        {"E", 3},      {"ED", 7},     {"EDU", 3},    {"EDUL", 1},  {"-", 0},
      {"-E", 0},      {"-ED", 0},    {"-ED+", 1},   {"-E+E", 3},   {"E-", 2},    {"ED-", 6},
      {"ED-LU", 0},   {"ED-LU+", 1}, {"D", 5},      {"L", 1},      {"U", 1},     {"-+-+", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Play(c.events).Bits(), c.bits) << c.events;
}

TEST(FlatButton, Looks) {
  const Rgb black{0, 0, 0};
  const Rgb light{224, 224, 224};
  const struct {
    const char* events;
    ButtonLook look;
  } cases[] = {
      {"", {black, black, {250, 250, 250}}},
      {"E", {black, black, {224, 224, 224}}},
      {"ED", {black, black, {128, 128, 128}}},
      {"D", {black, black, {128, 128, 128}}},
      {"-", {light, light, {255, 255, 255}}},
      {"-ED", {light, light, {255, 255, 255}}},
      {"ED-", {light, light, {255, 255, 255}}},
      {"-ED+", {black, black, {250, 250, 250}}},
      {"-ED+E", {black, black, {224, 224, 224}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Play(c.events).Look(), c.look) << c.events;
}

}  // namespace
}  // namespace korvane
