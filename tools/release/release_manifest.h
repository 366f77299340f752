// Writing a release manifest from a release folder: one application element
// named after the manifest, one folder element per folder ("." for the top,
// backslash paths below it), one file element per file with its
// fingerprint, size and SHA-256.
#pragma once

#include <string>

namespace tarvik::release {

// The manifest text for the files under `release_dir`; "" with `failure`
// set when the folder cannot be read or holds a name the manifest cannot
// carry.
std::string BuildManifest(const std::string& release_dir, const std::string& app_name, std::string& failure);

// Writes `text` to `path` through a file beside it; "" or the failure text.
std::string WriteFileAtomically(const std::string& path, const std::string& text);

}  // namespace tarvik::release
