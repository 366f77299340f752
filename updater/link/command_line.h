// The command line between the wizard and the Updater: quoting one
// parameter (`QuoteParam`) and splitting a command line back into its
// parameters by the same rule; the launch flags and the file lists the
// wizard leaves for the Updater.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::link {

// Launch flag bits (the third parameter).
constexpr uint32_t kFlagWait = 1;
constexpr uint32_t kFlagHidden = 2;
constexpr uint32_t kFlagAutoDownload = 4;
constexpr uint32_t kFlagAutoInstall = 8;

// The files to include and to exclude, one relative path a line, within
// the installation folder.
constexpr const char* kIncludeListFile = "Tmp/IncludeRelFilesList.txt";
constexpr const char* kExcludeListFile = "Tmp/ExcludeRelFilesList.txt";

// Trims blanks at both ends; an empty result becomes a single blank; then
// a blank, a double quote, the text, a double quote.
std::string QuoteParam(const std::string& value);

// Blanks separate parameters outside double quotes; a double quote switches
// quoting and is not part of the value; a backslash is an ordinary
// character; a pair of quotes with nothing between them is no parameter.
// Each parameter is trimmed of blanks.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace tarvik::link
