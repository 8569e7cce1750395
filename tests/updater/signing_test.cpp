#include "updater/signing.hpp"

#include <gtest/gtest.h>

#include "updater/feed_fixture.hpp"
#include "updater/verify.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_updater;
using Kind = UpdateError::Kind;
using updater_test::kTestPublicKey;

TEST(SigningPayload, IsNineLinesWithAnEmptyFloorWhenAbsent) {
  auto m = updater_test::sample_manifest("https://x/a.tar");
  m.artifact.size = 12;
  m.artifact.sha256 = "ABCDEF";
  EXPECT_EQ(signing::signing_payload(m),
            "app=Glimara\nplatform=linux-x86_64\nchannel=stable\nversion=0.1.1\nbuild=900\n"
            "artifact_url=https://x/a.tar\nartifact_size=12\nartifact_sha256=ABCDEF\nmin_os_version=\n");
  m.min_os_version = "2.36";
  EXPECT_TRUE(signing::signing_payload(m).ends_with("\nmin_os_version=2.36\n"));
  // The offer's terms, signed where the manifest sets them.
  m.mandatory = true;
  m.minimum_build = 7;
  m.disabled = true;
  EXPECT_TRUE(signing::signing_payload(m).ends_with(
      "\nmin_os_version=2.36\nmandatory=true\nminimum_build=7\ndisabled=true\n"));
}

TEST(Signatures, TheOffersTermsCannotBeDroppedFromASignedManifest) {
  auto m = updater_test::sample_manifest("https://x/a.tar");
  m.mandatory = true;
  m.minimum_build = 850;
  m.disabled = true;
  updater_test::sign_manifest(m);
  ASSERT_TRUE(signing::verify_manifest(m, kTestPublicKey));
  const std::function<void(UpdateManifest&)> drops[] = {
      [](UpdateManifest& x) { x.mandatory = false; },
      [](UpdateManifest& x) { x.minimum_build.reset(); },
      [](UpdateManifest& x) { x.minimum_build = 1; },
      [](UpdateManifest& x) { x.disabled = false; },
  };
  for (const auto& drop : drops) {
    auto changed = m;
    drop(changed);
    EXPECT_EQ(signing::verify_manifest(changed, kTestPublicKey).error().kind, Kind::BadManifestSignature);
  }
}

TEST(Base64, DecodesOnlyTheStrictStandardForm) {
  EXPECT_EQ(base64::decode("TWFu").value(), (std::vector<uint8_t>{'M', 'a', 'n'}));
  EXPECT_EQ(base64::decode("TWE=\n").value(), (std::vector<uint8_t>{'M', 'a'}));
  EXPECT_EQ(base64::decode("\xE3\x80\x80TQ==\xC2\xA0").value(), (std::vector<uint8_t>{'M'}));
  for (const char* bad :
       {"TWE", "TW=E", "TWF=", "TR==", "TQ=", "T===", "TW-u", "TW_u", "TWFu TWFu", "====", "TWFu="})
    EXPECT_FALSE(base64::decode(bad)) << bad;
}

TEST(Signatures, VerifyTheManifestPayloadOnly) {
  updater_test::trust_test_key();
  auto m = updater_test::sample_manifest("https://x/a.tar");
  updater_test::sign_manifest(m);
  ASSERT_TRUE(signing::verify_manifest(m, kTestPublicKey));
  // Fields outside the payload may change; the nine payload values may not,
  // nor may an unsigned manifest be made compulsory or withdrawn.
  auto loose = m;
  loose.rollout = Rollout{true, 5};
  loose.published_at = "later";
  loose.release_notes = ReleaseNotes{"t", "https://n"};
  EXPECT_TRUE(signing::verify_manifest(loose, kTestPublicKey));
  const std::function<void(UpdateManifest&)> edits[] = {
      [](UpdateManifest& x) { x.app = "Other"; },
      [](UpdateManifest& x) { x.channel = "beta"; },
      [](UpdateManifest& x) { x.version = "0.1.2"; },
      [](UpdateManifest& x) { x.build = 901; },
      [](UpdateManifest& x) { x.artifact.url = "https://y/a.tar"; },
      [](UpdateManifest& x) { x.artifact.size = 1; },
      [](UpdateManifest& x) { x.artifact.sha256 = "00"; },
      [](UpdateManifest& x) { x.min_os_version = "1"; },
      [](UpdateManifest& x) { x.platform = "linux"; },
      [](UpdateManifest& x) { x.mandatory = true; },
      [](UpdateManifest& x) { x.disabled = true; },
      [](UpdateManifest& x) { x.minimum_build = 4; },
  };
  for (const auto& edit : edits) {
    auto changed = m;
    edit(changed);
    EXPECT_EQ(signing::verify_manifest(changed, kTestPublicKey).error().kind, Kind::BadManifestSignature);
  }
  // A trailing line feed is white space; missing padding or a wrong length is not a signature.
  auto lf = m;
  lf.signature += "\n";
  EXPECT_TRUE(signing::verify_manifest(lf, kTestPublicKey));
  auto unpadded = m;
  unpadded.signature.pop_back();
  EXPECT_EQ(signing::verify_manifest(unpadded, kTestPublicKey).error().kind, Kind::BadManifestSignature);
  auto other = m;
  updater_test::sign_manifest(other, updater_test::kOtherSeedHex);
  EXPECT_EQ(signing::verify_manifest(other, kTestPublicKey).error().kind, Kind::BadManifestSignature);
  std::vector<uint8_t> sig63(63, 1), sig65(65, 1);
  for (const auto& s : {sig63, sig65}) {
    auto wrong = m;
    wrong.signature = base64::encode(s);
    EXPECT_EQ(signing::verify_manifest(wrong, kTestPublicKey).error().kind, Kind::BadManifestSignature);
  }
  // The installed release key is the one verify_manifest uses by default.
  EXPECT_EQ(signing::release_key(), kTestPublicKey);
  EXPECT_FALSE(signing::install_release_key("AAAA"));
  EXPECT_TRUE(signing::verify_manifest(m));
}

TEST(Signatures, AnUnusableKeyIsAManifestError) {
  const std::pair<std::string, std::string> cases[] = {
      {"not base64!", "公钥 base64: "},
      {"", "公钥长度不是 32 字节"},
      {base64::encode(std::vector<uint8_t>(31, 7)), "公钥长度不是 32 字节"},
      // y = 2 is not the y coordinate of any point of the curve.
      {base64::encode(std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "公钥无效: "},
  };
  for (const auto& [key, text] : cases) {
    auto k = signing::parse_public_key(key);
    ASSERT_FALSE(k) << key;
    EXPECT_EQ(k.error().kind, Kind::ManifestParse);
    EXPECT_TRUE(k.error().text.starts_with(text)) << k.error().text;
  }
  EXPECT_TRUE(signing::parse_public_key(std::string(kTestPublicKey) + "\n"));
}

TEST(VerifyDownload, ChecksSizeDigestAndSignatureInTurn) {
  updater_test::TempDir dir;
  const fs::path file = dir.path() / "Orvel.tar";
  updater_test::write_file(file, std::string(200000, 'q'));
  auto m = updater_test::sample_manifest();
  updater_test::describe_artifact(m, file);
  EXPECT_EQ(verify::sha256_file(file).value(), m.artifact.sha256);
  ASSERT_TRUE(verify::verify_download(file, m.artifact, kTestPublicKey));

  auto upper = m.artifact;
  std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(), ::toupper);
  EXPECT_TRUE(verify::verify_download(file, upper, kTestPublicKey));
  // The signature covers the lower-case digest text, never the manifest's spelling.
  upper.signature = updater_test::sign(upper.sha256);
  EXPECT_EQ(verify::verify_download(file, upper, kTestPublicKey).error().kind, Kind::BadArtifactSignature);

  auto no_size = m.artifact;
  no_size.size = 0;
  EXPECT_TRUE(verify::verify_download(file, no_size, kTestPublicKey));
  auto longer = m.artifact;
  longer.size += 1;
  EXPECT_EQ(verify::verify_download(file, longer, kTestPublicKey).error().kind, Kind::Sha256Mismatch);
  auto digest = m.artifact;
  digest.sha256[0] = digest.sha256[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(verify::verify_download(file, digest, kTestPublicKey).error().kind, Kind::Sha256Mismatch);
  auto stranger = m.artifact;
  stranger.signature = updater_test::sign(stranger.sha256, updater_test::kOtherSeedHex);
  EXPECT_EQ(verify::verify_download(file, stranger, kTestPublicKey).error().kind, Kind::BadArtifactSignature);
  EXPECT_EQ(verify::verify_download(dir.path() / "none", m.artifact, kTestPublicKey).error().kind, Kind::Io);
  EXPECT_EQ(updater_test::read_file(file), std::string(200000, 'q'));
}

}  // namespace
