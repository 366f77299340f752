// Captions and click rules of the message dialog.
#include "wizard/core/message_dialog_model.h"

#include <utility>

#include "i18n/translator.h"

namespace korvane {

// Decides captions, the recorded answer and what the dialog does next, which it returns as an
// Outcome. Mode 2 has two buttons, any other mode only the right one. Click and CloseCommand both
// record a result before they ask for hiding or closing.
MessageDialogModel::MessageDialogModel(std::string text, int mode, int flags, const std::string& left,
                                       const std::string& right)
    : text_(std::move(text)), flags_(flags), left_shown_(mode == 2), two_buttons_(mode == 2) {
  if (left_shown_) {
    left_caption_ = left.empty() ? Tr("NO") : left;
    right_caption_ = right.empty() ? Tr("YES") : right;
  } else {
    right_caption_ = right.empty() ? Tr("OK") : right;
  }
}

MessageDialogModel::Outcome MessageDialogModel::Click(bool right) {
  result_.store(right ? kRightResult : kLeftResult);
  // Hiding is tested first, so it wins when both flags are set.
  if (flags_ & kHideOnClick) {
    buttons_shown_ = false;
    return Outcome::kHideButtons;
  }
  if (flags_ & kCloseOnClick) return Outcome::kClose;
  return Outcome::kStay;
}

MessageDialogModel::Outcome MessageDialogModel::CloseCommand() {
  // Closing a two-button dialog counts as the left answer, whatever the flags.
  if (two_buttons_) {
    result_.store(kLeftResult);
    return Outcome::kClose;
  }
  if (flags_ & kHideOnClick) {
    // Once the button is gone the answer is given: nothing more to record.
    if (!buttons_shown_) return Outcome::kStay;
    return Click(true);
  }
  result_.store(kRightResult);
  return Outcome::kClose;
}

}  // namespace korvane
