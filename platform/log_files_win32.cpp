// The trace's files on Windows: the log folder C:\Log, files opened through
// CreateFileW without following a reparse point (a link someone else placed
// where the trace writes), and the C runtime's descriptors on top of the
// handles. The trace is a text file: each "\n" is stored as CR LF.
#include "platform/log_files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "platform/wide_text.h"

namespace tarvik::platform {
namespace {

std::wstring WidePath(const std::string& path) { return WideFromUtf8(path); }

std::string Environment(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value != nullptr ? Utf8FromWide(value) : std::string();
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Opens a regular file that is no reparse point, as a C runtime descriptor;
// -1 when it cannot be opened or is something else.
int OpenRegular(const std::string& path, DWORD access, DWORD share, DWORD disposition, int descriptor_flags) {
  const HANDLE handle = ::CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), descriptor_flags | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const unsigned chunk = length > 0x40000000u ? 0x40000000u : static_cast<unsigned>(length);
    const int n = ::_write(fd, data, chunk);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string LogFolder() {
  std::string folder = Environment(L"TARVIK_LOG_DIR");
  if (folder.empty()) folder = "C:\\Log";
  while (folder.size() > 3 && IsSeparator(folder.back())) folder.pop_back();
  return folder;
}

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  // Every prefix that ends before a separator, then the whole path; a drive
  // ("C:") or a share's root cannot be made and is skipped by its error.
  for (size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && !IsSeparator(path[at])) continue;
    const std::string part = path.substr(0, at);
    if (part.empty() || part.back() == ':' || IsSeparator(part.back())) continue;
    ::CreateDirectoryW(WidePath(part).c_str(), nullptr);
  }
  // The folder must be a real one: a junction someone made in its place
  // would send the trace elsewhere.
  const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

uint32_t UnixTimeLow32() { return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))); }

uint32_t ProcessId() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

FileClaim CreateNewFile(const std::string& path) {
  const HANDLE handle = ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? FileClaim::kTaken : FileClaim::kFailed;
  }
  ::CloseHandle(handle);
  return FileClaim::kClaimed;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(WidePath(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = Utf8FromWide(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

bool RemoveFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  return ::DeleteFileW(WidePath(path).c_str()) != 0;
}

FileClaim OutputFile::OpenOwnedEmptied(const std::string& path) {
  Close();
  // Others may read the trace while it is open, but not write it: a file
  // another process traces into refuses this open with a sharing violation.
  fd_ = OpenRegular(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, _O_WRONLY);
  if (fd_ < 0) return ::GetLastError() == ERROR_SHARING_VIOLATION ? FileClaim::kTaken : FileClaim::kFailed;
  if (::_chsize_s(fd_, 0) != 0) {
    Close();
    return FileClaim::kFailed;
  }
  return FileClaim::kClaimed;
}

bool OutputFile::Write(const char* data, size_t length) {
  if (fd_ < 0) return false;
  std::string text;
  text.reserve(length + length / 16);
  for (size_t i = 0; i < length; ++i) {
    if (data[i] == '\n') text += '\r';
    text += data[i];
  }
  return WriteAll(fd_, text.data(), text.size());
}

void OutputFile::Close() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
}

bool AppendFile::Open(const std::string& path) {
  Close();
  fd_ = OpenRegular(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, _O_RDWR | _O_APPEND);
  if (fd_ < 0) return false;
  size_ = ::_lseeki64(fd_, 0, SEEK_END);
  if (size_ < 0) {
    Close();
    return false;
  }
  return true;
}

bool AppendFile::Append(const std::string& text) {
  if (fd_ < 0) return false;
  if (WriteAll(fd_, text.data(), text.size())) {
    size_ += static_cast<int64_t>(text.size());
    return true;
  }
  (void)::_chsize_s(fd_, size_);
  return false;
}

void AppendFile::Close() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool ReplaceWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  const int fd = OpenRegular(temporary, GENERIC_WRITE, 0, CREATE_ALWAYS, _O_WRONLY);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), text.size());
  if (::_close(fd) != 0) ok = false;
  if (ok && ::MoveFileExW(WidePath(temporary).c_str(), WidePath(path).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  ::DeleteFileW(WidePath(temporary).c_str());
  return false;
}

bool ReadWhole(const std::string& path, std::string& text) {
  const int fd = OpenRegular(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, _O_RDONLY);
  if (fd < 0) return false;
  text.clear();
  char buffer[8192];
  for (;;) {
    const int n = ::_read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      ::_close(fd);
      return n == 0;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace tarvik::platform
