// The program-wide translation of English source texts: one catalogue
// language at a time, its MO file looked up under a catalogue folder as
// <folder>/<language>/LC_MESSAGES/default.mo. Without a catalogue every
// text stays as written. Used on the main thread only.
#pragma once

#include <optional>
#include <string>

#include "i18n/mo_catalogue.h"

namespace korvane {

class Translator {
 public:
  static constexpr const char* kDomain = "default";

  explicit Translator(std::string catalogue_folder = {});

  // Switches to `language` ("de", "gb", ...): loads its catalogue, or none
  // when the file is missing or damaged.
  void SelectLanguage(const std::string& language);
  const std::string& Language() const { return language_; }
  bool HasCatalogue() const { return catalogue_.has_value(); }

  std::string Translate(const std::string& source) const;

  // The path of the catalogue of `language` under the catalogue folder.
  std::string CataloguePath(const std::string& language) const;

 private:
  std::string folder_;
  std::string language_;
  std::optional<MoCatalogue> catalogue_;
};

// The program's translator and the translation call of every shown text.
Translator& TheTranslator();
std::string Tr(const std::string& source);

}  // namespace korvane
