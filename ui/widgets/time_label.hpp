// How the application says when something happened, relative to now: "Just
// now", "5 minutes ago", "Yesterday", "3 days ago", and from 14 days on the
// short date in the current locale. Shared by every list of recent items
// (the bar's home panel, the screenshot history).
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <optional>

namespace orvel_ui::widgets {

// The label for `seconds` since the Unix epoch, judged against `now` (the
// current system time when absent). Times in the future count as just now.
QString relative_time_label(int64_t seconds, std::optional<int64_t> now = std::nullopt);

// The short local date of `seconds` in the current locale: "Nov 3, 2026" in
// English, "2026年11月3日" in Chinese.
QString short_date_label(int64_t seconds);

}  // namespace orvel_ui::widgets
