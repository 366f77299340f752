// VIN checks (see vin.h).
#include "tools/vci_sim/vin.h"

namespace tarvik::vcisim {
namespace {

// Checks a VIN by turning each character into a number and taking the weighted sum modulo 11.
// VinProblem rejects wrong lengths and characters first, then compares position 9 with the digit
// VinCheckDigit computes from the same tables.
constexpr size_t kVinLength = 17;
constexpr size_t kCheckPosition = 8;  // position 9, counted from 0
// The weight at index 8 is 0, so the check digit does not influence the sum it is checked against.
constexpr int kWeights[kVinLength] = {8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};

// The numeric value of a VIN character, -1 for one no VIN holds.
int Transliterate(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPRSTUVWXYZ";
  // Runs parallel to kLetters: 'S' stands at index 15 there and so has the value 2.
  static constexpr int kValues[] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 7, 9, 2, 3, 4, 5, 6, 7, 8, 9};
  const size_t at = kLetters.find(c);
  return at == std::string_view::npos ? -1 : kValues[at];
}

}  // namespace

std::optional<char> VinCheckDigit(std::string_view vin) {
  if (vin.size() != kVinLength) return std::nullopt;
  int sum = 0;
  for (size_t i = 0; i < kVinLength; ++i) {
    const int value = Transliterate(vin[i]);
    if (value < 0) return std::nullopt;
    sum += value * kWeights[i];
  }
  // Seventeen 1s sum to 89, and 89 % 11 = 1 gives '1'; a remainder of 10 does not fit one digit
  // and becomes 'X'.
  const int remainder = sum % 11;
  return remainder == 10 ? 'X' : static_cast<char>('0' + remainder);
}

std::optional<std::string> VinProblem(std::string_view text) {
  if (text.size() != kVinLength) {
    return "a VIN has 17 characters, not " + std::to_string(text.size());
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'I' || c == 'O' || c == 'Q') {
      return std::string("a VIN never holds ") + c + " (character " + std::to_string(i + 1) + ")";
    }
    if (Transliterate(c) < 0) {
      return "character " + std::to_string(i + 1) + " is not a digit or a capital letter";
    }
  }
  // The length test and the loop above have ruled out both nullopt cases, so the dereference has a
  // value.
  const char check = *VinCheckDigit(text);
  if (text[0] >= '1' && text[0] <= '5' && text[kCheckPosition] != check) {
    return std::string("a North American VIN has its check digit in position 9: ") + check + ", not " +
           text[kCheckPosition];
  }
  return std::nullopt;
}

}  // namespace tarvik::vcisim
