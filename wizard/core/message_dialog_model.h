// What the wizard's message dialog shows and how its buttons behave: mode
// (one or two buttons), flags (modal, hide buttons on click, close on
// click), the captions with their translated defaults, and the result that
// the VCI test's worker reads from another thread.
#pragma once

#include <atomic>
#include <string>

namespace korvane {

class MessageDialogModel {
 public:
  static constexpr int kModal = 1;
  static constexpr int kHideOnClick = 2;
  static constexpr int kCloseOnClick = 4;

  static constexpr int kNoResult = 0;
  static constexpr int kRightResult = 6;  // YES, OK, CANCEL
  static constexpr int kLeftResult = 7;   // NO, or the close command

  enum class Outcome { kStay, kHideButtons, kClose };

  // Mode 1 shows the right button alone, captioned `right` or the
  // translation of "OK"; mode 2 also the left one, captioned `left` or the
  // translation of "NO", and the right one `right` or "YES".
  MessageDialogModel(std::string text, int mode, int flags, const std::string& left, const std::string& right);

  const std::string& Text() const { return text_; }
  int Flags() const { return flags_; }
  bool Modal() const { return (flags_ & kModal) != 0; }
  bool LeftShown() const { return left_shown_ && buttons_shown_; }
  bool RightShown() const { return buttons_shown_; }
  const std::string& LeftCaption() const { return left_caption_; }
  const std::string& RightCaption() const { return right_caption_; }

  // A button click: records its result, then hides both buttons (flag 2)
  // or closes the dialog (flag 4).
  Outcome Click(bool right);
  // The window's close command (Esc, the close box, Alt+F4). With two
  // buttons it counts as the left one (NO) and closes. With one button it
  // counts as that button: a dialog whose buttons hide on click (the
  // "Connecting" dialog's CANCEL) records it, hides the button and stays
  // open until its owner closes it; any other dialog closes.
  Outcome CloseCommand();

  int Result() const { return result_.load(); }

 private:
  std::string text_;
  int flags_;
  bool left_shown_;
  bool two_buttons_;
  bool buttons_shown_ = true;
  std::string left_caption_;
  std::string right_caption_;
  std::atomic<int> result_{kNoResult};
};

}  // namespace korvane
