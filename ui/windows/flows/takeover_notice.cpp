#include "ui/windows/flows/takeover_notice.hpp"

#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <algorithm>
#include <memory>
#include <string_view>

#include "capture/hotkeys.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace orvel_ui::windows {

namespace {

// "alt-print" as the key reads on the keyboard: "Alt+Print".
QString chord_label(std::string_view chord) {
  QStringList parts;
  for (const QString& part :
       QString::fromUtf8(chord.data(), static_cast<qsizetype>(chord.size())).split('-')) {
    if (part.isEmpty()) continue;
    parts << part.left(1).toUpper() + part.mid(1);
  }
  return parts.join('+');
}

}  // namespace

void tell_print_keys_held_elsewhere(AppState& app) {
  if (!app.hotkeys.global) return;
  // The hotkey thread changes its grabs on its own turn: wait for the change
  // that follows this update (at most a few seconds).
  const uint64_t before = orvel_capture::hotkey_chords_held_elsewhere().changes;
  auto* poll = new QTimer(&app);
  poll->setInterval(50);
  auto turns = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, &app, [poll, turns, before] {
    const auto held = orvel_capture::hotkey_chords_held_elsewhere();
    if (held.changes == before && ++*turns < 60) return;
    poll->stop();
    poll->deleteLater();
    QStringList names;
    for (const auto& binding : print_key_bindings()) {
      const auto compiled = orvel_capture::compile_bindings({binding});
      if (compiled.size() == 1 && std::ranges::find(held.chords, compiled.front()) != held.chords.end())
        names << chord_label(binding.chord);
    }
    if (names.isEmpty()) return;
    dlog::log("shot hotkeys: held by another program: " + names.join(", ").toStdString());
    open_shot_toast(
        i18n::t_arg_shared("shot-takeover-key-held", "key", names.join(i18n::t("list-separator"))));
  });
  poll->start();
}

}  // namespace orvel_ui::windows
