#include "base/byte_order.hpp"

#include <gtest/gtest.h>

namespace {

namespace bytes = orvel_base::bytes;

TEST(ByteOrderTest, ReadsAndWritesEachOrder) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(bytes::le16(data), 0x0201u);
  EXPECT_EQ(bytes::le24(data), 0x030201u);
  EXPECT_EQ(bytes::le32(data), 0x04030201u);
  EXPECT_EQ(bytes::be32(data), 0x01020304u);
  EXPECT_EQ(bytes::be64(data), 0x0102030405060788ull);  // the top bit stays unsigned
  uint8_t out[4] = {};
  bytes::put_le32(out, 0xA1B2C3D4u);
  EXPECT_EQ(bytes::le32(out), 0xA1B2C3D4u);
  EXPECT_EQ(out[0], 0xD4);
}

}  // namespace
