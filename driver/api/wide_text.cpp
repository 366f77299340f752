/*
 * Converts text between wide strings and UTF-8, one code point at a time. Each direction decodes a
 * code point from its input and hands it to the encoder of the other form, PutUtf8 or PutWide. The
 * size of wchar_t is settled at compile time: surrogate pairs are joined or split only where it is
 * two bytes. No state is kept between calls.
 */
#include "driver/api/wide_text.h"

#include <cstdint>
#include <type_traits>

namespace tarvik {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Surrogates and values above U+10FFFF are replaced first, so the last branch never sees more than
// 21 bits. U+20AC takes the three-byte branch and gives E2 82 AC.
void PutUtf8(char32_t c, std::string& out) {
  if (!IsScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void PutWide(char32_t c, std::wstring& out) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00.
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(c));
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    if constexpr (sizeof(wchar_t) == 2) {
      // A high surrogate without a low one after it stays in `c` as it is, and PutUtf8 turns it
      // into U+FFFD.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
        const char32_t low = static_cast<char16_t>(text[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    PutUtf8(c, out);
  }
  return out;
}

std::wstring FromUtf8(const char* text, size_t limit) {
  std::wstring out;
  if (text == nullptr) return out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // The limit is tested before the byte is read, so a text that fills its field without a
  // terminator is not read past the end.
  size_t length = 0;
  while (length < limit && bytes[length] != 0) ++length;
  for (size_t i = 0; i < length;) {
    const unsigned char lead = bytes[i];
    size_t extra = 0;
    char32_t c = lead;
    char32_t minimum = 0;
    // C0, C1 and F5 to FF start no valid sequence and fall to the replacement branch. `minimum` is
    // the smallest code point that needs this many bytes, which exposes overlong forms.
    if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0x80) {
      PutWide(kReplacement, out);
      ++i;
      continue;
    }
    size_t taken = 1;
    while (taken <= extra && i + taken < length && (bytes[i + taken] & 0xC0) == 0x80) {
      c = (c << 6) | (bytes[i + taken] & 0x3F);
      ++taken;
    }
    // Catches cut-off sequences, overlong forms such as E0 80 80, and surrogates. Only the bytes
    // taken are skipped, so E2 82 41 yields one U+FFFD and then 'A'.
    if (taken != extra + 1 || c < minimum || !IsScalar(c)) c = kReplacement;
    PutWide(c, out);
    i += taken;
  }
  return out;
}

}  // namespace tarvik
