#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include "updater/feed_fixture.hpp"

namespace {

using orvel_updater::UpdateError;
using orvel_updater::UpdateManifest;
using Kind = UpdateError::Kind;

std::string valid_json() {
  auto m = updater_test::sample_manifest("https://example.invalid/a.tar");
  m.signature = "sig";
  return updater_test::manifest_json(m);
}

// `valid_json()` with `from` replaced by `to`.
std::string edited(std::string_view from, std::string_view to) {
  std::string s = valid_json();
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(Manifest, ReadsTheObjectFormWithItsDefaults) {
  auto m = UpdateManifest::from_json(valid_json());
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->version, "0.1.1");
  EXPECT_EQ(m->build, 900u);
  EXPECT_FALSE(m->min_os_version);
  EXPECT_FALSE(m->minimum_build);
  EXPECT_FALSE(m->release_notes);
  EXPECT_FALSE(m->rollout);
  EXPECT_EQ(m->artifact.url, "https://example.invalid/a.tar");
  // Absent optional keys and unknown keys at every level.
  auto lean = UpdateManifest::from_json(
      R"({"schema_version":1,"app":"G","platform":"linux-x86_64","channel":"c","version":"1.0.0","build":3,)"
      R"("published_at":"p","artifact":{"url":"u","size":0,"sha256":"s","signature":"x","architecture":"a","extra":1},)"
      R"("signature":"s","whatever":[1,2]})");
  ASSERT_TRUE(lean) << lean.error().display();
  EXPECT_FALSE(lean->mandatory);
  EXPECT_FALSE(lean->disabled);
  EXPECT_EQ(lean->artifact.size, 0u);
}

TEST(Manifest, ReadsTheArrayForm) {
  auto m = UpdateManifest::from_json(
      R"([1,"G","linux-x86_64","c","1.2.3",7,null,true,9,"p",["t","https://n"],["u",5,"h","s","a"],"sig",[true,150]])");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_TRUE(m->mandatory);
  EXPECT_EQ(m->minimum_build, 9u);
  ASSERT_TRUE(m->rollout);
  EXPECT_EQ(m->rollout->percentage, 150);
  EXPECT_FALSE(m->disabled);  // missing at the end: its default
  ASSERT_TRUE(m->release_notes);
  EXPECT_EQ(m->release_notes->url, "https://n");
  auto short_form = UpdateManifest::from_json(R"([1,"G","linux-x86_64","c"])");
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error().kind, Kind::ManifestParse);
  EXPECT_NE(short_form.error().text.find("invalid length"), std::string::npos) << short_form.error().text;
}

TEST(Manifest, RefusesWhatIsNotOneStrictManifest) {
  struct Case {
    const char* what;
    std::string text;
    std::string_view message;  // part of the reader's text
  };
  const Case cases[] = {
      {"a second version key", edited(R"("version": "0.1.1")", R"("version": "0.1.1", "version": "0.1.2")"),
       "duplicate field `version`"},
      {"null mandatory", edited(R"("mandatory": false)", R"("mandatory": null)"), "invalid type"},
      {"null disabled", edited(R"("disabled": false)", R"("disabled": null)"), "invalid type"},
      {"negative build", edited(R"("build": 900)", R"("build": -1)"), "invalid"},
      {"fractional build", edited(R"("build": 900)", R"("build": 9.5)"), "invalid"},
      {"schema beyond 32 bits", edited(R"("schema_version": 1)", R"("schema_version": 4294967296)"),
       "invalid"},
      {"percentage above 255",
       edited(R"("rollout": null)", R"("rollout": {"enabled": true, "percentage": 256})"), "invalid"},
      {"missing platform", edited(R"("platform": "linux-x86_64",)", ""), "missing field `platform`"},
      {"text after the document", valid_json() + " x", "trailing"},
      {"a version that climbs out", edited(R"("version": "0.1.1")", R"("version": "../../x")"),
       "semantic version"},
      {"a version with a separator", edited(R"("version": "0.1.1")", R"("version": "1.0.0/x")"),
       "semantic version"},
      {"a version that is not semver", edited(R"("version": "0.1.1")", R"("version": "1.0")"),
       "semantic version"},
  };
  for (const Case& c : cases) {
    auto m = UpdateManifest::from_json(c.text);
    ASSERT_FALSE(m) << c.what;
    EXPECT_EQ(m.error().kind, Kind::ManifestParse) << c.what;
    EXPECT_NE(m.error().text.find(c.message), std::string::npos) << c.what << ": " << m.error().text;
  }
  // Positions come with the reader's messages.
  auto dup = UpdateManifest::from_json(cases[0].text);
  EXPECT_NE(dup.error().display().find(" at line "), std::string::npos) << dup.error().display();
  // White space after the document is fine.
  EXPECT_TRUE(UpdateManifest::from_json(valid_json() + " \t\r\n"));
}

TEST(Manifest, ChecksTheSchemaBeforeThePlatform) {
  auto schema = UpdateManifest::from_json(edited(R"("schema_version": 1)", R"("schema_version": 2)"));
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error(), UpdateError::unsupported_schema(2));
  EXPECT_EQ(schema.error().display(), "unsupported schema version 2");
  std::string two = edited(R"("schema_version": 1)", R"("schema_version": 2)");
  two.replace(two.find("linux-x86_64"), 12, "macos");
  auto both = UpdateManifest::from_json(two);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().kind, Kind::UnsupportedSchemaVersion);
  auto platform =
      UpdateManifest::from_json(edited(R"("platform": "linux-x86_64")", R"("platform": "Linux-x86_64")"));
  ASSERT_FALSE(platform);
  EXPECT_EQ(platform.error().display(), "platform mismatch: Linux-x86_64");
}

TEST(UpdateErrorText, EveryVariantHasItsDisplayText) {
  const std::pair<UpdateError, std::string> cases[] = {
      {UpdateError::network("timed out"), "network: timed out"},
      {UpdateError::manifest_parse("x"), "manifest parse: x"},
      {UpdateError::unsupported_schema(3), "unsupported schema version 3"},
      {UpdateError::platform_mismatch("macos"), "platform mismatch: macos"},
      {UpdateError::of(Kind::BadManifestSignature), "bad manifest signature"},
      {UpdateError::of(Kind::Sha256Mismatch), "sha256 mismatch"},
      {UpdateError::of(Kind::BadArtifactSignature), "bad artifact signature"},
      {UpdateError::invalid_bundle("y"), "invalid bundle: y"},
      {UpdateError::of(Kind::NotAppBundle), "not running from an installed release"},
      {UpdateError::of(Kind::Cancelled), "cancelled"},
      {UpdateError::io(std::make_error_code(std::errc::no_space_on_device)), "io: No space left on device"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace

namespace {

// What the signing tool writes is what the program reads, field for field.
TEST(ManifestJson, WritesWhatItReadsBack) {
  auto m = updater_test::sample_manifest("https://x/a.tar");
  m.schema_version = 1;
  m.min_os_version = "2.36";
  m.mandatory = true;
  m.minimum_build = 850;
  m.release_notes = orvel_updater::ReleaseNotes{"Notes \"one\"", "https://x/n"};
  m.rollout = orvel_updater::Rollout{true, 40};
  updater_test::sign_manifest(m);
  auto back = orvel_updater::UpdateManifest::from_json(m.to_json());
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, m);
}

}  // namespace
