// Manifest writer: walks the release folder in name order so the same
// release always gives the same manifest, refusing what a client could not
// install safely.
#include "tools/release/release_manifest.h"

#include <pugixml.hpp>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/wide_text.h"
#include "updater/install/install_transaction.h"
#include "updater/release/fingerprint.h"
#include "updater/release/manifest.h"

namespace tarvik::release {
namespace fs = std::filesystem;

namespace {

// Whether `text` is well-formed UTF-8 without control characters, as an
// XML attribute needs it.
bool IsCarriableName(const std::string& text) {
  // This has to come first: the loop below reads the byte after 0xC2 without a bounds check, which
  // only well-formed UTF-8 allows.
  if (!platform::ValidUtf8(text)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // As unsigned, the bytes of multi-byte characters are 0x80 or more and pass the test for
    // control characters; as a signed char they would be negative and fail it.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // U+0080 to U+009F, the second set of control characters.
    if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) return false;
  }
  return true;
}

// Whether `name` is the installation's staging folder in any case, as
// Windows matches folder names.
bool IsStagingFolderName(const std::string& name) {
  // The 2 stands for the slash and the terminating zero. This works only while kStagingFolder is
  // an array; for a pointer, sizeof would give the pointer's size.
  const std::string_view staging(updater::kStagingFolder, sizeof updater::kStagingFolder - 2);  // without "/"
  // With both end iterators given, std::equal also compares the lengths, so a longer name such as
  // Tmp2 does not match. The unsigned char parameters keep std::tolower within the range it is
  // defined for.
  return std::equal(name.begin(), name.end(), staging.begin(), staging.end(),
                    [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

// Why the release folder's entry at `relative` cannot be published; "" when
// it can.
std::string Refusal(const fs::directory_entry& entry, const fs::path& relative, std::error_code& error) {
  // The whole relative path is tested, not just the last name.
  const std::string text = relative.string();
  if (!IsCarriableName(text)) {
    return "the name " + entry.path().string() +
           " holds a control character or a byte that is not UTF-8, which a manifest cannot carry (rename it)";
  }
  // BuildManifest turns slashes into backslashes for the folder ids, so a backslash within a name
  // could not be told from a separator.
  if (text.find('\\') != std::string::npos) {
    return "the file name " + text + " holds a backslash, which a manifest path cannot carry";
  }
  // Only the top level matters: docs/Tmp passes. The test comes before the entry's type is read,
  // so a plain file called tmp is refused as well.
  if (relative.has_parent_path() == false && IsStagingFolderName(text)) {
    return entry.path().string() + " would collide with the installation's staging folder Tmp (rename or move it)";
  }
  // symlink_status describes the link itself; status would follow it and report the target's type,
  // and the next test would never see a link.
  const fs::file_status status = entry.symlink_status(error);
  if (error) return "cannot read " + entry.path().string() + ": " + error.message();
  if (fs::is_symlink(status)) {
    return entry.path().string() + " is a symbolic link; put the file itself into the release folder";
  }
  if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
    return entry.path().string() + " is neither a file nor a folder (a device, socket or pipe cannot be published)";
  }
  return "";
}

}  // namespace

// Compares the two paths component by component after making them absolute and resolving links in
// the parts that exist. Manifest uses it to keep its output out of the folder it lists. A folder
// counts as lying inside itself.
bool LiesInside(const std::string& path, const std::string& folder) {
  std::error_code error;
  const fs::path inner = fs::weakly_canonical(fs::absolute(path, error), error);
  const fs::path outer = fs::weakly_canonical(fs::absolute(folder, error), error);
  if (error) return false;
  auto o = outer.begin(), i = inner.begin();
  // Whole components are compared, so with the folder /srv/rel the path /srv/rel/a.xml is inside
  // but /srv/release.xml is not. An empty component, which a trailing slash produces, ends the
  // folder's path.
  for (; o != outer.end() && !o->empty(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Works in two passes: the walk checks every entry and groups the files by folder, then the second
// pass digests the files and builds the XML. A bad name or link is therefore reported before any
// file is digested.
std::string BuildManifest(const std::string& release_dir, const std::string& app_name, int64_t published,
                          std::string& failure) {
  std::error_code error;
  // `error` may be clear here, when the path exists but is something other than a folder; the
  // message then says so.
  if (!fs::is_directory(release_dir, error)) {
    failure = "cannot read release folder " + release_dir + ": " + (error ? error.message() : "not a folder");
    return "";
  }
  // Folder id -> file paths, both in name order.
  std::map<std::string, std::vector<fs::path>> folders;
  fs::recursive_directory_iterator walk(release_dir, error), end;
  // `error` may come from opening the folder, from the type test in the body or from the step to
  // the next entry. Each ends the loop, and the one check after it reports them all.
  for (; !error && walk != end; walk.increment(error)) {
    const fs::path relative = walk->path().lexically_relative(release_dir);
    failure = Refusal(*walk, relative, error);
    if (!failure.empty()) return "";
    if (!walk->is_regular_file(error)) continue;  // a folder: links and special files are refused above
    // A file bin/de/a.dll goes under the folder id bin\de, and a file at the top, whose parent
    // path is empty, under ".". Only files create an entry, so an empty folder does not appear in
    // the manifest.
    std::string folder = relative.parent_path().string();
    std::replace(folder.begin(), folder.end(), '/', '\\');
    folders[folder.empty() ? "." : folder].push_back(walk->path());
  }
  if (error) {
    failure = "cannot read release folder " + release_dir + ": " + error.message();
    return "";
  }

  pugi::xml_document document;
  // Appended first, as an XML declaration must open the document. Since the document has its own
  // declaration, pugixml does not write its default one, which lacks the encoding.
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node application = document.append_child("RELEASE").append_child("APPLICATION");
  application.append_attribute("id") = app_name.c_str();
  application.append_attribute(updater::kPublishedAttribute) = std::to_string(published).c_str();
  for (auto& [folder_id, files] : folders) {
    // The directory walk returns entries in no defined order. This sort, together with the map's
    // ordered keys, makes the output repeatable.
    std::sort(files.begin(), files.end());
    pugi::xml_node folder = application.append_child("FOLDER");
    folder.append_attribute("id") = folder_id.c_str();
    for (const fs::path& path : files) {
      const std::string local = path.string();
      const updater::FileDigest digest = updater::DigestFile(local, true);
      // A file that cannot be digested fails the whole manifest, so no partial list is ever
      // returned.
      if (digest.fingerprint.empty() || digest.sha256.empty() || digest.size < 0) {
        failure = "cannot read " + local;
        return "";
      }
      pugi::xml_node file = folder.append_child("FILE");
      file.append_attribute("id") = path.filename().string().c_str();
      file.append_attribute("crc") = digest.fingerprint.c_str();
      file.append_attribute("sz") = std::to_string(digest.size).c_str();
      file.append_attribute("sha256") = digest.sha256.c_str();
    }
  }
  std::ostringstream text;
  document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

}  // namespace tarvik::release
