// The libraries the application opens at their first call: none of them is
// loaded at exec, and a call through a stand-in reaches the real function
// with every argument as it was passed (integers, a double, arguments on the
// stack), from one thread or from many at once. This test program is linked
// the way the application is (launcher/CMakeLists.txt).
#include <gtest/gtest.h>
// GLib names a member `signals`, a word Qt's headers (precompiled for this
// test program) define away.
#undef signals
#include <libsecret/secret.h>
#include <sqlite3.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether a file whose name starts with `soname_stem` is mapped into this
// process.
bool mapped(const std::string& soname_stem) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, soname_stem.size(), soname_stem) == 0)
      return true;
  }
  return false;
}

// The libraries a program needs at exec, as `readelf -d` lists them.
std::vector<std::string> needed(const std::string& program) {
  std::vector<std::string> names;
  const std::string command = "readelf -d '" + program + "'";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return names;
  std::array<char, 512> buf{};
  while (std::fgets(buf.data(), buf.size(), p)) {
    const std::string line = buf.data();
    if (line.find("(NEEDED)") == std::string::npos) continue;
    const auto open = line.find('['), close = line.find(']');
    if (open != std::string::npos && close > open) names.push_back(line.substr(open + 1, close - open - 1));
  }
  ::pclose(p);
  return names;
}

// The ones the application calls only once a user does something with them.
constexpr const char* kFirstUse[] = {
    "libpulse.so.0",  "libsecret-1.so.0", "libgio-2.0.so.0", "libgobject-2.0.so.0", "libsodium.so.23",
    "libcrypto.so.3", "libsqlite3.so.0",  "libzip.so.4",     "libturbojpeg.so.0",   "libwebp.so.7",
    "libgif.so.7",    "libisal.so.2",     "libatspi.so.0",   "libQt6Svg.so.6",
};

TEST(FirstUseLibraries, NoneIsLoadedAtExecByTheApplicationOrThisTest) {
  const std::string app = std::string(GLIMARA_BINARY_DIR) + "/launcher/glimara-app";
  const auto app_needs = needed(app);
  ASSERT_FALSE(app_needs.empty()) << "readelf could not read " << app;
  const auto own_needs = needed("/proc/self/exe");
  ASSERT_FALSE(own_needs.empty());
  for (const char* soname : kFirstUse) {
    SCOPED_TRACE(soname);
    // A new call to a function of the library that has no stand-in brings it
    // back into the list (and its cost back into every start).
    EXPECT_EQ(std::count(app_needs.begin(), app_needs.end(), soname), 0);
    EXPECT_EQ(std::count(own_needs.begin(), own_needs.end(), soname), 0);
  }
}

TEST(FirstUseLibraries, ADoubleAndIntegersReachTheFunctionAndTheLibraryLoadsAtTheFirstCall) {
  ASSERT_FALSE(mapped("libsqlite3.so")) << "loaded before its first call";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  EXPECT_TRUE(mapped("libsqlite3.so"));
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT CAST(?1 * 4 AS INTEGER), ?2", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_bind_double(stmt, 1, 2.75), SQLITE_OK);
  ASSERT_EQ(sqlite3_bind_int64(stmt, 2, -(int64_t{1} << 40)), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(stmt, 0), 11);
  EXPECT_EQ(sqlite3_column_int64(stmt, 1), -(int64_t{1} << 40));
  EXPECT_EQ(sqlite3_finalize(stmt), SQLITE_OK);
  EXPECT_EQ(sqlite3_close_v2(db), SQLITE_OK);
}

// The keyring's attributes are built by a variadic function: the count of
// vector registers a variadic call passes must survive the stand-in.
TEST(FirstUseLibraries, AVariadicCallReachesTheFunctionWithEveryArgument) {
  ASSERT_FALSE(mapped("libsecret-1.so")) << "loaded before its first call";
  static const SecretSchema schema = {"org.example.FirstUse",
                                      SECRET_SCHEMA_NONE,
                                      {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                       {"kept", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  GHashTable* attributes =
      secret_attributes_build(&schema, "kind", "proxy", "port", 8080, "kept", TRUE, nullptr);
  ASSERT_NE(attributes, nullptr);
  EXPECT_TRUE(mapped("libsecret-1.so"));
  const auto value = [&](const char* key) {
    const auto* v = static_cast<const char*>(g_hash_table_lookup(attributes, key));
    return std::string(v ? v : "(none)");
  };
  EXPECT_EQ(value("kind"), "proxy");
  EXPECT_EQ(value("port"), "8080");
  EXPECT_EQ(value("kept"), "true");
  EXPECT_EQ(g_hash_table_size(attributes), 3u);
  g_hash_table_unref(attributes);
}

// A 16 x 8 picture, left half black and right half white, through JPEG and
// back: eleven arguments to compress and nine to decompress, the last of
// them on the stack. Eight threads make the first calls at once.
TEST(FirstUseLibraries, ArgumentsOnTheStackReachTheFunctionFromManyThreadsAtOnce) {
  ASSERT_FALSE(mapped("libturbojpeg.so")) << "loaded before its first call";
  constexpr int kWidth = 16, kHeight = 8;
  std::vector<unsigned char> source(size_t{kWidth} * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c)
        source[(static_cast<size_t>(y) * kWidth + x) * 3 + c] = x < kWidth / 2 ? 0 : 255;

  std::array<std::string, 8> failures;
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      std::string& fail = failures[t];
      tjhandle enc = tjInitCompress();
      unsigned char* jpeg = nullptr;
      unsigned long jpeg_size = 0;
      if (!enc || tjCompress2(enc, source.data(), kWidth, kWidth * 3, kHeight, TJPF_RGB, &jpeg, &jpeg_size,
                              TJSAMP_444, 95, TJFLAG_ACCURATEDCT) != 0) {
        fail = "compress failed";
        return;
      }
      tjhandle dec = tjInitDecompress();
      int w = 0, h = 0, subsamp = -1, colorspace = -1;
      if (!dec || tjDecompressHeader3(dec, jpeg, jpeg_size, &w, &h, &subsamp, &colorspace) != 0) {
        fail = "header failed";
      } else if (w != kWidth || h != kHeight || subsamp != TJSAMP_444) {
        fail = "header " + std::to_string(w) + "x" + std::to_string(h) + " subsampling " +
               std::to_string(subsamp);
      } else {
        std::vector<unsigned char> back(source.size());
        if (tjDecompress2(dec, jpeg, jpeg_size, back.data(), kWidth, kWidth * 3, kHeight, TJPF_RGB, 0) != 0) {
          fail = "decompress failed";
        } else {
          for (size_t i = 0; i < back.size() && fail.empty(); ++i)
            if (std::abs(int{back[i]} - int{source[i]}) > 24)
              fail = "pixel byte " + std::to_string(i) + " differs";
        }
      }
      tjFree(jpeg);
      if (dec) tjDestroy(dec);
      tjDestroy(enc);
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_TRUE(mapped("libturbojpeg.so"));
}

}  // namespace
