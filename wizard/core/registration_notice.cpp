// Choosing and wording the start-up notice about the registrations.
#include "wizard/core/registration_notice.h"

#include "wizard/core/connection_diagnosis.h"
#include "wizard/core/serial_access.h"
#include "i18n/translator.h"

namespace korvane {

// Sorts the outcome into three cases, from silent to loud: a machine-wide state other than
// kNotWritten gives an empty notice, a written per-user description gives a log line alone, and
// with neither the notice carries the log line and the dialog's two texts.
RegistrationNotice NoticeOf(const RegistrationOutcome& outcome) {
  RegistrationNotice notice;
  if (outcome.machine != tarvik::settings::Registration::kNotWritten) return notice;
  if (outcome.per_user_written) {
    notice.log_line = "the machine-wide J2534 registration could not be written to " + outcome.machine_file +
                      "; applications that look there do not find the VCI, those that read ~/.passthru find it "
                      "through " + outcome.per_user_file;
    return notice;
  }
  notice.log_line = "neither the machine-wide J2534 registration (" + outcome.machine_file +
                    ") nor the ~/.passthru description (" + outcome.per_user_error + ") could be written";
  notice.text = Tr("J2534 applications cannot find the VCI yet.");
  // ShellWord keeps the command usable when pasted: a program at /opt/my app/wizard is shown as
  // '/opt/my app/wizard', one word to the shell.
  notice.detail = WithValues(Tr("Neither %1 (for all users) nor ~/.passthru (for you) could be written. The wizard "
                                "and its VCI test work all the same. To register the VCI for all users, run in a "
                                "terminal:\nsudo %2 --register"),
                             {outcome.machine_file, ShellWord(outcome.program)});
  return notice;
}

}  // namespace korvane
