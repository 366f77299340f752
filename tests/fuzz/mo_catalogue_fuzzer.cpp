// Feeds arbitrary bytes to the MO catalogue reader as if they were a
// catalogue file, and looks up every text of the wizard in what it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "i18n/mo_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto catalogue = korvane::MoCatalogue::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!catalogue) return 0;
  for (const char* text : {"NEXT", "Connecting", "", "YES"}) {
    if (const std::string* translated = catalogue->Find(text)) {
      volatile std::size_t length = translated->size();
      (void)length;
    }
  }
  (void)catalogue->Header();
  return 0;
}
