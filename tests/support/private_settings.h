// Points both registry hives, the state folder where traces go and the home
// folder (where ~/.passthru lies) at folders inside a scratch folder for the
// life of the object, so a test never reads or writes the real settings,
// logs or driver descriptions in the home folder or /etc; the previous
// environment comes back afterwards.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/scratch_dir.h"

namespace tarvik::testing {

class PrivateSettings {
 public:
  PrivateSettings() : user_(scratch_.path() + "/config"), machine_(scratch_.path() + "/etc") {
    Set("XDG_CONFIG_HOME", user_, saved_user_);
    Set("KORVANE_MACHINE_CONFIG_DIR", machine_, saved_machine_);
    Set("XDG_STATE_HOME", scratch_.path() + "/state", saved_state_);
    // Caches (fontconfig's above all) stay where they were: a fresh cache
    // folder would make every program start rebuild them.
    if (::getenv("XDG_CACHE_HOME") == nullptr && ::getenv("HOME") != nullptr) {
      ::setenv("XDG_CACHE_HOME", (std::string(::getenv("HOME")) + "/.cache").c_str(), 1);
      cache_set_ = true;
    }
    Set("HOME", scratch_.path() + "/home", saved_home_);
  }
  ~PrivateSettings() {
    Restore("XDG_CONFIG_HOME", saved_user_);
    Restore("KORVANE_MACHINE_CONFIG_DIR", saved_machine_);
    Restore("XDG_STATE_HOME", saved_state_);
    Restore("HOME", saved_home_);
    if (cache_set_) ::unsetenv("XDG_CACHE_HOME");
  }
  PrivateSettings(const PrivateSettings&) = delete;
  PrivateSettings& operator=(const PrivateSettings&) = delete;

  // The per-user hive's folder and the settings key's file in it.
  const std::string& UserFolder() const { return user_; }
  std::string SettingsFile() const { return user_ + "/Korvane.reg"; }
  // The machine-wide hive's folder and the registration key's file in it.
  const std::string& MachineFolder() const { return machine_; }
  std::string RegistrationFile() const { return machine_ + "/PassThruSupport.04.04/Quorbin RX441X.reg"; }
  // Moves the machine-wide hive somewhere that cannot be made, even by root.
  // (a folder below a plain file).
  void MakeMachineFolderUnwritable() {
    const std::string blocker = scratch_.path() + "/blocker";
    std::ofstream(blocker) << "a file, not a folder\n";
    ::setenv("KORVANE_MACHINE_CONFIG_DIR", (blocker + "/etc").c_str(), 1);
  }
  const std::string& Root() const { return scratch_.path(); }
  // The home folder (not made until something writes into it).
  std::string Home() const { return scratch_.path() + "/home"; }

 private:
  static void Set(const char* name, const std::string& value, std::optional<std::string>& saved) {
    if (const char* old = ::getenv(name)) saved = old;
    ::setenv(name, value.c_str(), 1);
  }
  static void Restore(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
      ::setenv(name, saved->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  ScratchDir scratch_;
  std::string user_;
  std::string machine_;
  std::optional<std::string> saved_user_;
  std::optional<std::string> saved_machine_;
  std::optional<std::string> saved_state_;
  std::optional<std::string> saved_home_;
  bool cache_set_ = false;
};

}  // namespace tarvik::testing
