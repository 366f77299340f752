// Trace formatting: the UTF-8 written to the trace file is exactly the
// wide printf's text converted, for the conversions formatted directly and
// for those left to the wide printf.
#include <gtest/gtest.h>

#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <string>

#include "driver/api/trace_format.h"
#include "platform/wide_text.h"

namespace tarvik::testing {
namespace {

// The file's bytes (direct) or the wide printf's text converted (!direct).
std::string Format(bool direct, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = "kept:";
  if (direct) {
    AppendFormattedUtf8(format, args, out);
  } else {
    platform::AppendUtf8(FormatWide(format, args), out);
  }
  va_end(args);
  return out;
}

TEST(TraceFormat, Utf8IsTheWidePrintfsTextByteForByte) {
  const std::wstring long_text(70000, L'x');
  struct Case {
    const char* name;
    std::function<std::string(bool)> format;
    std::string expected;
  };
  const Case cases[] = {
      {"call line", [](bool d) { return Format(d, L"%.3fs >> PTWriteMsgs(%ld, 0x%08X, 0x%08X, %ld)\n", 1.5, -5L, 0u, 0u, 100L); },
       "1.500s >> PTWriteMsgs(-5, 0x00000000, 0x00000000, 100)\n"},
      {"message line",
       [](bool d) {
         return Format(d, L"  %s[%2ld] %fs. %s. %lu bytes. TxF=0x%08lx\n", L"Msg", 3L, 0.25, L"6:CAN", 12UL, 0x40UL);
       },
       "  Msg[ 3] 0.250000s. 6:CAN. 12 bytes. TxF=0x00000040\n"},
      {"address", [](bool d) { return Format(d, L"(0x%08jX)", uintmax_t{0x1234ABCDEF}); }, "(0x1234ABCDEF)"},
      {"padded integers",
       [](bool d) {
         return Format(d, L"%05ld|%6ld|%08lX|%3lu|%ld|%08X|%x|%0ld", -42L, -42L, 0xDEADBEEFUL, 7UL, LONG_MIN, 0xabcu, 0u, 0L);
       },
       "-0042|   -42|DEADBEEF|  7|" + std::to_string(LONG_MIN) + "|00000ABC|0|0"},
      {"integers of every length",
       [](bool d) { return Format(d, L"%d %i %u %x %hd %hhu %lld %llu %#o %+ld % d", -1, 2, 3u, 255u, 70000, 300, -4LL, 5ULL, 8u, 6L, 7); },
       "-1 2 3 ff 4464 44 -4 5 010 +6  7"},
      {"floating point", [](bool d) { return Format(d, L"%e|%G|%-8.2f|%08.3f", 1234.5, 0.0001, 2.5, -1.25); },
       "1.234500e+03|0.0001|2.50    |-001.250"},
      {"wide text beyond ASCII", [](bool d) { return Format(d, L"'%s' %ls\n", L"caf\u00e9 \U0001F600", L"\u00df"); },
       "'caf\xC3\xA9 \xF0\x9F\x98\x80' \xC3\x9F\n"},
      {"percent sign and no conversion", [](bool d) { return Format(d, L"100%% \u00e9"); }, "100% \xC3\xA9"},
      {"dump line used as its own format", [](bool d) { return Format(d, L"  \\__ 00 07 df\n"); }, "  \\__ 00 07 df\n"},
      {"text with width and precision", [](bool d) { return Format(d, L"[%5s|%-4s|%.2s]", L"ab", L"c", L"xyz"); },
       "[   ab|c   |xy]"},
      {"NULL text", [](bool d) { return Format(d, L"<%s>", static_cast<const wchar_t*>(nullptr)); }, "<(null)>"},
      {"character", [](bool d) { return Format(d, L"%c%d", 'x', 1); }, "x1"},
      {"text of 70,000 characters, whole",
       [&long_text](bool d) { return Format(d, L"%.3fs ** '%s'\n", 0.0, long_text.c_str()); },
       "0.000s ** '" + std::string(70000, 'x') + "'\n"},
#ifndef _WIN32
      // (The C runtime on Windows widens any byte for %c, so it refuses none.)
      {"a character the wide printf refuses leaves a marker",
       [](bool d) { return Format(d, L"%c", 0xFF); }, "[trace text that cannot be formatted]\n"},
#endif
      {"long text through the wide printf",
       [&long_text](bool d) { return Format(d, L"%c%.70000s", 'y', long_text.c_str()); }, "y" + std::string(70000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.format(true), "kept:" + c.expected);
    EXPECT_EQ(c.format(true), c.format(false));
  }
}

// Formats are kept once taken apart: one whose buffer now holds another
// text is taken apart again, also when it loses or gains its conversions.
TEST(TraceFormat, AFormatWhoseTextChangedIsReadAgain) {
  wchar_t format[32] = L"%ld apples\n";
  EXPECT_EQ(Format(true, format, 3L), "kept:3 apples\n");
  EXPECT_EQ(Format(true, format, 4L), "kept:4 apples\n");
  std::wcscpy(format, L"%08lX pears\n");
  EXPECT_EQ(Format(true, format, 0xABUL), "kept:000000AB pears\n");
  std::wcscpy(format, L"no conversion\n");
  EXPECT_EQ(Format(true, format), "kept:no conversion\n");
  std::wcscpy(format, L"%c again");
  EXPECT_EQ(Format(true, format, 'x'), "kept:x again") << "left to the wide printf";
  std::wcscpy(format, L"%ld plums");
  EXPECT_EQ(Format(true, format, -1L), "kept:-1 plums");
}

// The wide printf's own text for one floating-point conversion.
std::string WidePrintf(const wchar_t* format, double value) {
  wchar_t text[128];
  const int length = std::swprintf(text, 128, format, value);
  return length < 0 ? "(failed)" : platform::Utf8FromWide(std::wstring(text, static_cast<size_t>(length)));
}

// The clock's decimals and whole microseconds are written by hand; values
// near a rounding edge, or with more digits than asked for, are not: every
// one must come out as the wide printf writes it.
TEST(TraceFormat, DecimalsAreThePrintfsDigits) {
  const double values[] = {0.0,
                           0.001,
                           1.1,
                           4294967.295,
                           0.1 + 0.2,
                           2.675,
                           0.0005,
                           999999.9995,
                           1e-7,
                           123456789.123456,
                           1e14,
                           7e15,
                           static_cast<double>(static_cast<float>(4711) / 1000000.0f),
                           static_cast<double>(static_cast<float>(3999999) / 1000000.0f),
                           -0.0,
                           -1.25};
  for (const wchar_t* format : {L"%.3fs", L"%fs", L"%.0f", L"%.1f", L"%.9f"}) {
    for (const double value : values) {
      SCOPED_TRACE(platform::Utf8FromWide(format) + " of " + std::to_string(value));
      EXPECT_EQ(Format(true, format, value), "kept:" + WidePrintf(format, value));
    }
  }
  for (unsigned ms = 0; ms < 200000; ms += 7) {
    const double seconds = ms / 1000.0;
    ASSERT_EQ(Format(true, L"%.3fs", seconds), "kept:" + WidePrintf(L"%.3fs", seconds)) << ms;
  }
}

}  // namespace
}  // namespace tarvik::testing
