// What a desktop environment makes of a desktop entry's Exec key: the value
// unescaped as a string, "%%" read as "%" (other field codes are left as
// they stand), then split into arguments with double quotes, inside which a
// backslash takes the next character as it is.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tarvik::testing {

// The value of `key` in the desktop entry `text`, as it stands in the file.
inline std::string DesktopValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// A string value unescaped.
inline std::string DesktopString(const std::string& value) {
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped += value[i];
      continue;
    }
    const char next = value[++i];
    unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  return unescaped;
}

inline std::vector<std::string> ExecArguments(const std::string& value) {
  std::string unescaped = DesktopString(value);
  for (size_t at = unescaped.find("%%"); at != std::string::npos; at = unescaped.find("%%", at + 1)) {
    unescaped.erase(at, 1);
  }
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '\\' && i + 1 < unescaped.size()) {
        current += unescaped[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = in_argument = true;
    } else if (c == ' ') {
      if (in_argument) arguments.push_back(current);
      current.clear();
      in_argument = false;
    } else {
      current += c;
      in_argument = true;
    }
  }
  if (in_argument) arguments.push_back(current);
  return arguments;
}

}  // namespace tarvik::testing
