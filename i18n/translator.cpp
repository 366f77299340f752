// The translator and the program-wide instance behind Tr().
#include "i18n/translator.h"

#include <utility>

namespace korvane {

// Answers each lookup from the one loaded catalogue and hands back the source text when there is
// no catalogue or no entry for it. Tr() goes through one shared instance, built on first use.
Translator::Translator(std::string catalogue_folder) : folder_(std::move(catalogue_folder)) {}

void Translator::SelectLanguage(const std::string& language) {
  language_ = language;
  // The old catalogue goes first, so an empty language or folder leaves source texts, not the
  // previous language.
  catalogue_.reset();
  if (language.empty() || folder_.empty()) return;
  catalogue_ = MoCatalogue::Load(CataloguePath(language));
}

std::string Translator::Translate(const std::string& source) const {
  if (catalogue_) {
    if (const std::string* translated = catalogue_->Find(source)) return *translated;
  }
  return source;
}

std::string Translator::CataloguePath(const std::string& language) const {
  return folder_ + "/" + language + "/LC_MESSAGES/" + kDomain + ".mo";
}

Translator& TheTranslator() {
  static Translator translator;
  return translator;
}

std::string Tr(const std::string& source) { return TheTranslator().Translate(source); }

}  // namespace korvane
