// The Updater program under a careless caller (offscreen): unknown modes and
// flags, and installation folders that are missing, empty or do not hold
// the wizard, are refused with the reason, the usage and status 2 before
// anything is written or fetched; a run whose job fails ends with status 1
// and its error in the update log, a full disk (a real small tmpfs, root
// only) included; SIGTERM and SIGINT at each step end it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/command_output.h"
#include "tests/updater/update_test_support.h"
#include "tests/support/process.h"
#include "tools/web_server/fault_server.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kUnreachable[] = "http://127.0.0.1:9/update/Korvane.xml";

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What a run of the program left: its exit status and what it printed.
struct ProgramRun {
  int status = -1;
  std::string output;
};

// A scratch folder with the Updater copied into `program/` (its update log
// goes there), an installation `app/` holding the wizard `Korvane`, and a
// private runtime folder for its lock and socket.
class UpdaterProgram : public ::testing::Test {
 protected:
  UpdaterProgram() {
    fs::create_directories(program());
    fs::create_directories(app());
    fs::create_directories(scratch_.path() + "/run");
    ::chmod((scratch_.path() + "/run").c_str(), 0700);
    fs::copy_file(ProgramFolder() + "/updater_e2e/Updater", program() + "Updater");
    WriteFile(app() + "Korvane", "the wizard");
  }

  std::string program() const { return scratch_.path() + "/program/"; }
  std::string app() const { return scratch_.path() + "/app/"; }
  std::string log() const { return ReadFile(program() + "UpdateLog.txt"); }

  // Runs the Updater in `folder` with parameters 2 to 10 after the pid.
  ProgramRun Start(const std::string& folder, const std::vector<std::string>& parameters) {
    std::string command = "cd " + Quoted(folder) + " && env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" +
                          Quoted(scratch_.path() + "/run") + " timeout -s KILL 120 " + Quoted(program() + "Updater") +
                          " 1";
    for (const std::string& parameter : parameters) command += " " + Quoted(parameter);
    ProgramRun run;
    run.status = RunCommand(command + " 2>&1", run.output);
    return run;
  }
  std::vector<std::string> Parameters(const std::string& mode, const std::string& flags, const std::string& folder,
                                      const std::string& wizard, const std::string& url = kUnreachable) {
    return {mode, flags, url, " ", "GB", folder, wizard, "Korvane 1.001", "UpDate Korvane 1.001"};
  }
  std::vector<std::string> FolderContents(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir scratch_;
};

// A wizard window that never goes away: a process listening on the socket
// of the caption `caption` (under `runtime`) that takes every connection
// and reads it, as a wizard that ignores mClose would.
class StubbornWizard {
 public:
  StubbornWizard(const std::string& runtime, const std::string& caption) {
    const std::string path = runtime + "/korvane-window-" + Sha1Hex(caption) + ".socket";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());  // left by the wizard of an earlier case
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
      throw std::runtime_error("no wizard socket at " + path);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      for (;;) {
        const int connection = ::accept(fd, nullptr, nullptr);
        char bytes[64];
        while (connection >= 0 && ::read(connection, bytes, sizeof bytes) > 0) {
        }
        if (connection >= 0) ::close(connection);
      }
    }
    ::close(fd);
  }
  ~StubbornWizard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  static std::string Sha1Hex(const std::string& text) {
    std::string digest;
    RunCommand("printf %s " + Quoted(text) + " | sha1sum | cut -c1-40 | tr -d '\\n'", digest);
    return digest;
  }
  pid_t pid_ = -1;
};

TEST_F(UpdaterProgram, UnknownModesAndFlagsAreRefusedWithStatus2AndTheUsage) {
  struct Case {
    std::string mode, flags, reason;
  };
  const Case cases[] = {
      {"9", "3", "Unknown MODE 9"},
      {"2", "3", "Unknown MODE 2"},
      {"0", "16", "Unknown FLAGS 16"},
      {"1", "35", "Unknown FLAGS 35"},
      {"0", "99999999999", "MODE and FLAGS must be small decimal numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.flags);
    const ProgramRun run = Start(app(), Parameters(c.mode, c.flags, app(), app() + "Korvane"));
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Usage: Updater PID MODE FLAGS"), std::string::npos) << run.output;
    EXPECT_EQ(FolderContents(app()), std::vector<std::string>{"Korvane"});
  }
  const ProgramRun help = Start(app(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("Usage: Updater"), std::string::npos);
}

// Neither a missing folder, nor a caller's current folder that is not the
// installation, nor a wizard outside the folder gets a release.
TEST_F(UpdaterProgram, AFolderThatDoesNotHoldTheWizardIsRefusedAndLeftAlone) {
  const std::string documents = scratch_.path() + "/documents/";
  WriteFile(documents + "mydoc.txt", "mine");
  const std::string missing = scratch_.path() + "/missing/";
  struct Case {
    std::string name, folder, parameter, wizard, reason;
  };
  const Case cases[] = {
      {"current folder without the wizard", documents, " ", documents + "Korvane", "does not hold the program"},
      {"empty wizard in the current folder", documents, " ", " ", "does not hold the program"},
      {"missing folder", app(), missing, missing + "Korvane", "does not exist"},
      {"wizard outside the folder", app(), documents, app() + "Korvane", "does not hold the program"},
      {"wizard path leaving the folder", app(), app(), app() + "../app/Korvane", "does not hold the program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Start(c.folder, Parameters("0", "3", c.parameter, c.wizard));
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    EXPECT_NE(log().find("Refused: The installation folder"), std::string::npos) << log();
    EXPECT_EQ(FolderContents(documents), std::vector<std::string>{"mydoc.txt"});
    EXPECT_FALSE(Exists(missing));
    EXPECT_EQ(FolderContents(app()), std::vector<std::string>{"Korvane"});
  }
}

// The rules the wizard relies on stay: a mode without digits reads as 0,
// and an empty folder is the current folder when it holds the wizard. The
// check then fails (no server): status 1, the error in the log.
TEST_F(UpdaterProgram, TheCurrentFolderHoldingTheWizardIsTakenAndAFailedCheckExitsWith1) {
  const ProgramRun run = Start(app(), Parameters("xyz", "3", " ", app() + "Korvane"));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(log().find("Check error: "), std::string::npos) << log();
  EXPECT_NE(run.output.find("Check error: "), std::string::npos) << run.output;
  EXPECT_NE(log().find("[End]"), std::string::npos) << log();
}

// The program on a 2 MiB tmpfs holding the installation and a 3 MiB
// release: the download is refused before it starts, said in the log, and
// the run ends with status 1.
TEST_F(UpdaterProgram, AReleaseLargerThanTheDiskIsRefusedAndTheRunFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  UpdateSite site;
  ASSERT_EQ(::mount("tmpfs", site.app().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2097152,mode=0755"), 0)
      << std::strerror(errno);
  struct Unmount {
    std::string folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{site.app()};
  WriteFile(site.app() + "Korvane", "the wizard");
  WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "big.bin", Noise(3 * 1024 * 1024, 5)))));

  const ProgramRun run = Start(site.app(), Parameters("0", "7", " ", site.app() + "Korvane", site.manifest_url()));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(log().find("Download error: An error occured while downloading files (Not enough free space in "),
            std::string::npos)
      << log();
  EXPECT_FALSE(Exists(site.app() + "Tmp/big.bin"));
}

}  // namespace
}  // namespace tarvik::testing

namespace tarvik::testing {
namespace {

// SIGTERM and SIGINT (each sent twice at once, then again until the run
// ends) while a dialog is open (the question, the plain "closed" box), while
// a file is downloading and while the Updater waits for a wizard that does
// not close: each run ends by itself with status 0, its log closed, and the
// installation as it was.
TEST_F(UpdaterProgram, SignalsAtEachStepEndTheRunCleanly) {
  const std::string runtime = scratch_.path() + "/run";
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  struct Case {
    std::string name;
    std::string flags;
    bool up_to_date;
    bool dripping;
    std::string trigger;  // a line of the log, or "GET" for the file's request
  };
  const Case cases[] = {
      {"question dialog", "1", false, false, "Send: mNeedDownload"},
      {"closed box", "0", true, false, "Send: mAlreadyUpdated"},
      {"download", "7", false, true, "GET"},
      {"wait for the wizard", "15", false, false, "Send: mClose"},
  };
  int round = 0;
  for (const Case& c : cases) {
    for (const int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(c.name + (signal == SIGTERM ? " SIGTERM" : " SIGINT"));
      const std::string app = scratch_.path() + "/install" + std::to_string(++round) + "/";
      WriteFile(app + "Korvane", "the wizard");
      WriteFile(app + "a.txt", "version 1");
      UpdateSite site;
      const std::string v2 = Noise(200000, 9);
      WriteFile(site.manifest_path(), Manifest(Folder(".", Publish(site, "Korvane", "the wizard") +
                                                             Publish(site, "a.txt", c.up_to_date ? "version 1" : v2))));
      web_server::FaultServer dripping;
      std::string url = site.manifest_url();
      if (c.dripping) {
        dripping.Serve("/update/Korvane.xml", ReadFile(site.manifest_path()));
        dripping.Serve("/update/Korvane/a.txt", v2, web_server::FaultServer::Fault::Drip, 1000);
        url = dripping.Origin() + "/update/Korvane.xml";
      }
      std::unique_ptr<StubbornWizard> wizard;
      if (c.trigger == "Send: mClose") wizard = std::make_unique<StubbornWizard>(runtime, "Korvane 1.001");
      std::filesystem::remove(program() + "UpdateLog.txt");

      tarvik::testing::Child updater({program() + "Updater", "1", "0", c.flags, url, " ", "GB", app, app + "Korvane",
                                       "Korvane 1.001", "UpDate Korvane 1.001"});
      ASSERT_TRUE(updater.Started());
      const bool triggered = tarvik::testing::WaitFor(
          [&] {
            if (c.trigger != "GET") return log().find(c.trigger) != std::string::npos;
            for (const auto& request : dripping.Requests()) {
              if (request.path == "/update/Korvane/a.txt") return true;
            }
            return false;
          },
          std::chrono::seconds(60));
      ASSERT_TRUE(triggered) << log();
      // Lets the dialog or the wait begin before the signal arrives.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Twice at once, as `timeout` does (the program, then its process
      // group), then every 5 ms until it ends, as an impatient user or a
      // supervisor does: some arrive while the first one's cancel takes the
      // window down.
      updater.Signal(signal);
      updater.Signal(signal);
      std::optional<int> status;
      const auto until = std::chrono::steady_clock::now() + HangBound(std::chrono::seconds(30));
      while (!(status = updater.Wait(std::chrono::milliseconds(5))) && std::chrono::steady_clock::now() < until) {
        updater.Signal(signal);
      }
      ASSERT_TRUE(status.has_value()) << "the Updater did not end after the signal";
      EXPECT_EQ(*status, 0) << log();
      const std::string text = log();
      EXPECT_NE(text.find("[End]"), std::string::npos) << text;
      EXPECT_EQ(ReadFile(app + "a.txt"), "version 1") << "nothing was installed";
      EXPECT_FALSE(Exists(app + "Tmp/.install-journal"));
    }
  }
}

}  // namespace
}  // namespace tarvik::testing
