// A release made and signed by the release tool's code, checked by the
// worker: accepted whole, a tampered manifest and a tampered file rejected,
// and an unsigned release noted in the log.
#include <gtest/gtest.h>

#include "tests/updater/update_test_support.h"
#include "tools/release/release_manifest.h"
#include "updater/release/release_trust.h"

namespace tarvik::testing {
namespace {

// Exercises a signed release end to end: the fixture makes a key pair, puts one half in the
// installation and signs a manifest of the release folder with the other. Each test then drives a
// worker through check, download and install, in that order, after changing the site at one chosen
// point. Signature and publication time are judged at the check, while a downloaded file's digest
// is judged at install. The last test skips the fixture, so its installation has no release key.
class SignedRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    // The secret key stays in the scratch folder; only the file named by kReleaseKeyFileName goes
    // into the installation, which is what makes the worker demand a signature.
    const std::string keys = site.scratch() + "/keys";
    std::filesystem::create_directories(keys);
    ASSERT_EQ(updater::GenerateKeyPair(keys + "/secret.key", site.app() + updater::kReleaseKeyFileName), "");
    ASSERT_EQ(updater::LoadSecretKey(keys + "/secret.key", secret), "");
    WriteFile(site.release() + "prog.dat", Pattern(5000, 'p'));
    WriteFile(site.release() + "Fonts/font.ttf", Pattern(3000, 'f'));
    WriteFile(site.app() + "prog.dat", "release one");
    Publish();
  }

  // Rebuilds manifest and signature from whatever the release folder and `published` hold now, so
  // a test must change both before calling it. The signature covers the manifest's exact bytes.
  void Publish() {
    std::string failure;
    manifest = release::BuildManifest(site.release(), "Korvane", published, failure);
    ASSERT_EQ(failure, "");
    WriteFile(site.manifest_path(), manifest);
    WriteFile(site.manifest_path() + ".sig", updater::SignManifest(manifest, secret) + "\n");
  }

  UpdateSite site;
  updater::SecretKey secret;
  std::string manifest;
  int64_t published = 1800000000;
};

TEST_F(SignedRelease, VerifiedReleaseIsInstalled) {
  WorkerRun run(site.manifest_url(), site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  EXPECT_TRUE(run.recorder.Log().empty());
  ASSERT_EQ(run.Download(), updater::kStateDownloaded);
  ASSERT_EQ(run.Install(), updater::kStateUpdated);
  EXPECT_EQ(ReadFile(site.app() + "prog.dat"), Pattern(5000, 'p'));
  EXPECT_EQ(ReadFile(site.app() + "Fonts/font.ttf"), Pattern(3000, 'f'));

  // A fresh worker compares the installed files with the same manifest, which shows that the
  // install left nothing to fetch.
  WorkerRun again(site.manifest_url(), site.app());
  EXPECT_EQ(again.Check(), updater::kStateUpToDate);
}

TEST_F(SignedRelease, OlderSignedReleaseIsRefusedAndAnEqualOneIsNot) {
  WorkerRun run(site.manifest_url(), site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  ASSERT_EQ(run.Download(), updater::kStateDownloaded);
  ASSERT_EQ(run.Install(), updater::kStateUpdated);

  // Last year's validly signed release, served again.
  WriteFile(site.release() + "prog.dat", "release one");
  // The signature will be valid, so only the publication time, 1700000000 against the installed
  // 1800000000, can cause the refusal.
  published = 1700000000;
  Publish();
  WorkerRun rollback(site.manifest_url(), site.app());
  EXPECT_EQ(rollback.Check(), updater::kStateParseError);
  EXPECT_NE(rollback.recorder.Last().detail.find("an older release is never installed over a newer one"),
            std::string::npos)
      << rollback.recorder.Last().detail;
  EXPECT_EQ(ReadFile(site.app() + "prog.dat"), Pattern(5000, 'p'));
  EXPECT_FALSE(Exists(site.app() + "Tmp/Tmp.xml"));

  // The same publication time again is no rollback.
  published = 1800000000;
  // The release folder still holds "release one" while the installation has the 5000-byte file, so
  // passing the time test leads to a download and not to "up to date".
  Publish();
  WorkerRun equal(site.manifest_url(), site.app());
  EXPECT_EQ(equal.Check(), updater::kStateNeedDownload);
}

TEST_F(SignedRelease, TamperedManifestIsRefused) {
  std::string tampered = manifest;
  // The replaced text sz="5000" is nine characters long, and the old signature stays in place
  // beside the altered manifest.
  tampered.replace(tampered.find("sz=\"5000\""), 9, "sz=\"5001\"");
  WriteFile(site.manifest_path(), tampered);
  WorkerRun run(site.manifest_url(), site.app());
  EXPECT_EQ(run.Check(), updater::kStateParseError);
  EXPECT_EQ(run.recorder.Last().detail, "The manifest's signature does not match the release key");
  EXPECT_FALSE(Exists(site.app() + "Tmp/Tmp.xml"));

  // The original manifest returns without its signature: with a key installed, a missing signature
  // is an error and not an unsigned release.
  std::filesystem::remove(site.manifest_path() + ".sig");
  WriteFile(site.manifest_path(), manifest);
  WorkerRun unsigned_run(site.manifest_url(), site.app());
  EXPECT_EQ(unsigned_run.Check(), updater::kStateParseError);
  EXPECT_NE(unsigned_run.recorder.Last().detail.find("Unable to fetch the manifest's signature"), std::string::npos);
}

TEST_F(SignedRelease, TamperedFileIsRejectedBeforeAnythingIsReplaced) {
  WorkerRun run(site.manifest_url(), site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  // Same size and byte sum as the published file: only its SHA-256 tells.
  std::string evil = Pattern(5000, 'p');
  std::swap(evil[10], evil[20]);
  WriteFile(site.release() + "prog.dat", evil);
  ASSERT_EQ(run.Download(), updater::kStateDownloaded);
  EXPECT_EQ(run.Install(), updater::kStateUpdateError);
  EXPECT_EQ(run.recorder.Last().detail, "The downloaded file prog.dat does not match the release");
  // The font was intact, yet it is not installed either: one bad file stops the whole install, and
  // its staged copy is removed.
  EXPECT_EQ(ReadFile(site.app() + "prog.dat"), "release one");
  EXPECT_FALSE(Exists(site.app() + "Fonts/font.ttf"));
  EXPECT_FALSE(Exists(site.app() + "Tmp/prog.dat"));
}

TEST_F(SignedRelease, StagedCopyWithTheSameByteSumButAnotherDigestIsFetchedAgain) {
  std::string evil = Pattern(5000, 'p');
  std::swap(evil[10], evil[20]);
  // The staged manifest equals the published one, so the digest of the staged file is the only
  // reason to fetch it again.
  WriteFile(site.app() + "Tmp/Tmp.xml", manifest);
  WriteFile(site.app() + "Tmp/prog.dat", evil);
  WorkerRun run(site.manifest_url(), site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(run.worker->ToDownload(), (std::vector<std::string>{"prog.dat", "Fonts\\font.ttf"}));
  EXPECT_FALSE(Exists(site.app() + "Tmp/prog.dat"));
}

TEST(UnsignedRelease, WorksAsBeforeAndSaysSoInTheLog) {
  UpdateSite site;
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "a.txt", "abc"))));
  WorkerRun run(site.manifest_url(), site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  ASSERT_EQ(run.recorder.Log().size(), 1u);
  // A result of 0 from rfind with start 0 means the entry begins with this text.
  EXPECT_EQ(run.recorder.Log()[0].rfind("The release is unsigned", 0), 0u);
  ASSERT_EQ(run.Download(), updater::kStateDownloaded);
  ASSERT_EQ(run.Install(), updater::kStateUpdated);
  EXPECT_EQ(ReadFile(site.app() + "a.txt"), "abc");
}

}  // namespace
}  // namespace tarvik::testing
