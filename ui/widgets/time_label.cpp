#include "ui/widgets/time_label.hpp"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <chrono>

#include "ui/i18n/manager.hpp"

namespace orvel_ui::widgets {

QString short_date_label(int64_t seconds) {
  QDate date = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().date();
  if (i18n::current_locale() == i18n::zh_cn()) {
    return QStringLiteral("%1年%2月%3日").arg(date.year()).arg(date.month()).arg(date.day());
  }
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, QStringLiteral("MMM d, yyyy"));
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
