// Whether a file may be trusted to name or be code this program runs, as
// ssh judges its own files: the file and every folder above it belong to
// the user or to root, and no one else may write to them (a folder such as
// /tmp, root's and sticky, aside). A library another user could replace
// would run its code in this process the moment it is loaded.
#pragma once

#include <string>

namespace tarvik::probe {

// Resolves `path` (which must be absolute) to the file it names, links
// followed, into `resolved`; empty when that file may be trusted, otherwise
// why not, naming the file or folder at fault. Load the resolved path, so
// that no link can be turned elsewhere after the check.
std::string UntrustedReason(const std::string& path, std::string& resolved);

}  // namespace tarvik::probe
