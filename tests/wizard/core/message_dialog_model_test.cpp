// The message dialog's captions (with translated defaults) and what each
// combination of flags does with a click or the close command.
#include <gtest/gtest.h>

#include "tests/wizard/wizard_test_paths.h"
#include "wizard/core/language.h"
#include "wizard/core/message_dialog_model.h"

namespace korvane {
namespace {

using Outcome = MessageDialogModel::Outcome;

// Drives MessageDialogModel without a window: a mode, flags and two captions go in, and a click or
// close command returns an Outcome telling the caller whether to close, hide the buttons or stay.
// The answer is read separately through Result, which is 0 until a button is chosen, then 6 for
// the right one and 7 for the left. Mode 1 has the right button alone, mode 2 has both.
TEST(MessageDialogModel, CaptionsAndDefaults) {
  const struct {
    int mode;
    const char* left;
    const char* right;
    bool left_shown;
    const char* left_caption;
    const char* right_caption;
  } cases[] = {
      {1, "", "", false, "", "OK"},
      {1, "ignored", "CANCEL", false, "", "CANCEL"},
      {2, "", "", true, "NO", "YES"},
      {2, "Later", "Now", true, "Later", "Now"},
  };
  for (const auto& c : cases) {
    const MessageDialogModel dialog("text", c.mode, 5, c.left, c.right);
    // In mode 1 a left caption that was passed in, such as "ignored", is dropped and reads back
    // empty.
    EXPECT_EQ(dialog.LeftShown(), c.left_shown) << c.mode << c.right;
    EXPECT_TRUE(dialog.RightShown());
    EXPECT_EQ(dialog.LeftCaption(), c.left_caption);
    EXPECT_EQ(dialog.RightCaption(), c.right_caption);
    EXPECT_EQ(dialog.Result(), 0);
  }
}

TEST(MessageDialogModel, DefaultCaptionsAreTranslated) {
  // The dialogs take no translator argument, so the shared one must hold the catalogues before
  // Apply picks a language.
  TheTranslator() = Translator(testing::CatalogueFolder());
  KxLanguage language;
  language.Apply("FR");
  const MessageDialogModel tell("t", 1, 5, "", "");
  const MessageDialogModel ask("t", 2, 5, "", "");
  EXPECT_EQ(tell.RightCaption(), "OK");
  EXPECT_EQ(ask.LeftCaption(), "NON");
  EXPECT_EQ(ask.RightCaption(), "OUI");
  language.Apply("ES");
  EXPECT_EQ(MessageDialogModel("t", 1, 5, "", "").RightCaption(), "ACEPTAR");
  // The shared translator outlives this test; left in Spanish, it would break tests that expect
  // the plain NO, YES and OK.
  TheTranslator() = Translator();
}

TEST(MessageDialogModel, ClicksByFlags) {
  const struct {
    int flags;
    bool right;
    Outcome outcome;
    int result;
    bool buttons_after;
  } cases[] = {
      {5, true, Outcome::kClose, 6, true},        {5, false, Outcome::kClose, 7, true},
      {2, true, Outcome::kHideButtons, 6, false}, {6, false, Outcome::kHideButtons, 7, false},
      {0, true, Outcome::kStay, 6, true},         {1, false, Outcome::kStay, 7, true},
  };
  // The 2 in the flags wins over the 4: 6 (4 + 2) hides the buttons, while 5 (4 + 1) closes. With
  // neither, as in 0 and 1, the dialog stays.
  for (const auto& c : cases) {
    MessageDialogModel dialog("t", 2, c.flags, "", "");
    EXPECT_EQ(dialog.Click(c.right), c.outcome) << c.flags;
    // The answer is recorded even when the outcome is kStay, so a dialog that remains open can
    // still be asked for it.
    EXPECT_EQ(dialog.Result(), c.result);
    EXPECT_EQ(dialog.RightShown(), c.buttons_after);
    EXPECT_EQ(dialog.LeftShown(), c.buttons_after);
  }
}

// Esc, the close box and Alt+F4: NO for a question, the one button
// otherwise; the "Connecting" dialog treats it as CANCEL and stays open
// until the test ends.
TEST(MessageDialogModel, CloseCommandPerMode) {
  const struct {
    const char* name;
    int mode, flags;
    Outcome outcome;
    int result;
    bool button_after;
  } cases[] = {
      {"question", 2, 5, Outcome::kClose, 7, true},
      {"tell", 1, 5, Outcome::kClose, 6, true},
      {"non-modal tell", 1, 0, Outcome::kClose, 6, true},
      {"Connecting", 1, 2, Outcome::kHideButtons, 6, false},
  };
  // Flags 0 would make a click stay, yet the close command closes that dialog; only the row with
  // flags 2 keeps it open.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageDialogModel dialog("t", c.mode, c.flags, "", "CANCEL");
    EXPECT_EQ(dialog.CloseCommand(), c.outcome);
    EXPECT_EQ(dialog.Result(), c.result);
    EXPECT_EQ(dialog.RightShown(), c.button_after);
  }
  MessageDialogModel connecting("t", 1, 2, "", "CANCEL");
  connecting.Click(true);
  // The click already hid the button, so closing again reports kStay instead of a second
  // kHideButtons, and the result remains 6.
  EXPECT_EQ(connecting.CloseCommand(), Outcome::kStay);  // CANCEL already given
  EXPECT_EQ(connecting.Result(), 6);
}

}  // namespace
}  // namespace korvane
