// The check job against a private nginx: folder and language selection, the
// plan against installed and staged copies, the manifest date, HTTPS with a
// trusted and an untrusted certificate, and the failure states.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include "tests/updater/update_test_support.h"
#include "tools/web_server/fault_server.h"
#include "updater/install/staged_parts.h"

namespace tarvik::testing {
namespace {

using updater::clsThread;

// Runs the updater's check job against a local web server whose manifests and files the tests
// write themselves. UpdateSite holds the server's folders and an application folder, Publish gives
// the manifest entry of a file put on the site, and a WorkerRun keeps the settings, the worker and
// a recorder of the reported states. Check() comes first: it returns the end state and fills the
// file lists on which Download() and Install() then work, so settings and environment are changed
// before it.
std::vector<std::string> Names(const std::vector<updater::PlannedFile>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.name);
  return names;
}

// With no file to compare, the job still passes states 1 to 4 before ending in 7, and it keeps the
// fetched manifest as Tmp/Tmp.xml.
TEST(CheckJob, EmptyApplicationElementIsUpToDate) {
  UpdateSite site;
  WriteFile(site.manifest_path(), Manifest(""));
  WorkerRun run(site.manifest_url(), site.app());
  EXPECT_EQ(run.Check(), updater::kStateUpToDate);
  EXPECT_TRUE(run.worker->Files().empty());
  EXPECT_EQ(run.recorder.States(), (std::vector<uint8_t>{1, 2, 3, 4, 7}));
  EXPECT_EQ(ReadFile(site.app() + "Tmp/Tmp.xml"), Manifest(""));
}

// A folder of "." adds no prefix and a leading backslash is dropped, so \Fonts gives Fonts\f.ttf.
// The Lang\IT folder is taken only when the language is IT, which leaves it out for EN and for an
// empty setting.
TEST(CheckJob, FoldersAndLanguages) {
  struct Case {
    std::string language;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"IT", {"top.txt", "Fonts\\f.ttf", "Lang\\IT\\it.lng", "Data\\d.bin"}},
      {"EN", {"top.txt", "Fonts\\f.ttf", "Data\\d.bin"}},
      {"", {"top.txt", "Fonts\\f.ttf", "Data\\d.bin"}},
  };
  UpdateSite site;
  WriteFile(site.manifest_path(),
            Manifest(Folder(".", Publish(site, "top.txt", "top")) + Folder("\\Fonts", Publish(site, "Fonts\\f.ttf", "f")) +
                     Folder("Lang\\IT", Publish(site, "Lang\\IT\\it.lng", "it")) +
                     Folder("Data", Publish(site, "Data\\d.bin", "d"))));
  for (const Case& c : cases) {
    SCOPED_TRACE("language '" + c.language + "'");
    WorkerRun run(site.manifest_url(), site.app());
    run.settings.Language = c.language;
    EXPECT_EQ(run.Check(), updater::kStateNeedDownload);
    EXPECT_EQ(Names(run.worker->Files()), c.files);
  }
}

TEST(CheckJob, IncludeAndExcludeListsIgnoreCase) {
  UpdateSite site;
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "a.txt", "a") + Publish(site, "b.txt", "b")) +
                                           Folder("Sub", Publish(site, "Sub\\c.txt", "c"))));
  WorkerRun include(site.manifest_url(), site.app());
  // Folder and name are matched together: sub\C.txt finds Sub\c.txt. The plan keeps the manifest's
  // spelling, and b.txt is left out for not being listed.
  include.settings.IncludeList = {"A.TXT", "sub\\C.txt"};
  include.Check();
  EXPECT_EQ(Names(include.worker->Files()), (std::vector<std::string>{"a.txt", "Sub\\c.txt"}));

  WorkerRun exclude(site.manifest_url(), site.app());
  exclude.settings.ExcludeList = {"B.txt"};
  exclude.Check();
  EXPECT_EQ(Names(exclude.worker->Files()), (std::vector<std::string>{"a.txt", "Sub\\c.txt"}));
}

// A file that matches stays in Files() with both flags off; it is the install list and the byte
// total that leave it out.
TEST(CheckJob, MatchingInstalledFileIsInNoPlanList) {
  UpdateSite site;
  const std::string content = Pattern(1000, 'a');
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "same.bin", content))));
  WriteFile(site.app() + "same.bin", content);
  WorkerRun run(site.manifest_url(), site.app());
  EXPECT_EQ(run.Check(), updater::kStateUpToDate);
  ASSERT_EQ(run.worker->Files().size(), 1u);
  const auto& file = run.worker->Files()[0];
  EXPECT_EQ(file.local_crc, file.server_crc);
  EXPECT_EQ(file.local_size, "1000");
  EXPECT_FALSE(file.install);
  EXPECT_FALSE(file.download);
  EXPECT_TRUE(run.worker->ToInstall().empty());
  EXPECT_EQ(run.worker->TotalBytes(), 0);
}

// The state of an interrupted download is built by hand: the earlier manifest in Tmp, 300 of the
// 1000 bytes, and the identity recorded for the entry. DoneBytes() then starts at 300, while
// TotalBytes() counts the whole 1000.
TEST(CheckJob, StagedPartKeptWhileEntryUnchangedAndDroppedAfterChange) {
  UpdateSite site;
  const std::string content = Pattern(1000, 'b');
  const std::string manifest = Manifest(Folder(".", Publish(site, "part.bin", content)));
  WriteFile(site.manifest_path(), manifest);
  WriteFile(site.app() + "Tmp/Tmp.xml", manifest);
  WriteFile(site.app() + "Tmp/part.bin", content.substr(0, 300));
  ASSERT_EQ(updater::WriteStagedEntries(site.app() + "Tmp/",
                                        {{"part.bin", updater::EntryIdentity("", updater::Fingerprint(site.release() + "part.bin"), "1000")}}),
            "");

  WorkerRun unchanged(site.manifest_url(), site.app());
  EXPECT_EQ(unchanged.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(unchanged.worker->ToDownload(), std::vector<std::string>{"part.bin"});
  EXPECT_EQ(unchanged.worker->DoneBytes(), 300);
  EXPECT_EQ(unchanged.worker->TotalBytes(), 1000);
  EXPECT_EQ(std::filesystem::file_size(site.app() + "Tmp/part.bin"), 300u);

  // The same entry with another crc: the part belongs to an older file.
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "part.bin", content, "12345"))));
  WorkerRun changed(site.manifest_url(), site.app());
  EXPECT_EQ(changed.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(changed.worker->DoneBytes(), 0);
  EXPECT_FALSE(Exists(site.app() + "Tmp/part.bin"));
}

// The staged copy is whole, so the check goes past downloading to kStateNeedUpdate, even with no
// staged entry recorded here. Install() then replaces the old file from Tmp, and the log holds no
// GET for it.
TEST(CheckJob, CompleteStagedCopyNeedsNoDownload) {
  UpdateSite site;
  const std::string content = Pattern(700, 'c');
  const std::string manifest = Manifest(Folder(".", Publish(site, "ready.bin", content)));
  WriteFile(site.manifest_path(), manifest);
  WriteFile(site.app() + "Tmp/Tmp.xml", manifest);
  WriteFile(site.app() + "Tmp/ready.bin", content);
  WriteFile(site.app() + "ready.bin", "old");
  WorkerRun run(site.manifest_url(), site.app());
  EXPECT_EQ(run.Check(), updater::kStateNeedUpdate);
  EXPECT_EQ(run.worker->ToInstall(), std::vector<std::string>{"ready.bin"});
  EXPECT_TRUE(run.worker->ToDownload().empty());
  EXPECT_EQ(run.Install(), updater::kStateUpdated);
  EXPECT_EQ(ReadFile(site.app() + "ready.bin"), content);
  for (const std::string& get : site.Gets(2)) EXPECT_EQ(get.find("ready.bin"), std::string::npos) << get;
}

TEST(CheckJob, KnownManifestDateEndsWithoutFetchingTheManifest) {
  UpdateSite site;
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "x.txt", "x"))));
  const std::time_t stamp = 1767225600;  // 2026-01-01 00:00 UTC
  // nginx takes Last-Modified from the file's modification time, so setting that time fixes the
  // date the job sees.
  struct utimbuf times{stamp, stamp};
  ASSERT_EQ(::utime(site.manifest_path().c_str(), &times), 0);
  std::tm local{};
  // The date is local time in the form ddmmyyHHMM; in UTC this stamp gives 0101260000. Converting
  // with localtime_r keeps the test right in other time zones.
  localtime_r(&stamp, &local);
  char date[16];
  std::strftime(date, sizeof date, "%d%m%y%H%M", &local);

  WorkerRun run(site.manifest_url(), site.app());
  run.settings.LastKnownDate = date;
  EXPECT_EQ(run.Check(), updater::kStateUpToDate);
  EXPECT_EQ(run.worker->ManifestDate(), date);
  EXPECT_TRUE(site.Gets(1).empty());
  EXPECT_EQ(run.recorder.States(), (std::vector<uint8_t>{1, 2, 7}));
}

TEST(CheckJob, FailureStates) {
  UpdateSite site;
  // The application is looked up by the manifest's file name: Other.xml holds only Korvane, so
  // "Other" is not found. Escape.xml and Size.xml carry their own names as ids, get past that step
  // and fail on the path and the size instead.
  WriteFile(site.www() + "/update/Other.xml", Manifest("", "Korvane"));
  WriteFile(site.www() + "/update/Broken.xml", "<RELEASE><APPLICATION id=\"Broken\">");
  WriteFile(site.www() + "/update/Escape.xml",
            Manifest(Folder("Data", "<FILE id=\"..\\..\\passwd\" crc=\"1\" sz=\"1\"/>"), "Escape"));
  WriteFile(site.www() + "/update/Size.xml", Manifest(Folder(".", "<FILE id=\"a\" crc=\"1\" sz=\"ten\"/>"), "Size"));
  const std::string origin = site.nginx().Origin();
  struct Case {
    std::string url;
    uint8_t state;
    std::string detail_part;
  };
  const std::vector<Case> cases = {
      {origin + "/update/Missing.xml", updater::kStateHeadError, "404"},
      {origin + "/update/Other.xml", updater::kStateParseError, "\"Other\" not found"},
      {origin + "/update/Broken.xml", updater::kStateParseError, "Invalid manifest"},
      {origin + "/update/Escape.xml", updater::kStateParseError, "Unsafe file path"},
      {origin + "/update/Size.xml", updater::kStateParseError, "Invalid size"},
      {"http://127.0.0.1:1/update/Korvane.xml", updater::kStateHeadError, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    WorkerRun run(c.url, site.app());
    EXPECT_EQ(run.Check(), c.state);
    const auto last = run.recorder.Last();
    // An empty detail_part is found in every text, so the row with the refused connection leaves
    // the wording of the network error open.
    EXPECT_NE(last.detail.find(c.detail_part), std::string::npos) << last.detail;
    EXPECT_EQ(last.log_line, "Check error: An error occured while downloading information (" + last.detail + ")");
  }
}

TEST(CheckJob, NoNetworkEndsInStateEight) {
  UpdateSite site;
  WorkerRun run(site.manifest_url(), site.app());
  // The probe is replaced, so the job gives up although the server is running; the empty access
  // log shows that it sent no request.
  run.environment.network_available = [](std::string& detail) {
    detail = "No network interface is up";
    return false;
  };
  EXPECT_EQ(run.Check(), updater::kStateNoNetwork);
  EXPECT_EQ(run.recorder.Last().log_line,
            "Check error: Computer is not connected to the internet (No network interface is up)");
  EXPECT_TRUE(site.nginx().AccessLog().empty());
}

TEST(CheckJob, ServerErrorOnTheManifestIsAFailure) {
  web_server::FaultServer server;
  // The answer has a body, but status 500 ends the job in kStateHeadError before that body could
  // be parsed as a manifest.
  server.Serve("/update/Korvane.xml", "error page", web_server::FaultServer::Fault::ServerError);
  ScratchDir app;
  WorkerRun run(server.Origin() + "/update/Korvane.xml", app.path());
  EXPECT_EQ(run.Check(), updater::kStateHeadError);
  EXPECT_NE(run.recorder.Last().detail.find("500"), std::string::npos);
}

TEST(CheckJob, HttpsNeedsATrustedCertificate) {
  UpdateSite site(true);
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "x.txt", "x"))));
  ASSERT_EQ(site.manifest_url().rfind("https://", 0), 0u);

  WorkerRun trusted(site.manifest_url(), site.app());
  trusted.settings.CaFile = site.nginx().CaFile();
  EXPECT_EQ(trusted.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(trusted.Download(), updater::kStateDownloaded);

  // No CaFile is set here, so the server's certificate cannot be verified and the first request
  // fails. The separate application folder keeps the trusted run's staged files out of it.
  WorkerRun untrusted(site.manifest_url(), site.app() + "other/");
  EXPECT_EQ(untrusted.Check(), updater::kStateHeadError);
  EXPECT_NE(untrusted.recorder.Last().detail.find("certificate"), std::string::npos)
      << untrusted.recorder.Last().detail;
}

}  // namespace
}  // namespace tarvik::testing
