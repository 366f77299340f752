// The release tool as a user runs it: key pair, manifest of a release
// folder, signature, help and clear errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "tests/support/command_output.h"
#include "tests/updater/update_test_support.h"
#include "updater/release/fingerprint.h"
#include "updater/release/manifest.h"
#include "updater/release/release_trust.h"

namespace tarvik::testing {
namespace {

// Drives the release tool through a shell and judges it by exit status, printed text and the files
// it leaves. The manifests and signatures it writes are read back with the updater's own parser
// and verifier, so the tool and its consumer are held to the same format. Each test works in
// scratch folders, and failures must both name their reason and leave no manifest behind.
struct Outcome {
  int status;
  std::string output;  // standard output and error together
};

// The arguments enter the shell line unquoted, so a path with a space would split into two. The
// status starts at -1 and is then replaced by the command's own.
Outcome RunTool(const std::string& arguments) {
  Outcome outcome{-1, ""};
  outcome.status = RunCommand(std::string(TARVIK_RELEASE_TOOL) + " " + arguments + " 2>&1", outcome.output);
  return outcome;
}

TEST(ReleaseTool, MakesASignedManifestOfAReleaseFolder) {
  ScratchDir dir;
  const std::string d = dir.path();
  WriteFile(d + "/rel/abc.txt", "abc");
  // One byte 0xFF, two folders deep, with a space in the name: it exercises the sign of the
  // checksum, the folder path and the name handling at once.
  WriteFile(d + "/rel/Fonts/Sub/x y.ttf", std::string(1, '\xff'));
  std::filesystem::copy_file(TARVIK_VERSIONED_SAMPLE, d + "/rel/Updater");

  Outcome keygen = RunTool("keygen " + d + "/secret.key " + d + "/ReleaseKey.pub");
  ASSERT_EQ(keygen.status, 0) << keygen.output;
  struct stat info;
  ASSERT_EQ(::stat((d + "/secret.key").c_str(), &info), 0);
  // The mask keeps only the permission bits: the owner may read and write, and nobody else has
  // access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string secret = ReadFile(d + "/secret.key");
  // The first 64 characters of the key file must not turn up in what the tool prints.
  EXPECT_EQ(keygen.output.find(secret.substr(0, 64)), std::string::npos);
  // A second keygen on the same secret path has to fail, since replacing the key would orphan
  // everything signed with it.
  EXPECT_NE(RunTool("keygen " + d + "/secret.key " + d + "/other.pub").status, 0);

  Outcome made = RunTool("manifest --key " + d + "/secret.key " + d + "/rel " + d + "/Korvane.xml");
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_EQ(made.output.find(secret.substr(0, 64)), std::string::npos);
  const std::string manifest = ReadFile(d + "/Korvane.xml");
  updater::PublicKey key;
  ASSERT_EQ(updater::LoadPublicKey(d + "/ReleaseKey.pub", key), "");
  EXPECT_TRUE(updater::VerifyManifest(manifest, ReadFile(d + "/Korvane.xml.sig"), key));
  // One added space is enough to break the signature, so a manifest must not be reformatted after
  // signing.
  EXPECT_FALSE(updater::VerifyManifest(manifest + " ", ReadFile(d + "/Korvane.xml.sig"), key));

  updater::ManifestFilter filter;
  filter.app_name = "Korvane";
  std::vector<updater::ManifestEntry> entries;
  ASSERT_EQ(updater::ParseManifest(manifest, filter, nullptr, entries), "");
  ASSERT_EQ(entries.size(), 3u);
  // Files at the top come before those in subfolders, and by byte order 'U' (0x55) sorts before
  // 'a' (0x61).
  EXPECT_EQ(entries[0].name, "Updater");
  // For a file that carries a version, this field holds the version instead of a byte sum.
  EXPECT_EQ(entries[0].crc, "1.15.308.98");
  EXPECT_EQ(entries[1].name, "abc.txt");
  // The sum of the bytes: 97 + 98 + 99 = 294.
  EXPECT_EQ(entries[1].crc, "294");
  EXPECT_EQ(entries[1].size, "3");
  EXPECT_EQ(entries[1].sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(entries[2].name, "Fonts\\Sub\\x y.ttf");
  // Bytes count as signed, so the single 0xFF adds -1 and not 255.
  EXPECT_EQ(entries[2].crc, "-1");
  EXPECT_NE(manifest.find("<FOLDER id=\"Fonts\\Sub\">"), std::string::npos);

  ASSERT_EQ(RunTool("manifest " + d + "/rel " + d + "/Plain.xml").status, 0);
  EXPECT_FALSE(Exists(d + "/Plain.xml.sig"));
  // The application id follows the output file's name: Plain.xml gives "Plain".
  EXPECT_NE(ReadFile(d + "/Plain.xml").find("<APPLICATION id=\"Plain\" published=\""), std::string::npos);
  ASSERT_EQ(RunTool("sign --key " + d + "/secret.key " + d + "/Plain.xml").status, 0);
  EXPECT_TRUE(updater::VerifyManifest(ReadFile(d + "/Plain.xml"), ReadFile(d + "/Plain.xml.sig"), key));
}

TEST(ReleaseTool, HelpAndClearErrors) {
  ScratchDir dir;
  const std::string d = dir.path();
  const Outcome help = RunTool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("tarvik_release manifest"), std::string::npos);
  // An unknown command exits with 2, while a known command that fails exits with 1.
  EXPECT_EQ(RunTool("frobnicate").status, 2);

  WriteFile(d + "/rel/a.txt", "a");
  WriteFile(d + "/open.key", std::string(128, 'a'));
  ::chmod((d + "/open.key").c_str(), 0644);
  // Mode 0600 gets this file past the permission check, so the refusal must come from its content.
  WriteFile(d + "/bad.key", "not a key");
  ::chmod((d + "/bad.key").c_str(), 0600);
  struct Case {
    std::string arguments;
    std::string message;
  };
  // K.xml never exists here, so the last case also shows that sign reports a bad key ahead of a
  // missing manifest.
  const std::vector<Case> cases = {
      {"manifest " + d + "/missing " + d + "/K.xml", "cannot read release folder " + d + "/missing"},
      {"manifest --key " + d + "/none.key " + d + "/rel " + d + "/K.xml", "Unable to read the secret key"},
      {"manifest --key " + d + "/open.key " + d + "/rel " + d + "/K.xml", "readable by other users"},
      {"sign --key " + d + "/bad.key " + d + "/K.xml", "is not a secret key"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunTool(c.arguments);
    EXPECT_EQ(outcome.status, 1) << c.arguments;
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
  }
  EXPECT_FALSE(Exists(d + "/K.xml"));
}

TEST(ReleaseTool, RefusesWhatAClientCouldNotInstallSafely) {
  struct Case {
    const char* what;
    // Returns void because ASSERT_ macros need it; a failed one leaves only the lambda, not the
    // test.
    std::function<void(const std::string&)> prepare;  // given the release folder
    std::string manifest;                              // relative to the scratch folder
    std::string message;
  };
  // The literals with \x01 and \xff are split before "b", since b is a hex digit and would
  // otherwise join the escape.
  const std::vector<Case> cases = {
      {"manifest inside the release", [](const std::string&) {}, "rel/Korvane.xml", "lies inside the release folder"},
      {"symbolic link", [](const std::string& rel) { ASSERT_EQ(::symlink("/etc/hostname", (rel + "/link").c_str()), 0); },
       "K.xml", "/link is a symbolic link"},
      {"pipe", [](const std::string& rel) { ASSERT_EQ(::mkfifo((rel + "/pipe").c_str(), 0600), 0); }, "K.xml",
       "/pipe is neither a file nor a folder"},
      {"control character", [](const std::string& rel) { WriteFile(rel + "/a\x01" "b", "x"); }, "K.xml",
       "holds a control character"},
      {"not UTF-8", [](const std::string& rel) { WriteFile(rel + "/a\xff" "b", "x"); }, "K.xml", "not UTF-8"},
      {"staging folder", [](const std::string& rel) { WriteFile(rel + "/TMP/x", "x"); }, "K.xml",
       "collide with the installation's staging folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps one case's link, pipe or odd name from causing the next
    // case's refusal.
    ScratchDir dir;
    const std::string d = dir.path();
    WriteFile(d + "/rel/a.txt", "a");
    c.prepare(d + "/rel");
    const Outcome outcome = RunTool("manifest " + d + "/rel " + d + "/" + c.manifest);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
    EXPECT_FALSE(Exists(d + "/" + c.manifest));
  }
}

}  // namespace
}  // namespace tarvik::testing
