// TUpdater: the wizard's link to the Updater. Decides whether an update
// check is due, writes the Updater it carries beside itself (when missing or
// of another version), starts it with its parameters, waits for it while
// handling the link messages, and records the two dates in the settings key.
// Everything system-facing goes through UpdateSystem, so tests drive it
// without a display.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::update {

// What TUpdater needs of the system and the window.
class UpdateSystem {
 public:
  virtual ~UpdateSystem() = default;
  virtual std::time_t Now() = 0;
  virtual bool NetworkAvailable() = 0;
  // The process behind the window `caption`, 0 when none.
  virtual pid_t WindowProcess(const std::string& caption) = 0;
  virtual bool Post(const std::string& caption, int code, uint32_t value) = 0;
  virtual bool PostClose(const std::string& caption) = 0;
  // Starts `program` with `arguments`; its process, or 0 (with `failure`).
  virtual pid_t Start(const std::string& program, const std::vector<std::string>& arguments,
                      std::string& failure) = 0;
  // Whether a started process still runs (reaping it once it has ended).
  virtual bool Running(pid_t process) = 0;
  virtual void ProcessMessages() = 0;
  virtual void Sleep(int milliseconds) = 0;
  // Restores the wizard from a minimised state and brings it to the front.
  virtual void RestoreAndFront() = 0;
};

// The Updater the wizard carries: this version note.
constexpr const char* kUpdaterVersion = "1.15.308.98";

// Dates in the settings key: local time as "yyyy-mm-dd hh:nn:ss", whatever
// the locale; 0 (no date) as "".
std::string DateText(std::time_t date);
// The date of such a text; nothing when it does not parse.
std::optional<std::time_t> ParseDateText(const std::string& text);

class TUpdater {
 public:
  explicit TUpdater(UpdateSystem& system);
  ~TUpdater();  // saves the dates

  std::string Url;
  std::time_t LastUrlDate = 0;
  std::time_t LastUpdateDate = 0;
  std::string KeyPath = "Software\\Korvane";
  int32_t CheckPeriodDays = 0;
  uint32_t Flags = 7;  // tarvik::link::kFlag... bits
  std::string UrlSuffix;
  std::string DefaultUrl;
  std::string Language;
  std::string AppFolder;  // ends in '/'
  std::string AppExe;
  std::string AppTitle;
  std::string UpdaterTitle;
  std::vector<std::string> IncludeFiles;
  std::vector<std::string> ExcludeFiles;
  std::string SetupText1;
  std::string SetupText2;
  // The Updater program's bytes; empty when the wizard carries none.
  std::function<std::string_view()> UpdaterImage;

  std::function<void(const std::string&)> OnMessage;
  std::function<bool(const std::string&)> OnQuestion;
  std::function<void(int32_t)> OnBusyChanged;
  std::function<void()> OnUpdaterAccepted;
  std::function<void(int32_t)> OnCloseRequest;
  // The wizard application is told to terminate (after mClose).
  std::function<void()> OnTerminate;

  bool CheckForUpdates(bool manual);
  bool LaunchUpdater(uint8_t mode, bool interactive);
  void HandleLinkMessage(int8_t code, uint32_t value);
  void PostToUpdater(int code);
  void CloseRunningUpdater();
  void LoadDates();
  void SaveDates();

  bool Terminated() const { return terminated_; }
  // The parameters of the last launch (after the program's path).
  const std::vector<std::string>& LastArguments() const { return last_arguments_; }

 private:
  void Message(const std::string& text);
  bool Question(const std::string& text);
  void BusyChanged(int32_t value);
  bool WriteUpdater(const std::string& target, std::string& failure);
  void SaveList(const std::vector<std::string>& list, const std::string& path);

  UpdateSystem& system_;
  bool terminated_ = false;
  // An installation result (mUpdateDone, mErrorUpdating) has arrived.
  bool installation_heard_ = false;
  std::vector<std::string> last_arguments_;
};

}  // namespace korvane::update
