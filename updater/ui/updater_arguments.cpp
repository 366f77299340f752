// Reading the Updater's parameters.
#include "updater/ui/updater_arguments.h"

#include <cctype>

namespace tarvik::updater_ui {
namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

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
  if (p.size() < 10) return arguments;
  arguments.complete = true;
  arguments.mode = DecimalOf(p[1]);
  arguments.flags = DecimalOf(p[2]);
  arguments.ManifestUrl = p[3];
  arguments.LastKnownDate = p[4];
  arguments.Language = p[5];
  arguments.AppFolder = p[6].empty() ? current_folder : p[6];
  if (arguments.AppFolder.empty() || arguments.AppFolder.back() != '/') arguments.AppFolder += '/';
  arguments.AppExe = p[7];
  arguments.AppTitle = p[8];
  arguments.UpdaterTitle = p[9];
  if (arguments.mode == 1) {
    for (size_t i = 10; i < p.size() && i < 25; ++i) arguments.SetupTexts.push_back(p[i]);
  }
  return arguments;
}

updater::SetupOrder SetupOrderOf(const UpdaterArguments& arguments, const std::string& output_path) {
  updater::SetupOrder order;
  order.OutputPath = output_path;
  const std::vector<std::string>& texts = arguments.SetupTexts;
  const auto text = [&](size_t index) { return index < texts.size() ? texts[index] : std::string(); };
  order.TemplatePath = text(0);
  const std::string number = text(1);
  const bool negative = !number.empty() && number[0] == '-';
  const uint32_t magnitude = DecimalOf(negative ? number.substr(1) : number);
  order.Record.kind = static_cast<int16_t>(static_cast<uint16_t>(negative ? 0u - magnitude : magnitude));
  order.Record.product = text(2);
  order.Record.caption = text(3);
  order.Record.version = text(4);
  for (size_t i = 5; i < texts.size(); ++i) order.Record.extra.push_back(texts[i]);
  const std::string& folder = arguments.AppFolder;
  order.Record.wizard_path = arguments.AppExe.size() > folder.size() ? arguments.AppExe.substr(folder.size()) : "";
  return order;
}

std::string InterfaceLanguage(const std::string& code) {
  std::string upper = Trim(code);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "SH") return "sr";
  if (upper == "EE") return "et";
  if (upper == "CZ") return "cs";
  if (upper == "GQ") return "el";
  for (char& c : upper) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace tarvik::updater_ui
