// The archive of a generated setup: the release files packed with libzip
// into one standard zip (folder entries, "*.cry" stored, the rest deflated,
// Unix modes kept), its integrity check (every entry read back against its
// CRC), and its cut into parts that concatenate to the same zip.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct zip;

namespace tarvik::updater {

struct PackEvents {
  std::function<void(size_t index)> file_start;      // index into the file list
  std::function<void(int percent)> file_percent;
  std::function<void(int percent)> total_percent;
  std::function<bool()> cancelled;                   // true stops the packing
};

// Packs `root` + each of `relatives` ("/"-separated, contained, no link on
// the way: the caller checks) into the new file `archive`. "" on success;
// otherwise a failure text, with `skipped` naming a file that could not be
// read (it ends the packing). A partly written archive is removed.
std::string PackArchive(const std::string& root, const std::vector<std::string>& relatives,
                        const std::string& archive, const PackEvents& events, std::string& skipped);

// True when entry `index` of the open `zip` reads to its end (where libzip
// checks its CRC) and holds `size` bytes.
bool EntryReadsBack(::zip* zip, uint64_t index, uint64_t size);

// True when every entry of `archive` reads back whole with its CRC;
// `total_size` is then the sum of the entries' uncompressed sizes.
bool CheckArchive(const std::string& archive, int64_t& total_size);

// Cuts `archive` into `prefix` + "001", "002", … of at most `part_size`
// bytes each (new files only) and deletes it. "" or a failure text; `parts`
// lists the parts written.
std::string SplitArchive(const std::string& archive, const std::string& prefix, uint32_t part_size,
                         std::vector<std::string>& parts);

// `prefix` + number in three digits.
std::string PartName(const std::string& prefix, size_t number);

}  // namespace tarvik::updater
