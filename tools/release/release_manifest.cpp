// Manifest writer: walks the release folder in name order so the same
// release always gives the same manifest.
#include "tools/release/release_manifest.h"

#include <pugixml.hpp>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <vector>

#include "updater/fingerprint.h"

namespace tarvik::release {
namespace fs = std::filesystem;

std::string BuildManifest(const std::string& release_dir, const std::string& app_name, std::string& failure) {
  std::error_code error;
  if (!fs::is_directory(release_dir, error)) {
    failure = "cannot read release folder " + release_dir + ": " + (error ? error.message() : "not a folder");
    return "";
  }
  // Folder id -> file paths, both in name order.
  std::map<std::string, std::vector<fs::path>> folders;
  fs::recursive_directory_iterator walk(release_dir, error), end;
  for (; !error && walk != end; walk.increment(error)) {
    if (!walk->is_regular_file(error)) continue;
    const fs::path relative = walk->path().lexically_relative(release_dir);
    const std::string text = relative.string();
    if (text.find('\\') != std::string::npos) {
      failure = "the file name " + text + " holds a backslash, which a manifest path cannot carry";
      return "";
    }
    std::string folder = relative.parent_path().string();
    std::replace(folder.begin(), folder.end(), '/', '\\');
    folders[folder.empty() ? "." : folder].push_back(walk->path());
  }
  if (error) {
    failure = "cannot read release folder " + release_dir + ": " + error.message();
    return "";
  }

  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node application = document.append_child("RELEASE").append_child("APPLICATION");
  application.append_attribute("id") = app_name.c_str();
  for (auto& [folder_id, files] : folders) {
    std::sort(files.begin(), files.end());
    pugi::xml_node folder = application.append_child("FOLDER");
    folder.append_attribute("id") = folder_id.c_str();
    for (const fs::path& path : files) {
      const std::string local = path.string();
      const updater::FileDigest digest = updater::DigestFile(local, true);
      const auto size = fs::file_size(path, error);
      if (digest.fingerprint.empty() || digest.sha256.empty() || error) {
        failure = "cannot read " + local;
        return "";
      }
      pugi::xml_node file = folder.append_child("FILE");
      file.append_attribute("id") = path.filename().string().c_str();
      file.append_attribute("crc") = digest.fingerprint.c_str();
      file.append_attribute("sz") = std::to_string(size).c_str();
      file.append_attribute("sha256") = digest.sha256.c_str();
    }
  }
  std::ostringstream text;
  document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

std::string WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string fresh = path + ".part";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
      ::unlink(fresh.c_str());
      return "cannot write " + path;
    }
  }
  std::error_code error;
  fs::rename(fresh, path, error);
  if (error) {
    ::unlink(fresh.c_str());
    return "cannot write " + path + ": " + error.message();
  }
  return "";
}

}  // namespace tarvik::release
