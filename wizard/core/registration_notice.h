// What the wizard says at start-up about its two J2534 registrations: the
// machine-wide one (for all users, in the registry files) and the per-user
// ~/.passthru description. A machine-wide one that could not be written is
// one line in the wizard's log while the per-user one works; only when
// neither could be written does the user see a dialog, which says what
// works and what does not and how to register for all users by hand.
#pragma once

#include <string>

#include "wizard/settings/pass_thru_registration.h"

namespace korvane {

struct RegistrationOutcome {
  tarvik::settings::Registration machine = tarvik::settings::Registration::kWritten;
  std::string machine_file;    // the machine-wide registration's file
  bool per_user_written = false;
  std::string per_user_file;   // written: the description's file
  std::string per_user_error;  // not written: why
  std::string program;         // the wizard program, for the command by hand
};

struct RegistrationNotice {
  std::string log_line;  // for standard error; empty when all went well
  // The dialog's text (translated) and its second line; empty: no dialog.
  std::string text;
  std::string detail;
};

RegistrationNotice NoticeOf(const RegistrationOutcome& outcome);

}  // namespace korvane
