// The updater window on the offscreen platform, against the Python feed
// server on 127.0.0.1: every phase, its texts, buttons and colours, the
// check, the download with its progress and cancel, the verification, and
// the refusal of a build tree to replace itself.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <cstring>
#include <filesystem>
#include <regex>

#include "support/gallery.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/capture_control_bar/bar_support.hpp"
#include "ui/windows/updater/updater.hpp"
#include "updater/client.hpp"
#include "updater/download.hpp"
#include "updater/feed_fixture.hpp"
#include "updater/installer.hpp"

namespace {

using orvel_ui::WindowSlot;

namespace fs = std::filesystem;
namespace up = orvel_ui::windows::updater;
namespace i18n = orvel_ui::i18n;
using Kind = up::UpdaterPhase::Kind;
using orvel_app::settings::ThemeMode;
using orvel_updater::AvailableUpdate;
using orvel_updater::UpdateManifest;

bool wait_for(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(20);
  return done();
}

// The texts of the button row, left to right, as "id" names.
std::vector<QString> buttons_of(up::UpdaterView& v) {
  std::vector<std::pair<int, QString>> found;
  for (auto* b : v.findChildren<up::UpdaterButton*>())
    if (b->isVisible()) found.emplace_back(b->mapTo(&v, QPoint(0, 0)).x(), b->objectName());
  std::sort(found.begin(), found.end());
  std::vector<QString> ids;
  for (auto& f : found) ids.push_back(f.second);
  return ids;
}

QString text_of(up::UpdaterView& v, const char* id) {
  for (auto* l : v.findChildren<QLabel*>(id))
    if (l->isVisible()) return l->text();
  return {};
}

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::apply(std::string("en-US"));
    updater_test::trust_test_key();
    ::setenv("ORVEL_UPDATES_DIR", (home_.dir.path() / "updates").c_str(), 1);
    ASSERT_TRUE(server_.running());
    std::string package;
    for (int i = 0; i < 2 * 1024 * 1024; ++i) package += static_cast<char>(i * 7);
    updater_test::write_file(files_.path() / "pkg.tar", package);
    manifest_ = updater_test::sample_manifest(server_.url("/pkg.tar"));
    manifest_.release_notes = orvel_updater::ReleaseNotes{"What's new", "https://example.invalid/notes"};
    updater_test::describe_artifact(manifest_, files_.path() / "pkg.tar");
    publish(manifest_);
  }
  void TearDown() override {
    views_.clear();
    QTest::qWait(0);
    orvel_ui::state::set_app_state(nullptr);
    ::unsetenv("ORVEL_UPDATES_DIR");
    i18n::apply(std::string("en-US"));
  }

  void publish(UpdateManifest m) {
    updater_test::sign_manifest(m);
    updater_test::write_file(files_.path() / "feed.json", updater_test::manifest_json(m));
  }

  orvel_ui::AppState& make(ThemeMode theme = ThemeMode::Light, bool with_feed = true) {
    auto s = home_.settings();
    s.general.theme = theme;
    if (with_feed) s.advanced.update_url = server_.url("/feed.json");
    st_ = home_.state(std::move(s));
    return *st_;
  }

  up::UpdaterView& view(std::optional<AvailableUpdate> update = std::nullopt) {
    auto v = std::make_unique<up::UpdaterView>(st_.get(), std::move(update));
    v->resize(460, 320);
    v->show();
    views_.push_back(std::move(v));
    return *views_.back();
  }

  AvailableUpdate offer(bool mandatory = false) { return AvailableUpdate{manifest_, mandatory}; }

  bar_test::Home home_;
  updater_test::TempDir files_;
  updater_test::FeedServer server_{files_.path()};
  UpdateManifest manifest_;
  std::unique_ptr<orvel_ui::AppState> st_;
  std::vector<std::unique_ptr<up::UpdaterView>> views_;
};

TEST(UpdaterProgress, PercentTruncatesAndCaps) {
  struct Case {
    uint64_t got, total;
    uint32_t pct;
  };
  for (const Case c :
       {Case{2, 3, 66}, {999, 1000, 99}, {1000, 1000, 100}, {5, 0, 0}, {4, 3, 100}, {0, 10, 0}})
    EXPECT_EQ(up::progress_percent(c.got, c.total), c.pct) << c.got << "/" << c.total;
  EXPECT_FLOAT_EQ(up::progress_fraction(4, 3), 1.0f);
}

TEST(UpdaterNotes, OpensOnlyWebAddresses) {
  test_support::gallery::app();
  for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "not a url", "", "ftp://host/x",
                          "https://", "/usr/bin/xterm"})
    EXPECT_FALSE(up::open_release_notes(QString::fromLatin1(bad))) << bad;
}

// Without a feed there is nothing to retry: the window says that no update
// source is set, in its language, with Close alone.
TEST_F(Updater, WithoutAFeedItSaysNoSourceIsSetWithClose) {
  make(ThemeMode::Light, /*with_feed=*/false);
  auto& v = view();
  ASSERT_EQ(v.phase().kind, Kind::Notice);
  EXPECT_EQ(text_of(v, "updater-heading"), "No update source is set");
  // In the user's words: no build setting and no file to edit.
  EXPECT_TRUE(text_of(v, "updater-detail").contains("has no update source"))
      << text_of(v, "updater-detail").toStdString();
  for (const char* internal : {"GLIMARA_UPDATE_FEED_URL", "settings.json", "update_url"})
    EXPECT_FALSE(text_of(v, "updater-detail").contains(QLatin1String(internal))) << internal;
  EXPECT_EQ(buttons_of(v), (std::vector<QString>{"updater-close"}));
  test_support::gallery::save(v, "updater-no-feed");
  i18n::apply(std::string("zh-CN"));
  ASSERT_TRUE(wait_for([&] { return text_of(v, "updater-heading") == "未设置更新源"; }));
  EXPECT_TRUE(text_of(v, "updater-detail").contains(QString::fromUtf8("没有更新源")));
  EXPECT_FALSE(text_of(v, "updater-detail").contains(QLatin1String("GLIMARA_UPDATE_FEED_URL")));
  i18n::apply(std::string("en-US"));
  // Download and install from a stale offer need a feed too.
  v.start_download(offer());
  EXPECT_EQ(v.phase().kind, Kind::Notice);
  EXPECT_FALSE(v.has_cancel_flag());
  // A rollback is told the same way: no failure, nothing to retry.
  up::UpdaterView rolled(st_.get(), std::nullopt, nullptr,
                         QString("Glimara 0.1.1 could not start and was rolled back"));
  rolled.show();
  EXPECT_EQ(rolled.phase().kind, Kind::Notice);
  EXPECT_EQ(text_of(rolled, "updater-heading"), "Glimara 0.1.1 could not start and was rolled back");
  EXPECT_EQ(buttons_of(rolled), (std::vector<QString>{"updater-close"}));
}

TEST_F(Updater, ChecksTheFeedAndOffersTheSignedRelease) {
  auto& state = make();
  ASSERT_TRUE(state.settings->general.installation_id.empty());
  auto& v = view();
  // The first check made the installation id and saved it.
  EXPECT_EQ(state.settings->general.installation_id.size(), 36u);
  EXPECT_EQ(orvel_app::settings::Settings::load().general.installation_id,
            state.settings->general.installation_id);
  EXPECT_EQ(v.phase().kind, Kind::Checking);
  EXPECT_EQ(text_of(v, "updater-status"), "Checking for updates…");
  EXPECT_TRUE(buttons_of(v).empty());
  ASSERT_TRUE(wait_for([&] { return v.phase().kind != Kind::Checking; }));
  ASSERT_EQ(v.phase().kind, Kind::Available) << v.phase().message.toStdString();
  EXPECT_EQ(text_of(v, "updater-heading"), "Version 0.1.1 (900) is available");
  EXPECT_EQ(text_of(v, "updater-detail"), "Released 2026-12-01");
  EXPECT_EQ(text_of(v, "updater-notes"), "What's new");
  EXPECT_EQ(text_of(v, "updater-mandatory"), "");
  EXPECT_EQ(buttons_of(v), (std::vector<QString>{"updater-download", "updater-later"}));
  // A feed with nothing newer: up to date, with the running version.
  auto old = manifest_;
  old.build = 1;
  publish(old);
  v.start_check();
  ASSERT_TRUE(wait_for([&] { return v.phase().kind != Kind::Checking; }));
  ASSERT_EQ(v.phase().kind, Kind::UpToDate);
  EXPECT_EQ(text_of(v, "updater-detail"), "Current version: 0.1.0 (717)");
  EXPECT_EQ(buttons_of(v), (std::vector<QString>{"updater-close"}));
  // A manifest signed by a stranger fails with its error text.
  auto strange = manifest_;
  updater_test::sign_manifest(strange, updater_test::kOtherSeedHex);
  updater_test::write_file(files_.path() / "feed.json", updater_test::manifest_json(strange));
  v.start_check();
  ASSERT_TRUE(wait_for([&] { return v.phase().kind != Kind::Checking; }));
  EXPECT_EQ(v.phase().message, "bad manifest signature");
  // An empty feed address counts as configured and fails on the network.
  st_->settings.change_unwritten([&](orvel_app::settings::Settings& s) { s.advanced.update_url = ""; });
  v.start_check();
  ASSERT_TRUE(wait_for([&] { return v.phase().kind != Kind::Checking; }));
  EXPECT_TRUE(v.phase().message.startsWith("network: ")) << v.phase().message.toStdString();
}

TEST_F(Updater, AMandatoryOfferHasAWarningAndNoLater) {
  make();
  manifest_.release_notes.reset();
  auto& v = view(offer(true));
  EXPECT_EQ(text_of(v, "updater-mandatory"), "This update is required to continue using Glimara.");
  EXPECT_EQ(text_of(v, "updater-notes"), "");
  EXPECT_EQ(buttons_of(v), (std::vector<QString>{"updater-download"}));
}

TEST_F(Updater, DownloadsVerifiesAndABuildTreeRefusesToInstall) {
  make();
  auto& v = view(offer());
  QTest::mouseClick(v.findChild<QWidget*>("updater-download"), Qt::LeftButton);
  EXPECT_EQ(v.phase().kind, Kind::Downloading);
  EXPECT_TRUE(v.has_cancel_flag());
  EXPECT_TRUE(v.refreshing());
  EXPECT_EQ(buttons_of(v), (std::vector<QString>{"updater-cancel"}));
  ASSERT_TRUE(wait_for([&] { return v.phase().kind == Kind::Ready || v.phase().kind == Kind::Failed; }));
  ASSERT_EQ(v.phase().kind, Kind::Ready) << v.phase().message.toStdString();
  EXPECT_FALSE(v.has_cancel_flag());
  EXPECT_FALSE(v.refreshing());
  EXPECT_EQ(v.phase().path, home_.dir.path() / "updates" / "0.1.1" / "Orvel.tar");
  EXPECT_EQ(text_of(v, "updater-heading"), "Version 0.1.1 is ready to install");
  EXPECT_EQ(buttons_of(v), (std::vector<QString>{"updater-install"}));
  // This test program is a build tree: it never replaces itself.
  // Installing runs off the UI thread, with its own progress and no buttons.
  QTest::mouseClick(v.findChild<QWidget*>("updater-install"), Qt::LeftButton);
  EXPECT_EQ(v.phase().kind, Kind::Installing);
  EXPECT_TRUE(buttons_of(v).empty());
  ASSERT_TRUE(wait_for([&] { return v.phase().kind != Kind::Installing; }));
  ASSERT_EQ(v.phase().kind, Kind::Failed);
  EXPECT_EQ(text_of(v, "updater-detail"), "not running from an installed release");
}

TEST_F(Updater, ABadPackageFailsAndIsDeletedForTheNextTry) {
  make();
  auto bad = offer();
  bad.manifest.artifact.signature =
      updater_test::sign(bad.manifest.artifact.sha256, updater_test::kOtherSeedHex);
  auto& v = view(bad);
  v.start_download(bad);
  ASSERT_TRUE(wait_for([&] { return v.phase().kind == Kind::Ready || v.phase().kind == Kind::Failed; }));
  EXPECT_EQ(v.phase().message, "bad artifact signature");
  EXPECT_FALSE(fs::exists(home_.dir.path() / "updates" / "0.1.1" / "Orvel.tar"));
}

// Every error is worded in the window's language; the texts the updater
// writes itself keep their numbers, the HTTP client's and the system's pass
// through.
TEST(UpdaterErrors, AreWordedInTheWindowsLanguage) {
  test_support::gallery::app();
  using E = orvel_updater::UpdateError;
  struct Case {
    E error;
    const char* en;
    const char* zh;
  };
  const Case cases[] = {
      {E::size_mismatch(90, 100), "network: download size mismatch: 90 != 100",
       "网络错误：下载大小不符：90 != 100"},
      {E::over_signed_size(300), "network: download larger than the signed size of 300 bytes",
       "网络错误：下载超过签名大小 300 字节"},
      {E::network("Could not connect to server"), "network: Could not connect to server",
       "网络错误：Could not connect to server"},
      {E::manifest_parse("EOF at line 1 column 2"), "manifest parse: EOF at line 1 column 2",
       "无法读取更新清单：EOF at line 1 column 2"},
      {E::unsupported_schema(7), "unsupported schema version 7", "不支持的清单格式版本 7"},
      {E::platform_mismatch("windows"), "platform mismatch: windows", "平台不符：windows"},
      {E::of(E::Kind::BadManifestSignature), "bad manifest signature", "更新清单签名无效"},
      {E::of(E::Kind::Sha256Mismatch), "sha256 mismatch", "SHA-256 校验不符"},
      {E::of(E::Kind::BadArtifactSignature), "bad artifact signature", "安装包签名无效"},
      {E::invalid_bundle("no release.json"), "invalid bundle: no release.json",
       "安装包无效：no release.json"},
      {E::of(E::Kind::NotAppBundle), "not running from an installed release", "当前运行的不是已安装的版本"},
      {E::of(E::Kind::Cancelled), "cancelled", "已取消"},
  };
  for (const auto& c : cases) {
    i18n::apply(std::string("en-US"));
    EXPECT_EQ(up::error_text(c.error).toStdString(), c.en);
    // English words what the updater logs, except the size mismatch's own text.
    if (c.error.detail != E::Detail::SizeMismatch) {
      EXPECT_EQ(c.error.display(), c.en);
    }
    i18n::apply(std::string("zh-CN"));
    EXPECT_EQ(up::error_text(c.error).toStdString(), c.zh);
  }
  i18n::apply(std::string("en-US"));
}

// The updater's own refusals, made by its real parts (the feed client
// against the loopback server, the unpacking of crafted packages, the tree
// check), read in the Chinese window hold no English beyond the names and
// addresses they quote.
TEST(UpdaterErrors, TheUpdatersOwnRefusalsFollowTheLanguage) {
  test_support::gallery::app();
  using E = orvel_updater::UpdateError;
  updater_test::TempDir files;
  updater_test::FeedServer server(files.path());
  ASSERT_TRUE(server.running());
  updater_test::write_file(files.path() / "feed.json", "{}");
  const auto agent = orvel_updater::client::build_agent(std::nullopt, std::nullopt);
  std::vector<std::pair<std::string, E>> made;
  const auto fetch = [&](const std::string& what, const std::string& url) {
    auto got = orvel_updater::client::fetch_manifest(url, agent);
    ASSERT_FALSE(got) << what;
    made.emplace_back(what, got.error());
  };
  fetch("plain http elsewhere", "http://example.org/feed.json");
  fetch("endless redirects", server.url("/redirect/20/feed.json"));
  fetch("a missing feed", server.url("/status/404"));
  fetch("nobody listening", "http://127.0.0.1:9/feed.json");
  fetch("a manifest of nothing", server.url("/feed.json"));
  const auto unpack = [&](const std::string& what, const std::vector<updater_test::TarEntry>& entries,
                          uint64_t max_bytes = UINT64_MAX,
                          uint64_t max_entries = orvel_updater::installer::kMaxEntries) {
    orvel_updater::installer::UnpackLimits limits;
    limits.max_bytes = max_bytes;
    limits.max_entries = max_entries;
    updater_test::TempDir into;
    const fs::path tar = files.path() / "pkg.tar";
    updater_test::write_tar(tar, entries);
    auto got = orvel_updater::installer::unpack(tar, into.path(), limits);
    ASSERT_FALSE(got) << what;
    made.emplace_back(what, got.error());
  };
  using T = updater_test::TarEntry;
  unpack("a link leading out", {{"bin", T::Dir, "", 0755}, {"bin/glimara", T::Symlink, "../../x", 0777}});
  unpack("an escaping name", {{"../x", T::File, "x", 0644}});
  unpack("a hard link", {{"a", T::File, "x", 0644}, {"b", T::HardLink, "a", 0644}});
  unpack("a fifo", {{"f", T::Fifo, "", 0644}});
  unpack("too large", {{"a", T::File, std::string(4096, 'x'), 0644}}, 100);
  unpack("too many entries", {{"a", T::File, "x", 0644}, {"b", T::File, "y", 0644}}, UINT64_MAX, 1);
  {
    updater_test::TempDir into;
    updater_test::write_file(files.path() / "junk.tar", std::string(2000, '\x7f'));
    auto got = orvel_updater::installer::unpack(files.path() / "junk.tar", into.path());
    ASSERT_FALSE(got);
    made.emplace_back("not an archive", got.error());
    auto tree = orvel_updater::installer::check_tree(into.path(), updater_test::sample_manifest());
    ASSERT_FALSE(tree);
    made.emplace_back("an empty tree", tree.error());
  }
  made.emplace_back("a full disk", E::io(std::make_error_code(std::errc::no_space_on_device)));
  made.emplace_back("an odd system failure", E::io(std::make_error_code(std::errc::broken_pipe)));
  const std::regex english("[A-Za-z]{2,}");
  for (const auto& [what, error] : made) {
    i18n::apply(std::string("zh-CN"));
    std::string zh = up::error_text(error).toStdString();
    i18n::apply(std::string("en-US"));
    const std::string en = up::error_text(error).toStdString();
    EXPECT_NE(zh, en) << what;
    // What the text quotes (an address, an entry's name) stays as it is.
    for (const auto& [name, value] : error.args)
      for (size_t at; !value.empty() && (at = zh.find(value)) != std::string::npos;)
        zh.erase(at, value.size());
    std::string left = zh;
    for (const char* word : {"https", "MiB", "UTF", "release.json", "bin/glimara"})
      for (size_t at; (at = left.find(word)) != std::string::npos;) left.erase(at, std::strlen(word));
    EXPECT_FALSE(std::regex_search(left, english)) << what << ": " << zh << " (English: " << en << ")";
  }
}

TEST_F(Updater, AFailureShowsInTheWindowsLanguageAndFollowsAChange) {
  make();
  i18n::apply(std::string("zh-CN"));
  // The server sends the package whole, ten bytes short of the signed size.
  auto short_of = offer();
  short_of.manifest.artifact.size += 10;
  const std::string got = std::to_string(short_of.manifest.artifact.size - 10);
  const std::string signed_size = std::to_string(short_of.manifest.artifact.size);
  auto& v = view(short_of);
  QTest::mouseClick(v.findChild<QWidget*>("updater-download"), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return v.phase().kind == Kind::Ready || v.phase().kind == Kind::Failed; }));
  ASSERT_EQ(v.phase().kind, Kind::Failed);
  EXPECT_EQ(text_of(v, "updater-heading"), "更新失败");
  EXPECT_EQ(text_of(v, "updater-detail").toStdString(),
            "网络错误：下载大小不符：" + got + " != " + signed_size);
  i18n::apply(std::string("en-US"));
  ASSERT_TRUE(wait_for([&] { return text_of(v, "updater-heading") == "Update failed"; }));
  EXPECT_EQ(text_of(v, "updater-detail").toStdString(),
            "network: download size mismatch: " + got + " != " + signed_size);
}

TEST_F(Updater, CancelGoesBackToTheOfferAndKeepsThePartial) {
  make();
  auto stalled = offer();
  stalled.manifest.artifact.url = server_.url("/stall/400000/pkg.tar");
  auto& v = view(stalled);
  v.start_download(stalled);
  const fs::path partial = home_.dir.path() / "updates" / "0.1.1" / "Orvel.tar.part";
  ASSERT_TRUE(wait_for([&] { return v.downloaded() >= 400000; }));
  // The progress shows what arrived: 400000 of the package's bytes.
  ASSERT_TRUE(wait_for([&] { return !text_of(v, "updater-percent").isEmpty(); }));
  const uint32_t pct = up::progress_percent(400000, stalled.manifest.artifact.size);
  ASSERT_TRUE(
      wait_for([&] { return text_of(v, "updater-percent") == QString("Downloading… %1%").arg(pct); }));
  auto* track = v.findChild<QWidget*>("updater-progress");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->height(), 6);
  QTest::mouseClick(v.findChild<QWidget*>("updater-cancel"), Qt::LeftButton);
  EXPECT_EQ(v.phase().kind, Kind::Downloading) << "the phase waits for the download to stop";
  ASSERT_TRUE(wait_for([&] { return v.phase().kind != Kind::Downloading; }));
  EXPECT_EQ(v.phase().kind, Kind::Available);
  EXPECT_EQ(v.phase().update, stalled);
  EXPECT_FALSE(v.has_cancel_flag());
  EXPECT_EQ(fs::file_size(partial), 400000u);
  // Downloading again resets the counter, then resumes from the partial file.
  auto whole = offer();
  v.start_download(whole);
  EXPECT_EQ(v.downloaded(), 0u);
  ASSERT_TRUE(wait_for([&] { return v.phase().kind == Kind::Ready || v.phase().kind == Kind::Failed; }));
  EXPECT_EQ(v.phase().kind, Kind::Ready) << v.phase().message.toStdString();
  EXPECT_EQ(server_.requests().back(), "/pkg.tar bytes=400000-");
}

TEST_F(Updater, ColoursFollowTheThemeAtOnce) {
  auto& state = make(ThemeMode::Dark);
  auto& v = view(offer());
  auto pixel = [&] { return v.grab().toImage().pixelColor(5, 5); };
  EXPECT_EQ(pixel(), QColor(0x08, 0x08, 0x0B));
  state.settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.general.theme = ThemeMode::Light; });
  state.notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(pixel(), QColor(0xF5, 0xF5, 0xF7));
  auto* download = v.findChild<QWidget*>("updater-download");
  const QImage img = v.grab().toImage();
  const QPoint inside = download->mapTo(&v, QPoint(4, download->height() / 2));
  EXPECT_EQ(img.pixelColor(inside), QColor(0x6C, 0x5C, 0xE7)) << "the primary button is the accent colour";
  EXPECT_EQ(download->height(), 36);
}

TEST_F(Updater, OneWindowAtATime) {
  auto& state = make();
  up::open_updater(state, offer());
  QWidget* first = state.registry.registered(WindowSlot::Updater);
  ASSERT_NE(first, nullptr);
  auto* v = first->findChild<up::UpdaterView*>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(first->windowTitle(), "Software Update");
  // Asked again (the action, or a launch-time check with an offer): the
  // same window, its phase kept.
  up::open_updater(state, std::nullopt);
  EXPECT_EQ(state.registry.registered(WindowSlot::Updater), first);
  EXPECT_EQ(v->phase().kind, Kind::Available);
  QPointer<QWidget> closed(first);
  first->close();
  QTest::qWait(0);
  up::open_updater(state, offer(true));
  ASSERT_NE(state.registry.registered(WindowSlot::Updater), nullptr);
  // A new window: the closed one is gone (its address may well be reused).
  EXPECT_TRUE(closed.isNull() || state.registry.registered(WindowSlot::Updater) != closed.data());
  EXPECT_EQ(state.registry.registered(WindowSlot::Updater)->findChild<up::UpdaterView*>()->phase().kind,
            Kind::Available);
  state.registry.registered(WindowSlot::Updater)->close();
}

TEST_F(Updater, Gallery) {
  auto& state = make(ThemeMode::Light);
  const auto phases = std::vector<std::pair<const char*, up::UpdaterPhase>>{
      {"checking", up::UpdaterPhase::checking()},
      {"up-to-date", up::UpdaterPhase::up_to_date()},
      {"available", up::UpdaterPhase::available(offer())},
      {"available-mandatory", up::UpdaterPhase::available(offer(true))},
      {"downloading", up::UpdaterPhase::downloading(0)},
      {"verifying", up::UpdaterPhase::verifying()},
      {"ready", up::UpdaterPhase::ready(offer(), "/x")},
      {"failed", up::UpdaterPhase::failed("network: Could not connect to server")},
  };
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::apply(std::string(locale));
    for (ThemeMode theme : {ThemeMode::Light, ThemeMode::Dark}) {
      state.settings.change_unwritten([&](orvel_app::settings::Settings& s) { s.general.theme = theme; });
      auto& v = view(offer());
      for (const auto& [name, phase] : phases) {
        v.set_phase(phase);
        test_support::gallery::save(v, std::string("updater-") + name + "-" + locale +
                                           (theme == ThemeMode::Dark ? "-dark" : "-light"));
        // Every text fits the 460-point window.
        for (auto* l : v.findChildren<QLabel*>()) {
          if (l->isVisible()) {
            EXPECT_LE(l->mapTo(&v, QPoint(l->width(), 0)).x(), 460 - 24 + 1) << name;
          }
        }
      }
    }
  }
}

}  // namespace
