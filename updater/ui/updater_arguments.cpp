// Reading the Updater's parameters.
#include "updater/ui/updater_arguments.h"

#include <sys/stat.h>

#include <cctype>

#include "updater/install/file_tree.h"

namespace tarvik::updater_ui {
namespace {

// Turns the positional parameters into a record, judges whether that record may be acted on, and
// derives the setup order and the interface language from it. Parsing itself refuses nothing: it
// notes missing parameters and oversized numbers in flags, and the two refusal functions return a
// reason as text or an empty string. The order of setup generation relies on the application
// folder ending in a slash, which parsing ensures.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// True when the digits a text starts with make a number above 32 bits.
bool DecimalOverflows(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Leaving at the first value above 32 bits also keeps the 64-bit sum from wrapping on a very
    // long run of digits.
    if (value > 0xFFFFFFFFull) return true;
  }
  return false;
}

constexpr uint32_t kKnownFlags = link::kFlagWait | link::kFlagHidden | link::kFlagAutoDownload | link::kFlagAutoInstall;

}  // namespace

// Stops at the first other character: "12ab" gives 12, "-3" gives 0, and "4294967296" gives 0
// because it exceeds 32 bits.
uint32_t DecimalOf(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(value);
}

UpdaterArguments ParseUpdaterArguments(const std::vector<std::string>& raw, const std::string& current_folder) {
  UpdaterArguments arguments;
  std::vector<std::string> p;
  for (const std::string& parameter : raw) p.push_back(Trim(parameter));
  // Returned with `complete` still false and the other fields at their defaults, so callers must
  // check it before using them.
  if (p.size() < 10) return arguments;
  arguments.complete = true;
  arguments.mode = DecimalOf(p[1]);
  arguments.flags = DecimalOf(p[2]);
  // DecimalOf returns 0 for an oversized number, which would pass as a valid mode or flag set;
  // this keeps the difference.
  arguments.numbers_fit = !DecimalOverflows(p[1]) && !DecimalOverflows(p[2]);
  arguments.ManifestUrl = p[3];
  arguments.LastKnownDate = p[4];
  arguments.Language = p[5];
  arguments.AppFolder = p[6].empty() ? current_folder : p[6];
  // The closing slash makes the prefix test in InstallationRefusal stop at a folder boundary:
  // "/opt/app/" does not match "/opt/app2/run".
  if (arguments.AppFolder.empty() || arguments.AppFolder.back() != '/') arguments.AppFolder += '/';
  arguments.AppExe = p[7];
  arguments.AppTitle = p[8];
  arguments.UpdaterTitle = p[9];
  if (arguments.mode == 1) {
    // Indexes 10 to 24, so at most 15 texts; later parameters are ignored.
    for (size_t i = 10; i < p.size() && i < 25; ++i) arguments.SetupTexts.push_back(p[i]);
  }
  return arguments;
}

std::string ArgumentRefusal(const UpdaterArguments& arguments) {
  if (!arguments.numbers_fit) return "MODE and FLAGS must be small decimal numbers";
  if (arguments.mode > 1) return "Unknown MODE " + std::to_string(arguments.mode) + ": 0 updates, 1 also makes a setup";
  if ((arguments.flags & ~kKnownFlags) != 0) {
    return "Unknown FLAGS " + std::to_string(arguments.flags) + ": only the bits 1, 2, 4 and 8 are defined";
  }
  return "";
}

std::string InstallationRefusal(const UpdaterArguments& arguments) {
  const std::string& folder = arguments.AppFolder;
  struct stat info;
  // The size test refuses "/" itself, which is what an empty folder becomes when the current
  // folder is empty too.
  if (folder.size() < 2 || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "The installation folder \"" + folder + "\" does not exist: nothing is updated";
  }
  const std::string& wizard = arguments.AppExe;
  // The wizard path must be longer than the folder, start with it, and leave a remainder that
  // IsContainedRelative accepts.
  const bool below = wizard.size() > folder.size() && wizard.compare(0, folder.size(), folder) == 0 &&
                     updater::IsContainedRelative(wizard.substr(folder.size()));
  if (!below || ::stat(wizard.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return "The installation folder \"" + folder + "\" does not hold the program \"" + wizard +
           "\": it is not the installation to update, and nothing is updated";
  }
  return "";
}

updater::SetupOrder SetupOrderOf(const UpdaterArguments& arguments, const std::string& output_path) {
  updater::SetupOrder order;
  order.OutputPath = output_path;
  const std::vector<std::string>& texts = arguments.SetupTexts;
  // Trailing parameters may be left out; they read as empty texts.
  const auto text = [&](size_t index) { return index < texts.size() ? texts[index] : std::string(); };
  order.TemplatePath = text(0);
  const std::string number = text(1);
  const bool negative = !number.empty() && number[0] == '-';
  const uint32_t magnitude = DecimalOf(negative ? number.substr(1) : number);
  // Unsigned arithmetic wraps, so "-1" becomes 0xFFFF and then -1, "65537" becomes 1 and "40000"
  // becomes -25536.
  order.Record.kind = static_cast<int16_t>(static_cast<uint16_t>(negative ? 0u - magnitude : magnitude));
  order.Record.product = text(2);
  order.Record.caption = text(3);
  order.Record.version = text(4);
  for (size_t i = 5; i < texts.size(); ++i) order.Record.extra.push_back(texts[i]);
  const std::string& folder = arguments.AppFolder;
  // Cuts by length alone, so it relies on AppExe starting with AppFolder, as InstallationRefusal
  // checks.
  order.Record.wizard_path = arguments.AppExe.size() > folder.size() ? arguments.AppExe.substr(folder.size()) : "";
  return order;
}

std::string InterfaceLanguage(const std::string& code) {
  std::string upper = Trim(code);
  // Upper-casing first lets "cz" and "CZ" match alike. The cast matters because toupper is
  // undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "SH") return "sr";
  if (upper == "EE") return "et";
  if (upper == "CZ") return "cs";
  if (upper == "GQ") return "el";
  for (char& c : upper) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace tarvik::updater_ui
