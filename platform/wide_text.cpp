// UTF-8 to wide text and back, with U+FFFD for what is not valid UTF-8;
// wide texts hold UTF-32 here and UTF-16 where wchar_t has 16 bits.
#include "platform/wide_text.h"

namespace tarvik::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One character from `text` at `pos`, advancing `pos`.
char32_t DecodeOne(std::string_view text, size_t& pos) {
  // The caller must ensure pos is inside the text. At least one byte is consumed on each call, so
  // the loop in WideFromUtf8 always ends.
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  size_t follow = 0;
  char32_t code = 0;
  char32_t least = 0;
  // The lead byte gives the number of following bytes, its own payload bits and the least code
  // that needs this length. C0 and C1 could only start overlong forms, and F5 upwards would pass
  // U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    follow = 1, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    follow = 2, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    follow = 3, code = lead & 0x07, least = 0x10000;
  } else {
    return kReplacement;
  }
  for (size_t k = 0; k < follow; ++k) {
    // The byte that breaks a sequence is not consumed and is decoded as the next character: E2 41
    // gives U+FFFD and then "A".
    if (pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) return kReplacement;
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return kReplacement;
  return code;
}

// The code must be at most 0x10FFFF and no surrogate, which AppendUtf8 ensures before calling.
void EncodeOne(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  std::wstring wide;
  // The byte count is enough room, since a character never takes more wide units than it has bytes
  // in UTF-8.
  wide.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t code = DecodeOne(text, pos);
    if constexpr (sizeof(wchar_t) == 2) {
      if (code >= 0x10000) {
        // A surrogate pair splits the 20 bits above 0x10000: U+1F600 leaves 0xF600, giving 0xD83D
        // and 0xDE00.
        wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
        wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        continue;
      }
    }
    wide += static_cast<wchar_t>(code);
  }
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  std::string out;
  AppendUtf8(text, out);
  return out;
}

void AppendUtf8(std::wstring_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A run of ASCII is copied in one go.
    size_t run = i;
    while (run < text.size() && static_cast<char32_t>(text[run]) < 0x80) ++run;
    if (run != i) {
      const size_t at = out.size();
      out.resize(at + (run - i));
      for (size_t k = i; k < run; ++k) out[at + (k - i)] = static_cast<char>(text[k]);
      // Past this return, text[run] exists and is not ASCII, so i can move to it and be read
      // below.
      if (run == text.size()) return;
      i = run;
    }
    char32_t code = static_cast<char32_t>(text[i]);
    // Pairs are joined whatever the width of wchar_t: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
    // 0x200 = 0x1F600.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
      const auto low = static_cast<char32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // A surrogate left without its partner becomes U+FFFD, as does a wide value beyond Unicode's
    // range.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = kReplacement;
    EncodeOne(code, out);
  }
}

// Takes the same sequences as DecodeOne but reports failure instead of replacing. A genuine U+FFFD
// in the text is valid here, whereas DecodeOne's result could not tell it from an error.
bool ValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t follow = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    // The bytes left include the lead, so they must outnumber those that follow it: a three-byte
    // form needs at least 3 left.
    if (text.size() - i <= follow) return false;
    for (size_t k = 1; k <= follow; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Two-byte forms need no check, because the smallest lead, C2, already gives 0x80.
    const bool overlong = (follow == 2 && code < 0x800) || (follow == 3 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += follow + 1;
  }
  return true;
}

// The result is the same for either width of wchar_t: U+1F600 counts 2 as one wide unit, and its
// surrogate pair counts 1 + 1.
size_t Utf16Length(std::wstring_view text) {
  size_t units = 0;
  // Beyond U+FFFF: only possible where wchar_t is wider than 16 bits.
  for (const wchar_t c : text) units += (static_cast<char32_t>(c) >> 16) != 0 ? 2 : 1;
  return units;
}

#ifndef _WIN32
// The system's narrow encoding here is UTF-8 (wide_text_win32.cpp has the
// Windows form).
std::wstring WideFromSystemNarrow(std::string_view text) { return WideFromUtf8(text); }
#endif

}  // namespace tarvik::platform
