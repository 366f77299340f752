// Trace formatting. The common conversions (integers, floating point,
// plain wide "%s") are formatted one at a time straight into UTF-8: the
// trace's own integer forms ("%ld", "%2ld", "%08lX", "%08X", "%08jX") and
// the short decimals of its clock by hand, other numbers through the narrow
// printf, which writes the same ASCII as the wide one at a fraction of its
// cost, and wide texts by direct conversion. Each format is taken apart
// once and kept, its literal texts already in UTF-8. A format with
// anything else goes whole through the wide printf.
#include "driver/api/trace_format.h"

#include <cstddef>
#include <cstdint>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string_view>
#include <vector>

#include "platform/wide_text.h"

namespace tarvik {
namespace {

// The platform's wide formatting reads "%s" as a narrow text; the library's
// formats mean a wide one, so each plain %s becomes %ls. A format without
// any conversion (the dump lines built in memory) is used as it is.
const wchar_t* WideFormat(const wchar_t* format, std::wstring& out) {
  if (std::wcschr(format, L'%') == nullptr) return format;
  out.clear();
  for (const wchar_t* p = format; *p != L'\0'; ++p) {
    out.push_back(*p);
    if (*p != L'%') continue;
    // Copy flags, width and precision, then widen a bare s conversion.
    while (p[1] != L'\0' && std::wcschr(L"-+ #0123456789.*", p[1]) != nullptr) out.push_back(*++p);
    if (p[1] == L's') out.push_back(L'l');
    if (p[1] != L'\0') out.push_back(*++p);
  }
  return out.c_str();
}

// The longest text the wide printf is given room for; a text it still
// cannot format leaves the marker in its place.
constexpr size_t kWideLimit = size_t{1} << 20;
constexpr wchar_t kUnformattable[] = L"[trace text that cannot be formatted]\n";

bool IsFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// One value through the narrow printf, appended to `out`. False when the
// printf fails or writes anything but ASCII (a locale's decimal point
// outside it), which the wide printf would write differently.
template <typename T>
bool AppendNumber(const char* spec, T value, std::string& out) {
  char buffer[128];
  const int length = std::snprintf(buffer, sizeof buffer, spec, value);
  if (length < 0) return false;
  const size_t at = out.size();
  if (static_cast<size_t>(length) < sizeof buffer) {
    out.append(buffer, static_cast<size_t>(length));
  } else {
    out.resize(at + static_cast<size_t>(length) + 1);
    std::snprintf(&out[at], static_cast<size_t>(length) + 1, spec, value);
    out.resize(at + static_cast<size_t>(length));
  }
  for (size_t i = at; i < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) >= 0x80) return false;
  }
  return true;
}

// Width and zero padding of an integer conversion whose options are at most
// a 0 flag and a width, as "%ld", "%2ld" or "%08lX" have them.
struct Padding {
  size_t width = 0;
  bool zeros = false;
};

bool SimplePadding(std::wstring_view options, Padding& padding) {
  if (!options.empty() && options.front() == L'0') {
    padding.zeros = true;
    options.remove_prefix(1);
  }
  if (options.size() > 3) return false;
  for (const wchar_t c : options) {
    if (!IsDigit(c)) return false;
    padding.width = padding.width * 10 + static_cast<size_t>(c - L'0');
  }
  return true;
}

// What printf writes for such a conversion: the digits, the sign ahead of
// any padding zeros, spaces ahead of the sign.
template <typename T>
void AppendDigits(T value, int base, bool upper, Padding padding, std::string& out) {
  char digits[72];
  char* end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  const char* first = digits;
  if (upper) {
    for (char* c = digits; c != end; ++c) {
      if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
    }
  }
  const size_t length = static_cast<size_t>(end - first);
  const size_t fill = padding.width > length ? padding.width - length : 0;
  if (!padding.zeros) out.append(fill, ' ');
  if (*first == '-') out.push_back(*first++);
  if (padding.zeros) out.append(fill, '0');
  out.append(first, static_cast<size_t>(end - first));
}

// "%f" or "%.Nf" of a value that lies within a millionth of a digit of the
// last place asked for (the trace clock's milliseconds, a time in whole
// microseconds): printf would round its exact value to those digits, which
// are written here by hand. False, with nothing written, for any other
// value, which goes to the narrow printf.
bool AppendShortDecimal(double value, int places, std::string& out) {
  constexpr double kScales[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (places < 0 || places > 9 || !(value >= 0) || std::signbit(value)) return false;
  // printf writes the locale's decimal point.
  const char* point = std::localeconv()->decimal_point;
  if (point == nullptr || point[0] != '.' || point[1] != '\0') return false;
  const double scaled = value * kScales[places];
  if (!(scaled < 1e15)) return false;
  const double nearest = std::nearbyint(scaled);
  if (std::fabs(scaled - nearest) > 1e-6) return false;
  const auto units = static_cast<uint64_t>(nearest);
  const auto scale = static_cast<uint64_t>(kScales[places]);
  AppendDigits(units / scale, 10, false, Padding{}, out);
  if (places == 0) return true;
  out.push_back('.');
  AppendDigits(units % scale, 10, false, Padding{static_cast<size_t>(places), true}, out);
  return true;
}

// The precision of a "%f" whose options are nothing or ".N"; -1 otherwise.
int PlainPrecision(std::wstring_view options) {
  if (options.empty()) return 6;
  if (options.size() != 2 || options[0] != L'.' || !IsDigit(options[1])) return -1;
  return options[1] - L'0';
}

// The integer of a conversion with the given length modifier, signed or not.
bool AppendInteger(const char* spec, const char* length, bool is_signed, va_list& args, std::string& out) {
  const std::string_view modifier(length);
  if (modifier.empty() || modifier == "h" || modifier == "hh") {
    return is_signed ? AppendNumber(spec, va_arg(args, int), out) : AppendNumber(spec, va_arg(args, unsigned), out);
  }
  if (modifier == "l") {
    return is_signed ? AppendNumber(spec, va_arg(args, long), out)
                     : AppendNumber(spec, va_arg(args, unsigned long), out);
  }
  if (modifier == "ll") {
    return is_signed ? AppendNumber(spec, va_arg(args, long long), out)
                     : AppendNumber(spec, va_arg(args, unsigned long long), out);
  }
  if (modifier == "j") {
    return is_signed ? AppendNumber(spec, va_arg(args, intmax_t), out)
                     : AppendNumber(spec, va_arg(args, uintmax_t), out);
  }
  return false;
}

// One conversion of a format, taken apart once: the narrow printf's spec
// with its flags, width, precision and length copied as they are, and what
// the hand-written forms need of them.
struct Conversion {
  wchar_t kind = L'\0';
  char spec[32] = "%";
  char length[3] = {};
  size_t length_used = 0;
  bool plain = false;   // no flags, width or precision
  bool simple = false;  // at most a 0 flag and a width
  Padding padding;
  int precision = -1;   // of a plain "%f" or "%.Nf"
};

// A format taken apart: literal texts already in UTF-8, each followed by
// a conversion (the last by none).
struct Piece {
  std::string literal;
  bool converts = false;
  Conversion conversion;
};

// Takes a format apart; false for a conversion that only the wide printf
// formats.
bool ParseFormat(const wchar_t* format, std::vector<Piece>& pieces) {
  pieces.clear();
  pieces.emplace_back();
  const wchar_t* literal = format;
  const wchar_t* p = format;
  while (*p != L'\0') {
    if (*p != L'%') {
      ++p;
      continue;
    }
    platform::AppendUtf8(std::wstring_view(literal, static_cast<size_t>(p - literal)), pieces.back().literal);
    ++p;
    if (*p == L'%') {
      pieces.back().literal.push_back('%');
      literal = ++p;
      continue;
    }
    Conversion c;
    size_t used = 1;
    const auto copy = [&](wchar_t ch) {
      if (used + 2 >= sizeof c.spec) return false;
      c.spec[used++] = static_cast<char>(ch);
      return true;
    };
    const wchar_t* options = p;
    while (IsFlag(*p) || IsDigit(*p) || *p == L'.') {
      if (!copy(*p++)) return false;
    }
    c.plain = p == options;
    const std::wstring_view option_text(options, static_cast<size_t>(p - options));
    c.simple = SimplePadding(option_text, c.padding);
    c.precision = PlainPrecision(option_text);
    while ((*p == L'h' || *p == L'l' || *p == L'j') && c.length_used < 2) {
      c.length[c.length_used++] = static_cast<char>(*p);
      if (!copy(*p++)) return false;
    }
    c.kind = *p;
    if (c.kind == L'\0' || !copy(c.kind)) return false;
    c.spec[used] = '\0';
    ++p;
    literal = p;
    const std::string_view length(c.length);
    const bool known_length = length.empty() || length == "h" || length == "hh" || length == "l" ||
                              length == "ll" || length == "j";
    switch (c.kind) {
      case L'd':
      case L'i':
      case L'u':
      case L'x':
      case L'X':
      case L'o':
        if (!known_length) return false;
        break;
      case L'f':
      case L'F':
      case L'e':
      case L'E':
      case L'g':
      case L'G':
        if (c.length_used != 0) return false;
        break;
      case L's':
        if (!c.plain || (c.length_used != 0 && length != "l")) return false;
        break;
      default:
        return false;
    }
    pieces.back().converts = true;
    pieces.back().conversion = c;
    pieces.emplace_back();
  }
  platform::AppendUtf8(std::wstring_view(literal, static_cast<size_t>(p - literal)), pieces.back().literal);
  return true;
}

// Formats one value of a taken-apart conversion; false when only the wide
// printf can write it (a NULL text, a number whose narrow text is not
// ASCII).
bool Convert(const Conversion& c, va_list& args, std::string& out) {
  const std::string_view length(c.length);
  switch (c.kind) {
    case L'd':
    case L'i':
      if (c.simple && length == "l") {
        AppendDigits(va_arg(args, long), 10, false, c.padding, out);
        return true;
      }
      if (c.simple && length == "j") {
        AppendDigits(va_arg(args, intmax_t), 10, false, c.padding, out);
        return true;
      }
      return AppendInteger(c.spec, c.length, true, args, out);
    case L'u':
    case L'x':
    case L'X': {
      const int base = c.kind == L'u' ? 10 : 16;
      if (c.simple && length == "l") {
        AppendDigits(va_arg(args, unsigned long), base, c.kind == L'X', c.padding, out);
        return true;
      }
      if (c.simple && length == "j") {
        AppendDigits(va_arg(args, uintmax_t), base, c.kind == L'X', c.padding, out);
        return true;
      }
      if (c.simple && c.length_used == 0) {
        AppendDigits(va_arg(args, unsigned), base, c.kind == L'X', c.padding, out);
        return true;
      }
      return AppendInteger(c.spec, c.length, false, args, out);
    }
    case L'o':
      return AppendInteger(c.spec, c.length, false, args, out);
    case L'f':
    case L'F': {
      const double value = va_arg(args, double);
      return AppendShortDecimal(value, c.precision, out) || AppendNumber(c.spec, value, out);
    }
    case L's': {
      const wchar_t* text = va_arg(args, const wchar_t*);
      if (text == nullptr) return false;
      platform::AppendUtf8(text, out);
      return true;
    }
    default:
      return AppendNumber(c.spec, va_arg(args, double), out);
  }
}

// Formats taken apart earlier, by where the format is: the trace's formats
// are literals, used again and again. A slot is used only while it still
// holds the same text, so a format in a buffer whose text changes is taken
// apart anew.
struct CachedFormat {
  const wchar_t* at = nullptr;
  std::wstring text;
  bool direct = false;  // false: the wide printf formats it
  std::vector<Piece> pieces;
};
constexpr size_t kCachedFormats = 64;

// Formats into `out`; false (with `out` partly written) when the wide
// printf is to format the whole text instead.
bool FormatDirect(const wchar_t* format, va_list& args, std::string& out) {
  thread_local std::vector<CachedFormat> cache(kCachedFormats);
  CachedFormat& slot = cache[(reinterpret_cast<uintptr_t>(format) >> 3) % kCachedFormats];
  if (slot.at != format || slot.text.compare(format) != 0) {
    // A text without conversions (the dump lines built in memory) is its
    // own output and keeps no slot.
    if (std::wcschr(format, L'%') == nullptr) {
      platform::AppendUtf8(format, out);
      return true;
    }
    slot.at = format;
    slot.text = format;
    slot.direct = ParseFormat(format, slot.pieces);
  }
  if (!slot.direct) return false;
  for (const Piece& piece : slot.pieces) {
    out += piece.literal;
    if (piece.converts && !Convert(piece.conversion, args, out)) return false;
  }
  return true;
}

// The whole format through the wide printf, for conversions FormatDirect
// leaves to it.
std::wstring FormatWithWidePrintf(const wchar_t* format, va_list args) {
  // Reused by each thread, so tracing a call allocates little.
  thread_local std::wstring wide_format;
  thread_local std::vector<wchar_t> buffer(256);
  const wchar_t* used_format = WideFormat(format, wide_format);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vswprintf(buffer.data(), buffer.size(), used_format, copy);
    va_end(copy);
    // A text that did not fit is a negative result in the C library's
    // printf, but the would-be length in MinGW's: both mean a larger buffer.
    if (length >= 0 && static_cast<size_t>(length) < buffer.size())
      return std::wstring(buffer.data(), static_cast<size_t>(length));
    if (buffer.size() >= kWideLimit) return kUnformattable;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::wstring FormatWide(const wchar_t* format, va_list args) {
  // Texts of any length come out whole: the wide printf fails beyond the
  // room it is given, so it formats only what FormatDirect does not.
  thread_local std::string direct;
  direct.clear();
  va_list copy;
  va_copy(copy, args);
  const bool done = FormatDirect(format, copy, direct);
  va_end(copy);
  if (done) return platform::WideFromUtf8(direct);
  return FormatWithWidePrintf(format, args);
}

void AppendFormattedUtf8(const wchar_t* format, va_list args, std::string& out) {
  const size_t start = out.size();
  va_list copy;
  va_copy(copy, args);
  const bool done = FormatDirect(format, copy, out);
  va_end(copy);
  if (done) return;
  out.resize(start);
  platform::AppendUtf8(FormatWithWidePrintf(format, args), out);
}

}  // namespace tarvik
