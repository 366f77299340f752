// The registry on Windows: RegistryKey over the system registry itself.
// Texts are REG_SZ (UTF-16 there, UTF-8 here), numbers REG_DWORD; a value
// of any other type reads as missing. The machine-wide keys are addressed
// in the view of the library's own width: the 32-bit view for the 32-bit
// build, where 32-bit J2534 applications look, the 64-bit view for the
// 64-bit build. The per-user software key is shared by both views.
#include "platform/registry.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace tarvik::platform {
namespace {

// A text longer than this (in UTF-16 units) reads as missing.
constexpr DWORD kMaxTextUnits = 32767;

HKEY RootOf(Hive hive) { return hive == Hive::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

REGSAM ViewOf(Hive hive) {
  if (hive != Hive::kLocalMachine) return 0;
  return sizeof(void*) == 4 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// A path names a key when it has at least two components, none of them
// empty (the same rule as the key files elsewhere).
bool NamesKey(std::string_view path) {
  if (path.find('\\') == std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('\\', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part.find('/') != std::string_view::npos) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

class OpenKey {
 public:
  OpenKey(Hive hive, std::string_view path, REGSAM access, bool create) {
    const std::wstring wide = WideFromUtf8(path);
    const LONG result =
        create ? ::RegCreateKeyExW(RootOf(hive), wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   access | ViewOf(hive), nullptr, &key_, nullptr)
               : ::RegOpenKeyExW(RootOf(hive), wide.c_str(), 0, access | ViewOf(hive), &key_);
    if (result != ERROR_SUCCESS) key_ = nullptr;
  }
  ~OpenKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::optional<RegistryValue> QueryValue(HKEY key, std::string_view name) {
  const std::wstring wide_name = WideFromUtf8(name);
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if (type == REG_DWORD) {
    DWORD number = 0;
    size = sizeof number;
    if (::RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof number)
      return std::nullopt;
    return RegistryValue{static_cast<uint32_t>(number)};
  }
  if (type != REG_SZ || size > (kMaxTextUnits + 1) * sizeof(wchar_t)) return std::nullopt;
  // One unit more than asked for, so the text ends even when stored without
  // its terminating zero.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = size;
  if (::RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) !=
          ERROR_SUCCESS ||
      type != REG_SZ || got > size)
    return std::nullopt;
  text.resize(got / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return RegistryValue{Utf8FromWide(text)};
}

bool SetValue(HKEY key, std::string_view name, const RegistryValue& value) {
  const std::wstring wide_name = WideFromUtf8(name);
  if (const auto* number = std::get_if<uint32_t>(&value)) {
    const DWORD stored = *number;
    return ::RegSetValueExW(key, wide_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored),
                            sizeof stored) == ERROR_SUCCESS;
  }
  const std::wstring text = WideFromUtf8(std::get<std::string>(value));
  return ::RegSetValueExW(key, wide_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace

std::optional<RegistryKey> RegistryKey::Open(Hive hive, std::string_view path) {
  if (!NamesKey(path)) return std::nullopt;
  const OpenKey key(hive, path, KEY_READ, false);
  if (key.get() == nullptr) return std::nullopt;
  return RegistryKey(hive, std::string(path));
}

std::optional<RegistryKey> RegistryKey::Create(Hive hive, std::string_view path) {
  if (!NamesKey(path)) return std::nullopt;
  const OpenKey key(hive, path, KEY_READ | KEY_WRITE, true);
  if (key.get() == nullptr) return std::nullopt;
  return RegistryKey(hive, std::string(path));
}

std::string RegistryKey::KeyFilePath(Hive, std::string_view) { return {}; }

std::optional<RegistryValue> RegistryKey::Read(std::string_view name) const {
  const OpenKey key(hive_, path_, KEY_QUERY_VALUE, false);
  if (key.get() == nullptr) return std::nullopt;
  return QueryValue(key.get(), name);
}

bool RegistryKey::WriteValues(const std::vector<NamedValue>& values) {
  // The same texts are refused as in the registry files, so a setting that
  // works on one system works on the other.
  if (!Storable(values)) return false;
  // A key removed meanwhile is made again, as a key file would be.
  const OpenKey key(hive_, path_, KEY_QUERY_VALUE | KEY_SET_VALUE, true);
  if (key.get() == nullptr) return false;
  // The registry has no transaction for several values: what was there
  // before is noted, and a failed write puts it back.
  std::vector<std::optional<RegistryValue>> before;
  before.reserve(values.size());
  for (const NamedValue& value : values) before.push_back(QueryValue(key.get(), value.name));
  for (size_t i = 0; i < values.size(); ++i) {
    if (SetValue(key.get(), values[i].name, values[i].value)) continue;
    for (size_t k = 0; k < i; ++k) {
      if (before[k]) {
        SetValue(key.get(), values[k].name, *before[k]);
      } else {
        ::RegDeleteValueW(key.get(), WideFromUtf8(values[k].name).c_str());
      }
    }
    return false;
  }
  return true;
}

}  // namespace tarvik::platform
