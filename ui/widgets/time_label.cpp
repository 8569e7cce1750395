#include "ui/widgets/time_label.hpp"

#include <QtCore/QDateTime>
#include <chrono>
#include <string>

#include "ui/i18n/manager.hpp"

namespace orvel_ui::widgets {

QString short_date_label(int64_t seconds) {
  const QDate date = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().date();
  const i18n::Args args = {{"year", std::to_string(date.year())},
                           {"month", std::to_string(date.month())},
                           {"day", std::to_string(date.day())}};
  return QString::fromStdString(i18n::lookup("time-date", args));
}

QString relative_time_label(int64_t seconds, std::optional<int64_t> now) {
  int64_t current = now ? *now
                        : std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  int64_t age = current - seconds;
  if (age < 60) return i18n::t("time-just-now");
  if (age < 3600) return i18n::t_count("time-minutes-ago", uint64_t(age / 60));
  if (age < 86400) return i18n::t_count("time-hours-ago", uint64_t(age / 3600));
  if (age < 172800) return i18n::t("time-yesterday");
  if (age < 1209600) return i18n::t_count("time-days-ago", uint64_t(age / 86400));
  return short_date_label(seconds);
}

}  // namespace orvel_ui::widgets
