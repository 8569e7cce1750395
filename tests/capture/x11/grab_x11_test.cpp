// Reading the screen through the grabber's shared memory, compared byte for
// byte with the server's plain GetImage of the same pixels.
#include <cstring>

#include "capture/x11/connection.hpp"
#include "capture/x11/grab.hpp"
#include "capture/x11_fixture.hpp"

namespace {

using glimara_test::X11Test;
using orvel_capture::x11::Connection;
using orvel_capture::x11::Grabber;
using orvel_capture::x11::PixelRect;

class GrabTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    conn_ = Connection::open().value();
    // Windows of distinct colours down the whole screen, their edges on and
    // beside the rows where one read of the screen hands over to the next.
    for (int i = 0; i < 24; ++i) {
      create_window({.x = static_cast<int16_t>(i * 79),
                     .y = static_cast<int16_t>(i * 45),
                     .width = 120,
                     .height = static_cast<uint16_t>(1 + (i * 7) % 80),
                     .color = (0x0F1F2Fu * static_cast<uint32_t>(i + 1)) & 0xFFFFFFu});
    }
    create_window({.x = 0, .y = 1079, .width = 1920, .height = 1, .color = 0xABCDEF});
    sync();
  }

  // The pixels the server sends for `area` of the root without shared
  // memory, alpha made opaque as a grab gives them.
  std::vector<uint8_t> plain_read(PixelRect area) {
    xcb_connection_t* c = conn_->xcb();
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn_->root(), static_cast<int16_t>(area.x),
                                static_cast<int16_t>(area.y), static_cast<uint16_t>(area.width),
                                static_cast<uint16_t>(area.height), ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr);
    EXPECT_NE(reply, nullptr);
    if (reply == nullptr) return {};
    const uint8_t* data = xcb_get_image_data(reply);
    std::vector<uint8_t> out(data, data + size_t{area.width} * area.height * 4);
    std::free(reply);
    for (size_t i = 3; i < out.size(); i += 4) out[i] = 0xFF;
    return out;
  }

  std::shared_ptr<Connection> conn_;
};

TEST_F(GrabTest, ReadsAnyAreaWholeThroughASegmentOfAFewStripes) {
  Grabber grabber(conn_);
  // The whole screen, a wide band, a column one pixel wide, one pixel.
  for (const PixelRect area : {PixelRect{0, 0, 1920, 1080}, PixelRect{0, 500, 1920, 200},
                               PixelRect{1000, 0, 1, 1080}, PixelRect{7, 9, 1, 1}}) {
    auto image = grabber.grab(conn_->root(), conn_->screen().root_depth, area);
    ASSERT_TRUE(image) << image.error();
    ASSERT_TRUE(grabber.uses_shm());
    EXPECT_EQ(image->width, area.width);
    EXPECT_EQ(image->height, area.height);
    EXPECT_TRUE(image->bytes == plain_read(area)) << area.width << "x" << area.height;
  }
  // Kept between grabs, the segment stays far smaller than a screen's 8 MB.
  EXPECT_GT(grabber.segment_bytes(), 0u);
  EXPECT_LE(grabber.segment_bytes(), size_t{2} << 20);
}

TEST_F(GrabTest, AChangeInAnyStripeGivesTheWholeNewPicture) {
  Grabber grabber(conn_);
  const PixelRect screen{0, 0, 1920, 1080};
  const uint8_t depth = conn_->screen().root_depth;
  const std::vector<uint8_t> now = plain_read(screen);
  std::vector<uint8_t> recycled;
  auto same = grabber.grab_if_changed(conn_->root(), depth, screen, now, recycled);
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(*same);
  // A previous picture that differs in one byte of the first row, a middle
  // row or the last: the rows above the difference have been read and
  // passed over by then, and must still be in the picture.
  for (const size_t row : {size_t{0}, size_t{333}, size_t{1079}}) {
    std::vector<uint8_t> previous = now;
    previous[row * 1920 * 4 + 4 * 1500] ^= 0x01;
    auto changed = grabber.grab_if_changed(conn_->root(), depth, screen, previous, recycled);
    ASSERT_TRUE(changed) << changed.error();
    ASSERT_TRUE(*changed) << "row " << row;
    EXPECT_TRUE((*changed)->bytes == now) << "row " << row;
  }
}

TEST_F(GrabTest, AnAreaOffTheScreenIsRefusedAndTheNextGrabStillWorks) {
  Grabber grabber(conn_);
  const uint8_t depth = conn_->screen().root_depth;
  auto refused = grabber.grab(conn_->root(), depth, PixelRect{1800, 0, 400, 1080});
  EXPECT_FALSE(refused);
  const PixelRect screen{0, 0, 1920, 1080};
  auto image = grabber.grab(conn_->root(), depth, screen);
  ASSERT_TRUE(image) << image.error();
  EXPECT_TRUE(image->bytes == plain_read(screen));
}

}  // namespace
