// Vehicle identification numbers (ISO 3779): 17 characters of digits and
// capital letters without I, O and Q; North American ones (first character
// 1 to 5) carry a check digit in position 9, computed from the others with
// the transliteration and weights of 49 CFR 565.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::vcisim {

// The check digit ('0'-'9' or 'X') position 9 of `vin` should hold;
// nullopt when `vin` is not 17 valid characters.
std::optional<char> VinCheckDigit(std::string_view vin);

// Why `text` cannot be a VIN, or nullopt when it can.
std::optional<std::string> VinProblem(std::string_view text);

}  // namespace tarvik::vcisim
