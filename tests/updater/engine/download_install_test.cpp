// The download and install jobs against a private nginx and the fault
// server: resume from a staged part, numbering, new folders, URL encoding,
// a cut connection resumed by the next run, a range the server ignores, an
// error status, abort, and the install that replaces everything or nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "tests/updater/update_test_support.h"
#include "tools/web_server/fault_server.h"
#include "updater/install/staged_parts.h"

namespace tarvik::testing {
namespace {

using web_server::FaultServer;

// Drives the download and install jobs through a WorkerRun, which points one worker at a manifest
// address and an installation folder and records what it reports. The folder and the manifest are
// prepared first, then Check, Download and Install run in that order, since each works on what the
// one before left behind. The staging folder Tmp carries state from one job to the next and from
// one run to another, so several tests seed or damage it between steps. The install tests share
// TwoReleases, which sets up three old files and publishes their successors.
TEST(DownloadJob, ResumesAStagedPartFromItsLength) {
  UpdateSite site;
  const std::string content = Pattern(1000, 'r');
  const std::string manifest = Manifest(Folder(".", Publish(site, "resume.bin", content)));
  WriteFile(site.manifest_path(), manifest);
  // The staged manifest, the 400-byte part and its recorded identity together describe an earlier
  // run of this same release that stopped early. The identity is built from the published file's
  // fingerprint and size, so it matches the manifest entry and the part may be continued.
  WriteFile(site.app() + "Tmp/Tmp.xml", manifest);
  WriteFile(site.app() + "Tmp/resume.bin", content.substr(0, 400));
  ASSERT_EQ(updater::WriteStagedEntries(site.app() + "Tmp/", {{"resume.bin", updater::EntryIdentity("", updater::Fingerprint(site.release() + "resume.bin"), "1000")}}), "");

  WorkerRun run(site.manifest_url(), site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(run.Download(), updater::kStateDownloaded);
  EXPECT_EQ(ReadFile(site.app() + "Tmp/resume.bin"), content);
  const auto log = site.nginx().AccessLog(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log.back().uri, "/update/Korvane/resume.bin");
  // 400 of 1000 bytes are staged, so the request starts at offset 400 and the 206 answer carries
  // the remaining 600.
  EXPECT_EQ(log.back().range, "bytes=400-");
  EXPECT_EQ(log.back().status, 206);
  EXPECT_EQ(log.back().body_bytes, 600);
  // Sizes are shown in whole kilobytes rounded down, so 1000 bytes reads as 0 KB while the
  // percentage still reaches 100.
  EXPECT_EQ(run.recorder.FileProgress().back(), "0 KB of 0 KB (100%)");
}

// The counted file texts and the sizes come in the window's language.
TEST(DownloadJob, CountsInTheWindowsLanguage) {
  UpdateSite site;
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "a.bin", Pattern(3000, 'a')))));
  WorkerRun run(site.manifest_url(), site.app());
  // Only the word "of" is translated, so the texts below change in that one place. The hook is set
  // before Check so that it covers the whole run.
  run.environment.translate = [](const std::string& text) { return text == "of" ? "von" : text; };
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(run.Download(), updater::kStateDownloaded);
  const auto texts = run.recorder.FileTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "a.bin (1 von 1)"), texts.end());
  // 3000 bytes are 2 whole kilobytes.
  EXPECT_EQ(run.recorder.OverallProgress().back(), "2 KB von 2 KB (100%)");
}

TEST(DownloadJob, NumbersFilesAfterTheStagedOnesAndMakesFolders) {
  UpdateSite site;
  const std::string a = Pattern(300, 'a'), b = Pattern(2000, 'b'), c = Pattern(5000, 'c');
  // The three entries cover a file beside the program, a folder with a space, and a nested folder
  // written with a leading backslash. That leading backslash must not show up in the file texts,
  // the paths on disk or the request addresses.
  const std::string manifest = Manifest(Folder(".", Publish(site, "a.bin", a)) +
                                        Folder("New Folder", Publish(site, "New Folder\\b file.bin", b)) +
                                        Folder("\\Fonts\\Deep", Publish(site, "Fonts\\Deep\\c+.ttf", c)));
  WriteFile(site.manifest_path(), manifest);
  WriteFile(site.app() + "Tmp/Tmp.xml", manifest);
  // This file is already complete in Tmp. It is therefore not fetched again, but it still counts
  // as file 1 of 3 and is still installed.
  WriteFile(site.app() + "Tmp/a.bin", a);

  WorkerRun run(site.manifest_url(), site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(run.worker->ToInstall().size(), 3u);
  EXPECT_EQ(run.Download(), updater::kStateDownloaded);
  std::vector<std::string> numbered;
  for (const std::string& text : run.recorder.FileTexts()) {
    if (text.find(" of 3)") != std::string::npos) numbered.push_back(text);
  }
  // The first three texts are a pass over all the files and the last two are the actual downloads.
  // With one file already staged, the downloads are numbered from 2, not from 1.
  EXPECT_EQ(numbered, (std::vector<std::string>{"a.bin (1 of 3)", "New Folder\\b file.bin (2 of 3)",
                                                "Fonts\\Deep\\c+.ttf (3 of 3)", "New Folder\\b file.bin (2 of 3)",
                                                "Fonts\\Deep\\c+.ttf (3 of 3)"}));
  EXPECT_EQ(ReadFile(site.app() + "Tmp/New Folder/b file.bin"), b);
  EXPECT_EQ(ReadFile(site.app() + "Tmp/Fonts/Deep/c+.ttf"), c);
  const std::vector<std::string> gets = site.Gets(4);
  ASSERT_EQ(gets.size(), 3u);
  // Backslashes become slashes, while the space and the plus sign inside a name are
  // percent-encoded. The trailing "-" says that no range was asked for, as neither file had a
  // staged part.
  EXPECT_EQ(std::vector<std::string>(gets.end() - 2, gets.end()),
            (std::vector<std::string>{"/update/Korvane/New%20Folder/b%20file.bin -",
                                      "/update/Korvane/Fonts/Deep/c%2B.ttf -"}));
  // The total includes the staged file: 300 + 2000 + 5000 = 7300 bytes, which is 7 whole
  // kilobytes.
  EXPECT_EQ(run.recorder.OverallProgress().back(), "7 KB of 7 KB (100%)");

  EXPECT_EQ(run.Install(), updater::kStateUpdated);
  EXPECT_EQ(ReadFile(site.app() + "a.bin"), a);
  EXPECT_EQ(ReadFile(site.app() + "New Folder/b file.bin"), b);
  EXPECT_EQ(ReadFile(site.app() + "Fonts/Deep/c+.ttf"), c);
  EXPECT_FALSE(Exists(site.app() + "Tmp"));
  const std::vector<uint8_t> states = run.recorder.States();
  // A successful install ends with states 16, 17 and 18. Of these only 18 ends the job, which is
  // also what the StateEndsJob test expects.
  EXPECT_EQ(std::vector<uint8_t>(states.end() - 3, states.end()), (std::vector<uint8_t>{16, 17, 18}));
}

// Two runs share one installation folder but use different servers: the first is cut by the fault
// server, the second finishes from nginx. Both serve the same manifest and content, so the part
// left by the first is still valid for the second.
TEST(DownloadJob, CutTransferIsResumedByTheNextRunToTheExactSize) {
  UpdateSite site;
  const std::string content = Pattern(50000, 'k');
  const std::string manifest = Manifest(Folder(".", Publish(site, "big.bin", content)));
  WriteFile(site.manifest_path(), manifest);

  FaultServer faulty;
  faulty.Serve("/update/Korvane.xml", manifest);
  faulty.Serve("/update/Korvane/big.bin", content, FaultServer::Fault::CutAfter, 12345);
  WorkerRun first(faulty.Origin() + "/update/Korvane.xml", site.app());
  ASSERT_EQ(first.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(first.Download(), updater::kStateDownloadError);
  EXPECT_NE(first.recorder.Last().log_line.find("Download error: An error occured while downloading files ("),
            std::string::npos);
  // The part must hold exactly the bytes that arrived, because its length alone decides where the
  // next run continues.
  EXPECT_EQ(std::filesystem::file_size(site.app() + "Tmp/big.bin"), 12345u);

  WorkerRun second(site.manifest_url(), site.app());
  ASSERT_EQ(second.Check(), updater::kStateNeedDownload);
  // The staged bytes are counted as done by the check already, before any download starts.
  EXPECT_EQ(second.worker->DoneBytes(), 12345);
  EXPECT_EQ(second.Download(), updater::kStateDownloaded);
  EXPECT_EQ(ReadFile(site.app() + "Tmp/big.bin"), content);
  // The first run never reached nginx, so these log records belong to the second run alone.
  const auto record = site.nginx().AccessLog(3).back();
  EXPECT_EQ(record.range, "bytes=12345-");
  // Staged and fetched bytes must add up without gap or overlap: 12345 + 37655 = 50000.
  EXPECT_EQ(12345 + record.body_bytes, 50000);
}

TEST(DownloadJob, ServerIgnoringTheRangeRestartsTheStagedCopy) {
  ScratchDir app;
  const std::string content = Pattern(3000, 'i');
  FaultServer server;
  // The probe file exists only so that Fingerprint has something on disk to read. The manifest
  // does not list it.
  WriteFile(app.path() + "/probe/p.bin", content);
  const std::string manifest = Manifest(Folder(
      ".", "<FILE id=\"p.bin\" crc=\"" + updater::Fingerprint(app.path() + "/probe/p.bin") + "\" sz=\"3000\"/>"));
  server.Serve("/update/Korvane.xml", manifest);
  // The request asks for bytes from 1000 on, but the answer is the whole file. Appending it to the
  // part would give 1000 + 3000 = 4000 bytes, so the staged copy has to be restarted from its
  // beginning.
  server.Serve("/update/Korvane/p.bin", content, FaultServer::Fault::IgnoreRange);
  WriteFile(app.path() + "/Tmp/Tmp.xml", manifest);
  WriteFile(app.path() + "/Tmp/p.bin", content.substr(0, 1000));
  ASSERT_EQ(updater::WriteStagedEntries(app.path() + "/Tmp/", {{"p.bin", updater::EntryIdentity("", updater::Fingerprint(app.path() + "/probe/p.bin"), "3000")}}), "");

  WorkerRun run(server.Origin() + "/update/Korvane.xml", app.path());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(run.Download(), updater::kStateDownloaded);
  EXPECT_EQ(ReadFile(app.path() + "/Tmp/p.bin"), content);
  EXPECT_EQ(server.Requests().back().range, "bytes=1000-");
}

TEST(DownloadJob, PartLongerThanTheServersFileStartsOverNextTime) {
  UpdateSite site;
  const std::string content = Pattern(1000, 'l');
  const std::string manifest = Manifest(Folder(".", Publish(site, "l.bin", content)));
  WriteFile(site.manifest_path(), manifest);
  WriteFile(site.app() + "Tmp/Tmp.xml", manifest);
  WriteFile(site.app() + "Tmp/l.bin", content.substr(0, 400));
  // Must come before the published file is shortened below, since the fingerprint is taken from
  // that file and has to match the manifest entry.
  ASSERT_EQ(updater::WriteStagedEntries(site.app() + "Tmp/", {{"l.bin", updater::EntryIdentity("", updater::Fingerprint(site.release() + "l.bin"), "1000")}}), "");
  // The server now holds 300 bytes while the part holds 400, so a range starting at 400 lies past
  // the end and is answered with status 416.
  WriteFile(site.release() + "l.bin", content.substr(0, 300));

  WorkerRun run(site.manifest_url(), site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(run.Download(), updater::kStateDownloadError);
  EXPECT_NE(run.recorder.Last().detail.find("416"), std::string::npos) << run.recorder.Last().detail;
  // The part is emptied, not kept. With its 400 bytes in place, the next run would ask for the
  // same impossible range again.
  EXPECT_EQ(std::filesystem::file_size(site.app() + "Tmp/l.bin"), 0u);
}

TEST(DownloadJob, ErrorStatusIsAFailureNotAFileBody) {
  UpdateSite site;
  const std::string manifest = Manifest(Folder(".", Publish(site, "gone.bin", "content")));
  WriteFile(site.manifest_path(), manifest);
  // Removed after the manifest was written, so the check still wants the file and only the
  // download meets the 404.
  std::filesystem::remove(site.release() + "gone.bin");
  WorkerRun run(site.manifest_url(), site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  EXPECT_EQ(run.Download(), updater::kStateDownloadError);
  EXPECT_NE(run.recorder.Last().detail.find("404"), std::string::npos);
  // The staged file exists but is empty, so the text of the error page was not stored as content.
  // file_size throws when the file does not exist, so this line also proves that it was created.
  EXPECT_EQ(std::filesystem::file_size(site.app() + "Tmp/gone.bin"), 0u);
}

TEST(DownloadJob, AbortCutsTheTransferAtOnce) {
  // The quiet and the reported abort differ only in what the recorder sees. Both must stop the
  // transfer and leave the worker finished.
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "reported");
    ScratchDir app;
    FaultServer server;
    const std::string content = Pattern(200000, 's');
    WriteFile(app.path() + "/probe", content);
    server.Serve("/update/Korvane.xml",
                 Manifest(Folder(".", "<FILE id=\"s.bin\" crc=\"" + updater::Fingerprint(app.path() + "/probe") +
                                          "\" sz=\"200000\"/>")));
    server.Serve("/update/Korvane/s.bin", content, FaultServer::Fault::Stall);
    WorkerRun run(server.Origin() + "/update/Korvane.xml", app.path());
    ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
    ASSERT_TRUE(run.worker->StartDownload());
    // Waits up to 5000 × 2 ms, about 10 seconds, until the server has really stalled. Aborting
    // earlier could hit the job before the transfer and prove nothing about cutting it.
    for (int look = 0; look < 5000 && !server.Stalling(); ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(server.Stalling());
    const size_t before = run.recorder.ReportCount();
    const auto started = std::chrono::steady_clock::now();
    run.worker->Abort(quiet);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    // Checked without any further waiting, so Abort has to return only once the job has ended.
    EXPECT_TRUE(run.worker->Finished());
    if (quiet) {
      EXPECT_EQ(run.recorder.ReportCount(), before);
    } else {
      EXPECT_EQ(run.recorder.Last().state, updater::kStateAborted);
      EXPECT_EQ(run.recorder.Last().subtitle, "Aborted");
      EXPECT_EQ(run.recorder.Last().title, "Download");
    }
    // An aborted worker takes no new job.
    EXPECT_FALSE(run.worker->StartCheck());
  }
}

TEST(DownloadJob, ProgressSpeedAndElapsedFollowTheInjectedClock) {
  UpdateSite site;
  const std::string content = Pattern(300000, 'p');
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "p.bin", content))));
  SteppingClock clock(2500);
  WorkerRun run(site.manifest_url(), site.app(), &clock);
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  bool ticked = false;
  // Runs inside the job's own progress report and ticks only once, in the downloading state. The
  // elapsed time is thus read at a known point and depends on the injected clock, not on how fast
  // the machine is.
  run.recorder.on_file_progress = [&](int64_t, int64_t) {
    if (ticked || run.worker->State() != updater::kStateDownloading) return;
    ticked = true;
    run.worker->ElapsedTick();
    run.worker->ElapsedTick();
  };
  EXPECT_EQ(run.Download(), updater::kStateDownloaded);
  const auto elapsed = run.recorder.Elapsed();
  EXPECT_NE(std::find(elapsed.begin(), elapsed.end(), "00:00:02"), elapsed.end());
  const std::regex speed("[0-9]+\\.[0-9] KB/s");
  bool measured = false;
  for (const std::string& text : run.recorder.Speeds()) {
    EXPECT_TRUE(std::regex_match(text, speed)) << text;
    // Zero speeds are allowed, as before the first full interval, but at least one text must show
    // a real rate.
    measured |= text != "0.0 KB/s";
  }
  EXPECT_TRUE(measured);
  EXPECT_FALSE(run.recorder.Remaining().empty());
}

// Publishes release 2 of three files over an installed release 1.
struct TwoReleases {
  TwoReleases() {
    std::string elements;
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
      WriteFile(site.app() + name, std::string("old ") + name);
      // The second letter of each name picks the pattern: n, w and h. All three files differ, so a
      // mix-up between them would be noticed.
      elements += Publish(site, name, Pattern(4000, name[1]));
    }
    WriteFile(site.manifest_path(), Manifest(Folder(".", elements)));
  }
  // Expects all three files to be of one release, new or old, never a mixture. It also expects
  // that no helper copy with a .tarvik-old or .tarvik-new suffix stays beside them.
  void ExpectRelease(bool fresh) {
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
      EXPECT_EQ(ReadFile(site.app() + name), fresh ? Pattern(4000, name[1]) : std::string("old ") + name) << name;
      EXPECT_FALSE(Exists(site.app() + name + std::string(".tarvik-old"))) << name;
      EXPECT_FALSE(Exists(site.app() + name + std::string(".tarvik-new"))) << name;
    }
  }
  UpdateSite site;
};

TEST(InstallJob, KilledInstallIsUndoneAndTheNextRunCompletesIt) {
  TwoReleases releases;
  // The install runs in a child process because only a real SIGKILL skips every destructor and
  // cleanup, as a crash or power cut would.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Runs the whole update and dies after the second file is in place.
    WorkerRun run(releases.site.manifest_url(), releases.site.app());
    run.recorder.on_overall_progress = [&](int64_t position, int64_t) {
      // Position 2 of 3 is reported once the second file is in place, which leaves one.txt and
      // two.txt new and three.txt old.
      if (run.worker->State() == updater::kStateUpdating && position == 2) ::kill(::getpid(), SIGKILL);
    };
    // Results are not asserted in the child. If a step fails, the child reaches _exit(3), and the
    // parent sees a normal exit where it expects death by signal. _exit also keeps the child from
    // destroying its copy of the parent's site.
    run.Check();
    run.Download();
    run.Install();
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFile(releases.site.app() + "two.txt"), Pattern(4000, 'w'));
  EXPECT_EQ(ReadFile(releases.site.app() + "three.txt"), "old three.txt");

  WorkerRun next(releases.site.manifest_url(), releases.site.app());
  // The state asks for an update, not a download: undoing the install leaves the staged copies
  // usable.
  EXPECT_EQ(next.Check(), updater::kStateNeedUpdate);
  EXPECT_EQ(next.recorder.Log().front(), "An interrupted installation was undone");
  // Has to be looked at before Install, as it proves that the check alone restored the old
  // release.
  releases.ExpectRelease(false);
  EXPECT_EQ(next.Install(), updater::kStateUpdated);
  releases.ExpectRelease(true);
  EXPECT_FALSE(Exists(releases.site.app() + "Tmp"));
}

TEST(InstallJob, FileThatCannotBeReplacedPutsEveryFileBack) {
  TwoReleases releases;
  WorkerRun run(releases.site.manifest_url(), releases.site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  ASSERT_EQ(run.Download(), updater::kStateDownloaded);
  // A folder where the last file must go cannot be replaced by a file.
  std::filesystem::remove(releases.site.app() + "three.txt");
  // The folder is not empty, so a rename of a file onto it fails. By then one.txt and two.txt have
  // been replaced and must be put back.
  WriteFile(releases.site.app() + "three.txt/inside", "x");
  EXPECT_EQ(run.Install(), updater::kStateUpdateError);
  EXPECT_NE(run.recorder.Last().log_line.find("Update error: An error occured while updating files ("),
            std::string::npos);
  EXPECT_EQ(ReadFile(releases.site.app() + "one.txt"), "old one.txt");
  EXPECT_EQ(ReadFile(releases.site.app() + "two.txt"), "old two.txt");
  // The new copy returns to Tmp as well, so another attempt need not fetch it again.
  EXPECT_EQ(ReadFile(releases.site.app() + "Tmp/one.txt"), Pattern(4000, 'n'));
  EXPECT_FALSE(Exists(releases.site.app() + "one.txt.tarvik-old"));
}

// A release that brings new folders: an install refused before it starts
// (a staged copy missing) or undone midway (a target that cannot be
// replaced) leaves no folder of its own behind.
TEST(InstallJob, RefusedOrUndoneInstallLeavesNoNewFolder) {
  const std::vector<std::pair<std::string, std::function<void(const UpdateSite&)>>> cases = {
      {"refused", [](const UpdateSite& site) { std::filesystem::remove(site.app() + "Tmp/z.txt"); }},
      {"undone", [](const UpdateSite& site) { WriteFile(site.app() + "z.txt/inside", "x"); }},
  };
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    UpdateSite site;
    WriteFile(site.app() + "z.txt", "old");
    // The entry with the new folders comes first, so in the undone case Data and Data/New have
    // been created before z.txt fails.
    WriteFile(site.manifest_path(), Manifest(Folder("Data\\New", Publish(site, "Data\\New\\a.bin", "new")) +
                                             Folder(".", Publish(site, "z.txt", "new z"))));
    WorkerRun run(site.manifest_url(), site.app());
    ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
    ASSERT_EQ(run.Download(), updater::kStateDownloaded);
    // The old z.txt must go first, since the undone case puts a folder of the same name in its
    // place.
    if (name == std::string("undone")) std::filesystem::remove(site.app() + "z.txt");
    spoil(site);
    EXPECT_EQ(run.Install(), updater::kStateUpdateError);
    // Looks at the top folder, so both new levels must be gone and not just the inner one.
    EXPECT_FALSE(Exists(site.app() + "Data")) << run.recorder.Last().detail;
  }
}

TEST(InstallJob, MissingStagedFileEndsInErrorAndReplacesNothing) {
  TwoReleases releases;
  WorkerRun run(releases.site.manifest_url(), releases.site.app());
  ASSERT_EQ(run.Check(), updater::kStateNeedDownload);
  ASSERT_EQ(run.Download(), updater::kStateDownloaded);
  // The last file of the release is taken away. The staged copies must therefore be checked before
  // the first replacement, or one.txt would already be new when the gap is found.
  std::filesystem::remove(releases.site.app() + "Tmp/three.txt");
  EXPECT_EQ(run.Install(), updater::kStateUpdateError);
  EXPECT_NE(run.recorder.Last().detail.find("three.txt is missing"), std::string::npos);
  releases.ExpectRelease(false);
}

}  // namespace
}  // namespace tarvik::testing
