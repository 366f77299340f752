// Reading the ~/.passthru descriptions with a JSON parser, each file on its
// own, so that one broken file hides no other driver.
#include "tools/probe/passthru_discovery.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/data_file.h"
#include "tools/probe/path_trust.h"

namespace tarvik::probe {
namespace {

constexpr size_t kMaxDescriptionBytes = 64 * 1024;
// Looked up in this order, which therefore is the order of PassThruEntry::protocols whatever the
// order in the file.
constexpr const char* kProtocolKeys[] = {"CAN",          "ISO15765",    "ISO14230",     "ISO9141",
                                         "J1850PWM",     "J1850VPW",    "SCI_A_ENGINE", "SCI_A_TRANS",
                                         "SCI_B_ENGINE", "SCI_B_TRANS"};

// The file's bytes, opened without blocking (a FIFO put there never hangs
// the reader) and only when it is a regular file of bounded size.
bool ReadDescription(const std::string& path, std::string& text, std::string& problem) {
  std::vector<uint8_t> bytes;
  // Asks for one byte more than the limit so that an oversized file shows: 65536 bytes pass, while
  // 65537 bytes read mean the file is too large.
  switch (platform::ReadDataFile(path, kMaxDescriptionBytes + 1, bytes)) {
    case platform::DataFileRead::kRead:
      break;
    case platform::DataFileRead::kNotRegular:
      problem = path + ": not a regular file";
      return false;
    default:
      problem = path + ": cannot be opened";
      return false;
  }
  if (bytes.size() > kMaxDescriptionBytes) {
    problem = path + ": larger than 64 KiB";
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// Fills `entry` step by step, so after a false return it may be half filled and must be dropped;
// `problem` then holds the reason.
bool ParseDescription(const std::string& path, const std::string& text, PassThruEntry& entry, std::string& problem) {
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next test
  // catches, instead of throwing out of the whole listing.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    problem = path + ": not a JSON object";
    return false;
  }
  const auto text_of = [&](const char* key, std::string& out) {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string()) {
      problem = path + ": no text \"" + key + "\"";
      return false;
    }
    out = found->get<std::string>();
    return true;
  };
  // Stops at the first key that is missing or not a string, so `problem` names that one.
  if (!text_of("NAME", entry.name) || !text_of("VENDOR", entry.vendor) ||
      !text_of("FUNCTION_LIB", entry.function_lib))
    return false;
  if (entry.function_lib.empty() || entry.function_lib[0] != '/') {
    problem = path + ": FUNCTION_LIB " + entry.function_lib + " is not an absolute path";
    return false;
  }
  for (const char* key : kProtocolKeys) {
    const auto found = json.find(key);
    // Only a JSON true counts. A missing key, false, 1 or "true" leaves the protocol out without
    // making the file a problem.
    if (found != json.end() && found->is_boolean() && found->get<bool>()) entry.protocols.emplace_back(key);
  }
  entry.file = path;
  return true;
}

}  // namespace

std::vector<PassThruEntry> ListPassThruDrivers(const std::string& folder, std::vector<std::string>& problems) {
  std::vector<std::string> files;
  std::error_code error;
  // The error_code forms keep the iterator from throwing. A missing folder sets `error` at once
  // and the loop never runs; an error midway ends the loop but keeps the files found so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // The match is case-sensitive: 'a.JSON' is passed over without a problem entry.
    if (it->path().extension() == ".json") files.push_back(it->path().string());
  }
  if (error) problems.push_back(folder + ": " + error.message());
  // Directory order is unspecified; sorting makes the listing, and a caller's choice of the first
  // match, repeatable.
  std::sort(files.begin(), files.end());
  std::vector<PassThruEntry> entries;
  for (const std::string& file : files) {
    std::string text, problem, resolved;
    PassThruEntry entry;
    // A description someone else could have written may name any library.
    if (const std::string why = UntrustedReason(file, resolved); !why.empty()) {
      problems.push_back(file + ": not trusted: " + why);
      continue;
    }
    // Parsing runs only when reading succeeded, so `problem` holds the one reason that applies.
    if (ReadDescription(file, text, problem) && ParseDescription(file, text, entry, problem)) {
      entries.push_back(std::move(entry));
    } else {
      problems.push_back(problem);
    }
  }
  return entries;
}

}  // namespace tarvik::probe
