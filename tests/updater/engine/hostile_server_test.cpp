// The engine against a hostile server and an unlucky disk: links in the
// installation, endless and oversized data, files that do not match their
// entry, parts of another version, absurd sizes and nesting, and the
// leftovers of a killed install.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/updater/update_test_support.h"
#include "tools/web_server/fault_server.h"
#include "updater/install/staged_parts.h"

namespace tarvik::testing {
namespace {

using web_server::FaultServer;

// Sets up a misleading disk, server or manifest, runs the jobs in their usual order of Check,
// Download and Install, and looks at how far they get. Each refusal is checked by the final state,
// mostly also by the reported detail, so that a failure for another reason does not pass. Where
// files are at stake, the tests also compare what must not have changed. Faults placed between two
// jobs show that the later job checks again and does not rely on what the earlier one saw.
TEST(HostileDisk, LinkInPlaceOfTheStagingFolderIsRefusedAndNothingOutsideIsTouched) {
  UpdateSite site;
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "a.txt", "new a"))));
  const std::string outside = site.scratch() + "/outside/";
  WriteFile(outside + "victim.txt", "keep me");
  ASSERT_EQ(::symlink(outside.c_str(), (site.app() + "Tmp").c_str()), 0);
  WorkerRun run(site.manifest_url(), site.app());
  EXPECT_EQ(run.Check(), updater::kStateCheckError);
  EXPECT_NE(run.recorder.Last().detail.find("Tmp is a symbolic link"), std::string::npos) << run.recorder.Last().detail;
  EXPECT_EQ(ReadFile(outside + "victim.txt"), "keep me");
  // The check keeps its manifest copy in Tmp, so a followed link would have created this file
  // outside the installation.
  EXPECT_FALSE(Exists(outside + "Tmp.xml"));
}

TEST(HostileDisk, LinkSwappedInBeforeTheInstallIsRemovedNotFollowed) {
  UpdateSite site;
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "a.txt", "new a"))));
  WriteFile(site.app() + "a.txt", "old a");
  WorkerRun run(site.manifest_url(), site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  ASSERT_EQ(run.Download(), updater::kStateDownloaded);
  const std::string outside = site.scratch() + "/outside/";
  // The staged files themselves are intact and match the release. The install therefore has to
  // refuse because of the link, not because of a content mismatch.
  std::filesystem::rename(site.app() + "Tmp", outside);
  ASSERT_EQ(::symlink(outside.c_str(), (site.app() + "Tmp").c_str()), 0);
  EXPECT_EQ(run.Install(), updater::kStateUpdateError);
  EXPECT_NE(run.recorder.Last().detail.find("is a symbolic link"), std::string::npos) << run.recorder.Last().detail;
  EXPECT_EQ(ReadFile(site.app() + "a.txt"), "old a");
  // Neither moved into the installation nor cleaned up: the files behind the link stay where they
  // are.
  EXPECT_EQ(ReadFile(outside + "a.txt"), "new a");
  EXPECT_TRUE(Exists(outside + "Tmp.xml"));
}

TEST(HostileDisk, FolderInsideTheInstallationThatIsALinkIsNotWrittenThrough) {
  UpdateSite site;
  WriteFile(site.manifest_path(), Manifest(Folder("Fonts", Publish(site, "Fonts\\f.ttf", "font"))));
  const std::string outside = site.scratch() + "/outside/";
  // The content differs from the release, so a check that followed the link would want to replace
  // this file.
  WriteFile(outside + "f.ttf", "not ours");
  ASSERT_EQ(::symlink(outside.c_str(), (site.app() + "Fonts").c_str()), 0);
  WorkerRun run(site.manifest_url(), site.app());
  EXPECT_EQ(run.Check(), updater::kStateCheckError);
  EXPECT_NE(run.recorder.Last().detail.find("Fonts is a symbolic link"), std::string::npos);
  EXPECT_EQ(ReadFile(outside + "f.ttf"), "not ours");
}

// A pipe where an installed or a staged copy should be: looking at it must
// not wait for a writer that never comes (it counts as no copy), and the
// download must not wait for a reader: it refuses to stage into a pipe.
TEST(HostileDisk, PipeInPlaceOfACopyStallsNeitherTheCheckNorTheDownload) {
  // An empty prefix puts the pipe in place of the installed copy, the other in place of the staged
  // one.
  for (const std::string& where : {std::string(""), std::string("Tmp/")}) {
    SCOPED_TRACE("pipe at " + where + "a.txt");
    UpdateSite site;
    WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "a.txt", "new a"))));
    std::filesystem::create_directories(site.app() + where);
    ASSERT_EQ(::mkfifo((site.app() + where + "a.txt").c_str(), 0600), 0);
    WorkerRun run(site.manifest_url(), site.app());
    EXPECT_EQ(run.Check(), updater::kStateNeedDownload);
    EXPECT_EQ(run.worker->ToDownload(), std::vector<std::string>{"a.txt"});
    // Only a pipe in Tmp stands in the way of the download, so the first round ends with the
    // check.
    if (where.empty()) continue;
    EXPECT_EQ(run.Download(), updater::kStateDownloadError);
    EXPECT_NE(run.recorder.Last().detail.find("Tmp/a.txt"), std::string::npos) << run.recorder.Last().detail;
    // The pipe is left in place. It is neither written to nor replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(site.app() + "Tmp/a.txt"));
  }
}

TEST(HostileServer, DownloadStopsAtTheManifestSizeAndTheNextRunRecovers) {
  UpdateSite site;
  const std::string content = Pattern(1000, 'e');
  const std::string manifest = Manifest(Folder(".", Publish(site, "e.bin", content)));
  WriteFile(site.manifest_path(), manifest);
  FaultServer endless;
  endless.Serve("/update/Korvane.xml", manifest);
  // The server sends 51200 bytes for an entry of 1000. The size in the manifest must bound what is
  // written, whatever the server announces or sends.
  endless.Serve("/update/Korvane/e.bin", Pattern(50 << 10, 'x'));
  WorkerRun first(endless.Origin() + "/update/Korvane.xml", site.app());
  ASSERT_EQ(first.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(first.Download(), updater::kStateDownloadError);
  EXPECT_NE(first.recorder.Last().detail.find("more than the 1000 bytes"), std::string::npos)
      << first.recorder.Last().detail;
  EXPECT_LE(std::filesystem::file_size(site.app() + "Tmp/e.bin"), 1000u);

  WorkerRun second(site.manifest_url(), site.app());
  // Whatever the first run left in Tmp consists of wrong bytes. The second run must fetch the file
  // again, as the installed content is compared in full below.
  ASSERT_EQ(second.Check(), updater::kStateNeedDownload);
  ASSERT_EQ(second.Download(), updater::kStateDownloaded);
  ASSERT_EQ(second.Install(), updater::kStateUpdated);
  EXPECT_EQ(ReadFile(site.app() + "e.bin"), content);
}

// An answer past its cap says which cap it passed.
TEST(HostileServer, OversizedSignatureIsRefusedNamingItsLimit) {
  ScratchDir app;
  // With this file in the installation folder the check also asks for a signature, which it finds
  // under the manifest's address plus ".sig".
  WriteFile(app.path() + "/ReleaseKey.pub", std::string(64, '1') + "\n");
  FaultServer server;
  server.Serve("/update/Korvane.xml", Manifest(""));
  // 5000 bytes exceed the limit of 4096, so the answer is refused for its size before its content
  // matters.
  server.Serve("/update/Korvane.xml.sig", std::string(5000, 's'));
  WorkerRun run(server.Origin() + "/update/Korvane.xml", app.path() + "/");
  EXPECT_EQ(run.Check(), updater::kStateParseError);
  EXPECT_NE(run.recorder.Last().detail.find("The manifest's signature is larger than 4096 bytes"), std::string::npos)
      << run.recorder.Last().detail;
}

// No part is staged, so the request asks for the whole file without a range. A 206 answer then
// covers an unknown piece of it, and storing that from offset 0 could put bytes in the wrong
// place.
TEST(HostileServer, PartialAnswerToAWholeFileRequestIsAFailure) {
  ScratchDir app;
  const std::string content = Pattern(3000, 'h');
  WriteFile(app.path() + "/probe/h.bin", content);
  const std::string manifest = Manifest(Folder(
      ".", "<FILE id=\"h.bin\" crc=\"" + updater::Fingerprint(app.path() + "/probe/h.bin") + "\" sz=\"3000\"/>"));
  FaultServer server;
  server.Serve("/update/Korvane.xml", manifest);
  server.Serve("/update/Korvane/h.bin", content, FaultServer::Fault::PartialAnswer);
  WorkerRun run(server.Origin() + "/update/Korvane.xml", app.path() + "/");
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(run.Download(), updater::kStateDownloadError);
  EXPECT_NE(run.recorder.Last().detail.find("answered 206"), std::string::npos) << run.recorder.Last().detail;
}

TEST(HostileServer, DrippingServerIsGivenUpOnByRateAndByOverallTime) {
  struct Case {
    const char* what;
    updater::TransferLimits limits;
  };
  // The drip brings 100 bytes a second: the 2000-byte file would take 20 s.
  const std::vector<Case> cases = {
      {"below the rate for the window", {1000, 1, 600000, 600000}},
      {"past the time its size allows", {1000, 600, 500, 600000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir app;
    const std::string content = Pattern(2000, 'd');
    WriteFile(app.path() + "/probe", content);
    FaultServer server;
    server.Serve("/update/Korvane.xml", Manifest(Folder(".", "<FILE id=\"d.bin\" crc=\"" +
                                                                 updater::Fingerprint(app.path() + "/probe") +
                                                                 "\" sz=\"2000\"/>")));
    server.Serve("/update/Korvane/d.bin", content, FaultServer::Fault::Drip, 10);
    WorkerRun run(server.Origin() + "/update/Korvane.xml", app.path() + "/");
    run.environment.transfer_limits = c.limits;
    ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
    // Without the limits the drip would end in "Download complete".
    EXPECT_EQ(run.Download(), updater::kStateDownloadError);
    // The transfer must have been given up midway, not judged a failure after the whole file had
    // arrived.
    EXPECT_LT(std::filesystem::file_size(app.path() + "/Tmp/d.bin"), 2000u);
  }
}

// Unsigned: the staged copy is damaged between download and install.
TEST(UnsignedIntegrity, StagedFilesNotMatchingTheirEntryAreNeverInstalled) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"truncated", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
      {"oversized", [](const std::string& good) { return good + "tail"; }},
      {"same size and sum, other bytes",
       [](const std::string& good) {
         std::string evil = good;
         // Swapping two bytes keeps the size and the byte sum, so only the SHA-256 in the entry
         // can tell this copy from the good one.
         std::swap(evil[3], evil[9]);
         return evil;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateSite site;
    const std::string content = Pattern(2000, 'u');
    std::string element = Publish(site, "u.bin", content);
    // The element ends in "/>", so inserting two characters before its end adds the digest as one
    // more attribute.
    element.insert(element.size() - 2, " sha256=\"" + updater::DigestFile(site.release() + "u.bin", true).sha256 + "\"");
    WriteFile(site.manifest_path(), Manifest(Folder(".", element)));
    WriteFile(site.app() + "u.bin", "installed");
    WorkerRun run(site.manifest_url(), site.app());
    ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
    ASSERT_EQ(run.Download(), updater::kStateDownloaded);
    // The download has already accepted the file. The install must therefore compare the staged
    // copy with its entry once more, right before using it.
    WriteFile(site.app() + "Tmp/u.bin", c.damage(content));
    EXPECT_EQ(run.Install(), updater::kStateUpdateError);
    EXPECT_EQ(run.recorder.Last().detail, "The downloaded file u.bin does not match the release");
    EXPECT_EQ(ReadFile(site.app() + "u.bin"), "installed");
  }
}

TEST(UnsignedIntegrity, ReleaseKeyThatIsNotARegularFileIsAnError) {
  // A key path that exists in an unusable form must not count as "no key", which would let the
  // manifest through unsigned. A dangling link is the sharper case, because a test that follows
  // links reports that nothing is there.
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "folder" : "dangling link");
    UpdateSite site;
    WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "a.txt", "abc"))));
    const std::string key = site.app() + "ReleaseKey.pub";
    if (folder) {
      std::filesystem::create_directories(key);
    } else {
      ASSERT_EQ(::symlink((site.scratch() + "/nowhere").c_str(), key.c_str()), 0);
    }
    WorkerRun run(site.manifest_url(), site.app());
    EXPECT_EQ(run.Check(), updater::kStateParseError);
    EXPECT_NE(run.recorder.Last().detail.find("is not a regular file"), std::string::npos);
  }
}

TEST(StalePart, PartOfAnotherVersionIsStartedOverNotResumed) {
  UpdateSite site;
  // Two versions of one file with the same size and byte sum: only their
  // SHA-256 tells them apart.
  const std::string v0 = Pattern(3000, 'v');
  std::string v1 = v0;
  // Both swapped bytes lie beyond offset 300, where the transfer is cut. The staged part is thus
  // identical in both versions, and even a wrong resume would yield the right file. Only the zero
  // done bytes and the request without a range prove that it was started over.
  std::swap(v1[2000], v1[2500]);
  // Publishes the content as a side effect, replacing the file on nginx. That is why v1 is entered
  // first and v0 only after the cut run, so nginx serves v0 to the second run.
  const auto entry = [&](const std::string& content) {
    std::string element = Publish(site, "v.bin", content);
    element.insert(element.size() - 2, " sha256=\"" + updater::DigestFile(site.release() + "v.bin", true).sha256 + "\"");
    return Manifest(Folder(".", element));
  };
  const std::string manifest_v1 = entry(v1);
  FaultServer cutting;
  cutting.Serve("/update/Korvane.xml", manifest_v1);
  cutting.Serve("/update/Korvane/v.bin", v1, FaultServer::Fault::CutAfter, 300);
  WorkerRun first(cutting.Origin() + "/update/Korvane.xml", site.app());
  ASSERT_EQ(first.Check(), updater::kStateNeedDownload);
  ASSERT_EQ(first.Download(), updater::kStateDownloadError);
  ASSERT_EQ(std::filesystem::file_size(site.app() + "Tmp/v.bin"), 300u);

  WriteFile(site.manifest_path(), entry(v0));
  WorkerRun second(site.manifest_url(), site.app());
  ASSERT_EQ(second.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(second.worker->DoneBytes(), 0);
  ASSERT_EQ(second.Download(), updater::kStateDownloaded);
  EXPECT_EQ(site.nginx().AccessLog(3).back().range, "-");
  EXPECT_EQ(ReadFile(site.app() + "Tmp/v.bin"), v0);
}

TEST(HostileManifest, AbsurdSizesAndNestingAreRefused) {
  std::string nested;
  // 60000 open elements surround the manifest, enough to exhaust the stack of a reader that
  // recurses without a limit.
  for (int i = 0; i < 60000; ++i) nested += "<N>";
  nested += Manifest(Folder(".", "<FILE id=\"a\" crc=\"1\" sz=\"1\"/>"));
  for (int i = 0; i < 60000; ++i) nested += "</N>";
  // Deep inside the application element, where the files are read.
  std::string inner = "<FILE id=\"a\" crc=\"1\" sz=\"1\"/>";
  // Wraps from the inside out, so d1 ends up outermost. Together with d0 this makes 300 nested
  // folders, past the limit of 256.
  for (int i = 299; i >= 1; --i) inner = "<d" + std::to_string(i) + " id=\"d" + std::to_string(i) + "\">" + inner + "</d" + std::to_string(i) + ">";
  std::string huge;
  for (int i = 0; i < 10; ++i) {
    // One such size still fits in 64 signed bits, but ten of them add up to about 10^19 and would
    // overflow the total. The entry is refused on its own size, before any sum.
    huge += "<FILE id=\"h" + std::to_string(i) + "\" crc=\"1\" sz=\"999999999999999999\"/>";
  }
  struct Case {
    const char* what;
    std::string manifest;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"deep", "<?xml version=\"1.0\"?><R>" + nested + "</R>", "deeper than 256 levels"},
      {"deep in the application", Manifest(Folder("d0", inner)), "deeper than 256 levels"},
      {"huge", Manifest(Folder(".", huge)), "Invalid size \"999999999999999999\""},
      {"control character", Manifest(Folder(".", "<FILE id=\"a&#10;b\" crc=\"1\" sz=\"1\"/>")), "Unsafe file path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateSite site;
    WriteFile(site.manifest_path(), c.manifest);
    WorkerRun run(site.manifest_url(), site.app());
    EXPECT_EQ(run.Check(), updater::kStateParseError);
    EXPECT_NE(run.recorder.Last().detail.find(c.detail), std::string::npos) << run.recorder.Last().detail;
  }
}

TEST(InstallSpace, StagedCopyIsRenamedIntoPlaceAndAKilledRenameLeavesNoSecondName) {
  UpdateSite site;
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "r.bin", Pattern(4000, 'r')))));
  WriteFile(site.app() + "r.bin", "old");
  WorkerRun run(site.manifest_url(), site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  ASSERT_EQ(run.Download(), updater::kStateDownloaded);
  struct stat staged;
  ASSERT_EQ(::stat((site.app() + "Tmp/r.bin").c_str(), &staged), 0);

  // As if killed between keeping the previous copy and the rename.
  WriteFile(site.app() + "Tmp/.install-journal", "+ r.bin\n");
  // Both names now refer to one and the same file. Renaming one onto the other does nothing in
  // that case and still reports success, so an undo that relies on the rename alone would leave
  // the .tarvik-old name behind.
  ASSERT_EQ(::link((site.app() + "r.bin").c_str(), (site.app() + "r.bin.tarvik-old").c_str()), 0);
  ASSERT_EQ(run.Install(), updater::kStateUpdated);
  EXPECT_FALSE(Exists(site.app() + "r.bin.tarvik-old"));
  struct stat installed;
  ASSERT_EQ(::stat((site.app() + "r.bin").c_str(), &installed), 0);
  // The same inode number shows that the staged file was renamed and not copied, so the install
  // needs no room for a second copy of the content.
  EXPECT_EQ(installed.st_ino, staged.st_ino);
  EXPECT_EQ(ReadFile(site.app() + "r.bin"), Pattern(4000, 'r'));
}

}  // namespace
}  // namespace tarvik::testing
