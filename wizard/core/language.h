// KxLanguage: the six languages the wizard offers, in list order, and the
// choice of the one in use. Applying a code switches the program's
// translator to its catalogue language.
#pragma once

#include <string>
#include <vector>

#include "i18n/translator.h"

namespace korvane {

class KxLanguage {
 public:
  static constexpr const char* kDefaultCode = "GB";

  // `translator` is switched by Apply; it must outlive this object.
  explicit KxLanguage(Translator& translator = TheTranslator());

  const std::vector<std::string>& Names() const { return names_; }
  const std::vector<std::string>& Codes() const { return codes_; }
  const std::string& Code() const { return code_; }
  const std::string& CatalogueLanguage() const { return catalogue_language_; }

  // The code at list index `index`; empty for an index outside the list.
  std::string CodeAt(int index) const;
  // The list index of `code` (exact comparison); -1 when it is not listed.
  int IndexOf(const std::string& code) const;
  // Makes `code` current: upper-cased; a code not in the list (also an
  // empty one) gives "GB". The catalogue language is the code in lower
  // case; "gb" has no catalogue, so its texts stay English.
  void Apply(const std::string& code);

 private:
  Translator& translator_;
  std::vector<std::string> names_;
  std::vector<std::string> codes_;
  std::string code_;
  std::string catalogue_language_;
};

}  // namespace korvane
