/*
 * Builds the text of a desktop entry from a setup record and the folder it was installed in. The
 * inputs are checked first, and a refusal comes back as an empty text with a reason. Accepted
 * values then pass through one of two escapers: the command line needs quoting plus string
 * escaping, while the name, icon and folder need only the latter. Nothing is written to disk here.
 */
#include "updater/setup/setup_template/desktop_entry.h"

#include "updater/install/file_tree.h"

namespace tarvik::setup {
namespace {

// One Exec argument: quoted, with the characters that are special inside
// quotes escaped, then escaped once more as a string value (backslashes
// doubled) and field codes disarmed ("%%").
std::string ExecArgument(const std::string& path) {
  // For /a$b the first pass gives "/a\$b" with its quotes, and the second doubles the backslash:
  // "/a\\$b". The passes must keep this order, because a reader undoes the string escape before
  // the quoting.
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (const char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

// A plain string value: backslashes doubled.
std::string StringValue(const std::string& text) {
  std::string value;
  for (const char c : text) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return value;
}

}  // namespace

std::string DesktopEntryText(const updater::SetupRecord& record, const std::string& target, std::string& failure) {
  const std::string name = record.caption.empty() ? record.product : record.caption;
  const std::string wizard = target + "/" + record.wizard_path;
  if (target.empty() || target[0] != '/') {
    failure = "The installation folder \"" + target + "\" is not an absolute path";
  } else if (record.wizard_path.empty()) {
    failure = "This setup names no wizard to start from a desktop entry";
  } else if (updater::HasControlCharacter(name) || updater::HasControlCharacter(wizard) ||
             updater::HasControlCharacter(record.product)) {
    failure = "A desktop entry cannot name \"" + wizard + "\": the path or the caption holds a control character";
  }
  // `failure` must be empty on entry, since a leftover text would be taken as a refusal.
  if (!failure.empty()) return "";
  return "[Desktop Entry]\nType=Application\nName=" + StringValue(name) +
         "\nComment=Set up the J2534 pass-thru vehicle communication interface and test it\nIcon=" +
         StringValue(record.product) + "\nExec=" + ExecArgument(wizard) + "\nPath=" + StringValue(target) +
         "\nTerminal=false\nCategories=Utility;\n";
}

}  // namespace tarvik::setup
