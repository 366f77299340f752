// The download on a disk too small for the release: refused before any byte
// when the free space (statvfs) is short, and a write cut by a full disk
// said with the system's reason and its partial file freed, so that the
// next run, once space was freed, completes the update. Each case runs on a
// real small tmpfs mounted over the installation folder (root only; skipped
// otherwise) and with the full disk injected at the worker's seams (any
// user).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/updater/update_test_support.h"

namespace tarvik::testing {
namespace {

constexpr size_t kReleaseSize = 3 * 1024 * 1024;
constexpr size_t kDiskBytes = 2 * 1024 * 1024;

// A tmpfs of `bytes` over `folder` while the object lives.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, size_t bytes) : folder_(folder) {
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, Options(bytes).c_str()) == 0;
    if (!mounted_) failure_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool Grow(size_t bytes) {
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, Options(bytes).c_str()) == 0;
  }
  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }

 private:
  static std::string Options(size_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0755"; }
  std::string folder_;
  bool mounted_ = false;
  std::string failure_;
};

enum class Disk { kTmpfs, kInjected };

std::string DiskName(const ::testing::TestParamInfo<Disk>& info) {
  return info.param == Disk::kTmpfs ? "RealTmpfs" : "InjectedAtTheSeams";
}

class FullDisk : public ::testing::TestWithParam<Disk> {
 protected:
  // Version 1 installed (small files), version 2 published (a big file the
  // small disk cannot hold and a small one).
  void SetUp() override {
    if (GetParam() == Disk::kTmpfs) {
      if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the injected case covers this user";
      disk_ = std::make_unique<SmallDisk>(site_.app(), kDiskBytes);
      if (!disk_->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << disk_->failure();
    }
    WriteFile(site_.app() + "big.bin", "version 1");
    WriteFile(site_.app() + "small.txt", "version 1");
    WriteFile(site_.manifest_path(), Manifest(Folder(".", Publish(site_, "big.bin", Noise(kReleaseSize, 2)) +
                                                             Publish(site_, "small.txt", "version 2"))));
  }

  bool StagedBigFile() const { return Exists(site_.app() + "Tmp/big.bin"); }

  UpdateSite site_;
  std::unique_ptr<SmallDisk> disk_;
};

TEST_P(FullDisk, ADownloadLargerThanTheFreeSpaceIsRefusedBeforeAnyByte) {
  WorkerRun run(site_.manifest_url(), site_.app());
  if (GetParam() == Disk::kInjected) {
    run.environment.free_space = [](const std::string&, uint64_t& free_bytes) {
      free_bytes = kDiskBytes;
      return true;
    };
  }
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(run.Download(), updater::kStateDownloadError);
  const std::string detail = run.recorder.Last().detail;
  EXPECT_NE(detail.find("Not enough free space in " + site_.app()), std::string::npos) << detail;
  EXPECT_NE(detail.find("needs " + std::to_string(kReleaseSize + 9) + " bytes (3.0 MiB)"), std::string::npos) << detail;
  EXPECT_NE(detail.find(" are free"), std::string::npos) << detail;
  EXPECT_NE(run.recorder.Last().log_line.find("Download error: "), std::string::npos);
  EXPECT_EQ(site_.Gets(2), std::vector<std::string>{"/update/Korvane.xml -"}) << "only the manifest was fetched";
  EXPECT_FALSE(StagedBigFile());
  EXPECT_EQ(ReadFile(site_.app() + "big.bin"), "version 1");
}

TEST_P(FullDisk, AWriteCutByAFullDiskIsSaidAndFreedAndTheNextRunCompletes) {
  {
    WorkerRun run(site_.manifest_url(), site_.app());
    // The free space looks ample, so the download starts and the disk fills
    // while it writes: on the tmpfs for real, otherwise at the write seam
    // once a megabyte is written.
    run.environment.free_space = [](const std::string&, uint64_t& free_bytes) {
      free_bytes = uint64_t{1} << 40;
      return true;
    };
    if (GetParam() == Disk::kInjected) {
      auto written = std::make_shared<size_t>(0);
      run.environment.write_staged = [written](int fd, const char* data, size_t size) {
        const size_t room = 1024 * 1024 - std::min<size_t>(*written, 1024 * 1024);
        const size_t taken = std::min(room, size);
        if (!updater::WriteAll(fd, data, taken)) return false;
        *written += taken;
        if (taken == size) return true;
        errno = ENOSPC;
        return false;
      };
    }
    ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
    EXPECT_EQ(run.Download(), updater::kStateDownloadError);
    const std::string detail = run.recorder.Last().detail;
    EXPECT_NE(detail.find(std::strerror(ENOSPC)), std::string::npos) << detail;
    EXPECT_NE(detail.find("the partial file was removed to free the space"), std::string::npos) << detail;
    EXPECT_FALSE(StagedBigFile()) << "the part that filled the disk was freed";
    EXPECT_EQ(ReadFile(site_.app() + "big.bin"), "version 1");
    EXPECT_EQ(ReadFile(site_.app() + "small.txt"), "version 1");
  }
  if (disk_) {
    ASSERT_TRUE(disk_->Grow(4 * kReleaseSize)) << std::strerror(errno);
  }
  WorkerRun run(site_.manifest_url(), site_.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  ASSERT_EQ(run.Download(), updater::kStateDownloaded) << run.recorder.Last().detail;
  ASSERT_EQ(run.Install(), updater::kStateUpdated) << run.recorder.Last().detail;
  EXPECT_EQ(ReadFile(site_.app() + "big.bin"), Noise(kReleaseSize, 2));
  EXPECT_EQ(ReadFile(site_.app() + "small.txt"), "version 2");
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDisk, ::testing::Values(Disk::kTmpfs, Disk::kInjected), DiskName);

}  // namespace
}  // namespace tarvik::testing
