#include "ui/windows/shot_annotate/share.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using orvel_ui::windows::shot_annotate::share_target;

// A file name that is not UTF-8 names the same file after the hand-over: its
// bytes reach the share menu unchanged, and its URI decodes to them.
TEST(ShareTarget, KeepsTheFileSystemsBytes) {
  const std::string raw = "/run/user/1000/glimara-x/\xff\xfe shot%20.png";
  const auto t = share_target(std::filesystem::path(raw));
  EXPECT_EQ(t.path.toStdString(), raw);
  EXPECT_TRUE(t.uri.startsWith("file:///run/user/1000/glimara-x/"));
  EXPECT_EQ(QByteArray::fromPercentEncoding(t.uri.mid(7)).toStdString(), raw);
  EXPECT_FALSE(t.uri.contains(' '));
  EXPECT_FALSE(t.uri.contains("\xef\xbf\xbd")) << "no replacement characters";
  const auto plain = share_target("/tmp/Shot 1.png");
  EXPECT_EQ(plain.uri, QByteArray("file:///tmp/Shot%201.png"));
}

}  // namespace
