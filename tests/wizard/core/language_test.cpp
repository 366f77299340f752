// KxLanguage: the list, Apply's rules for codes in any case or unknown, and
// the texts that result through the real catalogues.
#include <gtest/gtest.h>

#include "tests/wizard/wizard_test_paths.h"
#include "wizard/core/language.h"

namespace korvane {
namespace {

// Checks that a KxLanguage and the Translator it is built over stay in step: Apply takes a stored
// code, settles on one of six listed codes and makes the translator answer in that language. Each
// test builds its own Translator first and reads results back from one or both objects, so no
// catalogue carries over between tests.
TEST(KxLanguage, SixLanguagesInListOrder) {
  Translator translator(testing::CatalogueFolder());
  const KxLanguage language(translator);
  EXPECT_EQ(language.Names(), (std::vector<std::string>{"Deutsch", "English", "Fran\u00e7ais", "Italiano",
                                                         "Portugu\u00eas", "Espa\u00f1ol"}));
  EXPECT_EQ(language.Codes(), (std::vector<std::string>{"DE", "GB", "FR", "IT", "PT", "ES"}));
  EXPECT_EQ(language.CodeAt(0), "DE");
  EXPECT_EQ(language.CodeAt(5), "ES");
  // Positions run from 0 to 5, so 6 and -1 lie just outside on either side and give an empty code.
  EXPECT_EQ(language.CodeAt(6), "");
  EXPECT_EQ(language.CodeAt(-1), "");
  EXPECT_EQ(language.IndexOf("IT"), 3);
  // This lookup is case-sensitive, whereas Apply accepts "it" as IT.
  EXPECT_EQ(language.IndexOf("it"), -1);
}

TEST(KxLanguage, ApplyChoosesTheCatalogue) {
  const struct {
    const char* stored;
    const char* code;
    const char* catalogue;
    const char* next;
  } cases[] = {
      {"it", "IT", "it", "AVANTI"},  {"IT", "IT", "it", "AVANTI"}, {"De", "DE", "de", "WEITER"},
      {"fr", "FR", "fr", "SUIVANT"}, {"PT", "PT", "pt", "SEGUINTE"}, {"es", "ES", "es", "SIGUIENTE"},
      {"GB", "GB", "gb", "NEXT"},    {"NL", "GB", "gb", "NEXT"},    {"", "GB", "gb", "NEXT"},
      {"DEU", "GB", "gb", "NEXT"},   {"d", "GB", "gb", "NEXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // A new translator for each row, so a catalogue loaded by an earlier row cannot make a later
    // one pass.
    Translator translator(testing::CatalogueFolder());
    KxLanguage language(translator);
    // Only a whole code matches: "DEU" and "d" end at GB just as "NL" and the empty string do.
    language.Apply(c.stored);
    EXPECT_EQ(language.Code(), c.code);
    EXPECT_EQ(language.CatalogueLanguage(), c.catalogue);
    EXPECT_EQ(translator.Translate("NEXT"), c.next);
  }
}

TEST(KxLanguage, MissingCatalogueLeavesEnglish) {
  Translator translator("/nonexistent");
  KxLanguage language(translator);
  language.Apply("DE");
  // The chosen code stays DE although nothing could be loaded; Translate then hands back its key.
  EXPECT_EQ(language.Code(), "DE");
  EXPECT_FALSE(translator.HasCatalogue());
  EXPECT_EQ(translator.Translate("NEXT"), "NEXT");
}

TEST(KxLanguage, SwitchingBackToEnglishDropsTheCatalogue) {
  Translator translator(testing::CatalogueFolder());
  KxLanguage language(translator);
  // German goes first so that the English text below proves a loaded catalogue was dropped.
  language.Apply("DE");
  EXPECT_EQ(translator.Translate("Select language"), "Sprache w\u00e4hlen");
  language.Apply("GB");
  EXPECT_EQ(translator.Translate("Select language"), "Select language");
}

}  // namespace
}  // namespace korvane
