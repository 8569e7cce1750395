// The export formats keep every value that outlives a run: the byte, the
// word in settings.json, the extension an export writes and the ones a
// chosen name may carry, and the kind of file the format byte makes. Each
// row is written down here by hand, apart from the formats' table, so a
// change to a stored value of the table fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/annotate/export.hpp"
#include "app/screenshot/image_io.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/shot_export_formats.hpp"
#include "app/settings_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = orvel_app::settings;
namespace ss = orvel_app::screenshot;
using st::ShotExportFormat;

struct Stored {
  ShotExportFormat format;
  uint8_t byte;
  const char* word;                // "annotate_export_format" in settings.json
  const char* written;             // the extension an export gives a bare name
  std::vector<std::string> reads;  // extensions a chosen name may carry for it
  std::string magic;               // how the file save_image writes with the byte begins
};

const std::vector<Stored> kStored = {
    {ShotExportFormat::Png, 0, "png", "png", {"png", "PNG"}, "\x89PNG\r\n"},
    {ShotExportFormat::Webp, 1, "webp", "webp", {"webp", "WebP"}, "RIFF"},
    {ShotExportFormat::Jpeg, 2, "jpeg", "jpg", {"jpg", "jpeg", "JPG"}, "\xff\xd8\xff"},
    {ShotExportFormat::Gif, 3, "gif", "gif", {"gif", "GIF"}, "GIF89a"},
};

class ExportFormatsTest : public settings_test::SettingsHome {};

TEST_F(ExportFormatsTest, EveryFormatKeepsItsStoredValues) {
  ASSERT_EQ(kStored.size(), st::kShotExportFormats.size()) << "a format without its row here";
  const std::vector<uint8_t> pixels(4 * 4 * 4, 0x80);
  for (const Stored& c : kStored) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(static_cast<uint8_t>(c.format), c.byte);
    EXPECT_EQ(ss::format_byte(c.format), c.byte);

    // settings.json: the word written, and read back.
    st::Settings s;
    s.screenshot.annotate_export_format = c.format;
    ASSERT_TRUE(s.save());
    EXPECT_NE(settings_test::read_file(settings_path())
                  .find(std::string("\"annotate_export_format\": \"") + c.word + "\""),
              std::string::npos);
    write_settings(std::string(R"({"screenshot": {"annotate_export_format": ")") + c.word + "\"}}");
    EXPECT_EQ(st::Settings::load().screenshot.annotate_export_format, c.format);

    // File names.
    EXPECT_EQ(orvel_app::annotate::settle_export_path("/d/shot", c.format),
              fs::path("/d/shot.") += c.written);
    EXPECT_EQ(orvel_app::annotate::suggested_export_name(std::nullopt, fs::path("/d/shot.tiff"), c.format),
              std::string("shot.") + c.written);
    for (const std::string& ext : c.reads) {
      EXPECT_EQ(st::shot_export_format_from_path("/d/shot." + ext), c.format) << ext;
      EXPECT_EQ(orvel_app::annotate::settle_export_path("/d/shot." + ext, ShotExportFormat::Png),
                fs::path("/d/shot." + ext))
          << ext << " is kept";
    }

    // The format byte picks the encoder.
    const fs::path file = home() / (std::string("shot.") + c.written);
    ASSERT_TRUE(ss::save_image(file, pixels, 4, 4, c.byte, 90)) << file;
    EXPECT_EQ(settings_test::read_file(file).substr(0, c.magic.size()), c.magic);
  }
}

}  // namespace
