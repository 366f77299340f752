// Writing a release manifest from a release folder: one application element
// named after the manifest and carrying the publication time, one folder
// element per folder ("." for the top, backslash paths below it), one file
// element per file with its fingerprint, size and SHA-256.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::release {

// The manifest text for the files under `release_dir`, published at
// `published` (seconds since 1970, UTC); "" with `failure` set when the
// folder cannot be read or holds what a release cannot carry: a symbolic
// link or special file, a name with a control character, a backslash or a
// byte that is not UTF-8, or a top-level "Tmp" (the installation's staging
// folder).
std::string BuildManifest(const std::string& release_dir, const std::string& app_name, int64_t published,
                          std::string& failure);

// Whether `path` (which need not exist) lies inside the folder `folder`.
bool LiesInside(const std::string& path, const std::string& folder);

}  // namespace tarvik::release
