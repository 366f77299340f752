// The setup generation job against a real installation checked through a
// private nginx: the layout of the generated file (template, contiguous
// blocks, record, trailer), the archive the blocks make up, the refusals
// and that no temporary folder or half-written setup is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <future>
#include <map>

#include "tests/updater/update_test_support.h"
#include "updater/setup/setup_record.h"

namespace tarvik::testing {
namespace {

// Runs the setup job on a small installation and takes the generated file apart again. The file is
// the template, then the archive cut into blocks, then a fixed-size record, and last four bytes
// that give the record's offset, so a reader starts at the end and works backwards. SetupScene
// builds the installation and must see a check end as up to date before the job may start. The
// other tests make the job fail, or abort it, and look for leftovers in the output and temporary
// folders.
uint32_t LittleEndian32(const std::string& bytes, size_t at) {
  return updater::DecodeSetupTrailer(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}

// An installation of `files` (backslash name, content) that the check finds
// up to date, and a setup template beside it.
struct SetupScene {
  // `run` is built from `site`, so `site` has to stay declared before it.
  explicit SetupScene(const std::vector<std::pair<std::string, std::string>>& files) : run(site.manifest_url(), site.app()) {
    PublishInstalled(site, files);
    WriteFile(template_path(), template_bytes);
    run.settings.TempBase = site.scratch() + "/tmp";
    std::filesystem::create_directories(run.settings.TempBase);
  }
  std::string template_path() const { return site.scratch() + "/setup-template"; }
  std::string output() const { return site.scratch() + "/out/KorvaneSetup.exe"; }
  std::string temp_root() const { return run.settings.TempBase + "/UpdaterTemp"; }

  // Returns the state that ended the job, or 253 when the check did not find the installation up
  // to date and 254 when the worker refused to start.
  uint8_t Generate(updater::SetupOrder order) {
    if (run.Check() != updater::kStateUpToDate) return 253;
    // Counted after the check and before the start, so the wait neither takes the check's own end
    // for the job's nor misses an early report.
    const size_t before = run.recorder.ReportCount();
    if (!run.worker->StartSetup(std::move(order))) return 254;
    return run.recorder.WaitForEnd(before);
  }
  updater::SetupOrder Order() const {
    updater::SetupOrder order;
    order.TemplatePath = template_path();
    order.OutputPath = output();
    order.Record.kind = 2;
    order.Record.product = "Korvane";
    order.Record.caption = "Korvane setup wizard";
    order.Record.version = "1.15.308";
    order.Record.wizard_path = "Korvane";
    return order;
  }
  // Nothing left under the temporary base but the empty "UpdaterTemp/".
  bool TempEmpty() const {
    return !Exists(temp_root()) || std::filesystem::is_empty(temp_root());
  }

  UpdateSite site;
  WorkerRun run;
  std::string template_bytes = Noise(12345, 7);
};

TEST(SetupJob, FiveMegabyteReleaseMakesThreeContiguousBlocksRecordAndTrailer) {
  SetupScene scene({{"Korvane", Noise(2'500'000, 1)},
                    {"Data\\Models\\base.cry", Noise(2'500'000, 2)},
                    {"Fonts\\Text.txt", std::string(100'000, 'x')}});
  ::chmod((scene.site.app() + "Korvane").c_str(), 0751);
  updater::SetupOrder order = scene.Order();
  // Twelve texts go in but the record keeps ten, so "extra 11" and "extra 12" are dropped without
  // an error.
  for (int i = 1; i <= 12; ++i) order.Record.extra.push_back("extra " + std::to_string(i));
  ASSERT_EQ(scene.Generate(order), updater::kStateSetupGenerated) << scene.run.recorder.Last().detail;

  const auto states = scene.run.recorder.States();
  const std::vector<uint8_t> tail(states.end() - 4, states.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{20, 21, 22, 23}));
  EXPECT_TRUE(scene.TempEmpty());

  const std::string setup = ReadFile(scene.output());
  // Guards the reads below: without room for a record and trailer, the offsets counted from the
  // end would wrap round.
  ASSERT_GT(setup.size(), scene.template_bytes.size() + updater::kSetupRecordSize + 4);
  EXPECT_EQ(setup.substr(0, scene.template_bytes.size()), scene.template_bytes);
  const uint32_t record_at = LittleEndian32(setup, setup.size() - 4);
  ASSERT_EQ(record_at + updater::kSetupRecordSize, setup.size() - 4);
  updater::SetupRecord record;
  std::string failure;
  ASSERT_TRUE(updater::DecodeSetupRecord(setup.substr(record_at, updater::kSetupRecordSize), record, failure));

  ASSERT_EQ(record.blocks.size(), 3u);
  // The first block must start right after the template, at 12345, and each later one where the
  // previous ended, which rules out gaps and overlaps.
  uint32_t next = static_cast<uint32_t>(scene.template_bytes.size());
  for (const auto& block : record.blocks) {
    EXPECT_EQ(block.offset, next);
    EXPECT_LE(block.length, updater::kSetupBlockSize);
    next = block.offset + block.length;
  }
  EXPECT_EQ(next, record_at);
  EXPECT_EQ(record.blocks[0].length, updater::kSetupBlockSize);
  // The sum of the installed sizes, 2,500,000 + 2,500,000 + 100,000, and not the size of the
  // compressed archive.
  EXPECT_EQ(record.total_size, 5'100'000);
  EXPECT_EQ(record.product, "Korvane");
  EXPECT_EQ(record.caption, "Korvane setup wizard");
  EXPECT_EQ(record.version, "1.15.308");
  EXPECT_EQ(record.kind, 2);
  ASSERT_EQ(record.extra.size(), 10u);
  EXPECT_EQ(record.extra.back(), "extra 10");

  // The blocks together are one standard zip of the release.
  const std::string archive = setup.substr(scene.template_bytes.size(), record_at - scene.template_bytes.size());
  zip_error_t error;
  // The 0 leaves the buffer's ownership here, so `archive` must outlive the zip handle. Once
  // opened, the handle owns the source and zip_close frees both.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  ASSERT_NE(source, nullptr);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(zip, nullptr);
  std::map<std::string, std::pair<uint16_t, uint32_t>> entries;  // name: method, mode
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(zip, i, 0, &stat), 0);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, i, 0, &system, &attributes);
    // The Unix mode sits in the upper 16 bits of the external attributes; the mask keeps the
    // permission bits and drops the file type.
    entries[stat.name] = {stat.comp_method, (attributes >> 16) & 07777};
  }
  zip_close(zip);
  const std::vector<std::string> names = [&] {
    std::vector<std::string> list;
    for (const auto& entry : entries) list.push_back(entry.first);
    return list;
  }();
  // The map sorts the names, so this checks which entries exist and not their order in the
  // archive. Backslashes have become slashes, and each folder has an entry of its own.
  EXPECT_EQ(names, (std::vector<std::string>{"Data/", "Data/Models/", "Data/Models/base.cry", "Fonts/",
                                              "Fonts/Text.txt", "Korvane"}));
  EXPECT_EQ(entries["Data/Models/base.cry"].first, ZIP_CM_STORE);
  EXPECT_EQ(entries["Fonts/Text.txt"].first, ZIP_CM_DEFLATE);
  // The mode set by chmod before the job started, so permissions travel with the release.
  EXPECT_EQ(entries["Korvane"].second, 0751u);
}

TEST(SetupJob, RefusalsLeaveNoOutputAndNoTemporaryFolder) {
  struct Case {
    const char* what;
    // Runs between the check and the start of the job, so the damage is met by the job and not by
    // the check.
    std::function<void(SetupScene&, updater::SetupOrder&)> prepare;
    uint8_t state;
    std::string detail_start;
  };
  // The first five cases fail while the archive and record are being made and end in the compress
  // error; the last fails on the output itself and ends in the setup error.
  const std::vector<Case> cases = {
      {"missing template",
       [](SetupScene& scene, updater::SetupOrder&) { std::filesystem::remove(scene.template_path()); },
       updater::kStateCompressError, "Unable to open file "},
      {"product longer than 63", [](SetupScene&, updater::SetupOrder& order) { order.Record.product.assign(64, 'p'); },
       updater::kStateCompressError, "The product text is longer than 63"},
      {"extra text longer than 255",
       [](SetupScene&, updater::SetupOrder& order) { order.Record.extra = {"ok", std::string(256, 'e')}; },
       updater::kStateCompressError, "The extra text is longer than 255"},
      {"release file replaced by a link",
       [](SetupScene& scene, updater::SetupOrder&) {
         // The link's target exists and is readable, so the refusal comes from the file being a
         // link.
         std::filesystem::remove(scene.site.app() + "b.bin");
         std::filesystem::create_symlink("/etc/passwd", scene.site.app() + "b.bin");
       },
       updater::kStateCompressError, "Unable to create Zip file because unable to open file "},
      {"release file replaced by a pipe",
       [](SetupScene& scene, updater::SetupOrder&) {
         // A plain open of a pipe for reading blocks until a writer appears, so a job that did not
         // guard against it would hang here.
         std::filesystem::remove(scene.site.app() + "b.bin");
         // A failed ASSERT leaves only this lambda; the loop below would still go on to start the
         // job.
         ASSERT_EQ(::mkfifo((scene.site.app() + "b.bin").c_str(), 0600), 0);
       },
       updater::kStateCompressError, "Unable to create Zip file because unable to open file "},
      {"output is a folder",
       [](SetupScene& scene, updater::SetupOrder&) { std::filesystem::create_directories(scene.output()); },
       updater::kStateSetupError, "Unable to create file "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    SetupScene scene({{"a.bin", Noise(5000, 3)}, {"b.bin", Noise(5000, 4)}});
    updater::SetupOrder order = scene.Order();
    // Generate is not used here because it checks first, which would have to come after `prepare`
    // and would see the replaced files.
    ASSERT_EQ(scene.run.Check(), updater::kStateUpToDate);
    test.prepare(scene, order);
    const size_t before = scene.run.recorder.ReportCount();
    ASSERT_TRUE(scene.run.worker->StartSetup(order));
    EXPECT_EQ(scene.run.recorder.WaitForEnd(before), test.state);
    EXPECT_EQ(scene.run.recorder.Last().detail.rfind(test.detail_start, 0), 0u) << scene.run.recorder.Last().detail;
    // Asks for a regular file because in the last case a folder of that name is there on purpose.
    EXPECT_FALSE(std::filesystem::is_regular_file(scene.output()));
    EXPECT_TRUE(scene.TempEmpty());
    // No scratch file beside the chosen name either.
    if (Exists(scene.site.scratch() + "/out")) {
      for (const auto& entry : std::filesystem::directory_iterator(scene.site.scratch() + "/out")) {
        // The folder made by the last case is the one entry allowed here.
        EXPECT_EQ(entry.path().string(), scene.output());
      }
    }
  }
}

TEST(SetupJob, ExistingOutputIsReplacedOnlyBySuccess) {
  SetupScene scene({{"a.bin", Noise(5000, 5)}});
  WriteFile(scene.output(), "previous setup");
  updater::SetupOrder broken = scene.Order();
  broken.TemplatePath += ".missing";
  EXPECT_EQ(scene.Generate(broken), updater::kStateCompressError);
  // The failed job must leave the earlier file byte for byte as it was.
  EXPECT_EQ(ReadFile(scene.output()), "previous setup");

  ASSERT_EQ(scene.Generate(scene.Order()), updater::kStateSetupGenerated);
  EXPECT_EQ(ReadFile(scene.output()).substr(0, scene.template_bytes.size()), scene.template_bytes);
  struct stat info;
  ASSERT_EQ(::stat(scene.output().c_str(), &info), 0);
  // The replaced file was written as plain data, so the executable bits come from the job.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST(SetupJob, StartsOnlyAfterAnUpToDateCheckAndAbortCleansUp) {
  SetupScene scene({{"a.bin", Noise(300'000, 6)}});
  scene.run.Start();
  // No check has run on this worker yet, so the start is refused.
  EXPECT_FALSE(scene.run.worker->StartSetup(scene.Order()));

  ASSERT_EQ(scene.run.Check(), updater::kStateUpToDate);
  std::promise<void> aborted;
  // Set after the check, so it sees only the setup job's reports. The abort comes from inside a
  // report, while the job is in the middle of its work.
  scene.run.recorder.on_state = [&](const updater::StateReport& report) {
    if (report.state != updater::kStateCheckingCompression) return;
    scene.run.worker->Abort(true);
    aborted.set_value();
  };
  ASSERT_TRUE(scene.run.worker->StartSetup(scene.Order()));
  ASSERT_EQ(aborted.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The callback refers to `aborted`, which is destroyed before `scene`, so the worker has to be
  // gone before the test returns.
  scene.run.worker.reset();  // waits for the thread
  EXPECT_NE(scene.run.recorder.Last().state, updater::kStateSetupGenerated);
  EXPECT_TRUE(scene.TempEmpty());
  EXPECT_FALSE(Exists(scene.output()));
}

TEST(SetupJob, TemporaryFolderOfAnotherKindIsRefused) {
  SetupScene scene({{"a.bin", Noise(100, 8)}});
  // The link leads to a real folder of the same user, so following it would succeed; the job has
  // to look at the link itself.
  std::filesystem::create_symlink(scene.site.scratch(), scene.temp_root());
  EXPECT_EQ(scene.Generate(scene.Order()), updater::kStateCompressError);
  EXPECT_NE(scene.run.recorder.Last().detail.find("is not a folder of this user"), std::string::npos);
  EXPECT_FALSE(Exists(scene.output()));
  // Nothing may have been created in the link's target.
  EXPECT_FALSE(Exists(scene.site.scratch() + "/0"));
}

}  // namespace
}  // namespace tarvik::testing
