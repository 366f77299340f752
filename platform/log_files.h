// The files of the library's trace: where the log folder is, and the few
// file operations the trace and the call record need. Every operation
// reports failure as false and never throws; nothing here is fatal.
//
// The files are opened only inside a folder that belongs to the user and
// that no one else can write to, never through a link, never waiting (a
// FIFO is refused), and only when they are regular files: a folder others
// could prepare would otherwise let them point the trace at any file the
// user may write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::platform {

// The log folder, without a trailing separator: $TARVIK_LOG_DIR when set,
// else $XDG_STATE_HOME/Korvane/Log, else ~/.local/state/Korvane/Log, the
// home folder being $HOME or, without it, the user's home in the system's
// user database. Empty when there is no home folder: never a shared one.
std::string LogFolder();

// Creates the folder and any missing parents, each readable by the user
// alone; an existing folder is fine.
bool CreateFolders(const std::string& path);

// The current time in whole seconds since 1 January 1970, low 32 bits.
uint32_t UnixTimeLow32();

// The running process's identifier.
uint32_t ProcessId();

// What happened to a file that must be new, or one that must be owned.
enum class FileClaim {
  kClaimed,  // created new / opened and held by this process
  kTaken,    // the name exists already / another process holds the file
  kFailed,   // the folder or the file may not be used
};

// Creates the file empty, only when no file of that name exists.
FileClaim CreateNewFile(const std::string& path);

// The names of the regular files and other entries in the folder, in no
// particular order; empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);

// Removes a regular file; false when it is missing or something else.
bool RemoveFile(const std::string& path);

// A text file written through one system call per text, so that each text
// is in the file as soon as Write returns and survives a crash of the
// application. Opening empties the file; others may read it while open.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the file, creating it when missing, and holds it for this process
  // (an advisory lock, released when it is closed or the process ends);
  // only then empties it. kTaken leaves a file another process holds as it
  // was, so one process never destroys another's trace.
  FileClaim OpenOwnedEmptied(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  bool Write(const char* data, size_t length);
  void Close();

 private:
  int fd_ = -1;
};

// A file that texts are appended to, each in one write; a text that cannot
// be written whole is cut off again, so the file never ends in half a text.
// It stays open between appends.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens the file, creating it when missing.
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  bool Append(const std::string& text);
  void Close();

 private:
  int fd_ = -1;
  int64_t size_ = 0;
};

// Replaces the file's content: writes a temporary file beside it, then
// renames it over the file, so a reader or a crash never meets half a file.
bool ReplaceWhole(const std::string& path, const std::string& text);

// The whole content of a regular file; false when it cannot be read or is
// not a regular file.
bool ReadWhole(const std::string& path, std::string& text);

}  // namespace tarvik::platform
