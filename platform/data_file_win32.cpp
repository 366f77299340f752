// Data files on Windows: opened for reading with sharing, checked to be a
// plain disk file (not a folder, pipe or device), read until the end or the
// limit.
#include "platform/data_file.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace tarvik::platform {

DataFileRead ReadDataFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return DataFileRead::kMissing;
    // Opening a folder without backup semantics is refused as access denied.
    const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return DataFileRead::kNotRegular;
    return DataFileRead::kUnreadable;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(file);
    return DataFileRead::kNotRegular;
  }
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const size_t expected = size < limit ? static_cast<size_t>(size) : limit;
  std::vector<uint8_t> read(limit);
  size_t done = 0;
  bool failed = false;
  while (done < limit) {
    const DWORD want = static_cast<DWORD>(limit - done > 0x10000000 ? 0x10000000 : limit - done);
    DWORD got = 0;
    if (!::ReadFile(file, read.data() + done, want, &got, nullptr)) {
      failed = true;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  ::CloseHandle(file);
  // A read error, or a file that ended before the size it had when opened.
  if (failed || done < expected) return DataFileRead::kUnreadable;
  read.resize(done);
  bytes = std::move(read);
  return DataFileRead::kRead;
}

}  // namespace tarvik::platform
