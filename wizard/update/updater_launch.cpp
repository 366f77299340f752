// The update check, the launch of the Updater and the link messages.
#include "wizard/update/updater_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "i18n/translator.h"
#include "platform/file_version.h"
#include "platform/registry.h"
#include "platform/write_all.h"
#include "updater/link/command_line.h"
#include "updater/link/link_message.h"

namespace korvane::update {
namespace {

namespace link = tarvik::link;
using tarvik::platform::Hive;
using tarvik::platform::RegistryKey;

// Decides when an update check is due, writes the Updater program carried in the wizard to disk,
// starts it and reacts to the messages it sends back. CheckForUpdates() loads the stored dates and
// goes on to LaunchUpdater(), which first ends an Updater still running and can wait for the new
// one. HandleLinkMessage() receives the Updater's progress, stores dates and asks the user about
// the next step. The waiting loop depends on messages being processed inside it, since one of them
// sets terminated_.
constexpr int kWaitStepMs = 50;
constexpr double kSecondsPerDay = 86400.0;

bool ForceFolders(const std::string& path) {
  std::error_code error;
  // The error_code form does not throw, and folders that already exist are no error.
  std::filesystem::create_directories(path, error);
  return !error;
}

}  // namespace

std::string DateText(std::time_t date) {
  // 0 stands for no date and is stored as an empty text; LoadDates() turns that back into 0.
  if (date == 0) return "";
  std::tm local{};
  if (localtime_r(&date, &local) == nullptr) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::optional<std::time_t> ParseDateText(const std::string& text) {
  std::tm local{};
  int consumed = 0;
  // %n stores how many characters were read and is not counted in the 6. Comparing it with the
  // length refuses text after the seconds.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &local.tm_year, &local.tm_mon, &local.tm_mday,
                  &local.tm_hour, &local.tm_min, &local.tm_sec, &consumed) != 6 ||
      static_cast<size_t>(consumed) != text.size()) {
    return std::nullopt;
  }
  // Checked before mktime(), which would accept month 13 and silently carry it into the next year.
  if (local.tm_mon < 1 || local.tm_mon > 12 || local.tm_mday < 1 || local.tm_mday > 31 || local.tm_hour > 23 ||
      local.tm_min > 59 || local.tm_sec > 60) {
    return std::nullopt;
  }
  // struct tm counts years from 1900 and months from 0, so 2024 becomes 124 and March becomes 2.
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  // Lets mktime() work out whether summer time applies; a 0 would shift summer dates by an hour.
  local.tm_isdst = -1;
  const std::time_t date = std::mktime(&local);
  if (date == static_cast<std::time_t>(-1)) return std::nullopt;
  return date;
}

TUpdater::TUpdater(UpdateSystem& system) : system_(system) {}

TUpdater::~TUpdater() { SaveDates(); }

void TUpdater::Message(const std::string& text) {
  if (OnMessage) OnMessage(text);
}

// With no callback set the answer is no, so nothing that needs consent goes ahead.
bool TUpdater::Question(const std::string& text) { return OnQuestion ? OnQuestion(text) : false; }

// Receives 0 when the Updater shows itself or the user lets it go on, and 1 when it has ended,
// failed or been refused.
void TUpdater::BusyChanged(int32_t value) {
  if (OnBusyChanged) OnBusyChanged(value);
}

void TUpdater::LoadDates() {
  const auto key = RegistryKey::Create(Hive::kCurrentUser, KeyPath);
  // The defaults are set first, so a missing key or value leaves the built-in address and no
  // dates.
  Url = DefaultUrl;
  LastUrlDate = 0;
  LastUpdateDate = 0;
  if (!key) return;
  if (const auto url = key->ReadString("Url")) Url = *url;
  if (const auto text = key->ReadString("LastUrlDate"); text && !text->empty()) {
    // A text that cannot be parsed counts as no date.
    LastUrlDate = ParseDateText(*text).value_or(0);
  }
  if (const auto text = key->ReadString("LastUpdateDate"); text && !text->empty()) {
    LastUpdateDate = ParseDateText(*text).value_or(0);
  }
}

void TUpdater::SaveDates() {
  auto key = RegistryKey::Create(Hive::kCurrentUser, KeyPath);
  if (!key) return;
  const std::string url_date = DateText(LastUrlDate);
  const std::string update_date = DateText(LastUpdateDate);
  // Unchanged dates leave the key's file alone (a wizard that merely ends
  // rewrites nothing).
  if (key->ReadString("LastUrlDate").value_or("") == url_date &&
      key->ReadString("LastUpdateDate").value_or("") == update_date) {
    return;
  }
  key->WriteValues({{"LastUrlDate", url_date}, {"LastUpdateDate", update_date}});
}

// True only when an Updater was started. Automatic checks run it hidden, except after the user has
// agreed to one while offline; manual checks show it.
bool TUpdater::CheckForUpdates(bool manual) {
  LoadDates();
  if (system_.WindowProcess(UpdaterTitle) != 0) return false;
  // The Updater that installed and started this wizard has already told it
  // how the installation went: its own check is not due.
  if (!manual && installation_heard_) return false;
  const double days = static_cast<double>(system_.Now() - LastUpdateDate) / kSecondsPerDay;
  if (!manual) {
    if (CheckPeriodDays == 0) return system_.NetworkAvailable() && LaunchUpdater(0, false);
    // With a period of 7, a last update 7 days ago is not yet due and one 7.5 days ago is. A date
    // in the future, as after the clock was set back, gives a negative number and is not due
    // either.
    if (days <= 0 || days <= CheckPeriodDays) return false;
    if (system_.NetworkAvailable()) return LaunchUpdater(0, false);
    if (Question(Tr("DO YOU WANT TO CHECK FOR UPDATES ?"))) return LaunchUpdater(0, true);
    // A no puts the question off by a day: with a period of 7 the date is set 6 days back, so the
    // check falls due once one more day has passed.
    LastUpdateDate = system_.Now() - static_cast<std::time_t>((CheckPeriodDays - 1) * kSecondsPerDay);
    SaveDates();
    return false;
  }
  if (!system_.NetworkAvailable() && !Question(Tr("DO YOU WANT TO CHECK FOR UPDATES ?"))) return false;
  return LaunchUpdater(0, true);
}

void TUpdater::CloseRunningUpdater() {
  const pid_t running = system_.WindowProcess(UpdaterTitle);
  if (running == 0) return;
  system_.Post(UpdaterTitle, link::mAbort, 0);
  system_.PostClose(UpdaterTitle);
  system_.Sleep(3000);
  // After the 3 seconds, up to five more looks 100 ms apart. The loop ends early once the window
  // is gone or belongs to another process; after the last look the caller goes on regardless.
  for (int look = 0; look < 5; ++look) {
    system_.ProcessMessages();
    system_.Sleep(100);
    if (system_.WindowProcess(UpdaterTitle) != running) break;
  }
}

bool TUpdater::WriteUpdater(const std::string& target, std::string& failure) {
  const std::string_view image = UpdaterImage ? UpdaterImage() : std::string_view();
  if (image.empty()) {
    failure = "the wizard carries no Updater program";
    return false;
  }
  struct stat info {};
  // lstat() does not follow links, so a link is never taken for the program. Only a regular file
  // of the wanted version is kept as it is.
  if (::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      tarvik::platform::FileVersionText(target) == kUpdaterVersion) {
    return true;
  }
  ForceFolders(AppFolder);
  // Written beside the target and renamed over it, never through a link.
  const std::string part = target + ".part";
  ::unlink(part.c_str());
  // O_EXCL fails if the name exists, which is why an old part file is removed just before.
  const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  // The mode given to open() is cut by the umask, so fchmod() sets it again: a umask of 077 would
  // leave 0700.
  bool written = out >= 0 && tarvik::platform::WriteAll(out, image.data(), image.size()) && ::fchmod(out, 0755) == 0;
  // Saved at once, because close() and unlink() may change errno before the message is built.
  const int error = errno;
  if (out >= 0) ::close(out);
  if (!written) {
    failure = "Unable to write " + part + ": " + std::strerror(error);
    ::unlink(part.c_str());
    return false;
  }
  // The rename replaces the target in one step, so its name never stands for a half-written
  // program.
  if (::rename(part.c_str(), target.c_str()) != 0) {
    failure = "Unable to write " + target + ": " + std::strerror(errno);
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

void TUpdater::SaveList(const std::vector<std::string>& list, const std::string& path) {
  // An empty list removes the file, so that a list from an earlier launch does not stay in force.
  if (list.empty()) {
    ::unlink(path.c_str());
    return;
  }
  ForceFolders(std::filesystem::path(path).parent_path().string());
  std::ofstream out(path, std::ios::trunc);
  for (const std::string& line : list) out << line << '\n';
}

bool TUpdater::LaunchUpdater(uint8_t mode, bool interactive) {
  CloseRunningUpdater();
  // The bit is changed in Flags itself, so it also lasts for later reads; it must be settled
  // before the parameters are built from Flags.
  if (interactive) {
    Flags &= ~link::kFlagHidden;
  } else {
    Flags |= link::kFlagHidden;
  }
  const std::string target = AppFolder + "Updater";
  std::string failure;
  if (!WriteUpdater(target, failure)) {
    Message(Tr("Update error") + " " + failure);
    return false;
  }
  // The parameters carry no names, so their order matters and the empty fifth one has to keep its
  // place. `mode` is promoted to int, so 1 gives the text "1" and not a control character.
  std::string text = link::QuoteParam(std::to_string(::getpid())) + link::QuoteParam(std::to_string(mode)) +
                     link::QuoteParam(std::to_string(Flags)) + link::QuoteParam(Url + UrlSuffix) +
                     link::QuoteParam("") + link::QuoteParam(Language) + link::QuoteParam(AppFolder) +
                     link::QuoteParam(AppExe) + link::QuoteParam(AppTitle) + link::QuoteParam(UpdaterTitle);
  if (mode == 1) {
    // Mode 1 appends six parameters to the ten above.
    text += link::QuoteParam(AppFolder + "Template/Setup.exe") + link::QuoteParam("0") +
            link::QuoteParam(SetupText1) + link::QuoteParam(AppTitle) + link::QuoteParam(SetupText2) +
            link::QuoteParam(Language);
  }
  last_arguments_ = link::SplitCommandLine(text);
  // Written before the start, so the lists are in place when the new process looks for them.
  SaveList(IncludeFiles, AppFolder + link::kIncludeListFile);
  SaveList(ExcludeFiles, AppFolder + link::kExcludeListFile);

  bool ok = true;
  const pid_t process = system_.Start(target, last_arguments_, failure);
  if (process == 0) {
    Message(Tr("Update error") + " " + "Unable to open file " + target + (failure.empty() ? "" : " (" + failure + ")"));
    BusyChanged(1);
    ok = false;
  } else {
    if (interactive) BusyChanged(0);
    if (Flags & link::kFlagWait) {
      // Ends when the process does, or when a close message handled inside ProcessMessages() sets
      // terminated_. The second test of it saves one more 50 ms sleep.
      while (system_.Running(process) && !terminated_) {
        system_.ProcessMessages();
        if (terminated_) break;
        system_.Sleep(kWaitStepMs);
      }
      BusyChanged(1);
    }
  }
  // The running Updater keeps its open file; the name goes at once.
  ::unlink(target.c_str());
  return ok;
}

void TUpdater::PostToUpdater(int code) {
  if (!system_.Post(UpdaterTitle, code, 0)) Message(Tr("Update error"));
}

void TUpdater::HandleLinkMessage(int8_t code, uint32_t value) {
  // Set for a failed installation too: either way the user has heard from the Updater, and
  // CheckForUpdates() then skips the automatic check.
  if (code == link::mUpdateDone || code == link::mErrorUpdating) installation_heard_ = true;
  // The bookkeeping part, which runs even while LaunchUpdater() waits; the dialogs further down do
  // not.
  auto date_part = [&] {
    switch (code) {
      case link::mAlreadyUpdated:
      case link::mUpdateDone:
        // An update done or not needed counts as a check made now, then shares the date handling
        // below. A finished setup generation only takes over the date.
        LastUpdateDate = system_.Now();
        [[fallthrough]];
      case link::mGenSetupDone:
        // A value that holds no valid date leaves LastUrlDate as it was.
        if (const auto date = link::DecodeDateValue(value)) {
          std::tm local{};
          local.tm_year = date->year - 1900;
          local.tm_mon = date->month - 1;
          local.tm_mday = date->day;
          local.tm_hour = date->hour;
          local.tm_min = date->minute;
          local.tm_isdst = -1;
          const std::time_t decoded = std::mktime(&local);
          if (decoded != static_cast<std::time_t>(-1)) LastUrlDate = decoded;
        }
        SaveDates();
        break;
      case link::mShowed:
        BusyChanged(0);
        break;
      case link::mAborted:
        BusyChanged(1);
        break;
      case link::mClose:
        if (OnCloseRequest) OnCloseRequest(0);
        // Ends the waiting loop in LaunchUpdater().
        terminated_ = true;
        if (OnTerminate) OnTerminate();
        break;
      default:
        break;
    }
  };
  date_part();
  if (Flags & link::kFlagWait) return;
  // Brings the window up before any question or message appears over it.
  system_.RestoreAndFront();
  // A yes posts the code that lets the Updater go on, a no posts mAbort, so it gets an answer
  // either way.
  auto accept = [&](const char* question, int yes_code) {
    if (Question(Tr(question))) {
      PostToUpdater(yes_code);
      BusyChanged(0);
      if (OnUpdaterAccepted) OnUpdaterAccepted();
    } else {
      PostToUpdater(link::mAbort);
      BusyChanged(1);
    }
  };
  // Indexed by the distance from mAlreadyUpdated, so the texts must stand in the order of the
  // codes and those seven codes must be consecutive: mUpdateDone, one further on, gives the second
  // text.
  static const char* const kTexts[] = {"New updates not found",      "Update successfully completed",
                                       "Setup generation successfully completed", "Internet connection not available",
                                       "Download error",             "Update error",
                                       "Setup generation error"};
  switch (code) {
    case link::mNeedDownload:
      accept("New updates found, start downloading?", link::mStartDownload);
      break;
    case link::mNeedUpdate:
      accept("Updates downloaded successfully, proceed with installation?", link::mStartUpdate);
      break;
    case link::mAlreadyUpdated:
    case link::mUpdateDone:
    case link::mGenSetupDone:
    case link::mErrorNotOnline:
    case link::mErrorDownloading:
    case link::mErrorUpdating:
    case link::mErrorGenSetup:
      Message(Tr(kTexts[code - link::mAlreadyUpdated]));
      BusyChanged(1);
      break;
    case link::mShowed:
    case link::mAborted:
    case link::mClose:
      date_part();
      break;
    // An unknown code is reported as an error and the Updater is told to stop.
    default:
      Message(Tr("Update error"));
      PostToUpdater(link::mAbort);
      BusyChanged(1);
      break;
  }
}

}  // namespace korvane::update
