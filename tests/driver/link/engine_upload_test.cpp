// The engine image upload against the simulator's SD card over a
// pseudo-terminal: which blocks go over, which failures are tolerated, when
// the image is committed, and how the VCI is started afterwards.

#include "driver/link/engine_upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/sim_link_fixture.h"
#include "tools/vci_sim/device_model.h"

namespace tarvik::testing {
namespace {

constexpr uint32_t kNumber = 2479;

// An image buffer whose file was `size` bytes long: bytes 5 to 7 hold the
// size, the rest is a pattern; past the file the buffer is zero.
std::vector<uint8_t> ImageBuffer(uint32_t size) {
  std::vector<uint8_t> buffer(kEngineImageBufferSize, 0);
  const size_t file = std::min<size_t>(size, buffer.size());
  for (size_t i = 0; i < file; ++i) buffer[i] = static_cast<uint8_t>(i * 31 + i / 256);
  buffer[5] = static_cast<uint8_t>(size >> 16);
  buffer[6] = static_cast<uint8_t>(size >> 8);
  buffer[7] = static_cast<uint8_t>(size);
  return buffer;
}

std::vector<uint32_t> Offsets(size_t blocks) {
  std::vector<uint32_t> offsets;
  for (size_t k = 0; k < blocks; ++k) offsets.push_back(static_cast<uint32_t>(k * 1024));
  return offsets;
}

class EngineUploadTest : public SimLinkTest {
 protected:
  EngineUploadTest() { model_.Attach(*sim_); }

  uint8_t Upload(const std::vector<uint8_t>& buffer, bool start = true) {
    return UploadEngineImage(link_, EngineImage(buffer.data(), kEngineImageBufferSize), kNumber, start);
  }
  // Commands the VCI received after the last CMD_SET_MODE.
  std::vector<uint8_t> AfterLastMode() const {
    const std::vector<uint8_t> all = Commands();
    const auto it = std::find(all.rbegin(), all.rend(), CMD_SET_MODE);
    return std::vector<uint8_t>(it.base(), all.end());
  }

  vcisim::DeviceModel model_;
};

TEST_F(EngineUploadTest, ADifferentImageIsUploadedCommittedAndStarted) {
  const std::vector<uint8_t> buffer = ImageBuffer(100'000);
  ASSERT_EQ(EngineImageSize(EngineImage(buffer.data(), kEngineImageBufferSize)), 100'000u);
  EXPECT_EQ(Upload(buffer), LINK_OK);
  EXPECT_EQ(model_.BlockOffsets(), Offsets(99));
  EXPECT_EQ(model_.BlockOffsets().back(), 100'352u);
  EXPECT_EQ(model_.Modes(), (std::vector<uint8_t>{1, 4}));
  EXPECT_EQ(model_.Commits(), 1u);
  ASSERT_TRUE(model_.HeldImage());
  EXPECT_EQ(model_.HeldImage()->number, "02479");
  EXPECT_EQ(model_.HeldImage()->bytes, std::vector<uint8_t>(buffer.begin(), buffer.begin() + 99 * 1024));
  EXPECT_EQ(AfterLastMode(), (std::vector<uint8_t>{CMD_STATE, CMD_PING}));

  // The card now holds it: the next open sends no block.
  sim_->ClearRequests();
  EXPECT_EQ(Upload(buffer), LINK_OK);
  EXPECT_EQ(sim_->RequestCount(CMD_IMAGE_BLOCK), 0u);
  EXPECT_EQ(model_.Commits(), 1u);
}

TEST_F(EngineUploadTest, TheCheckCarriesTheNumberAndTheImageHeader) {
  const std::vector<uint8_t> buffer = ImageBuffer(5000);
  EXPECT_EQ(Upload(buffer, false), LINK_OK);
  std::vector<uint8_t> check;
  for (const vcisim::Request& request : sim_->Requests()) {
    if (request.command == CMD_IMAGE_CHECK) check = request.data;
  }
  std::vector<uint8_t> want{'0', '2', '4', '7', '9'};
  want.insert(want.end(), buffer.begin(), buffer.begin() + 32);
  EXPECT_EQ(check, want);
  // Without the start flag the VCI is not switched to mode 4.
  EXPECT_EQ(model_.Modes(), (std::vector<uint8_t>{1}));
  EXPECT_EQ(model_.BlockOffsets(), Offsets(6));
}

struct BlockFailureCase {
  uint32_t block;
  uint8_t status;
  std::vector<uint8_t> modes;
  unsigned commits;
};

TEST_F(EngineUploadTest, OnlyTheLastTwoBlocksMayFail) {
  const BlockFailureCase cases[] = {
      {98, LINK_OK, {1, 4}, 1},
      {97, LINK_OK, {1, 4}, 1},
      {96, LINK_NO_ANSWER, {1, 0}, 0},
      {0, LINK_NO_ANSWER, {1, 0}, 0},
  };
  for (const BlockFailureCase& c : cases) {
    SCOPED_TRACE(c.block);
    vcisim::DeviceModel model;
    model.Attach(*sim_);
    model.RefuseBlockAt(c.block * 1024);
    EXPECT_EQ(Upload(ImageBuffer(100'000)), c.status);
    EXPECT_EQ(model.Modes(), c.modes);
    EXPECT_EQ(model.Commits(), c.commits);
    // Sending stops at the failed block.
    EXPECT_EQ(model.BlockOffsets(), Offsets(c.block + 1));
  }
  model_.Attach(*sim_);
}

TEST_F(EngineUploadTest, ACardThatHoldsTheImageGetsNoBlockButIsStillStarted) {
  const std::vector<uint8_t> buffer = ImageBuffer(100'000);
  model_.HoldImage("02479", buffer);
  EXPECT_EQ(Upload(buffer), LINK_OK);
  EXPECT_EQ(sim_->RequestCount(CMD_IMAGE_BLOCK), 0u);
  EXPECT_EQ(model_.Commits(), 0u);
  EXPECT_EQ(model_.Modes(), (std::vector<uint8_t>{1, 4}));
  EXPECT_EQ(AfterLastMode(), (std::vector<uint8_t>{CMD_STATE, CMD_PING}));
}

TEST_F(EngineUploadTest, AnotherImageNumberOrHeaderIsUploaded) {
  std::vector<uint8_t> buffer = ImageBuffer(3000);
  model_.HoldImage("02478", buffer);
  EXPECT_EQ(Upload(buffer), LINK_OK);
  EXPECT_EQ(model_.Commits(), 1u);

  buffer[20] ^= 0xFF;
  EXPECT_EQ(Upload(buffer), LINK_OK);
  EXPECT_EQ(model_.Commits(), 2u);
  EXPECT_EQ(model_.HeldImage()->header[20], buffer[20]);
}

TEST_F(EngineUploadTest, AFailingCheckResetsTheVciAndUploadsWithoutCommit) {
  model_.SetCheckFails(true);
  EXPECT_EQ(Upload(ImageBuffer(100'000)), LINK_OK);
  EXPECT_EQ(model_.Resets(), 1u);
  EXPECT_EQ(model_.Modes(), (std::vector<uint8_t>{1, 1, 4}));
  EXPECT_EQ(model_.BlockOffsets(), Offsets(99));
  EXPECT_EQ(model_.Commits(), 0u);
}

TEST_F(EngineUploadTest, CardStatusTwoUploadsWithoutCommit) {
  model_.SetMismatchStatus(2);
  EXPECT_EQ(Upload(ImageBuffer(10'000)), LINK_OK);
  EXPECT_EQ(model_.BlockOffsets(), Offsets(11));
  EXPECT_EQ(model_.Commits(), 0u);
}

struct SizeCase {
  uint32_t size;
  uint8_t status;
  size_t blocks;
};

TEST_F(EngineUploadTest, NoBlockIsReadPastTheImageBuffer) {
  const SizeCase cases[] = {
      {130'047, LINK_OK, 128},          // 126 + 2 blocks: the last one ends at the buffer's end
      {130'048, LINK_OK, 128},          // 127 + 2 would pass the end: the buffer's 128 blocks
      {131'072, LINK_OK, 128},          // the whole buffer
      {131'073, LINK_NO_ANSWER, 0},     // the file was cut when read: nothing is sent
      {0xFFFFFF, LINK_NO_ANSWER, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    vcisim::DeviceModel model;
    model.Attach(*sim_);
    sim_->ClearRequests();
    const std::vector<uint8_t> buffer = ImageBuffer(c.size);
    EXPECT_EQ(Upload(buffer), c.status);
    EXPECT_EQ(model.BlockOffsets(), Offsets(c.blocks));
    if (c.blocks > 0) {
      EXPECT_EQ(model.HeldImage()->bytes, buffer);
    } else {
      EXPECT_TRUE(sim_->Requests().empty());
    }
  }
  model_.Attach(*sim_);
}

}  // namespace
}  // namespace tarvik::testing
