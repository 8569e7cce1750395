// The encoder's entry points, as the encoder process calls them: what they
// answer for missing arguments, and how their error texts fit the caller's
// buffer (the process sends those texts to the application as they are).
#include "interfaces/hevc/hevc_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orvel_media {
namespace {

TEST(HevcEncoderEntryTest, NullArgumentsAnswerWithoutTouchingAnything) {
  char full[512] = {};
  EXPECT_FALSE(orvel_vt_encoder_append_bgra(nullptr, nullptr, 2, 2, 0, 0, full, sizeof full));
  EXPECT_STREQ(full, "编码器或帧数据为空");
  EXPECT_FALSE(orvel_vt_encoder_append_cvpixelbuffer(nullptr, nullptr, 0, nullptr, 0));  // no buffer: no copy
  EXPECT_FALSE(orvel_vt_encoder_prepare(nullptr, 2, 2, nullptr, 0));
  EXPECT_TRUE(orvel_vt_encoder_finish(nullptr, full, sizeof full));
  orvel_vt_encoder_free(nullptr);
  EXPECT_EQ(orvel_vt_encoder_width(nullptr), 0);
  EXPECT_EQ(orvel_vt_encoder_height(nullptr), 0);
  EXPECT_EQ(orvel_vt_encoder_frames(nullptr), 0u);
}

TEST(HevcEncoderEntryTest, AnErrorTextIsCutToTheBufferAndClosedWithAZero) {
  // At most capacity - 1 bytes, then a 0, even when that cuts a character.
  char small[8];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(orvel_vt_encoder_open(nullptr, 30, small, sizeof small), nullptr);
  EXPECT_EQ(small[7], 0);
  EXPECT_EQ(std::string(small, 7), std::string("输出路径为空").substr(0, 7));
  // Room enough: the whole text.
  char full[512];
  std::memset(full, 'x', sizeof full);
  EXPECT_EQ(orvel_vt_encoder_open(nullptr, 30, full, sizeof full), nullptr);
  EXPECT_STREQ(full, "输出路径为空");
  // No buffer at all is no error of its own.
  EXPECT_EQ(orvel_vt_encoder_open(nullptr, 30, nullptr, 0), nullptr);
}

}  // namespace
}  // namespace orvel_media
