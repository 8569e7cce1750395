// Open (Ctrl+O) and Restore: a file chosen by the user opens in a new
// editor. A package is a few kilobytes that may name pictures of gigabytes,
// so it is measured from its headers before anything is decoded, and decoded
// within the budget of pictures read from files.
#include <QtCore/QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "app/annotate/package.hpp"
#include "app/document/shot_package.hpp"
#include "app/screenshot/codecs/decode.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

namespace fs = std::filesystem;
namespace codecs = orvel_app::screenshot::codecs;
using orvel_core::ShotMode;

// A package read within the budget: the reservation stays until the editor
// holds the pictures.
struct BudgetedPackage {
  orvel_app::LoadedShotPackage package;
  std::shared_ptr<const void> reservation;
};
using Loaded = std::variant<std::monostate, orvel_app::ShotPackageError, BudgetedPackage, CapturedShot>;

Loaded load_package(const fs::path& path) {
  namespace package = orvel_app::shot_package;
  const auto pixels = package::measure_shot_package(path);
  if (!pixels) return pixels.error();
  std::error_code ec;
  const uint64_t file_bytes = fs::file_size(path, ec);
  // Waits while other files decode; none when the package could never fit.
  auto reservation = codecs::external_decode_budget().reserve(*pixels * 4 + (ec ? 0 : file_bytes));
  if (!reservation) {
    return orvel_app::ShotPackageError{
        "the package's pictures need " + std::to_string(*pixels) + " pixels, past the decoding budget",
        orvel_app::PackageRefusal::TooLarge};
  }
  auto loaded = package::load_shot_package(path);
  if (!loaded) return loaded.error();
  return BudgetedPackage{std::move(*loaded), std::move(reservation)};
}

// The opens asked for and not yet done, first first; the first is loading.
// UI thread only.
struct OpenRequest {
  QPointer<AppState> state;
  fs::path path;
  std::optional<fs::path> origin;  // a kept package's own document
  std::function<void()> opened;    // runs once the editor holds it
};
struct OpenQueue {
  std::deque<OpenRequest> waiting;
  bool loading = false;
};
OpenQueue& open_queue() {
  static OpenQueue queue;
  return queue;
}

void open_next() {
  OpenQueue& queue = open_queue();
  if (queue.loading) return;
  while (!queue.waiting.empty() && !queue.waiting.front().state) queue.waiting.pop_front();
  if (queue.waiting.empty()) return;
  OpenRequest request = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  const QPointer<AppState> state = request.state;
  const fs::path path = request.path;
  queue.loading = true;
  run_in_background(
      state.data(),
      [path]() -> Loaded {
        if (orvel_app::shot_package::is_shot_package_path(path)) return load_package(path);
        std::optional<CapturedShot> shot = load_shot_from_path(path, ShotMode::Area, std::nullopt, false);
        if (shot) return std::move(*shot);
        return std::monostate{};
      },
      [state, path, request = std::move(request)](Loaded loaded) {
        open_queue().loading = false;
        if (state) {
          if (auto* budgeted = std::get_if<BudgetedPackage>(&loaded)) {
            if (request.origin) {
              budgeted->package.path = *request.origin;
              orvel_app::annotate::expect_restored_document(*request.origin);
            }
            open_shot_annotate_package(*state, std::move(budgeted->package));
            if (request.opened) request.opened();
          } else if (auto* shot = std::get_if<CapturedShot>(&loaded)) {
            open_shot_annotate(*state, std::move(*shot));
          } else if (auto* refused = std::get_if<orvel_app::ShotPackageError>(&loaded)) {
            const QString said = package_refusal_text(*refused);
            dlog::log("open " + path.string() + " refused: " + refused->message + "; told \"" +
                      said.toStdString() + "\"");
            open_shot_toast(said);
          } else {
            open_shot_toast(i18n::t("shot-failed"));
          }
        }
        // The next package decodes once this one's pictures are with its
        // editor, so several kept documents never decode at once.
        open_next();
      });
}

}  // namespace

QString package_refusal_text(const orvel_app::ShotPackageError& error) {
  switch (error.refusal) {
    case orvel_app::PackageRefusal::TooManyLayers:
      return i18n::t_arg("shot-package-too-many-layers", "n",
                         std::to_string(orvel_app::PackageLimits{}.max_layers));
    case orvel_app::PackageRefusal::TooLarge:
      return i18n::t("shot-package-too-large");
    case orvel_app::PackageRefusal::Unreadable:
      break;
  }
  return i18n::t("shot-package-open-failed");
}

void open_file_in_new_editor(AppState& app, const fs::path& path) {
  open_queue().waiting.push_back({QPointer<AppState>(&app), path, std::nullopt, {}});
  open_next();
}

void open_kept_package_as(AppState& app, const fs::path& kept, const fs::path& origin,
                          std::function<void()> opened) {
  open_queue().waiting.push_back({QPointer<AppState>(&app), kept, origin, std::move(opened)});
  open_next();
}

}  // namespace orvel_ui::windows::shot_annotate
