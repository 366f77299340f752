// The rollback guard: the publication time of the last signed manifest an
// installation accepted, kept in the installation folder (outside the
// staging folder an install removes), so that an older signed release is
// never taken for an update.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::updater {

inline constexpr char kAcceptedReleaseName[] = ".tarvik-release";

// "" on success with `published` the recorded time, or -1 when the
// installation has accepted no signed release yet; else the failure text.
std::string ReadAcceptedRelease(const std::string& app_folder, int64_t& published);

// Records `published` (written atomically and flushed to disk).
std::string RecordAcceptedRelease(const std::string& app_folder, int64_t published);

// The state-11 text refusing a manifest published at `offered` when
// `accepted` was accepted before; "" when the manifest may be taken. A
// manifest without a publication time counts as older than any.
std::string RollbackRefusal(int64_t offered, int64_t accepted);

}  // namespace tarvik::updater
