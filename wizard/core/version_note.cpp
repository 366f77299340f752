// Reads the version note of the running program's own file.
#include "wizard/core/version_note.h"

#include "platform/file_version.h"

namespace korvane {

std::string ProgramFileVersion() { return tarvik::platform::FileVersionText("/proc/self/exe"); }

}  // namespace korvane
