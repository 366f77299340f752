// The start-up notice about the two registrations: nothing when the
// machine-wide one is written or already in place, a log line alone while
// ~/.passthru works, a dialog saying what works only when neither does.
#include "wizard/core/registration_notice.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using tarvik::settings::Registration;

// Feeds hand-filled registration outcomes to NoticeOf and checks which texts come back. An empty
// log_line means nothing to log and an empty text means no dialog, so the two can be tested
// independently. The row flags also select which file names and reasons the log line has to
// contain.
TEST(RegistrationNotice, ADialogOnlyWhenNeitherRegistrationWorks) {
  const struct {
    const char* name;
    Registration machine;
    bool per_user_written;
    bool logged, dialog;
  } cases[] = {
      {"machine-wide written", Registration::kWritten, false, false, false},
      {"machine-wide in place", Registration::kInPlace, false, false, false},
      {"machine-wide not written, ~/.passthru written", Registration::kNotWritten, true, true, false},
      {"neither written", Registration::kNotWritten, false, true, true},
  };
  // The first two rows leave the per-user registration unwritten and still expect silence, so the
  // machine-wide result alone is enough to suppress both texts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationOutcome outcome;
    outcome.machine = c.machine;
    outcome.machine_file = "/etc/PassThruSupport.04.04/Quorbin RX441X.reg";
    outcome.per_user_written = c.per_user_written;
    // The per-user file and error exclude each other: a row has either a path or a reason.
    outcome.per_user_file = c.per_user_written ? "/home/ann/.passthru/quorbin_rx441x.json" : "";
    outcome.per_user_error = c.per_user_written ? "" : "there is no home folder (set HOME)";
    outcome.program = "/home/ann/.local/share/Korvane/Korvane";
    const RegistrationNotice notice = NoticeOf(outcome);
    EXPECT_EQ(!notice.log_line.empty(), c.logged) << notice.log_line;
    EXPECT_EQ(!notice.text.empty(), c.dialog) << notice.text;
    if (c.logged) {
      EXPECT_NE(notice.log_line.find(outcome.machine_file), std::string::npos) << notice.log_line;
    }
    if (c.logged && c.per_user_written) {
      EXPECT_NE(notice.log_line.find(outcome.per_user_file), std::string::npos) << notice.log_line;
    }
    if (c.dialog) {
      // The reason for the per-user failure is expected in the log line; the dialog detail
      // compared below does not contain it.
      EXPECT_NE(notice.log_line.find(outcome.per_user_error), std::string::npos) << notice.log_line;
      // Compared as a whole, so any rewording has to be repeated here. The machine-wide path and
      // the program in the sudo command are the values set in the outcome above.
      EXPECT_EQ(notice.detail,
                "Neither /etc/PassThruSupport.04.04/Quorbin RX441X.reg (for all users) nor ~/.passthru (for you) "
                "could be written. The wizard and its VCI test work all the same. To register the VCI for all "
                "users, run in a terminal:\nsudo /home/ann/.local/share/Korvane/Korvane --register");
    }
  }
}

}  // namespace
}  // namespace korvane
