// Manifest parsing with pugixml. Every relative path is checked to stay
// inside the installation folder, since the manifest comes from outside.
#include "updater/release/manifest.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "updater/install/file_tree.h"

namespace tarvik::updater {
namespace {

// Visits the nodes below `root` depth-first, each before its children and
// each child before its next sibling, without recursion; `visit(node, depth)`
// (depth 0 for root's children) returns true to stop there. Returns the node
// it stopped at, or none.
template <typename Visit>
pugi::xml_node WalkDepthFirst(pugi::xml_node root, Visit visit) {
  size_t depth = 0;
  pugi::xml_node node = root.first_child();
  while (node) {
    if (visit(node, depth)) return node;
    if (node.first_child()) {
      ++depth;
      node = node.first_child();
      continue;
    }
    while (!node.next_sibling() && depth > 0) {
      node = node.parent();
      --depth;
    }
    node = node.next_sibling();
  }
  return {};
}

// True when some node lies more than `limit` levels below `root`.
bool NestsDeeperThan(pugi::xml_node root, size_t limit) {
  return !WalkDepthFirst(root, [limit](pugi::xml_node, size_t depth) { return depth > limit; }).empty();
}

// The application element named `app_name` (the document's depth is bounded before).
pugi::xml_node FindElement(pugi::xml_node root, const std::string& app_name) {
  return WalkDepthFirst(root, [&app_name](pugi::xml_node node, size_t) {
    return node.type() == pugi::node_element && std::strcmp(node.name(), "APPLICATION") == 0 &&
           app_name == node.attribute("id").value();
  });
}

// A decimal size no larger than kMaxFileSize.
bool IsFileSize(const std::string& text) {
  int64_t size = 0;
  return DecimalValue(text, 13, size) && size <= kMaxFileSize;
}

}  // namespace

bool DecimalValue(const std::string& text, size_t max_digits, int64_t& value) {
  if (text.empty() || text.size() > max_digits ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  value = std::stoll(text);
  return true;
}

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string LanguageFolderOf(const std::string& path) {
  std::string rest = path;
  const size_t colon = rest.find(':');
  if (colon != std::string::npos) rest = rest.substr(std::min(rest.size(), colon + 2));
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string::npos) end = rest.size();
    // Only an upper-case code names a language folder: lower-case folders
    // such as the catalogues' "locale\de\" belong to every installation.
    if (end - start == 2 && std::isupper(static_cast<unsigned char>(rest[start])) &&
        std::isupper(static_cast<unsigned char>(rest[start + 1]))) {
      return rest.substr(start, 2);
    }
    start = end + 1;
  }
  return "";
}

bool LanguagePasses(const std::string& folder, const std::string& language) {
  const std::string code = LanguageFolderOf(folder);
  return code.empty() || code == language;
}

std::string ParseManifest(const std::string& text, const ManifestFilter& filter,
                          const std::function<void()>& abort_test, std::vector<ManifestEntry>& entries,
                          int64_t* published) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  if (!parsed) return std::string("Invalid manifest: ") + parsed.description();
  // The whole document, the release's own elements included.
  if (NestsDeeperThan(document.document_element(), kMaxManifestDepth)) {
    return "The manifest nests elements deeper than " + std::to_string(kMaxManifestDepth) + " levels";
  }
  const pugi::xml_node application = FindElement(document.document_element(), filter.app_name);
  if (!application) return "Application element \"" + filter.app_name + "\" not found";
  if (published != nullptr) {
    const std::string stamp = application.attribute(kPublishedAttribute).value();
    *published = -1;
    if (!stamp.empty() && !DecimalValue(stamp, 18, *published)) {
      return "Invalid publication time \"" + stamp + "\"";
    }
  }

  for (pugi::xml_node folder_node : application.children()) {
    if (folder_node.type() != pugi::node_element) continue;
    std::string folder = folder_node.attribute("id").value();
    if (folder == ".") {
      folder.clear();
    } else if (!folder.empty()) {
      if (folder.front() == '\\') folder.erase(0, 1);
      folder += '\\';
    }
    if (!LanguagePasses(folder, filter.language)) continue;
    for (pugi::xml_node file_node : folder_node.children()) {
      if (file_node.type() != pugi::node_element) continue;
      if (abort_test) abort_test();
      ManifestEntry entry;
      entry.name = folder + file_node.attribute("id").value();
      if (!filter.include.empty() || !filter.exclude.empty()) {
        const std::string key = LowerCase(entry.name);
        if (!filter.include.empty() && filter.include.count(key) == 0) continue;
        if (filter.exclude.count(key) != 0) continue;
      }
      if (!IsContainedRelative(entry.name) || HasControlCharacter(entry.name)) {
        return "Unsafe file path in manifest: " + entry.name;
      }
      entry.crc = file_node.attribute("crc").value();
      entry.size = file_node.attribute("sz").value();
      if (!IsFileSize(entry.size)) return "Invalid size \"" + entry.size + "\" of " + entry.name;
      entry.sha256 = LowerCase(file_node.attribute("sha256").value());
      entries.push_back(std::move(entry));
    }
  }
  return "";
}

}  // namespace tarvik::updater
