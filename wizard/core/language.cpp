// The language list and Apply.
#include "wizard/core/language.h"

#include <algorithm>
#include <cctype>

namespace korvane {

// Holds names and codes as parallel lists, so one index serves both: 2 is "Français" and "FR".
// Until the first Apply the current code is empty and the translator untouched; Apply settles the
// code first and then derives the catalogue language from it.
KxLanguage::KxLanguage(Translator& translator)
    : translator_(translator),
      names_{"Deutsch", "English", "Fran\u00e7ais", "Italiano", "Portugu\u00eas", "Espa\u00f1ol"},
      codes_{"DE", "GB", "FR", "IT", "PT", "ES"} {}

std::string KxLanguage::CodeAt(int index) const {
  if (index < 0 || index >= static_cast<int>(codes_.size())) return {};
  return codes_[static_cast<std::size_t>(index)];
}

int KxLanguage::IndexOf(const std::string& code) const {
  const auto it = std::find(codes_.begin(), codes_.end(), code);
  return it == codes_.end() ? -1 : static_cast<int>(it - codes_.begin());
}

void KxLanguage::Apply(const std::string& code) {
  std::string upper = code;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The lookup is exact, hence the upper-casing before it: "fr" becomes "FR", while "xx" falls
  // back to "GB".
  code_ = IndexOf(upper) >= 0 ? upper : kDefaultCode;
  catalogue_language_ = code_;
  std::transform(catalogue_language_.begin(), catalogue_language_.end(), catalogue_language_.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  translator_.SelectLanguage(catalogue_language_);
}

}  // namespace korvane
