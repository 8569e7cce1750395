#include "app/redaction/word_finder.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

#include "app/redaction/ink_map.hpp"

namespace orvel_app::text_band {
namespace {

using namespace ink;

// How far a line is followed beyond the sides of the area asked about.
constexpr int64_t kLineReach = 640;
// Marks lower than this are specks (dots, commas, a hyphen, the grain of a
// photo): they take no part in finding lines, and join a line they lie on.
constexpr int64_t kLeastBody = 3;
// Two marks belong to one line when their rows overlap by half the lower
// one's and the blank between them is at most this many times the taller's
// height (a word space is about a third of it; a table's columns stand
// further apart).
constexpr int64_t kLineGapHeights = 2;
// A word space is at least this share of the line's ink height (a fifth to
// a third in the fonts of screens; letters stand far closer).
constexpr int64_t kWordGapPercent = 22;
constexpr int64_t kPad = 1;
// A mark taller than this many tenths of the usual height of the marks
// around is no glyph (Chinese characters and capitals stand at most about
// twice as tall as the x-height letters beside them).
constexpr int64_t kTallestTenths = 25;

struct Dsu {
  std::vector<size_t> parent;
  explicit Dsu(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), size_t{0}); }
  size_t find(size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  void unite(size_t a, size_t b) { parent[find(a)] = find(b); }
};

int64_t height_of(const PixelBox& b) { return b.y1 - b.y0; }

int64_t row_overlap(const PixelBox& a, const PixelBox& b) {
  return std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
}

int64_t column_gap(const PixelBox& a, const PixelBox& b) { return std::max(a.x0 - b.x1, b.x0 - a.x1); }

struct Group {
  PixelBox box;
  std::vector<PixelBox> marks;
};

}  // namespace

std::vector<InkLine> find_ink_lines(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                    PixelBox area) {
  const int64_t w = width, h = height;
  if (width == 0 || height == 0 || !holds_picture(pixels, width, height)) return {};
  area = clamp_box(area, w, h);
  if (area.empty()) return {};
  const PixelBox window =
      clamp_box({area.x0 - kLineReach, area.y0 - kReach, area.x1 + kLineReach, area.y1 + kReach}, w, h);
  InkMap map(pixels, w, h, window);
  std::vector<PixelBox> body, specks, solid;
  for (int64_t y = window.y0; y < window.y1; ++y) {
    for (int64_t x = window.x0; x < window.x1; ++x) {
      if (map.seen(x, y)) continue;
      const std::optional<InkMap::Mark> m = map.fill(x, y);
      // A mark far wider than tall is a rule, a bar or a frame: no glyph.
      if (!m || !m->glyph) continue;
      // A block of ink wider than tall and nearly solid is a bar or a
      // button behind text, not a glyph, when it stands taller than the
      // text (judged below). Letters of small text run together by their
      // anti-aliased edges, and Chinese characters touching, are nearly
      // solid too, but no taller than the marks around them.
      const int64_t mw = m->box.x1 - m->box.x0, mh = height_of(m->box);
      if (mw > mh && mh >= kLeastBody && m->pixels * 10 > mw * mh * 7) {
        solid.push_back(m->box);
        continue;
      }
      (height_of(m->box) >= kLeastBody ? body : specks).push_back(m->box);
    }
  }
  if (body.empty() && solid.empty()) return {};
  // Marks far taller than most (a badge, an icon, a picture's edge) are no
  // glyphs either: they would take a line's rows across its neighbours.
  {
    std::vector<int64_t> heights;
    for (const PixelBox& b : body.empty() ? solid : body) heights.push_back(height_of(b));
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2),
                     heights.end());
    const int64_t usual = heights[heights.size() / 2];
    std::erase_if(body, [&](const PixelBox& b) { return height_of(b) * 10 > usual * kTallestTenths; });
    for (const PixelBox& b : solid)
      if (height_of(b) * 10 <= usual * 13) body.push_back(b);
  }
  if (body.empty()) return {};
  // Marks that share their rows and stand near each other: one line.
  std::sort(body.begin(), body.end(), [](const PixelBox& a, const PixelBox& b) { return a.x0 < b.x0; });
  int64_t tallest = 0;
  for (const PixelBox& b : body) tallest = std::max(tallest, height_of(b));
  Dsu dsu(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    const int64_t reach = body[i].x1 + kLineGapHeights * std::max(height_of(body[i]), tallest);
    for (size_t j = i + 1; j < body.size() && body[j].x0 <= reach; ++j) {
      const int64_t hi = height_of(body[i]), hj = height_of(body[j]);
      // A mark much lower than the other (a quote, a comma, a dot) joins it
      // only lying nearly all within its rows: at the top of a terminal's
      // line it would otherwise bridge to the descenders of the line above.
      const int64_t lower = std::min(hi, hj), overlap = row_overlap(body[i], body[j]);
      const bool small = lower * 10 < std::max(hi, hj) * 6;
      if (small ? overlap * 5 < lower * 4 : overlap * 2 < lower) continue;
      if (column_gap(body[i], body[j]) > kLineGapHeights * std::max(hi, hj)) continue;
      dsu.unite(i, j);
    }
  }
  std::vector<Group> groups;
  {
    std::vector<std::ptrdiff_t> slot(body.size(), -1);
    for (size_t i = 0; i < body.size(); ++i) {
      const size_t root = dsu.find(i);
      if (slot[root] < 0) {
        slot[root] = static_cast<std::ptrdiff_t>(groups.size());
        groups.push_back({body[i], {}});
      }
      Group& g = groups[static_cast<size_t>(slot[root])];
      join(g.box, body[i]);
      g.marks.push_back(body[i]);
    }
  }
  // A piece above or below a line and much lower than it (the dots over
  // "mini", an accent, the top of a Korean syllable standing apart) joins
  // the nearest line it stands next to. The lines are judged by their own
  // marks, not by what joined them: a line never grows into the next. The
  // piece must stand over or under one of the line's own marks, close:
  // grain on a photo, or the next line's pieces, lie further off.
  std::vector<PixelBox> own;
  for (const Group& g : groups) own.push_back(g.box);
  const std::vector<Group> before = groups;
  std::vector<bool> gone(groups.size(), false);
  for (size_t i = 0; i < groups.size(); ++i) {
    std::optional<size_t> into;
    int64_t nearest = 0;
    for (size_t j = 0; j < groups.size(); ++j) {
      if (j == i || gone[j]) continue;
      const int64_t bh = height_of(own[j]);
      if (height_of(own[i]) * 10 >= bh * 6 || column_gap(own[i], own[j]) > 0) continue;
      const int64_t reach = std::max<int64_t>(2, bh / 4);
      std::optional<int64_t> vertical;
      for (const PixelBox& m : before[j].marks) {
        if (column_gap(own[i], m) >= 0) continue;
        const int64_t v = std::max(own[i].y0 - m.y1, m.y0 - own[i].y1);
        if (v <= reach && (!vertical || v < *vertical)) vertical = v;
      }
      if (!vertical || (into && *vertical >= nearest)) continue;
      into = j;
      nearest = *vertical;
    }
    if (!into) continue;
    join(groups[*into].box, groups[i].box);
    groups[*into].marks.insert(groups[*into].marks.end(), groups[i].marks.begin(), groups[i].marks.end());
    gone[i] = true;
  }
  {
    std::vector<Group> kept;
    for (size_t i = 0; i < groups.size(); ++i)
      if (!gone[i]) kept.push_back(std::move(groups[i]));
    groups = std::move(kept);
  }
  std::vector<InkLine> lines;
  for (Group& g : groups) {
    // The lines the area reaches and their neighbours right above and
    // below, which a box grazes without touching.
    if (g.box.y1 <= area.y0 - height_of(g.box) || g.box.y0 >= area.y1 + height_of(g.box)) continue;
    // Specks on the line's rows, within a line's height of its ends, are
    // part of it: the dot of a token, a hyphen, an underscore.
    const int64_t lh = height_of(g.box);
    for (const PixelBox& s : specks) {
      if (s.y0 >= g.box.y0 - lh / 5 && s.y1 <= g.box.y1 + lh / 5 && s.x1 >= g.box.x0 - lh &&
          s.x0 <= g.box.x1 + lh)
        g.marks.push_back(s);
    }
    // The specks widen the line, never heighten it: grain above or below
    // a line would take it into the leading.
    InkLine line;
    line.ink = g.box;
    for (const PixelBox& m : g.marks) {
      line.ink.x0 = std::min(line.ink.x0, m.x0);
      line.ink.x1 = std::max(line.ink.x1, m.x1);
    }
    // The core: the rows at least three fifths as many marks fill as the
    // most (ascenders, capitals and digits are fewer than that in text).
    std::vector<int64_t> count(static_cast<size_t>(height_of(line.ink)), 0);
    for (const PixelBox& m : g.marks) {
      if (height_of(m) < kLeastBody) continue;
      for (int64_t y = m.y0; y < m.y1; ++y) ++count[static_cast<size_t>(y - line.ink.y0)];
    }
    const int64_t most = *std::max_element(count.begin(), count.end());
    line.core_y0 = line.ink.y1;
    line.core_y1 = line.ink.y0;
    for (size_t r = 0; r < count.size(); ++r) {
      if (count[r] * 5 < most * 3) continue;
      line.core_y0 = std::min(line.core_y0, line.ink.y0 + static_cast<int64_t>(r));
      line.core_y1 = std::max(line.core_y1, line.ink.y0 + static_cast<int64_t>(r) + 1);
    }
    // A core far taller than the line's usual mark is two lines (or a
    // line and a bar) taken as one: no line to go by.
    {
      std::vector<int64_t> heights;
      for (const PixelBox& m : g.marks)
        if (height_of(m) >= kLeastBody) heights.push_back(height_of(m));
      std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2),
                       heights.end());
      if ((line.core_y1 - line.core_y0) * 10 > heights[heights.size() / 2] * 16) continue;
      // So is a line much taller than its tallest mark.
      if (height_of(line.ink) * 10 > *std::max_element(heights.begin(), heights.end()) * 16) continue;
    }
    // Runs of inked columns, and the blanks between them; whether a run
    // holds specks only (a dot, a colon, a hyphen).
    std::vector<std::pair<int64_t, int64_t>> runs;
    std::vector<bool> speck_run;
    std::sort(g.marks.begin(), g.marks.end(),
              [](const PixelBox& a, const PixelBox& b) { return a.x0 < b.x0; });
    for (const PixelBox& m : g.marks) {
      const bool speck = height_of(m) < kLeastBody;
      if (!runs.empty() && m.x0 <= runs.back().second) {
        runs.back().second = std::max(runs.back().second, m.x1);
        speck_run.back() = speck_run.back() && speck;
      } else {
        runs.emplace_back(m.x0, m.x1);
        speck_run.push_back(speck);
      }
    }
    const int64_t ink_h = height_of(line.ink);
    int64_t word_gap = std::max<int64_t>(3, ink_h * kWordGapPercent / 100);
    // Letters of monospaced text stand a few columns apart ('i', 'l' and '.'
    // sit in cells as wide as an 'm'): a word space is then more than twice
    // their usual gap.
    std::vector<int64_t> letter_gaps;
    for (size_t i = 1; i < runs.size(); ++i) {
      const int64_t gap = runs[i].first - runs[i - 1].second;
      if (gap > 0 && gap <= ink_h / 4) letter_gaps.push_back(gap);
    }
    if (letter_gaps.size() >= 4) {
      std::nth_element(letter_gaps.begin(),
                       letter_gaps.begin() + static_cast<std::ptrdiff_t>(letter_gaps.size() / 2),
                       letter_gaps.end());
      word_gap = std::max(word_gap, 2 * letter_gaps[letter_gaps.size() / 2] + 2);
    }
    const int64_t top = std::max<int64_t>(line.ink.y0 - kPad, 0),
                  bottom = std::min<int64_t>(line.ink.y1 + kPad, h);
    PixelBox word{runs.front().first, top, runs.front().second, bottom};
    for (size_t i = 1; i < runs.size(); ++i) {
      // A dot sits in a monospaced cell as wide as a letter's, so the
      // blanks beside it are wider than between letters: a token such as
      // "name.surname" stays one word.
      const int64_t gap = speck_run[i] || speck_run[i - 1] ? word_gap * 3 / 2 : word_gap;
      if (runs[i].first - word.x1 >= gap) {
        line.words.push_back(
            {std::max<int64_t>(word.x0 - kPad, 0), top, std::min<int64_t>(word.x1 + kPad, w), bottom});
        word.x0 = runs[i].first;
      }
      word.x1 = std::max(word.x1, runs[i].second);
    }
    line.words.push_back(
        {std::max<int64_t>(word.x0 - kPad, 0), top, std::min<int64_t>(word.x1 + kPad, w), bottom});
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end(), [](const InkLine& a, const InkLine& b) {
    return a.ink.y0 != b.ink.y0 ? a.ink.y0 < b.ink.y0 : a.ink.x0 < b.ink.x0;
  });
  return lines;
}

bool touches_line(const InkLine& line, const PixelBox& drawn) {
  if (drawn.empty() || drawn.x1 <= line.ink.x0 - kPad || drawn.x0 >= line.ink.x1 + kPad) return false;
  // A quarter of the core, a row at least: a slice of the tops of a line
  // under a box that covers the one above grazes it.
  const int64_t core = std::min(drawn.y1, line.core_y1) - std::max(drawn.y0, line.core_y0);
  if (core > 0 && core * 4 >= line.core_y1 - line.core_y0) return true;
  const int64_t middle = (drawn.y0 + drawn.y1) / 2;
  return middle >= line.ink.y0 && middle < line.ink.y1;
}

}  // namespace orvel_app::text_band
