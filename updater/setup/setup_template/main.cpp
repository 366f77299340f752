// setup-template: the program a generated setup starts with. It installs the
// release it carries into a folder of the user's (a per-user installation
// that keeps its self-update), optionally with a desktop entry for the
// wizard.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "updater/install/file_tree.h"
#include "updater/setup/setup_template/desktop_entry.h"
#include "updater/setup/setup_template/setup_payload.h"

namespace {

// Set by the signal handler and polled by Payload::Verify and Payload::Extract, which return in
// the ordinary way so that cleanup still runs.
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

constexpr const char* kUsage =
    "Usage: %s [--target DIR] [--desktop-entry] [--list] [--help]\n"
    "Installs the release this setup carries into a folder of your own.\n\n"
    "  --target DIR      install into DIR (default: the product's folder in\n"
    "                    $XDG_DATA_HOME, or ~/.local/share)\n"
    "  --desktop-entry   also add a desktop entry that starts the wizard, with\n"
    "                    its icon\n"
    "  --list            list what the setup holds and install nothing\n"
    "  --help            show this text\n";

// Returns "" when neither variable gives an absolute path. A relative value counts as unset, so a
// relative XDG_DATA_HOME falls through to HOME.
std::string DataHome() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return "";
  return std::string(home) + "/.local/share";
}

// Called after each chunk written, so it redraws only when the whole percentage changes, and only
// on a terminal. An empty payload counts as 100 percent rather than dividing by zero.
void ShowProgress(uint64_t done, uint64_t total) {
  static int shown = -1;
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  if (percent == shown || !::isatty(STDERR_FILENO)) return;
  shown = percent;
  // The bar is 40 cells wide and rounds down: 37 percent fills 14 cells and leaves 26 blank.
  const int filled = percent * 40 / 100;
  std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(40 - filled, ' ').c_str(),
               percent);
  // Ends the bar's line once; a repeated call with 100 has already returned above.
  if (percent == 100) std::fputc('\n', stderr);
}

// Whether the setup's product name can stand as one folder or file name.
bool IsPlainName(const std::string& product) {
  // SafeEntryName accepts names of several parts and a trailing slash, so the separator has to be
  // ruled out separately: "a/b" passes the first test and fails the second.
  return tarvik::setup::SafeEntryName(product) && product.find('/') == std::string::npos;
}

// Writes the desktop entry for the wizard installed in `target` and its
// icon where the icon theme looks, each atomically: "" or the failure.
std::string WriteDesktopEntry(const tarvik::updater::SetupRecord& record, const std::string& target) {
  // The product becomes part of two file names below, so a separator in it would place them in
  // other folders.
  if (!IsPlainName(record.product)) return "This setup names no usable product for a desktop entry";
  const std::string data_home = DataHome();
  if (data_home.empty()) return "Neither XDG_DATA_HOME nor HOME names a folder for the desktop entry";
  std::string failure;
  // The text is made before any folder is created, so a refused path or caption leaves the data
  // folder untouched.
  const std::string text = tarvik::setup::DesktopEntryText(record, target, failure);
  if (!failure.empty()) return failure;
  const std::string icons = data_home + "/icons/hicolor/scalable/apps";
  if (!tarvik::updater::ForceFolders(icons)) return "Unable to create the folder " + icons;
  failure = tarvik::updater::WriteFileAtomically(icons + "/" + record.product + ".svg",
                                                 std::string(tarvik::setup::DesktopIconSvg()), 0644);
  if (!failure.empty()) return failure;
  const std::string folder = data_home + "/applications";
  if (!tarvik::updater::ForceFolders(folder)) return "Unable to create the folder " + folder;
  // The entry comes last: if the icon cannot be written, no entry is left pointing to it.
  return tarvik::updater::WriteFileAtomically(folder + "/" + record.product + ".desktop", text, 0644);
}

}  // namespace

int main(int argc, char** argv) {
  std::string target;
  bool list = false;
  bool desktop_entry = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::printf(kUsage, argv[0]);
      return 0;
    } else if (argument == "--list") {
      list = true;
    } else if (argument == "--desktop-entry") {
      // A --target that is the last argument has no value and falls through to the
      // unknown-argument error. When the option is repeated, the last value wins.
      desktop_entry = true;
    } else if (argument == "--target" && i + 1 < argc) {
      target = argv[++i];
    } else {
      std::fprintf(stderr, "%s: unknown argument \"%s\" (see --help)\n", argv[0], argument.c_str());
      return 2;
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  tarvik::setup::Payload payload;
  std::error_code error;
  // The link's destination serves only as the name in messages; the payload is read through
  // /proc/self/exe itself, which leads to the running program however it was started.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  std::string failure = payload.Open("/proc/self/exe", error ? argv[0] : self);
  // Listing skips the read-through of the entries, so --list shows the names, sizes and modes from
  // the archive's directory without checking CRCs.
  if (failure.empty() && !list) failure = payload.Verify(g_stop);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failure.c_str());
    return 1;
  }
  const auto& record = payload.Record();
  if (list) {
    std::printf("%s %s\n", record.product.c_str(), record.version.c_str());
    for (const auto& entry : payload.Entries()) {
      std::printf("%12llu %04o %s\n", static_cast<unsigned long long>(entry.size), entry.mode, entry.name.c_str());
    }
    return 0;
  }
  // The product name is needed as a folder name only when no target was given; with --target, an
  // unusable one does not stop the installation.
  if (target.empty()) {
    if (!IsPlainName(record.product)) {
      std::fprintf(stderr, "%s: this setup names no usable folder: choose one with --target DIR\n", argv[0]);
      return 2;
    }
    const std::string data_home = DataHome();
    if (data_home.empty()) {
      std::fprintf(stderr, "%s: neither XDG_DATA_HOME nor HOME is set: choose a folder with --target DIR\n", argv[0]);
      return 2;
    }
    target = data_home + "/" + record.product;
  }
  // The desktop entry and the messages name the folder absolutely.
  target = std::filesystem::absolute(target, error).lexically_normal().string();
  if (error) {
    std::fprintf(stderr, "%s: cannot tell the current folder (%s): give --target an absolute path\n", argv[0],
                 error.message().c_str());
    return 2;
  }
  // Normalising "/opt/x/" keeps the final slash, which would double up where "/" and a name are
  // appended. The root "/" is left alone, as it would become empty.
  if (target.size() > 1 && target.back() == '/') target.pop_back();
  std::fprintf(stderr, "Installing %s %s into %s\n", record.product.c_str(), record.version.c_str(), target.c_str());
  failure = payload.Extract(target, g_stop, ShowProgress);
  // The entry is added only after the release is in place, because it starts a wizard inside
  // `target`. A failure here ends with an error status, but Extract has already finished by then.
  if (failure.empty() && desktop_entry) failure = WriteDesktopEntry(record, target);
  if (!failure.empty()) {
    std::fprintf(stderr, "\n%s: %s\n", argv[0], failure.c_str());
    // A caught signal gives 130, other failures 1; wrong arguments or an unusable target gave 2
    // earlier.
    return g_stop ? 130 : 1;
  }
  std::fprintf(stderr, "Installed into %s\n", target.c_str());
  return 0;
}
