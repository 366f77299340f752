// The tail of a generated setup file: the fixed 6,972-byte record that says
// what to install and where the archive's blocks lie, and the 4-byte trailer
// giving the record's offset. Written by the setup job, read by the setup
// template program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::updater {

constexpr size_t kSetupRecordSize = 6972;
constexpr size_t kSetupTrailerSize = 4;
constexpr size_t kSetupMaxBlocks = 500;
constexpr size_t kSetupMaxExtraTexts = 10;
constexpr uint32_t kSetupBlockSize = 2097152;

struct SetupBlock {
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct SetupRecord {
  int16_t kind = 0;            // parameter 12 as a number
  std::string product;         // parameter 13, at most 63 characters
  std::string caption;         // parameter 14, at most 63
  std::string version;         // parameter 15, at most 15
  std::vector<std::string> extra;  // parameters 16 on: the first 10 are kept, each at most 255
  std::string wizard_path;     // relative to the installation folder, at most 255
  int32_t total_size = 0;      // uncompressed size of all archive entries
  std::vector<SetupBlock> blocks;
};

// The record's 6,972 bytes, or "" with `failure` saying which value does not
// fit (a text longer than its field, more than 500 blocks). Extra texts past
// the tenth are dropped, not refused.
std::string EncodeSetupRecord(const SetupRecord& record, std::string& failure);

// Reads a record; false with `failure` when the bytes are not one (wrong
// length, unterminated text, more than 10 extra texts or 500 blocks).
bool DecodeSetupRecord(const std::string& bytes, SetupRecord& record, std::string& failure);

// The trailer for a record that starts at `offset`.
std::string EncodeSetupTrailer(uint32_t offset);
uint32_t DecodeSetupTrailer(const unsigned char* bytes);

}  // namespace tarvik::updater
