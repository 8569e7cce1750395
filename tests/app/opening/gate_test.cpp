// The opening gate on real files: packages of a few kilobytes that describe
// huge pictures, the windows budget its shares keep, and thumbnails that
// never decode a whole picture.
#include "app/opening/gate.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/hanging_folder.hpp"
#include "support/hostile_pictures.hpp"
#include "support/sandbox.hpp"
#include "support/zip_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace opening = orvel_app::opening;
using opening::Refusal;
using opening::Route;
using opening::Use;

using test_support::write_zip;

fs::path package_of(const fs::path& path, const std::string& base_png) {
  write_zip(path, {{"project.json", R"({"meta": {"canvas": {"width": 0, "height": 0}},
                                       "background": {"src": "background.png"}})"},
                   {"background.png", base_png}});
  return path;
}

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The process's peak resident memory in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class Gate : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"opening-gate"};
};

TEST_F(Gate, AHugePackagesThumbnailIsDecodedReducedAndNeverWhole) {
  // 16384 x 8192: 512 MiB decoded, some 130 KB stored.
  const fs::path huge = package_of(dir_.path() / "huge.snip", hostile::flat_png(16384, 8192));
  const auto measured = opening::measure(huge);
  ASSERT_TRUE(measured.has_value()) << measured.error().message;
  EXPECT_TRUE(measured->package);
  EXPECT_EQ(measured->width, 16384u);
  EXPECT_EQ(measured->height, 8192u);
  EXPECT_EQ(measured->pixels, uint64_t{16384} * 8192);

  const long before = peak_kib();
  const uint64_t asked = opening::times_asked(Route::HistoryThumbnail);
  const auto thumb = opening::thumbnail(Route::HistoryThumbnail, huge, 96, 60);
  ASSERT_TRUE(thumb.has_value());
  // The smallest whole reduction that still covers the box.
  EXPECT_GE(thumb->width, 96u);
  EXPECT_LE(thumb->width, 2 * 96u);
  EXPECT_GE(thumb->height, 48u);
  EXPECT_NEAR(double(thumb->width) / thumb->height, 2.0, 0.1);
  EXPECT_EQ(thumb->pixels.size(), size_t{thumb->width} * thumb->height * 4);
  EXPECT_EQ(thumb->pixels[0], 0x80);  // the flat grey, B G R A
  EXPECT_EQ(thumb->pixels[3], 0xFF);
  EXPECT_EQ(opening::times_asked(Route::HistoryThumbnail), asked + 1);
  // The whole picture would have taken half a gigabyte.
  EXPECT_LT(peak_kib() - before, 64 * 1024)
      << "the thumbnail raised the peak by " << (peak_kib() - before) / 1024 << " MiB";

  // The same of a plain image file.
  const fs::path png = dir_.path() / "big.png";
  write(png, hostile::flat_png(8192, 4096));
  const auto image_thumb = opening::thumbnail(Route::RecentThumbnail, png, 272, 180);
  ASSERT_TRUE(image_thumb.has_value());
  EXPECT_GE(image_thumb->width, 272u);
  EXPECT_LE(image_thumb->width, 2 * 272u);
  EXPECT_LT(peak_kib() - before, 64 * 1024);
}

TEST_F(Gate, SharesHoldTheWindowsBudgetUntilTheirWindowsGo) {
  const uint64_t budget = opening::windows_budget();
  const uint64_t start = opening::windows_shared();
  auto first = opening::take_share(0, budget / 2);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(opening::windows_shared(), start + budget / 2);
  // What windows without a share hold counts as well.
  auto refused = opening::take_share(budget / 2, budget / 4);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().why, Refusal::WindowsFull);
  auto second = opening::take_share(0, budget / 4);
  ASSERT_TRUE(second.has_value());
  // A pin that keeps less gives the rest back.
  (*second)->shrink_to(budget / 8);
  (*second)->shrink_to(budget / 4);  // never grows
  EXPECT_EQ((*second)->bytes(), budget / 8);
  EXPECT_EQ(opening::windows_shared(), start + budget / 2 + budget / 8);
  first->reset();
  second->reset();
  EXPECT_EQ(opening::windows_shared(), start);
}

TEST_F(Gate, OpeningRefusesFromTheHeadersAndSaysWhy) {
  const fs::path small = dir_.path() / "small.png";
  write(small, hostile::flat_png(640, 480));
  struct Case {
    const char* name;
    fs::path path;
    Use use;
    Refusal why;
  };
  const Case cases[] = {
      // The decoding budget (384 MiB) cannot hold 512 MiB of pixels.
      {"huge package", package_of(dir_.path() / "huge.snip", hostile::flat_png(16384, 8192)), Use::Copy,
       Refusal::TooLarge},
      // An editor takes no picture over 16384 pixels high.
      {"tall package", package_of(dir_.path() / "tall.snip", hostile::flat_png(2048, 20000)), Use::Editor,
       Refusal::TooTall},
      {"image past the side limit",
       [&] {
         write(dir_.path() / "wide.png", hostile::flat_png(9000, 100));
         return dir_.path() / "wide.png";
       }(),
       Use::Overlay, Refusal::TooLarge},
      {"no file", dir_.path() / "absent.png", Use::Editor, Refusal::Unreadable},
      {"a folder", dir_.path(), Use::Editor, Refusal::Unreadable},
      {"not a picture",
       [&] {
         write(dir_.path() / "text.png", "hello");
         return dir_.path() / "text.png";
       }(),
       Use::Editor, Refusal::Unreadable},
      // The windows already hold the whole budget.
      {"windows full", small, Use::Editor, Refusal::WindowsFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t elsewhere = c.why == Refusal::WindowsFull ? opening::windows_budget() : 0;
    const uint64_t before = opening::windows_shared();
    const auto opened = opening::open(Route::Link, c.path, c.use, elsewhere);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().why, c.why) << opened.error().message;
    // A refusal keeps nothing of the budget.
    EXPECT_EQ(opening::windows_shared(), before);
  }

  // A picture that fits: its editor's share is held while the pixels are.
  const uint64_t asked = opening::times_asked(Route::Open);
  auto opened = opening::open(Route::Open, small, Use::Editor, 0);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(opening::times_asked(Route::Open), asked + 1);
  ASSERT_TRUE(opened->image.has_value());
  EXPECT_EQ(opened->image->width, 640u);
  ASSERT_NE(opened->share, nullptr);
  EXPECT_EQ(opened->share->bytes(), opening::window_bytes(Use::Editor, 640, 480));
  const uint64_t held = opening::windows_shared();
  opened = std::unexpected(opening::Refused{});
  EXPECT_EQ(opening::windows_shared(), held - opening::window_bytes(Use::Editor, 640, 480));
}

// A picture's bytes in memory (the clipboard's) pass the same gate as a
// file: measured from the header, refused with the reason, decoded with
// its share taken; a picture past the side limit says its size.
TEST_F(Gate, BytesInMemoryPassTheSameGateAsAFile) {
  const std::string small = hostile::flat_png(320, 200);
  const std::string wide = hostile::flat_png(9000, 100);
  const auto of = [](const std::string& b) {
    return opening::Source::of_bytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
  };
  struct Case {
    const char* name;
    const std::string* bytes;
    uint64_t elsewhere;
    std::optional<Refusal> why;
  };
  const std::string garbage = "not a picture at all";
  const Case cases[] = {
      {"a small picture", &small, 0, std::nullopt},
      {"past the side limit", &wide, 0, Refusal::TooLarge},
      {"not a picture", &garbage, 0, Refusal::Unreadable},
      {"windows full", &small, opening::windows_budget(), Refusal::WindowsFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = opening::windows_shared();
    const uint64_t asked = opening::times_asked(Route::OverlayPaste);
    auto opened = opening::open(Route::OverlayPaste, of(*c.bytes), Use::ImageOverlay, c.elsewhere);
    EXPECT_EQ(opening::times_asked(Route::OverlayPaste), asked + 1);
    if (c.why) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().why, *c.why) << opened.error().message;
      EXPECT_EQ(opening::windows_shared(), before);
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    ASSERT_TRUE(opened->image.has_value());
    EXPECT_EQ(opened->image->width, 320u);
    EXPECT_EQ(opened->image->height, 200u);
    EXPECT_EQ(opening::windows_shared(), before + opening::window_bytes(Use::ImageOverlay, 320, 200));
  }
  // The size of a picture too large comes as numbers, not as a message.
  const auto measured = opening::measure(of(wide));
  ASSERT_TRUE(measured.has_value()) << measured.error().message;
  EXPECT_EQ(measured->width, 9000u);
  EXPECT_EQ(measured->height, 100u);
  const fs::path file = dir_.path() / "wide.png";
  write(file, wide);
  const auto from_file = opening::measure(file);
  ASSERT_TRUE(from_file.has_value()) << from_file.error().message;
  EXPECT_EQ(from_file->width, 9000u);
}

// Pixels handed over from the gate hold their share for as long as any
// holder keeps them (an editor's undo steps), and say so; the decoding
// memory goes at the hand-over, since the share counts them from there.
TEST_F(Gate, HeldPixelsKeepTheirShareUntilTheLastHolderGoes) {
  const std::string png = hostile::flat_png(256, 256);
  const uint64_t before = opening::windows_shared();
  const uint64_t decoding = orvel_codecs::external_decode_budget().in_use();
  auto opened = opening::open(Route::OverlayPaste,
                              opening::Source::of_bytes(std::span<const uint8_t>(
                                  reinterpret_cast<const uint8_t*>(png.data()), png.size())),
                              Use::ImageOverlay, 0);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_GT(orvel_codecs::external_decode_budget().in_use(), decoding);
  opening::HeldPixels pixels = opening::hold_pixels(std::move(*opened));
  opened = std::unexpected(opening::Refused{});
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->size(), size_t{256} * 256 * 4);
  EXPECT_EQ(orvel_codecs::external_decode_budget().in_use(), decoding);
  ASSERT_NE(opening::share_of(pixels), nullptr);
  EXPECT_EQ(opening::share_of(pixels)->bytes(), uint64_t{256} * 256 * 4);
  EXPECT_EQ(opening::windows_shared(), before + uint64_t{256} * 256 * 4);
  opening::HeldPixels undo_step = pixels;
  pixels.reset();
  EXPECT_EQ(opening::windows_shared(), before + uint64_t{256} * 256 * 4);
  undo_step.reset();
  EXPECT_EQ(opening::windows_shared(), before);
  // Pixels made elsewhere carry none.
  EXPECT_EQ(opening::share_of(std::make_shared<const std::vector<uint8_t>>(16)), nullptr);
}

TEST_F(Gate, ThumbnailsRunOnNoMoreThreadsThanTheProcessMayUse) {
  std::vector<fs::path> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(dir_.path() / ("p" + std::to_string(i) + ".snip"));
    package_of(files.back(), hostile::flat_png(4096, 4096));
  }
  // One core for this thread and the threads it starts.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_EQ(opening::usable_cpus(), 1u);
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (const fs::path& f : files)
    threads.emplace_back([&, f] {
      if (opening::thumbnail(Route::HistoryThumbnail, f, 96, 60)) ++made;
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(made.load(), 6);
  EXPECT_EQ(opening::thumbnail_workers_peak(), 1u);
  EXPECT_EQ(opening::thumbnail_workers_busy(), 0u);
}

}  // namespace

namespace {

// A colour picture as a camera or a browser writes it, baseline or
// progressive, 4:2:0.
std::string photo_jpeg(int width, int height, bool progressive) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
  EXPECT_EQ(tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 85, flags), 0);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

// What a JPEG's decoder will walk is read from its markers: the scans, and
// for each the blocks of the components it names.
TEST_F(Gate, AJpegsScansAreCountedFromItsMarkers) {
  constexpr uint64_t kBig = uint64_t{8192} * 8192;
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t scans;         // 0: more than one
    uint64_t pixel_passes;  // 0: not checked
  };
  const Case cases[] = {
      {"grey, 499 empty scans", hostile::many_scan_jpeg(8192, 8192, 499), 499, 499 * kBig},
      {"grey, sides not whole blocks", hostile::many_scan_jpeg(1001, 17, 3), 3, 3 * 126 * 3 * 64},
      // Y 8 x 6 blocks, Cb and Cr 4 x 3 each: one interleaved scan.
      {"baseline colour photo", photo_jpeg(64, 48, false), 1, (48 + 12 + 12) * 64},
      {"progressive colour photo", photo_jpeg(64, 48, true), 0, 0},
      {"not a JPEG", hostile::flat_png(64, 48), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cost =
        orvel_codecs::jpeg_cost(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    if (std::string_view(c.name) == "not a JPEG") {
      EXPECT_EQ(cost.scans, 0u);
      continue;
    }
    if (c.scans == 0) {
      // libjpeg's progression for colour: DC, then AC bands per component.
      EXPECT_GT(cost.scans, 5u);
      EXPECT_LT(cost.pixel_passes, 12u * 64 * 48);
    } else {
      EXPECT_EQ(cost.scans, c.scans);
    }
    if (c.pixel_passes != 0) {
      EXPECT_EQ(cost.pixel_passes, c.pixel_passes);
    }
  }
}

// A progressive JPEG of a few kilobytes whose scans would keep a core busy
// for seconds is refused before the decoder sees it, by every way in: a
// file, its bytes in memory, a thumbnail, a package, its preview; and one
// of the same size with an ordinary number of scans still opens. libjpeg
// itself would decode all 499 scans (its limit is 500): the refusal that
// names the scans is the price read from the markers.
TEST_F(Gate, APictureWhoseScansCostTooMuchIsRefusedBeforeItIsDecoded) {
  const std::string costly = hostile::many_scan_jpeg(8192, 8192, 499);
  const std::string cheap = hostile::many_scan_jpeg(8192, 8192, 2);
  ASSERT_LT(costly.size(), 6000u);
  const fs::path costly_jpg = dir_.path() / "scans.jpg";
  const fs::path cheap_jpg = dir_.path() / "two scans.jpg";
  write(costly_jpg, costly);
  write(cheap_jpg, cheap);
  const auto package = [&](const std::string& name, const std::string& jpeg) {
    const fs::path p = dir_.path() / name;
    write_zip(p, {{"project.json", R"({"meta": {"canvas": {"width": 0, "height": 0}},
                                       "background": {"src": "background.png"}})"},
                  {"background.png", jpeg}});  // read by its bytes, whatever its name
    return p;
  };
  const fs::path costly_snip = package("scans.snip", costly);
  const fs::path cheap_snip = package("two scans.snip", cheap);
  RecordProperty("costly_package_bytes", std::to_string(fs::file_size(costly_snip)));
  const std::string said = "image too costly to decode: 8192x8192 in 499 scans";

  struct Route_ {
    const char* name;
    // The refusal's message, or "" when it opened.
    std::function<std::string(const fs::path& jpg, const fs::path& snip, const std::string& bytes)> open;
  };
  const auto message_of = [](const auto& result) -> std::string {
    return result ? std::string() : result.error().message;
  };
  const Route_ routes[] = {
      {"a link to the file",
       [&](const fs::path& jpg, const fs::path&, const std::string&) {
         auto opened = opening::open(Route::Link, jpg, Use::Copy, 0);
         if (!opened) {
           EXPECT_EQ(opened.error().why, Refusal::TooLarge);
         }
         return message_of(opened);
       }},
      {"the bytes in memory",
       [&](const fs::path&, const fs::path&, const std::string& bytes) {
         auto opened = opening::open(Route::Clipboard,
                                     opening::Source::of_bytes(std::span(
                                         reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
                                     Use::Copy, 0);
         if (!opened) {
           EXPECT_EQ(opened.error().why, Refusal::TooLarge);
         }
         return message_of(opened);
       }},
      {"the decoder alone",
       [&](const fs::path&, const fs::path&, const std::string& bytes) {
         auto decoded = orvel_codecs::decode_image_bgra(
             std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
         if (!decoded) {
           EXPECT_EQ(decoded.error().kind, orvel_codecs::DecodeErrorKind::TooLarge);
         }
         return message_of(decoded);
       }},
      {"a thumbnail, reduced",
       [&](const fs::path& jpg, const fs::path&, const std::string&) {
         auto reduced = orvel_codecs::decode_image_bgra_path_reduced(jpg, [](const auto&) { return 8u; });
         return message_of(reduced);
       }},
      {"a package opened",
       [&](const fs::path&, const fs::path& snip, const std::string&) {
         auto opened = opening::open(Route::Open, snip, Use::Copy, 0);
         if (!opened) {
           EXPECT_EQ(opened.error().why, Refusal::TooLarge);
         }
         return message_of(opened);
       }},
      {"a package's preview",
       [&](const fs::path&, const fs::path& snip, const std::string&) {
         orvel_app::PackageLimits limits;
         limits.image.max_pixels = orvel_codecs::kMaxReducedPixels;
         auto preview = orvel_app::shot_package::load_shot_package_preview(snip, limits, 96, 60);
         return preview ? std::string() : std::string("refused");
       }},
  };
  for (const Route_& r : routes) {
    SCOPED_TRACE(r.name);
    const std::string refused = r.open(costly_jpg, costly_snip, costly);
    if (std::string_view(r.name) == "a package's preview") {
      EXPECT_EQ(refused, "refused");
    } else {
      EXPECT_EQ(refused, said);
    }
    EXPECT_EQ(r.open(cheap_jpg, cheap_snip, cheap), "") << "an ordinary picture of that size opens";
  }
  // History's thumbnail of either says nothing of the costly one.
  EXPECT_FALSE(opening::thumbnail(Route::HistoryThumbnail, costly_snip, 96, 60).has_value());
  EXPECT_FALSE(opening::thumbnail(Route::HistoryThumbnail, costly_jpg, 96, 60).has_value());
  EXPECT_TRUE(opening::thumbnail(Route::HistoryThumbnail, cheap_jpg, 96, 60).has_value());

  // An ordinary progressive photo decodes, and the budget leaves room for
  // one of the largest size taken.
  const std::string photo = photo_jpeg(640, 480, true);
  auto decoded = orvel_codecs::decode_image_bgra(
      std::span(reinterpret_cast<const uint8_t*>(photo.data()), photo.size()));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->width, 640u);
  const auto cost =
      orvel_codecs::jpeg_cost(std::span(reinterpret_cast<const uint8_t*>(photo.data()), photo.size()));
  EXPECT_LT(cost.pixel_passes * (8192 / 640) * (8192 / 480) * 2, orvel_codecs::kMaxJpegPixelPasses);
}

}  // namespace

namespace {

// A thumbnail asked on a thread of its own; `stalled` counts its worker
// given back.
struct Asked {
  std::promise<std::optional<orvel_codecs::DecodedImage>> done;
  std::future<std::optional<orvel_codecs::DecodedImage>> answer = done.get_future();
  std::atomic<int> stalled{0};
  std::thread thread;

  explicit Asked(const fs::path& path) {
    thread = std::thread([this, path] {
      done.set_value(opening::thumbnail(Route::HistoryThumbnail, path, 96, 60, {}, [this] { ++stalled; }));
    });
  }
  ~Asked() {
    if (thread.joinable()) thread.join();
  }
  bool arrived(std::chrono::seconds limit) { return answer.wait_for(limit) == std::future_status::ready; }
};

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Two workers, on a folder that stops answering (a share whose server went
// away) either at once or in the middle of its files: the two thumbnails
// held there give their workers back, the thumbnails of files elsewhere
// still come, and the held two come too once the folder answers.
TEST_F(Gate, FilesThatStopAnsweringGiveTheirThumbnailWorkersToTheOthers) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "two workers need two cores";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++n;
    }

  const std::string photo = photo_jpeg(800, 600, false);
  ASSERT_GT(photo.size(), size_t{64} << 10);
  struct Case {
    const char* name;
    void (*hang)(test_support::HangingFolder&);
  };
  const Case cases[] = {
      {"every call waits", [](test_support::HangingFolder& f) { f.hang(); }},
      {"the head is read, the rest waits", [](test_support::HangingFolder& f) { f.hang_past(16 << 10); }},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = dir_.path() / ("run-" + std::to_string(run++));
    test_support::HangingFolder share(at / "backing", at / "share", at / "control");
    ASSERT_TRUE(share.mounted());
    write(at / "share" / "far-1.jpg", photo);
    write(at / "share" / "far-2.jpg", photo);
    write(at / "near.jpg", photo);

    ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
    ASSERT_EQ(opening::usable_cpus(), 2u);
    c.hang(share);
    {
      Asked far1(at / "share" / "far-1.jpg");
      Asked far2(at / "share" / "far-2.jpg");
      // Whatever fails below, the held threads end before they are joined.
      const std::unique_ptr<test_support::HangingFolder, void (*)(test_support::HangingFolder*)>
          answered_first(&share, [](test_support::HangingFolder* f) { f->answer(); });
      // Both are in the folder's hands, holding a worker each.
      const bool held = eventually([&] { return share.held() >= 2; });
      EXPECT_TRUE(held) << "the folder was asked " << share.held() << " times";
      // A file elsewhere, then another: each still gets a worker.
      for (int i = 0; i < 2 && held; ++i) {
        Asked near(at / "near.jpg");
        const bool came = near.arrived(std::chrono::seconds(60));
        if (!came) share.answer();  // so that this thread, waiting behind the held ones, ends
        ASSERT_TRUE(came) << "the held files kept every worker";
        const auto got = near.answer.get();
        ASSERT_TRUE(got.has_value());
        EXPECT_GE(got->width, 96u);
        EXPECT_EQ(near.stalled.load(), 0) << "a file that answers was counted as not answering";
      }
      EXPECT_TRUE(eventually([&] { return far1.stalled.load() == 1 && far2.stalled.load() == 1; }));
      EXPECT_EQ(opening::thumbnail_workers_stalled(), 2u);
      EXPECT_FALSE(far1.arrived(std::chrono::seconds(0)));

      // The folder answers: the held thumbnails come after all.
      share.answer();
      for (Asked* far : {&far1, &far2}) {
        ASSERT_TRUE(far->arrived(std::chrono::seconds(60)));
        const auto got = far->answer.get();
        ASSERT_TRUE(got.has_value());
        EXPECT_GE(got->width, 96u);
        EXPECT_EQ(far->stalled.load(), 1);
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(opening::thumbnail_workers_stalled(), 0u);
    EXPECT_EQ(opening::thumbnail_workers_busy(), 0u);
  }
}

}  // namespace
