// The command line between the wizard and the Updater: quoting one
// parameter (`QuoteParam`) and splitting a command line back into its
// parameters by the same rule.
#pragma once

#include <string>
#include <vector>

namespace tarvik::link {

// Trims blanks at both ends; an empty result becomes a single blank; then
// a blank, a double quote, the text, a double quote.
std::string QuoteParam(const std::string& value);

// Blanks separate parameters outside double quotes; a double quote switches
// quoting and is not part of the value; a backslash is an ordinary
// character; a pair of quotes with nothing between them is no parameter.
// Each parameter is trimmed of blanks.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace tarvik::link
