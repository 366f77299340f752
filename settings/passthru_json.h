// The driver description that Linux J2534 applications of the
// `~/.passthru/*.json` kind read: one JSON object per driver with its name,
// vendor, the library's absolute path ("FUNCTION_LIB") and a flag for each
// protocol. Those applications declare every J2534 integer as 32 bits, so
// the description names the libTarvik_32_int32.so build. The wizard's
// registration and `vci_probe --register` write it; the package ships the
// same text for its own paths.
#pragma once

#include <string>
#include <string_view>

namespace tarvik::settings {

// The description's file name in the folder.
inline constexpr std::string_view kPassThruJsonFile = "quorbin_rx441x.json";

// The description of the library at `library_path` (absolute), as written.
std::string PassThruJsonText(const std::string& library_path);

// The user's folder of descriptions, $HOME/.passthru; empty when there is
// no home folder.
std::string PassThruJsonFolder();

// The 32-bit-integer library in the same folder as `library_path`.
std::string Int32LibraryBeside(const std::string& library_path);

// Writes the description of `library_path` (with links and "..", if any,
// resolved) into the user's folder (made
// when missing) as kPassThruJsonFile, replacing it atomically; other files
// there stay as they are. False with the reason in `error` when the path is
// not absolute, the library is no regular file, or the file cannot be
// written. The path of the file written goes to `written`.
bool WritePassThruJson(const std::string& library_path, std::string& written, std::string& error);

}  // namespace tarvik::settings
