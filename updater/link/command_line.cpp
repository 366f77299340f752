// QuoteParam and its splitting rule.
#include "updater/link/command_line.h"

namespace tarvik::link {
namespace {

// Writes one parameter in quotes and splits a whole line back into parameters, with both
// directions passing the value through Trim, so spaces at its ends do not survive the trip.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string QuoteParam(const std::string& value) {
  const std::string text = Trim(value);
  return " \"" + (text.empty() ? std::string(" ") : text) + "\"";
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> parameters;
  std::string current;
  bool quoted = false;
  bool started = false;  // characters (other than quotes) belong to a parameter
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (started) parameters.push_back(Trim(current));
      current.clear();
      started = false;
    } else {
      current += c;
      // Spaces inside quotes set this too, so the `" "` that QuoteParam writes for an empty value
      // comes back as an empty parameter and later positions do not shift.
      started = true;
    }
  }
  if (started) parameters.push_back(Trim(current));
  return parameters;
}

}  // namespace tarvik::link
