// An output of the editor waits for the words under a mosaic without the
// window waiting: on the real editor, a drag with the mouse over a name, then
// Ctrl+C (or Ctrl+S) while the recogniser is held back by the test. The
// window keeps answering and says it is hiding words, nothing reaches the
// clipboard or the disk before the words are known, Escape gives the output
// up, and past the time limit the copy hides the touched line whole and
// says so. A restyle or an undo and redo while the words are read keeps the
// growth. Share and Pin wait the same way: the shared file and the pinned
// window never show the word unhidden.
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/annotate/pending_hiding.hpp"
#include "app/annotate/selection.hpp"
#include "app/document/layer_edit.hpp"
#include "app/ocr/vision_ocr.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_options.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/hiding_support.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::OverlayMosaicStyle;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using orvel_app::annotate::hiding_growth_pending;
using picker_test::wait_for;
using namespace editor_test;
namespace fs = std::filesystem;

// The recogniser, held back until the test lets it go (or a minute passes:
// a window that waited on it would then be seen answering late, not hang).
class HeldReader {
 public:
  HeldReader() {
    orvel_app::redaction::set_word_reader([this](std::span<const uint8_t> px, uint32_t w, uint32_t h) {
      {
        std::unique_lock lock(mutex_);
        ++calls_;
        called_.notify_all();
        opened_.wait_for(lock, std::chrono::minutes(1), [&] { return open_; });
      }
      return orvel_app::vision_ocr::recognize_words(px, w, h);
    });
  }
  ~HeldReader() {
    release();
    orvel_app::redaction::set_word_reader({});
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool held() {
    std::lock_guard lock(mutex_);
    return !open_ && calls_ > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_, called_;
  bool open_ = false;
  int calls_ = 0;
};

struct Word {
  QString text;
  QRect ink;
};

struct Page {
  QImage image;
  std::vector<std::vector<Word>> lines;
  std::vector<std::vector<QPoint>> ink;  // every line's inked pixels
};

// Three lines of a form in a monospaced face, each word's ink measured.
Page form_page() {
  const std::vector<std::vector<QString>> text = {
      {"account:", "Holloway"}, {"user:", "Gabriel", "Montrose"}, {"role:", "Quintessa"}};
  QFont font("DejaVu Sans Mono");
  font.setPixelSize(18);
  font.setHintingPreference(QFont::PreferNoHinting);
  const QFontMetrics fm(font);
  Page page;
  page.image = QImage(520, 40 + fm.height() * 2 * static_cast<int>(text.size()), QImage::Format_ARGB32);
  page.image.fill(Qt::white);
  for (size_t i = 0; i < text.size(); ++i) {
    const int baseline = 30 + fm.ascent() + static_cast<int>(i) * fm.height() * 2;
    int x = 24;
    std::vector<Word> words;
    std::vector<QPoint> ink;
    for (const QString& t : text[i]) {
      const QRect cell = fm.boundingRect(t).adjusted(-4, -4, 4, 4).translated(x, baseline);
      QImage sheet(cell.size(), QImage::Format_ARGB32_Premultiplied);
      sheet.fill(Qt::transparent);
      {
        QPainter p(&sheet);
        p.setFont(font);
        p.setPen(QColor(25, 25, 30));
        p.drawText(x - cell.x(), baseline - cell.y(), t);
      }
      Word w{t, {}};
      for (int y = 0; y < sheet.height(); ++y)
        for (int c = 0; c < sheet.width(); ++c)
          if (qAlpha(sheet.pixel(c, y)) >= 110) {
            w.ink |= QRect(cell.x() + c, cell.y() + y, 1, 1);
            ink.emplace_back(cell.x() + c, cell.y() + y);
          }
      QPainter(&page.image).drawImage(cell.topLeft(), sheet);
      words.push_back(w);
      x += fm.horizontalAdvance(t) + fm.horizontalAdvance(' ');
    }
    page.lines.push_back(std::move(words));
    page.ink.push_back(std::move(ink));
  }
  return page;
}

class HidingWaitX11 : public EditorX11Fixture {
 protected:
  void SetUp() override {
    EditorX11Fixture::SetUp();
    i18n::init("en-US");
    page_ = form_page();
  }
  void TearDown() override {
    shot_annotate::set_hiding_wait_limit(std::chrono::seconds(8));
    EditorX11Fixture::TearDown();
  }

  // The editor on the form, the mosaic tool chosen and a short drag made
  // inside "Montrose" (the recogniser is asked, and held).
  ShotAnnotateView* drag_inside_name(HeldReader& reader) {
    CapturedShot shot;
    shot.pixels = share_pixels(hiding_support::bgra_of(page_.image));
    shot.width = static_cast<uint32_t>(page_.image.width());
    shot.height = static_cast<uint32_t>(page_.image.height());
    shot.rect = {0, 0, static_cast<double>(shot.width), static_cast<double>(shot.height)};
    ShotAnnotateView* v = open_placed(shot);
    if (v == nullptr) return nullptr;
    EditorModel& m = v->model();
    m.look = {};
    if (!wait_for([&] { return v->composes_done() >= 1; })) return nullptr;
    if (!click_until(centre_of(v, u"shot-tool-mosaic"), [&] { return m.tool == AnnotateTool::Mosaic; }))
      return nullptr;
    m.style.mosaic_style = OverlayMosaicStyle::Classic;
    if (!activate(v)) return nullptr;
    const QRect name = page_.lines[1][2].ink;
    const float W = static_cast<float>(page_.image.width()), H = static_cast<float>(page_.image.height());
    const float y = static_cast<float>(name.center().y()) / H;
    drag(v, at(v, static_cast<float>(name.left() + name.width() * 0.45) / W, y),
         at(v, static_cast<float>(name.left() + name.width() * 0.45 + 7) / W, y), 6);
    if (!wait_for([&] { return !m.drag && !m.doc.layers().empty(); })) return nullptr;
    if (!wait_for([&] { return reader.calls() > 0; }, std::chrono::seconds(30))) return nullptr;
    orvel_app::annotate::deselect_all(m);
    return v;
  }

  static QString status_of(ShotAnnotateView* v) {
    return QString::fromStdString(v->model().notice.value_or(std::string()));
  }

  // Lines other than the name's keep every pixel of their ink.
  int other_lines_changed(const QImage& img) const {
    int changed = 0;
    for (size_t i : {size_t{0}, size_t{2}})
      for (const QPoint& p : page_.ink[i]) changed += img.pixel(p) != page_.image.pixel(p) ? 1 : 0;
    return changed;
  }

  Page page_;
};

TEST_F(HidingWaitX11, CopyWaitsForTheWordsWhileTheWindowKeepsAnswering) {
  HeldReader reader;
  ShotAnnotateView* v = drag_inside_name(reader);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(hiding_growth_pending(m));
  QGuiApplication::clipboard()->clear();
  PaintWatch paints(v->findChild<QWidget*>("shot-annotate-canvas"));
  chord("c");
  // The window answers while the recogniser is still held: the key was
  // taken, the wait is shown, a timer of the UI thread runs, a repaint is
  // drawn, and nothing is on the clipboard yet.
  ASSERT_TRUE(wait_for([&] { return status_of(v) == i18n::t("shot-hiding-words"); }))
      << "the editor says that it is hiding words";
  bool ticked = false;
  QTimer::singleShot(0, v, [&] { ticked = true; });
  ASSERT_TRUE(wait_for([&] { return ticked; }));
  v->findChild<QWidget*>("shot-annotate-canvas")->update();
  ASSERT_TRUE(wait_for([&] { return !paints.canvas_at.empty(); }));
  EXPECT_TRUE(reader.held()) << "all of that happened while the words were still being read";
  EXPECT_TRUE(shot_annotate::hiding_wait_pending(*v));
  EXPECT_TRUE(clipboard_png().isNull()) << "a copy went out before the words were known";
  EXPECT_FALSE(m.output_busy);

  reader.release();
  QImage img;
  ASSERT_TRUE(wait_for([&] { return !m.output_busy && !(img = clipboard_png()).isNull(); },
                       std::chrono::seconds(60)));
  ASSERT_EQ(img.size(), page_.image.size());
  EXPECT_FALSE(hiding_growth_pending(m));
  EXPECT_FALSE(shot_annotate::hiding_wait_pending(*v));
  EXPECT_NE(status_of(v), i18n::t("shot-hiding-lines"));
  EXPECT_EQ(hiding_support::words_read(hiding_support::bgra_of(img), img.width(), img.height(), {"Montrose"}),
            std::vector<std::string>{});
  EXPECT_EQ(other_lines_changed(img), 0);
}

TEST_F(HidingWaitX11, PastTheLimitTheCopyHidesTheTouchedLineWholeAndSaysSo) {
  shot_annotate::set_hiding_wait_limit(std::chrono::milliseconds(1500));
  HeldReader reader;
  ShotAnnotateView* v = drag_inside_name(reader);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  QGuiApplication::clipboard()->clear();
  chord("c");
  QImage img;
  ASSERT_TRUE(wait_for([&] { return !m.output_busy && !(img = clipboard_png()).isNull(); },
                       std::chrono::seconds(60)));
  EXPECT_TRUE(reader.held()) << "the recogniser never answered";
  EXPECT_EQ(status_of(v), i18n::t("shot-hiding-lines")) << "the editor says the lines are hidden whole";
  EXPECT_FALSE(hiding_growth_pending(m));
  // The whole line, every word of it, is hidden in the copy, and the canvas
  // holds the same layers.
  for (const Word& w : page_.lines[1]) {
    int kept = 0, ink = 0;
    for (int y = w.ink.top(); y <= w.ink.bottom(); ++y)
      for (int x = w.ink.left(); x <= w.ink.right(); ++x) {
        if (qGray(page_.image.pixel(x, y)) > 128) continue;
        ++ink;
        kept += img.pixel(x, y) == page_.image.pixel(x, y) ? 1 : 0;
      }
    EXPECT_LT(kept * 4, ink) << w.text.toStdString() << " is mostly left as it was";
  }
  const orvel_app::OverlayRect covered = hiding_support::layers_bounds(
      m, static_cast<float>(page_.image.width()), static_cast<float>(page_.image.height()));
  const QRect line = page_.lines[1].front().ink | page_.lines[1].back().ink;
  EXPECT_LE(covered.x, line.left());
  EXPECT_GE(covered.x + covered.width, line.right() + 1);
  EXPECT_EQ(hiding_support::words_read(hiding_support::bgra_of(img), img.width(), img.height(),
                                       {"Gabriel", "Montrose"}),
            std::vector<std::string>{});
  EXPECT_EQ(other_lines_changed(img), 0);
  // A recogniser answering later changes nothing more.
  const orvel_app::LayerList settled = m.doc.layers();
  reader.release();
  QTest::qWait(200);
  EXPECT_EQ(m.doc.layers(), settled);
}

TEST_F(HidingWaitX11, EscapeGivesUpTheWaitingCopy) {
  HeldReader reader;
  ShotAnnotateView* v = drag_inside_name(reader);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  QGuiApplication::clipboard()->clear();
  chord("c");
  ASSERT_TRUE(wait_for([&] { return shot_annotate::hiding_wait_pending(*v); }));
  picker_test::tap("Escape");
  picker_test::sync_server();
  ASSERT_TRUE(wait_for([&] { return !shot_annotate::hiding_wait_pending(*v); }));
  EXPECT_NE(status_of(v), i18n::t("shot-hiding-words"));
  EXPECT_EQ(m.doc.layers().size(), 1u) << "Escape gave up the copy, not the mosaic";
  reader.release();
  ASSERT_TRUE(wait_for([&] { return !hiding_growth_pending(m); }, std::chrono::seconds(60)));
  QTest::qWait(300);
  EXPECT_TRUE(clipboard_png().isNull()) << "the copy given up went out all the same";
}

TEST_F(HidingWaitX11, SaveWritesThePackageOnlyOnceTheWordsAreHidden) {
  HeldReader reader;
  ShotAnnotateView* v = drag_inside_name(reader);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const fs::path path = folder_.path() / "a folder" / "form.snip";
  fs::create_directories(path.parent_path());
  m.package_path = path.string();
  chord("s");
  ASSERT_TRUE(wait_for([&] { return status_of(v) == i18n::t("shot-hiding-words"); }));
  EXPECT_FALSE(fs::exists(path)) << "the package was written before the words were known";
  const size_t drawn = m.doc.layers().size();
  reader.release();
  ASSERT_TRUE(wait_for([&] { return fs::exists(path) && !m.output_busy; }, std::chrono::seconds(60)));
  EXPECT_GE(m.doc.layers().size(), drawn);
  EXPECT_FALSE(hiding_growth_pending(m));
}

// A change to the layer while its words are read keeps the growth: laid on
// the layer as it is when they are known.
TEST_F(HidingWaitX11, RestyleOrUndoAndRedoWhileReadingKeepsTheGrowth) {
  for (const bool restyle : {true, false}) {
    SCOPED_TRACE(restyle ? "restyled" : "undone and redone");
    HeldReader reader;
    ShotAnnotateView* v = drag_inside_name(reader);
    ASSERT_NE(v, nullptr);
    EditorModel& m = v->model();
    const orvel_app::OverlayRect drawn = hiding_support::layers_bounds(
        m, static_cast<float>(page_.image.width()), static_cast<float>(page_.image.height()));
    if (restyle) {
      m.edit(orvel_app::annotate::kDirtySelection,
             [&] { m.doc.layers_mut().front().layer.content_mut().mosaic_style = OverlayMosaicStyle::Dots; });
    } else {
      chord("z");
      ASSERT_TRUE(wait_for([&] { return m.doc.layers().empty(); }));
    }
    reader.release();
    ASSERT_TRUE(wait_for([&] { return !hiding_growth_pending(m); }, std::chrono::seconds(60)));
    if (!restyle) {
      chord({"Control_L", "Shift_L"}, "z");
      ASSERT_TRUE(wait_for([&] { return !m.doc.layers().empty(); }));
    }
    const orvel_app::OverlayRect grown = hiding_support::layers_bounds(
        m, static_cast<float>(page_.image.width()), static_cast<float>(page_.image.height()));
    const QRect name = page_.lines[1][2].ink;
    EXPECT_LT(grown.width, static_cast<float>(page_.image.width()));
    EXPECT_GT(grown.width, drawn.width) << "the growth was dropped";
    EXPECT_LE(grown.x, name.left());
    EXPECT_GE(grown.x + grown.width, name.right() + 1);
    if (restyle) {
      for (const auto& l : m.doc.layers())
        EXPECT_EQ(l.layer.content().mosaic_style, OverlayMosaicStyle::Dots) << "the new style is kept";
    }
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Share and Pin hand the picture out of the editor for good: neither the
// shared file nor the pin exists before the words are known, the window
// answers meanwhile, and what goes out has the name hidden; past the time
// limit the touched line is hidden whole and the user is told.
TEST_F(HidingWaitX11, ShareAndPinGoOutOnlyWithTheWordsHidden) {
  enum class Output { Share, Pin };
  struct Case {
    const char* what;
    Output output;
    bool past_limit;
  };
  const Case cases[] = {
      {"Share, the words read", Output::Share, false},
      {"Pin, the words read", Output::Pin, false},
      {"Share past the limit", Output::Share, true},
      {"Pin past the limit", Output::Pin, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shot_annotate::set_hiding_wait_limit(c.past_limit ? std::chrono::milliseconds(1500)
                                                      : std::chrono::milliseconds(120000));
    HeldReader reader;
    QPointer<ShotAnnotateView> v = drag_inside_name(reader);
    ASSERT_NE(v, nullptr);
    EditorModel& m = v->model();
    auto pins = [&] { return state_->registry.list(WindowGroup::ShotPins).size(); };
    auto share_menu = [&]() -> QMenu* {
      QMenu* menu = v ? v->findChild<QMenu*>("shot-share-menu") : nullptr;
      return menu && menu->isVisible() ? menu : nullptr;
    };
    ASSERT_EQ(pins(), 0u);
    if (c.output == Output::Share) {
      ASSERT_TRUE(click_until(centre_of(v, u"shot-annotate-menu"), [&] {
        auto* menu = shot_annotate::FileMenu::find(*v);
        return menu && menu->isVisible();
      }));
      ASSERT_TRUE(click_until(centre_of(v, u"shot-file-share"),
                              [&] { return shot_annotate::hiding_wait_pending(*v) || share_menu(); }));
    } else {
      ASSERT_TRUE(click_until(centre_of(v, u"shot-pin"),
                              [&] { return shot_annotate::hiding_wait_pending(*v) || pins() > 0; }));
    }
    if (!c.past_limit) {
      // Held: the editor says it is hiding words, its own timers run, and
      // nothing has gone out.
      ASSERT_TRUE(wait_for([&] { return status_of(v) == i18n::t("shot-hiding-words"); }));
      bool ticked = false;
      QTimer::singleShot(0, v, [&] { ticked = true; });
      ASSERT_TRUE(wait_for([&] { return ticked; }));
      EXPECT_TRUE(reader.held());
      EXPECT_EQ(share_menu(), nullptr) << "the file was shared before the words were known";
      EXPECT_EQ(pins(), 0u) << "the pin opened before the words were known";
      EXPECT_FALSE(m.output_busy);
      reader.release();
    }

    QGuiApplication::clipboard()->clear();
    QImage out;
    if (c.output == Output::Share) {
      ASSERT_TRUE(wait_for([&] { return share_menu() != nullptr; }, std::chrono::seconds(60)));
      if (c.past_limit) {
        EXPECT_EQ(status_of(v), i18n::t("shot-hiding-lines")) << "the editor says so";
      }
      QMenu* menu = share_menu();
      QAction* copy_uri = menu->findChild<QAction*>("shot-share-copy-uri");
      ASSERT_NE(copy_uri, nullptr);
      ASSERT_TRUE(click_until(menu->mapToGlobal(menu->actionGeometry(copy_uri).center()),
                              [&] { return clipboard_read("text/uri-list").startsWith("file://"); }));
      const QString file = QUrl(QString::fromUtf8(clipboard_read("text/uri-list").trimmed())).toLocalFile();
      out = QImage(file).convertToFormat(QImage::Format_ARGB32);
      ASSERT_FALSE(out.isNull()) << file.toStdString();
    } else {
      ASSERT_TRUE(wait_for([&] { return pins() == 1; }, std::chrono::seconds(60)));
      if (c.past_limit) {
        ASSERT_TRUE(wait_for([&] {
          return current_shot_toast() && current_shot_toast()->message() == i18n::t("shot-hiding-lines");
        })) << "the toast says the lines are hidden whole";
      }
      auto* pin = view_in<ShotPinView>(state_->registry.list(WindowGroup::ShotPins).front().data());
      ASSERT_NE(pin, nullptr);
      // What the pin holds, as its own Copy gives it.
      pin->copy_image(false);
      ASSERT_TRUE(wait_for([&] { return !(out = clipboard_png()).isNull(); }, std::chrono::seconds(30)));
    }
    ASSERT_EQ(out.size(), page_.image.size());
    EXPECT_EQ(c.past_limit, reader.held()) << "the output went out on the words, or past the limit";
    const std::vector<QString> hidden =
        c.past_limit ? std::vector<QString>{"Gabriel", "Montrose"} : std::vector<QString>{"Montrose"};
    EXPECT_EQ(hiding_support::words_read(hiding_support::bgra_of(out), out.width(), out.height(), hidden),
              std::vector<std::string>{});
    EXPECT_EQ(other_lines_changed(out), 0);
    reader.release();
    for (const auto& h : state_->registry.list(WindowGroup::ShotPins))
      if (auto* pin = view_in<ShotPinView>(h.data())) pin->close_pin();
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(wait_for([&] { return pins() == 0 && editors().empty(); }));
  }
}

}  // namespace
