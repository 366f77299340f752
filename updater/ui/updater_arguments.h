// The Updater's command line: the parameters the wizard passes (already
// split into arguments, each trimmed), what the window and the worker take
// from them, and the interface language of parameter 6.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "updater/engine/worker.h"
#include "updater/link/command_line.h"

namespace tarvik::updater_ui {

struct UpdaterArguments {
  bool complete = false;  // at least 10 parameters
  bool numbers_fit = true;  // mode and flags fit 32 bits
  uint32_t mode = 0;
  uint32_t flags = 0;  // link::kFlag... bits
  std::string ManifestUrl;
  std::string LastKnownDate;
  std::string Language;
  std::string AppFolder;  // ends in '/'
  std::string AppExe;
  std::string AppTitle;
  std::string UpdaterTitle;
  // Mode 1 only: parameters 11 to 15 and up to ten from 16 on.
  std::vector<std::string> SetupTexts;
};

// `parameters` are the arguments after the program's name. An empty
// installation folder becomes `current_folder`.
UpdaterArguments ParseUpdaterArguments(const std::vector<std::string>& parameters, const std::string& current_folder);

// Why the Updater refuses the mode and flags of complete arguments, "" when
// it takes them: a mode other than 0 and 1, flags outside the four defined
// bits. (A text without digits still reads as 0.)
std::string ArgumentRefusal(const UpdaterArguments& arguments);

// Why `AppFolder` cannot be the installation to update, "" when it can: it
// must be an existing folder that holds the wizard `AppExe` names (a path
// below `AppFolder`), so that neither a mistyped folder nor the current
// folder of a careless caller receives a release.
std::string InstallationRefusal(const UpdaterArguments& arguments);

// The setup generation order of mode 1: parameter 11 the template, 12 the
// record's number (a signed 16-bit value, taken modulo 65536), 13 to 15 and
// the texts from 16 on, and `AppExe` relative to `AppFolder`.
updater::SetupOrder SetupOrderOf(const UpdaterArguments& arguments, const std::string& output_path);

// The decimal number at the start of a text; 0 when it has no digits.
uint32_t DecimalOf(const std::string& text);

// The catalogue language of parameter 6: upper-cased, "SH" "sr", "EE" "et",
// "CZ" "cs", "GQ" "el", any other code lower-cased; "" for none.
std::string InterfaceLanguage(const std::string& code);

}  // namespace tarvik::updater_ui
