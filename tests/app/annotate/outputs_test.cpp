// The editor's file outputs without a display: the export dialog's rules
// (options, sliders, size read-out, names), export and package jobs writing
// real files and the real history index, and the private share file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/export.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/package.hpp"
#include "app/annotate/share_file.hpp"
#include "app/document/shot_package.hpp"
#include "app/history/library.hpp"
#include "codecs/decode.hpp"
#include "core/files.hpp"
#include "support/foreign_lock.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace orvel_app::annotate;
using orvel_app::settings::ShotExportFormat;
namespace fs = std::filesystem;

OutputSnapshot snapshot_of(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = px.data() + (size_t{y} * w + x) * 4;
      p[0] = static_cast<uint8_t>(x * 3);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = 90;
      p[3] = 255;
    }
  OutputSnapshot s;
  s.base.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
  s.base.width = w;
  s.base.height = h;
  s.base.rect = {10, 20, static_cast<double>(w), static_cast<double>(h)};
  s.layers = std::make_shared<const orvel_app::LayerList>();
  return s;
}

orvel_codecs::DecodedImage decode(const fs::path& p) {
  auto d = orvel_codecs::decode_image_bgra_path(p);
  EXPECT_TRUE(d.has_value()) << p;
  return d ? std::move(*d) : orvel_codecs::DecodedImage{};
}

std::string head_of(const fs::path& p, size_t n) {
  std::ifstream f(p, std::ios::binary);
  std::string s(n, '\0');
  f.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

// ---- the dialog's rules --------------------------------------------------------

TEST(ExportRules, OptionsOpenInRangeAndGifOnlyWithOverlays) {
  struct Case {
    int pct;
    uint8_t want;
  } pcts[] = {{37, 25}, {38, 50}, {0, 25}, {200, 100}, {62, 50}, {63, 75}, {100, 100}};
  for (const Case& c : pcts) EXPECT_EQ(snap_scale_pct(c.pct), c.want) << c.pct;

  orvel_app::settings::ScreenshotSettings s;
  s.annotate_export_format = ShotExportFormat::Gif;
  s.annotate_export_jpeg_quality = 10;
  s.annotate_export_gif_delay_ms = 5000;
  s.annotate_export_scale_pct = 37;
  ExportOptions plain = load_export_options(s, false, 500);
  EXPECT_TRUE(plain.open);
  EXPECT_EQ(plain.format, ShotExportFormat::Png);
  EXPECT_EQ(plain.jpeg_quality, 40);
  EXPECT_EQ(plain.gif_delay_ms, 1000u);
  EXPECT_EQ(plain.scale_pct, 25);
  ExportOptions compare = load_export_options(s, true, 150);
  EXPECT_EQ(compare.format, ShotExportFormat::Gif);
  EXPECT_EQ(compare.gif_delay_ms, 200u) << "the flash interval, held to 200..1000";
}

TEST(ExportRules, SlidersMapTheTrackWithHalvesAwayFromZero) {
  EXPECT_EQ(jpeg_quality_at(0.0f), 40);
  EXPECT_EQ(jpeg_quality_at(1.0f), 100);
  EXPECT_EQ(jpeg_quality_at(0.5f), 70);
  EXPECT_EQ(jpeg_quality_at(0.25f), 55);
  EXPECT_EQ(jpeg_quality_at(1.7f), 100);
  EXPECT_EQ(gif_delay_at(0.5f), 600u);
  EXPECT_EQ(gif_delay_at(1.0f / 3.0f), 467u);
  EXPECT_EQ(gif_delay_at(-1.0f), 200u);
}

TEST(ExportRules, SizeReadoutFollowsTurnPaddingOutputSizeAndScale) {
  using orvel_core::OutSize;
  struct Case {
    const char* name;
    uint32_t w, h;
    uint16_t rotate;
    std::optional<float> padding;
    std::optional<OutSize> out;
    bool scaled;
    uint8_t pct;
    PixelDims want;
  } cases[] = {
      {"plain", 1200, 800, 0, {}, {}, false, 50, {1200, 800}},
      {"turned", 1200, 800, 90, {}, {}, false, 50, {800, 1200}},
      {"padding 0.1", 1000, 500, 0, 0.1f, {}, false, 50, {1250, 625}},
      {"padding 0.25", 1000, 500, 0, 0.25f, {}, false, 50, {2000, 1000}},
      {"negative padding", 1000, 500, 0, -0.2f, {}, false, 50, {1000, 500}},
      {"output width only", 1000, 500, 0, 0.1f, OutSize{1920, 0}, false, 50, {1920, 960}},
      {"output size 0 x 0", 1000, 500, 0, 0.1f, OutSize{0, 0}, false, 50, {1250, 625}},
      {"output size past the limits", 1000, 500, 0, 0.1f, OutSize{30000, 40000}, false, 50, {16384, 32768}},
      {"25 % of 3 x 3", 3, 3, 0, {}, {}, true, 25, {1, 1}},
      {"50 % rounds up", 1000, 500, 0, 0.1f, {}, true, 50, {625, 313}},
  };
  for (const Case& c : cases) {
    orvel_app::ShotTransform t;
    t.rotate = c.rotate;
    ExportOptions o;
    o.scaled = c.scaled;
    o.scale_pct = c.pct;
    EXPECT_EQ(export_size_readout(c.w, c.h, t, c.padding, c.out, o), c.want) << c.name;
  }
  const ExportOptions full;
  EXPECT_EQ(export_size_readout(1000, 500, {}, 0.45f, {}, full),
            export_size_readout(1000, 500, {}, 0.4f, {}, full))
      << "padding is held to 0.4";
}

TEST(ExportRules, ExtensionsAndProposedNames) {
  EXPECT_EQ(settle_export_path("/d/shot", ShotExportFormat::Png), fs::path("/d/shot.png"));
  EXPECT_EQ(settle_export_path("/d/shot.tiff", ShotExportFormat::Webp), fs::path("/d/shot.webp"));
  EXPECT_EQ(settle_export_path("/d/shot.JPG", ShotExportFormat::Png), fs::path("/d/shot.JPG"));
  EXPECT_EQ(settle_export_path("/d/shot.jpeg", ShotExportFormat::Gif), fs::path("/d/shot.jpeg"));
  EXPECT_EQ(suggested_export_name(std::nullopt, fs::path("/a/b/shot1.png"), ShotExportFormat::Jpeg),
            "shot1.jpg");
  EXPECT_EQ(suggested_export_name(std::string("/p/notes.snip"), std::nullopt, ShotExportFormat::Webp),
            "notes.webp");
  EXPECT_TRUE(
      suggested_export_name(std::nullopt, std::nullopt, ShotExportFormat::Gif).starts_with("Glimara-"));
  orvel_app::settings::Settings s;
  s.screenshot.save_dir = "/shots";
  EXPECT_EQ(default_save_folder(std::string("/p/notes.snip"), fs::path("/a/b/shot1.png"), s), fs::path("/p"));
  EXPECT_EQ(default_save_folder(std::nullopt, fs::path("/a/b/shot1.png"), s), fs::path("/a/b"));
  EXPECT_EQ(default_save_folder(std::nullopt, std::nullopt, s), fs::path("/shots"));
  EXPECT_EQ(settle_package_path("/d/notes"), fs::path("/d/notes.snip"));
  EXPECT_EQ(settle_package_path("/d/notes.png"), fs::path("/d/notes.snip"));
  EXPECT_EQ(settle_package_path("/d/notes.ANNOT"), fs::path("/d/notes.ANNOT"));
}

// ---- export jobs --------------------------------------------------------------

class ExportJob : public ::testing::Test {
 protected:
  ExportRequest request(const std::string& name, ShotExportFormat f) {
    ExportRequest r;
    r.path = out_.path() / name;
    r.snapshot = snapshot_of(40, 30);
    r.settings.screenshot.save_dir = shots_.path().string();
    r.format = f;
    return r;
  }
  std::vector<orvel_app::history::ShotEntry> history() {
    return orvel_app::history::ScreenshotLibrary::read(shots_.path(), 30).entries();
  }
  test_support::TempDir out_{"export-out"};
  test_support::TempDir shots_{"export-shots"};
};

TEST_F(ExportJob, EachFormatIsWrittenAndRecorded) {
  struct Case {
    const char* name;
    ShotExportFormat format;
    std::string magic;
  } cases[] = {
      {"a.png", ShotExportFormat::Png, "\x89PNG"},
      {"b.webp", ShotExportFormat::Webp, "RIFF"},
      {"c.jpg", ShotExportFormat::Jpeg, "\xFF\xD8\xFF"},
      {"d.gif", ShotExportFormat::Gif, "GIF89a"},
  };
  for (const Case& c : cases) {
    const ExportOutcome done = write_export_file(request(c.name, c.format), {});
    ASSERT_TRUE(done.path) << c.name;
    EXPECT_EQ(head_of(*done.path, c.magic.size()), c.magic) << c.name;
    const auto img = decode(*done.path);
    EXPECT_EQ(img.width, 40u);
    EXPECT_EQ(img.height, 30u);
  }
  const auto entries = history();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.front().path, out_.path() / "d.gif");
  EXPECT_EQ(entries.front().width, 40u);
  ASSERT_TRUE(entries.front().capture_rect);
  EXPECT_EQ(entries.front().capture_rect->x, 10);
}

// A shot exported as it was taken is written from its own pixels, exactly;
// a layer over it or a turn still shows, and the shot itself is never
// changed by any of them.
TEST_F(ExportJob, AShotAsTakenIsWrittenExactlyAndWhatIsAddedStillShows) {
  struct Case {
    const char* name;
    std::function<void(OutputSnapshot&)> add;
    bool exact;
  };
  const Case cases[] = {
      {"as taken", [](OutputSnapshot&) {}, true},
      {"a box",
       [](OutputSnapshot& s) {
         orvel_app::ShotLayer e;
         e.mode = orvel_app::OverlayMode::Box;
         e.layer = orvel_app::OverlayLayer::for_mode(e.mode);
         e.layer.center = {0.5f, 0.5f};
         e.layer.size = 0.5f;
         e.layer.opacity = 1.0f;
         e.layer.color = orvel_app::OverlayColor::rgb(250, 10, 10);
         s.layers = std::make_shared<const orvel_app::LayerList>(orvel_app::LayerList{e});
       },
       false},
      {"turned", [](OutputSnapshot& s) { s.transform.flip_h = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRequest r = request(std::string(c.name) + ".png", ShotExportFormat::Png);
    c.add(r.snapshot);
    const std::vector<uint8_t> before = *r.snapshot.base.pixels;
    const ExportOutcome done = write_export_file(r, {});
    ASSERT_TRUE(done.path);
    const auto img = decode(*done.path);
    ASSERT_EQ(img.width, 40u);
    ASSERT_EQ(img.height, 30u);
    EXPECT_EQ(img.pixels == before, c.exact);
    EXPECT_EQ(*r.snapshot.base.pixels, before);
    // The JPEG of the same, within its loss of the shot's smooth ramps.
    r.path = out_.path() / (std::string(c.name) + ".jpg");
    r.format = ShotExportFormat::Jpeg;
    ASSERT_TRUE(write_export_file(r, {}).path);
    const auto jpeg = decode(r.path);
    ASSERT_EQ(jpeg.pixels.size(), before.size());
    int worst = 0;
    for (size_t i = 0; i < before.size(); ++i)
      worst = std::max(worst, std::abs(int{jpeg.pixels[i]} - int{before[i]}));
    EXPECT_EQ(worst <= 12, c.exact) << worst;
  }
  EXPECT_EQ(history().size(), 6u);
}

// An export whose history is held by another program, which keeps writing
// it, is written down beside the index before the save waits for the lock:
// a quit during that wait keeps the entry.
TEST_F(ExportJob, AnExportsEntryIsWrittenDownBeforeItsSaveWaitsForTheLock) {
  using orvel_app::history::ScreenshotLibrary;
  const fs::path index = shots_.path() / ScreenshotLibrary::kIndexName;
  ASSERT_FALSE(orvel_core::files::write_atomic(index, "[]"));
  test_support::ForeignHistoryLock lock(shots_.path());
  ASSERT_TRUE(lock.held());
  const ExportRequest r = request("held.png", ShotExportFormat::Png);
  const pid_t child = ::fork();
  if (child == 0) {
    (void)write_export_file(r, {});
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  const fs::path note = shots_.path() / ScreenshotLibrary::kWaitingName;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool noted = false;
  for (int turn = 0; !noted && std::chrono::steady_clock::now() < until; ++turn) {
    // The holder is getting through, so the wait goes on.
    ASSERT_FALSE(orvel_core::files::write_atomic(index, turn % 2 ? "[ ]" : "[]"));
    auto text = orvel_core::files::read_all(note);
    noted = text && text->find("held.png") != std::string::npos;
    if (!noted) ::usleep(20'000);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(noted) << "the entry is on disk while its save waits";
  lock.let_go();
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.front().path, out_.path() / "held.png");
}

TEST_F(ExportJob, ScaledExportsHalveAndALookDropsTheCaptureRectangle) {
  ExportRequest r = request("half.png", ShotExportFormat::Png);
  r.snapshot = snapshot_of(10, 10);
  r.scale = 0.25f;  // 2.5 rounds up to 3
  r.keep_capture_rect = false;
  const ExportOutcome done = write_export_file(r, {});
  ASSERT_TRUE(done.path);
  const auto img = decode(*done.path);
  EXPECT_EQ(img.width, 3u);
  EXPECT_EQ(img.height, 3u);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history().front().width, 3u);
  EXPECT_FALSE(history().front().capture_rect);
}

// The invisible mark goes into the pixels that are written, after scaling;
// JPEG cannot keep it and says so.
TEST_F(ExportJob, TheInvisibleMarkSurvivesScalingAndJpegReportsItLost) {
  orvel_app::ShotWatermark wm;
  wm.text = "owner 7";
  wm.digital = true;
  ExportRequest png = request("marked.png", ShotExportFormat::Png);
  png.snapshot = snapshot_of(200, 120);
  png.snapshot.watermark = wm;
  png.scale = 0.5f;
  const ExportOutcome done = write_export_file(png, {});
  ASSERT_TRUE(done.path);
  EXPECT_FALSE(done.mark_lost);
  const auto img = decode(*done.path);
  ASSERT_EQ(img.width, 100u);
  EXPECT_EQ(orvel_app::shot_watermark::read_lsb_watermark(img.pixels, img.width, img.height),
            std::optional<std::string>("owner 7"));

  ExportRequest jpeg = request("marked.jpg", ShotExportFormat::Jpeg);
  jpeg.snapshot.watermark = wm;
  const ExportOutcome lossy = write_export_file(jpeg, {});
  ASSERT_TRUE(lossy.path);
  EXPECT_TRUE(lossy.mark_lost);
}

// A file that was written is an export, even when the history cannot take it.
TEST_F(ExportJob, AHistoryThatCannotBeWrittenDoesNotFailTheExport) {
  const fs::path blocker = shots_.path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  ExportRequest r = request("kept.png", ShotExportFormat::Png);
  r.settings.screenshot.save_dir = (blocker / "shots").string();
  const ExportOutcome done = write_export_file(r, {});
  ASSERT_TRUE(done.path);
  EXPECT_TRUE(done.history_failed);
  EXPECT_TRUE(fs::exists(*done.path));
}

TEST_F(ExportJob, NothingIsWrittenForAnImageWithoutPixels) {
  ExportRequest r = request("none.png", ShotExportFormat::Png);
  r.snapshot = snapshot_of(0, 0);
  EXPECT_FALSE(write_export_file(r, {}).path);
  EXPECT_TRUE(out_.empty());
  EXPECT_TRUE(history().empty());
}

// ---- packages -------------------------------------------------------------------

TEST(PackageJob, SavesLayersOverlaysAndLookAndSurvivesAHistoryFailure) {
  test_support::TempDir dir("package-job");
  PackageRequest r;
  OutputSnapshot s = snapshot_of(60, 40);
  r.base = s.base;
  orvel_app::AnnotateDoc doc;
  DrawnLayerStyle box;
  add_drawn_layer(doc, orvel_app::OverlayMode::Outline, "#FF0000", box, {0.1f, 0.1f}, {0.5f, 0.5f}, 60, 40,
                  4);
  r.layers = doc.shared_layers();
  orvel_app::ShotImageOverlay o;
  o.image = s.base.pixels;
  o.width = 60;
  o.height = 40;
  o.opacity = 0.5f;
  r.overlays.push_back(o);
  r.compare_flash = true;
  r.compare_flash_ms = 300;
  orvel_app::BackgroundStyle bg;
  bg.padding = 0.1f;
  r.background = bg;
  r.path = dir.path() / "notes";
  r.settings.screenshot.save_dir = (dir.path() / "shots").string();

  const PackageOutcome done = write_shot_package(r);
  ASSERT_TRUE(done.path);
  EXPECT_EQ(*done.path, dir.path() / "notes.snip");
  EXPECT_FALSE(done.history_failed);
  auto loaded = orvel_app::shot_package::load_shot_package(*done.path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->base_width, 60u);
  EXPECT_EQ(loaded->project.elements.size(), 1u);
  ASSERT_EQ(loaded->overlays.size(), 1u);
  EXPECT_FLOAT_EQ(loaded->overlays[0].opacity, 0.5f);
  ASSERT_TRUE(loaded->project.background.style);
  EXPECT_FLOAT_EQ(loaded->project.background.style->padding, 0.1f);
  const auto entries = orvel_app::history::ScreenshotLibrary::read(dir.path() / "shots", 30).entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, *done.path);

  // The history cannot be written: the package is saved all the same.
  std::ofstream(dir.path() / "blocker") << "x";
  r.settings.screenshot.save_dir = (dir.path() / "blocker" / "shots").string();
  r.path = dir.path() / "again.annot";
  const PackageOutcome kept = write_shot_package(r);
  ASSERT_TRUE(kept.path);
  EXPECT_EQ(*kept.path, dir.path() / "again.annot");
  EXPECT_TRUE(kept.history_failed);
}

// Another program holds the history: the package is saved, and the outcome
// says its entry waits rather than that it failed.
TEST(PackageJob, AHeldHistoryLetsTheEntryWait) {
  test_support::TempDir dir("package-held");
  PackageRequest r;
  r.base = snapshot_of(30, 20).base;
  r.path = dir.path() / "held";
  r.settings.screenshot.save_dir = dir.path().string();
  test_support::ForeignHistoryLock lock(dir.path());
  ASSERT_TRUE(lock.held());
  const PackageOutcome done = write_shot_package(r);
  ASSERT_TRUE(done.path);
  EXPECT_TRUE(fs::exists(*done.path));
  EXPECT_TRUE(done.history_failed);
  EXPECT_TRUE(done.history_waiting);
}

// A package without a capture rectangle (made by hand, or by another
// writer) opened and saved again: no rectangle is invented, and the pixel
// ratio is the one the package states, 1 when nothing states one.
TEST(PackageJob, APackageWithoutACaptureRectangleKeepsItsPixelRatio) {
  test_support::TempDir dir("package-no-rect");
  struct Case {
    const char* name;
    std::optional<double> stated;  // none: a shot that came from no package
    double saved;
  } const cases[] = {
      {"a 2x package", 2.0, 2.0}, {"a 1x package", 1.0, 1.0}, {"no package", std::nullopt, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutputSnapshot s = snapshot_of(60, 40);
    BaseImage base = s.base;
    base.rect = {};  // as the editor opens a package that has none
    EditorModel m(OpeningShot{base, std::nullopt, false}, EditorSetup{});
    if (c.stated) {
      orvel_app::ShotPackageContent content;
      content.base_image = *s.base.pixels;
      content.base_width = 60;
      content.base_height = 40;
      content.device_pixel_ratio = *c.stated;
      const fs::path made = dir.path() / "made.snip";
      ASSERT_TRUE(orvel_app::shot_package::save_shot_package(made, content));
      auto opened = orvel_app::shot_package::load_shot_package(made);
      ASSERT_TRUE(opened);
      ASSERT_FALSE(opened->project.meta.capture_rect);
      m.apply_package(*opened);
    }
    PackageRequest r = take_package_request(m, dir.path() / "saved.snip", orvel_core::ShotMode::Area, {});
    r.settings.screenshot.save_dir = (dir.path() / "shots").string();
    const PackageOutcome done = write_shot_package(r);
    ASSERT_TRUE(done.path);
    auto saved = orvel_app::shot_package::load_shot_package(*done.path);
    ASSERT_TRUE(saved);
    EXPECT_DOUBLE_EQ(saved->project.meta.canvas.device_pixel_ratio, c.saved);
    EXPECT_FALSE(saved->project.meta.capture_rect) << "no rectangle is made up";
    EXPECT_EQ(saved->project.meta.canvas.width, 60u);
  }
}

// ---- the share file ---------------------------------------------------------------

TEST(ShareFile, IsPrivateReplacedWholeAndNeverFollowsALink) {
  test_support::TempDir dir("share-file");
  const fs::path folder = dir.path() / "private";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  const fs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, folder / kShareFileName);

  auto written = write_private_file(folder, kShareFileName, "first");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, folder / kShareFileName);
  EXPECT_FALSE(fs::is_symlink(*written));
  EXPECT_EQ(head_of(victim, 100), "keep me");
  struct stat st {};
  ASSERT_EQ(::lstat(written->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(write_private_file(folder, kShareFileName, "second"));
  EXPECT_EQ(head_of(*written, 100), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // A folder others can enter is refused.
  const fs::path open_folder = dir.path() / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0755);
  EXPECT_FALSE(write_private_file(open_folder, kShareFileName, "x"));
  EXPECT_TRUE(fs::is_empty(open_folder));
  // The real share file lands in the process's private folder.
  auto share = write_share_png("png bytes");
  ASSERT_TRUE(share);
  EXPECT_TRUE(share->filename().string().starts_with(kShareFileStem)) << share->string();
  EXPECT_EQ(share->extension(), ".png");
  ASSERT_EQ(::lstat(share->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// Every share writes a file of its own: a link copied from an earlier share
// keeps naming the picture it was copied for.
TEST(ShareFile, EachShareGetsANewFileAndNoneIsReplaced) {
  test_support::TempDir dir("share-new");
  const fs::path folder = dir.path() / "private";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  const fs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "keep me";
  // A link planted under the second name is skipped, never followed.
  fs::create_symlink(victim, folder / "shot-2.png");

  auto first = write_new_private_file(folder, "shot", ".png", "first");
  auto second = write_new_private_file(folder, "shot", ".png", "second");
  auto third = write_new_private_file(folder, "shot", ".png", "third");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, folder / "shot.png");
  EXPECT_EQ(*second, folder / "shot-3.png");
  EXPECT_EQ(*third, folder / "shot-4.png");
  EXPECT_EQ(head_of(*first, 100), "first");
  EXPECT_EQ(head_of(*second, 100), "second");
  EXPECT_EQ(head_of(*third, 100), "third");
  EXPECT_EQ(head_of(victim, 100), "keep me");
  struct stat st {};
  ASSERT_EQ(::lstat(second->c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind: three files and the planted link.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
  // A folder others can enter is refused here too.
  const fs::path open_folder = dir.path() / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0755);
  EXPECT_FALSE(write_new_private_file(open_folder, "shot", ".png", "x"));
  EXPECT_TRUE(fs::is_empty(open_folder));

  auto a = write_share_png("a");
  auto b = write_share_png("b");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), b->parent_path());
  EXPECT_EQ(head_of(*a, 10), "a");
  EXPECT_EQ(head_of(*b, 10), "b");
}

}  // namespace
