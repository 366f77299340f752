// A per-user installation made by a generated setup, used as a user meets
// it: a real installation (the programs of this build laid out flat, or the
// folder TARVIK_INSTALLATION names, as scripts/installation.sh makes it) is
// published on a private nginx, the worker generates a setup from it, the
// setup installs into the user's data folder with a desktop entry and its
// icon, and the wizard started from that entry's Exec line runs offscreen
// from there as an ordinary user: it loads the driver library beside it,
// registers it in ~/.passthru (the machine-wide registration only logged
// as not written), and the Updater it writes beside itself finds it up to
// date against the release.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <regex>

#include "platform/registry.h"
#include "tests/support/private_settings.h"
#include "tests/updater/desktop_exec.h"
#include "tests/updater/update_test_support.h"
#include "tests/support/process.h"
#include "tests/support/program_folder.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::testing::Child;
using tarvik::testing::Output;
using tarvik::testing::WaitFor;

// The installation a publisher has: TARVIK_INSTALLATION, else the files
// the wizard expects beside itself taken from this build.
void LayOutInstallation(const std::string& folder) {
  const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  if (const char* made = ::getenv("TARVIK_INSTALLATION"); made != nullptr && made[0] != '\0') {
    fs::copy(made, folder, options);
    return;
  }
  const std::string bin = ProgramFolder();
  for (const char* name : {"Korvane", "vci_probe", "locale", "Fonts", "CP210x_VCP_Linux"}) {
    fs::copy(bin + "/" + name, folder + "/" + name, options);
  }
  for (const char* name : {"libTarvik_32.so", "libTarvik_32_int32.so"}) {
    fs::copy(bin + "/../lib/" + name, folder + "/" + name, options);
  }
}

// The programs mapped into process `pid` from files named like `name`.
std::vector<std::string> Mapped(pid_t pid, const std::string& name) {
  std::vector<std::string> files;
  std::istringstream maps(ReadFile("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(name) != std::string::npos) files.push_back(line.substr(slash));
  }
  return files;
}

class PerUserInstallation : public ::testing::Test {
 protected:
  PerUserInstallation() {
    const std::string runtime = site_.scratch() + "/run";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("XDG_DATA_HOME");
    // In the sanitizer build: libdbus keeps memory until exit.
    ::setenv("LSAN_OPTIONS", ("suppressions=" + ProgramFolder() + "/korvane_third_party_leaks.supp").c_str(), 1);
    LayOutInstallation(site_.app());
    const std::string command = ProgramFolder() + "/tarvik_release manifest '" + site_.app() + "' '" +
                                site_.manifest_path() + "' >/dev/null && cp -a '" + site_.app() + ".' '" +
                                site_.release() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot publish " + site_.app());
    auto key = platform::RegistryKey::Create(platform::Hive::kCurrentUser, "Software\\Korvane");
    if (!key || !key->WriteString("Url", site_.manifest_url())) throw std::runtime_error("no settings key");
  }
  // Ends whatever still runs from the installed folder (the Updater is the
  // wizard's child, not the test's), so nothing outlives the scratch folders.
  ~PerUserInstallation() override { tarvik::testing::EndProgramsRunningFrom(Installed()); }

  std::string Installed() const { return settings_.Home() + "/.local/share/Korvane"; }
  std::string Setting(const std::string& name) const {
    const auto key = platform::RegistryKey::Open(platform::Hive::kCurrentUser, "Software\\Korvane");
    return key ? key->ReadString(name).value_or("") : "";
  }

  PrivateSettings settings_;
  UpdateSite site_;
};

TEST_F(PerUserInstallation, TheWizardInstalledByASetupRunsFromTheUsersFolderAndKeepsItsSelfUpdate) {
  const std::string setup = GenerateSetup(site_, SetupTemplate(), "21.1.8");
  ASSERT_FALSE(setup.empty());
  ASSERT_EQ(std::system(("'" + setup + "' --desktop-entry >/dev/null 2>&1").c_str()), 0);
  const std::string entry = ReadFile(settings_.Home() + "/.local/share/applications/Korvane.desktop");
  const std::vector<std::string> exec = ExecArguments(DesktopValue(entry, "Exec"));
  ASSERT_EQ(exec, std::vector<std::string>{Installed() + "/Korvane"}) << entry;
  // The entry has a comment and an icon, which the icon theme finds where
  // the setup put it.
  EXPECT_NE(DesktopValue(entry, "Comment"), "") << entry;
  const std::string icon = settings_.Home() + "/.local/share/icons/hicolor/scalable/apps/" +
                           DesktopValue(entry, "Icon") + ".svg";
  EXPECT_NE(ReadFile(icon).find("<svg"), std::string::npos) << icon;

  // Installed binaries find their libraries beside themselves, never in
  // the current folder (an empty run path entry).
  for (const char* name : {"Korvane", "libTarvik_32.so", "libTarvik_32_int32.so", "vci_probe"}) {
    const std::string dynamic = Output("readelf -d '" + Installed() + "/" + name + "'");
    std::smatch runpath;
    if (!std::regex_search(dynamic, runpath, std::regex(R"(runpath: \[([^\]]*)\])"))) continue;
    const std::string paths = ":" + runpath[1].str() + ":";
    EXPECT_EQ(paths.find("::"), std::string::npos) << name << ": " << runpath[1];
  }

  // The user is an ordinary one: the machine-wide registration cannot be
  // written. With ~/.passthru written that is a line in the wizard's log,
  // not a dialog over its first page.
  settings_.MakeMachineFolderUnwritable();
  const std::string log = site_.scratch() + "/wizard.log";
  auto wizard = std::make_unique<Child>(exec, log);
  ASSERT_TRUE(wizard->Started());
  const std::string passthru = settings_.Home() + "/.passthru/quorbin_rx441x.json";
  ASSERT_TRUE(WaitFor([&] { return ReadFile(passthru).find(Installed() + "/libTarvik_32_int32.so") != std::string::npos; },
                      30s))
      << ReadFile(passthru);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("those that read ~/.passthru find it through " + passthru) !=
                                   std::string::npos; },
                      10s))
      << ReadFile(log);
  EXPECT_EQ(ReadFile(log).find("neither"), std::string::npos) << ReadFile(log);
  const auto libraries = Mapped(wizard->Pid(), "libTarvik_32");
  ASSERT_FALSE(libraries.empty());
  for (const auto& library : libraries) EXPECT_TRUE(fs::equivalent(library, Installed() + "/libTarvik_32.so")) << library;

  // The update check a second after start: the Updater the wizard writes
  // beside itself (and that removes itself when done) finds the
  // installation identical to the release and logs beside the wizard.
  EXPECT_TRUE(WaitFor([&] { return std::regex_match(Setting("LastUpdateDate"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")); },
                      60s))
      << ReadFile(Installed() + "/UpdateLog.txt");
  EXPECT_NE(ReadFile(Installed() + "/UpdateLog.txt").find("Send: mAlreadyUpdated"), std::string::npos);

  ASSERT_TRUE(wizard->Running());
  wizard->Signal(SIGINT);
  EXPECT_EQ(wizard->Wait(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace tarvik::testing
