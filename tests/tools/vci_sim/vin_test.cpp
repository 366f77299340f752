// VIN checks: check digits of known VINs and the reasons text is refused.
#include "tools/vci_sim/vin.h"

#include <gtest/gtest.h>

namespace tarvik::vcisim {
namespace {

// Holds VinCheckDigit and VinProblem against fixed texts. The check digit comes back as a
// character, X standing for a remainder of 10, or as nullopt when length or letters rule out a
// VIN; VinProblem returns the reason for a refusal, or nullopt for an acceptable text.
TEST(VinTest, CheckDigitsOfKnownVins) {
  EXPECT_EQ(VinCheckDigit("1HGCM82633A004352"), '3');
  EXPECT_EQ(VinCheckDigit("1M8GDM9AXKP042788"), 'X');
  EXPECT_EQ(VinCheckDigit("11111111111111111"), '1');
  EXPECT_EQ(VinCheckDigit("1HGCM82633A00435"), std::nullopt);
  EXPECT_EQ(VinCheckDigit("1HGCM82633A00435O"), std::nullopt);
}

TEST(VinTest, RefusesTextThatCannotBeAVin) {
  struct VinCase {
    const char* text;
    std::optional<std::string> problem;
  };
  // Positions count from 1 and the first offending character is named. The last row still computes
  // 3 although it holds 5, since position 9 has no weight in the sum.
  const VinCase cases[] = {
      {"1HGCM82633A004352", std::nullopt},
      {"WTVZZZ1K2TA000001", std::nullopt},
      {"WTVZZZ1K7TA000001", std::nullopt},  // outside North America position 9 is free
      {"", "a VIN has 17 characters, not 0"},
      {"1HGCM82633A0043521", "a VIN has 17 characters, not 18"},
      {"WTV1SIMULATED0001", "a VIN never holds I (character 6)"},
      {"1HGCM82633A00435O", "a VIN never holds O (character 17)"},
      {"QHGCM82633A004352", "a VIN never holds Q (character 1)"},
      {"1HGCM82633A00435-", "character 17 is not a digit or a capital letter"},
      {"1hgcm82633a004352", "character 2 is not a digit or a capital letter"},
      {"1HGCM82653A004352", "a North American VIN has its check digit in position 9: 3, not 5"},
  };
  for (const VinCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(VinProblem(c.text), c.problem);
  }
}

}  // namespace
}  // namespace tarvik::vcisim
