// Feeds one arbitrary input to the reader of a generated setup's payload
// (trailer, record, block list, the joined zip's index and entry names,
// the entry set's shape, the wizard path) and reads every entry through.
// A first byte of 1 wraps the rest as the archive of an otherwise valid
// setup, so mutations reach the archive index without first having to
// match the trailer and record.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/setup/setup_record.h"
#include "updater/setup/setup_template/setup_payload.h"

namespace {

std::string WrappedSetup(const std::string& archive) {
  tarvik::updater::SetupRecord record;
  record.product = "Korvane";
  record.wizard_path = "Korvane";
  record.blocks = {{0, static_cast<uint32_t>(archive.size())}};
  std::string failure;
  return archive + tarvik::updater::EncodeSetupRecord(record, failure) +
         tarvik::updater::EncodeSetupTrailer(static_cast<uint32_t>(archive.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && input[0] == 1) input = WrappedSetup(input.substr(1));
  const int fd = ::memfd_create("setup", MFD_CLOEXEC);
  if (fd < 0) ::abort();
  for (size_t done = 0; done < input.size();) {
    const ssize_t written = ::write(fd, input.data() + done, input.size() - done);
    if (written <= 0) ::abort();
    done += static_cast<size_t>(written);
  }
  tarvik::setup::Payload payload;
  if (payload.Open("/proc/self/fd/" + std::to_string(fd), "fuzz input").empty()) {
    const std::atomic<bool> stop{false};
    payload.Verify(stop);
  }
  ::close(fd);
  return 0;
}
