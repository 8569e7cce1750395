#include "app/redaction/glyph_cover.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/redaction/ink_map.hpp"
#include "app/redaction/word_finder.hpp"

namespace orvel_app::text_band {
namespace {

using namespace ink;

// Covered marks get this much room around their ink, for the faint
// anti-aliased edge that the ink test leaves out.
constexpr int64_t kPad = 1;
// Two word boxes closer than this share of their height are one word: a
// word space is about a third of the height of a line's words, the gap
// between two Chinese characters or two pieces of one token far less.
constexpr int64_t kJoinedGapPercent = 18;
// Ink beside a covered word on its line, closer than this share of the
// line's height, belongs to the word (letters stand closer than a word
// space, about a third of the height), searched this far along the line.
constexpr int64_t kRunGapPercent = 24;
constexpr int64_t kRunReach = 640;
// The least side a layer is drawn with.
constexpr int64_t kLeastSide = 8;

// Two boxes on one line: their rows overlap by half the shorter one's.
bool same_line(const PixelBox& a, const PixelBox& b) {
  const int64_t overlap = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  const int64_t shorter = std::min(a.y1 - a.y0, b.y1 - b.y0);
  return overlap > 0 && overlap * 2 >= shorter;
}

// A band of rows of a cover and the runs of columns it covers, left to right.
struct CoverBand {
  int64_t y0 = 0, y1 = 0;
  std::vector<std::pair<int64_t, int64_t>> runs;
};

// The union of `boxes` as bands of rows, cut at every box's top and bottom.
std::vector<CoverBand> cover_bands(std::span<const PixelBox> boxes) {
  std::vector<int64_t> cuts;
  for (const PixelBox& b : boxes) {
    if (b.empty()) continue;
    cuts.push_back(b.y0);
    cuts.push_back(b.y1);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<CoverBand> bands;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    CoverBand band{cuts[i], cuts[i + 1], {}};
    for (const PixelBox& b : boxes) {
      if (!b.empty() && b.y0 <= band.y0 && b.y1 >= band.y1) band.runs.emplace_back(b.x0, b.x1);
    }
    if (band.runs.empty()) continue;
    std::sort(band.runs.begin(), band.runs.end());
    std::vector<std::pair<int64_t, int64_t>> joined{band.runs.front()};
    for (const auto& r : band.runs) {
      if (r.first <= joined.back().second) {
        joined.back().second = std::max(joined.back().second, r.second);
      } else {
        joined.push_back(r);
      }
    }
    band.runs = std::move(joined);
    bands.push_back(std::move(band));
  }
  return bands;
}

}  // namespace

std::vector<PixelBox> cut_glyph_boxes(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                      PixelBox box) {
  const int64_t w = width, h = height;
  if (width == 0 || height == 0 || !holds_picture(pixels, width, height)) return {};
  box = clamp_box(box, w, h);
  if (box.empty()) return {};
  InkMap ink(pixels, w, h, grown(box, kReach, w, h));
  // A mark the box cuts crosses its edge: the marks met on the box's
  // outermost rows and columns are all that can reach beyond it.
  std::vector<PixelBox> cut;
  const auto take = [&](int64_t x, int64_t y) {
    const std::optional<InkMap::Mark> m = ink.fill(x, y);
    if (!m) return;
    if (m->glyph) cut.push_back(m->box);
    // Glyphs run together (joined by grain on a noisy picture, an
    // underline, touching serifs) count around the cut: twice their height
    // either side, on their rows.
    if (m->wide) {
      const int64_t side = 2 * (m->box.y1 - m->box.y0);
      cut.push_back({std::max(m->box.x0, x - side), m->box.y0, std::min(m->box.x1, x + side + 1), m->box.y1});
    }
  };
  for (int64_t x = box.x0; x < box.x1; ++x) {
    take(x, box.y0);
    take(x, box.y1 - 1);
  }
  for (int64_t y = box.y0; y < box.y1; ++y) {
    take(box.x0, y);
    take(box.x1 - 1, y);
  }
  // A glyph of several marks stacked in its column (the dot over an i, a
  // colon, the strokes of many Chinese characters) is one glyph: a mark
  // right above or below a cut one, over the same columns, joins it while
  // the two stand no taller than the tallest cut glyph and within the rows
  // the tall cut glyphs take (the next line's marks lie beyond them).
  int64_t tallest = 0;
  for (const PixelBox& c : cut) tallest = std::max(tallest, c.y1 - c.y0);
  const int64_t reach = tallest * 11 / 10;
  int64_t rows_top = h, rows_bottom = 0;
  for (const PixelBox& c : cut) {
    if ((c.y1 - c.y0) * 10 < tallest * 6) continue;
    rows_top = std::min(rows_top, c.y0);
    rows_bottom = std::max(rows_bottom, c.y1);
  }
  const size_t cut_count = cut.size();
  for (size_t i = 0; i < cut_count; ++i) {
    const PixelBox m = cut[i];
    const PixelBox above = clamp_box({m.x0, m.y1 - reach, m.x1, m.y0}, w, h);
    const PixelBox below = clamp_box({m.x0, m.y1, m.x1, m.y0 + reach}, w, h);
    for (const PixelBox& area : {above, below}) {
      for (int64_t y = area.y0; y < area.y1; ++y) {
        for (int64_t x = area.x0; x < area.x1; ++x) {
          if (!ink.inside(x, y)) continue;
          const std::optional<InkMap::Mark> p = ink.fill(x, y);
          if (!p || !p->glyph) continue;
          const int64_t overlap = std::min(m.x1, p->box.x1) - std::max(m.x0, p->box.x0);
          const int64_t narrower = std::min(m.x1 - m.x0, p->box.x1 - p->box.x0);
          const int64_t together = std::max(m.y1, p->box.y1) - std::min(m.y0, p->box.y0);
          if (overlap * 2 >= narrower && together <= reach && p->box.y0 >= rows_top - kPad &&
              p->box.y1 <= rows_bottom + kPad)
            cut.push_back(p->box);
        }
      }
    }
  }
  for (PixelBox& c : cut) c = grown(c, kPad, w, h);
  return cut;
}

PixelBox cover_cut_glyphs(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, PixelBox box) {
  if (width == 0 || height == 0 || !holds_picture(pixels, width, height)) return box;
  box = clamp_box(box, width, height);
  PixelBox out = box;
  if (box.empty()) return out;
  for (const PixelBox& c : cut_glyph_boxes(pixels, width, height, box)) join(out, c);
  return out;
}

PixelBox hiding_cover(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, PixelBox proposed,
                      PixelBox drawn) {
  const int64_t w = width, h = height;
  if (width == 0 || height == 0 || !holds_picture(pixels, width, height)) {
    join(proposed, drawn);
    return proposed;
  }
  const PixelBox reached = cover_cut_glyphs(pixels, width, height, drawn);
  proposed = clamp_box(proposed, w, h);
  if (reached.empty()) return proposed;
  if (proposed.empty()) proposed = reached;
  const int64_t x0 = std::min(proposed.x0, reached.x0), x1 = std::max(proposed.x1, reached.x1);
  constexpr int64_t kMarginRows = 3;
  constexpr int64_t kLookRows = 8;
  const PixelBox span = clamp_box(
      {x0, std::min(proposed.y0, reached.y0) - kLookRows, x1, std::max(proposed.y1, reached.y1) + kLookRows},
      w, h);
  InkMap ink(pixels, w, h, grown(span, kCell, w, h));
  // A row holds a line's ink when more than a speck of it is inked.
  const int64_t least = std::max<int64_t>(2, (x1 - x0) / 50);
  const auto inked = [&](int64_t row) {
    int64_t count = 0;
    for (int64_t x = x0; x < x1 && count < least; ++x) count += ink.is_ink(x, row) ? 1 : 0;
    return count >= least;
  };
  // From the reached rows out over the inked rows next to them, then a
  // margin into the blank rows beyond.
  const auto limit = [&](int64_t edge, int64_t direction, int64_t bound) {
    int64_t row = edge;
    if (inked(row)) {
      while (row + direction >= span.y0 && row + direction < span.y1 &&
             (direction < 0 ? row + direction >= bound : row + direction <= bound) && inked(row + direction))
        row += direction;
    }
    // The margin stays off the next line's every speck of ink: the
    // glyphs the layer's edge cuts are grown whole, and would pull that
    // line in.
    const auto clear = [&](int64_t r) {
      for (int64_t x = x0; x < x1; ++x)
        if (ink.is_ink(x, r)) return false;
      return true;
    };
    int64_t blank = 0;
    while (blank < kLookRows && row + direction * (blank + 1) >= 0 && row + direction * (blank + 1) < h &&
           clear(row + direction * (blank + 1)))
      ++blank;
    const bool open =
        blank == kLookRows || row + direction * (blank + 1) < 0 || row + direction * (blank + 1) >= h;
    const int64_t margin = std::min(kMarginRows, open ? blank : blank / 2);
    return row + direction * margin;
  };
  const int64_t top = std::min(reached.y0, std::max(proposed.y0, limit(reached.y0, -1, proposed.y0)));
  const int64_t bottom =
      std::max(reached.y1, std::min(proposed.y1, limit(reached.y1 - 1, +1, proposed.y1 - 1) + 1));
  // Glyphs grown whole can take the box's edges across others of their line
  // (the stem under a cut dot, beside a cut ascender): once more for those.
  const PixelBox once = cover_cut_glyphs(pixels, width, height, {x0, top, x1, bottom});
  if (once.y0 == top && once.y1 == bottom) return once;
  return cover_cut_glyphs(pixels, width, height, once);
}

std::optional<TextBand> band_of_glyph_near(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                           int64_t x, int64_t y, int64_t reach) {
  const int64_t w = width, h = height;
  if (width <= 7 || height <= 7 || !holds_picture(pixels, width, height)) return std::nullopt;
  if (x < 0 || x >= w || y < 0 || y >= h) return std::nullopt;
  reach = std::max<int64_t>(reach, 1);
  const PixelBox probe = clamp_box({x - reach, y - 2, x + reach + 1, y + 3}, w, h);
  InkMap ink(pixels, w, h, grown(probe, kReach, w, h));
  // The nearest glyph first: columns outwards from the point, its row and
  // the two either side.
  std::vector<PixelBox> glyphs;
  for (int64_t d = 0; d <= reach && glyphs.size() < 3; ++d) {
    for (const int64_t column : {x - d, x + d}) {
      for (const int64_t row : {y, y - 1, y + 1, y - 2, y + 2}) {
        if (column < probe.x0 || column >= probe.x1 || row < probe.y0 || row >= probe.y1) continue;
        const std::optional<InkMap::Mark> m = ink.fill(column, row);
        if (m && m->glyph && m->box.y1 - m->box.y0 >= 3) glyphs.push_back(m->box);
      }
    }
  }
  // The line search from inside a glyph, where its rows hold ink across
  // the line; the band is taken only when it holds the pressed row.
  for (const PixelBox& g : glyphs) {
    const int64_t mid_x = (g.x0 + g.x1) / 2;
    for (const int64_t row : {(g.y0 + g.y1) / 2, g.y0 + (g.y1 - g.y0) / 3, g.y0 + 2 * (g.y1 - g.y0) / 3}) {
      for (const int64_t column : {mid_x, g.x0, g.x1 - 1}) {
        std::optional<TextBand> band = detect_text_band(pixels, width, height, column, row);
        if (band && y >= int64_t{band->y} && y < int64_t{band->y} + band->height) return band;
      }
    }
  }
  return std::nullopt;
}

namespace {

// The cover of `drawn` and `lines` as boxes that do not overlap.
WordCover pieces_of(std::span<const uint8_t> pixels, int64_t w, int64_t h, PixelBox drawn,
                    std::span<const PixelBox> lines) {
  WordCover out;
  for (const PixelBox& l : lines) out.text_px = std::max(out.text_px, l.y1 - l.y0);

  std::vector<PixelBox> boxes{drawn};
  boxes.insert(boxes.end(), lines.begin(), lines.end());
  PixelBox bounds = drawn;
  for (const PixelBox& b : boxes) join(bounds, b);
  InkMap ink(pixels, w, h, grown(bounds, kCell, w, h));
  const auto blank = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x)
        if (ink.is_ink(x, y)) return false;
    return true;
  };
  std::vector<CoverBand> bands = cover_bands(boxes);
  // Blank background between the runs of a band, and beside the narrower
  // of two bands, is covered too: fewer, larger boxes hide the same.
  for (CoverBand& band : bands) {
    std::vector<std::pair<int64_t, int64_t>> runs{band.runs.front()};
    for (size_t i = 1; i < band.runs.size(); ++i) {
      if (blank(runs.back().second, band.y0, band.runs[i].first, band.y1)) {
        runs.back().second = band.runs[i].second;
      } else {
        runs.push_back(band.runs[i]);
      }
    }
    band.runs = std::move(runs);
  }
  for (size_t i = 0; i + 1 < bands.size();) {
    CoverBand& a = bands[i];
    const CoverBand& b = bands[i + 1];
    const bool touching = a.y1 == b.y0 && a.runs.size() == 1 && b.runs.size() == 1;
    if (touching) {
      const auto [ax0, ax1] = a.runs.front();
      const auto [bx0, bx1] = b.runs.front();
      const int64_t x0 = std::min(ax0, bx0), x1 = std::max(ax1, bx1);
      if (blank(x0, a.y0, ax0, a.y1) && blank(ax1, a.y0, x1, a.y1) && blank(x0, b.y0, bx0, b.y1) &&
          blank(bx1, b.y0, x1, b.y1)) {
        a.runs.front() = {x0, x1};
        a.y1 = b.y1;
        bands.erase(bands.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        continue;
      }
    }
    ++i;
  }
  for (const CoverBand& band : bands) {
    for (const auto& [x0, x1] : band.runs) out.pieces.push_back({x0, band.y0, x1, band.y1});
  }
  // A layer is drawn no thinner than its least side, grown about its
  // middle: a thinner piece takes the blank rows or columns beside it
  // instead, where there are, else the rows of the pieces beside it (which
  // are hidden anyway), so that it never grows over ink left uncovered.
  const auto under_others = [&](const PixelBox& self, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x)
        if (std::none_of(out.pieces.begin(), out.pieces.end(), [&](const PixelBox& p) {
              return &p != &self && x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1;
            }))
          return false;
    return true;
  };
  for (PixelBox& piece : out.pieces) {
    const int64_t need_y = kLeastSide - (piece.y1 - piece.y0);
    if (need_y > 0) {
      if (piece.y1 + need_y <= h && blank(piece.x0, piece.y1, piece.x1, piece.y1 + need_y)) {
        piece.y1 += need_y;
      } else if (piece.y0 - need_y >= 0 && blank(piece.x0, piece.y0 - need_y, piece.x1, piece.y0)) {
        piece.y0 -= need_y;
      } else if (piece.y1 + need_y <= h &&
                 under_others(piece, piece.x0, piece.y1, piece.x1, piece.y1 + need_y)) {
        piece.y1 += need_y;
      } else if (piece.y0 - need_y >= 0 &&
                 under_others(piece, piece.x0, piece.y0 - need_y, piece.x1, piece.y0)) {
        piece.y0 -= need_y;
      }
    }
    const int64_t need_x = kLeastSide - (piece.x1 - piece.x0);
    if (need_x > 0) {
      if (piece.x1 + need_x <= w && blank(piece.x1, piece.y0, piece.x1 + need_x, piece.y1)) {
        piece.x1 += need_x;
      } else if (piece.x0 - need_x >= 0 && blank(piece.x0 - need_x, piece.y0, piece.x0, piece.y1)) {
        piece.x0 -= need_x;
      }
    }
  }
  return out;
}

}  // namespace

WordCover word_cover(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, PixelBox drawn,
                     std::span<const PixelBox> words) {
  const int64_t w = width, h = height;
  WordCover out;
  drawn = clamp_box(drawn, w, h);
  if (drawn.empty() || width == 0 || height == 0 || !holds_picture(pixels, width, height)) {
    if (!drawn.empty()) out.pieces.push_back(drawn);
    return out;
  }
  // Words much taller than most are pictures, frames or grain read as text.
  std::vector<int64_t> heights;
  for (const PixelBox& b : words) {
    if (!b.empty()) heights.push_back(b.y1 - b.y0);
  }
  int64_t usual = kReach;
  if (!heights.empty()) {
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2),
                     heights.end());
    usual = heights[heights.size() / 2];
  }
  std::vector<PixelBox> found;
  for (const PixelBox& b : words) {
    // A pixel of room for the anti-aliased edge the recogniser's box leaves out.
    if (!b.empty() && b.y1 - b.y0 <= std::min(kReach, 3 * usual + 4)) found.push_back(grown(b, kPad, w, h));
  }
  // A box the recogniser took for a word holds the ink of one line: cut
  // where a blank band of rows runs across it (the leading between two
  // lines it took as one, grain or a gradient below the text), it keeps the
  // band of ink rows the drawn box reaches, else its first; a box with no
  // ink is no word.
  PixelBox around = drawn;
  for (const PixelBox& b : found) join(around, b);
  around = grown(around, kReach / 2, w, h);
  InkMap word_ink(pixels, w, h, around);
  const auto settle = [&](PixelBox& b) {
    const int64_t rows = b.y1 - b.y0, allowed = std::max<int64_t>(1, rows / 20);
    std::vector<std::pair<int64_t, int64_t>> runs;  // inked rows [first, last]
    int64_t blank = 0;
    for (int64_t y = b.y0; y < b.y1; ++y) {
      bool any = false;
      for (int64_t x = b.x0; x < b.x1 && !any; ++x) any = word_ink.is_ink(x, y);
      if (!any) {
        ++blank;
        continue;
      }
      if (runs.empty() || blank > allowed) {
        runs.emplace_back(y, y);
      } else {
        runs.back().second = y;
      }
      blank = 0;
    }
    if (runs.empty()) return false;
    auto best = runs.begin();
    int64_t best_overlap = -1;
    for (auto r = runs.begin(); r != runs.end(); ++r) {
      const int64_t overlap = std::min(r->second + 1, drawn.y1) - std::max(r->first, drawn.y0);
      if (overlap > best_overlap) best = r, best_overlap = overlap;
    }
    // A box the recogniser cut short of its glyphs runs on over the ink
    // rows that continue it.
    const auto inked_row = [&](int64_t y) {
      for (int64_t x = b.x0; x < b.x1; ++x)
        if (word_ink.is_ink(x, y)) return true;
      return false;
    };
    int64_t first = best->first, last = best->second;
    const int64_t limit = rows / 2 + 1;
    for (int64_t y = first - 1, gap = 0; y >= std::max(around.y0, b.y0 - limit) && gap <= allowed; --y) {
      if (inked_row(y)) {
        first = y;
        gap = 0;
      } else {
        ++gap;
      }
    }
    for (int64_t y = last + 1, gap = 0; y < std::min(around.y1, b.y1 + limit) && gap <= allowed; ++y) {
      if (inked_row(y)) {
        last = y;
        gap = 0;
      } else {
        ++gap;
      }
    }
    b.y0 = std::max<int64_t>(first - kPad, 0);
    b.y1 = std::min<int64_t>(last + 1 + kPad, h);
    return true;
  };
  // The lines of ink around the box: those it touches give their words
  // under the box first, whatever the recogniser reads; those it only
  // grazes (their ascenders or descenders) keep every pixel it was not
  // drawn over.
  const std::vector<InkLine> ink_lines = find_ink_lines(pixels, width, height, drawn);
  std::vector<const InkLine*> touched_lines, grazed_lines;
  for (const InkLine& line : ink_lines)
    (touches_line(line, drawn) ? touched_lines : grazed_lines).push_back(&line);
  // A box that touches no line so (drawn along the leading between two
  // lines, a stroke slanting off a line's top row) means the lines whose ink
  // it reaches into: the words of the glyphs it cuts there are covered
  // whole, not every word over its columns.
  const bool reached_only = touched_lines.empty();
  if (reached_only) {
    std::erase_if(grazed_lines, [&](const InkLine* l) {
      if (!overlaps(l->ink, drawn)) return false;
      touched_lines.push_back(l);
      return true;
    });
  }
  const std::vector<PixelBox> cut = cut_glyph_boxes(pixels, width, height, drawn);
  const auto on_grazed_line = [&](const PixelBox& b) {
    const auto on = [&](const InkLine* l) {
      return same_line(b, l->ink) && b.x0 < l->ink.x1 + kPad && l->ink.x0 - kPad < b.x1;
    };
    return std::none_of(touched_lines.begin(), touched_lines.end(), on) &&
           std::any_of(grazed_lines.begin(), grazed_lines.end(), on);
  };
  std::vector<bool> taken(found.size(), false);
  std::vector<bool> word(found.size(), false);
  for (size_t i = 0; i < found.size(); ++i) {
    word[i] = settle(found[i]);
    taken[i] = word[i] && overlaps(found[i], drawn) && !on_grazed_line(found[i]);
  }
  // Words that stand closer than a word space are one: Chinese text, which
  // has no spaces, is read as runs of a character or two, and a long token
  // can come in pieces.
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < found.size(); ++i) {
      if (!taken[i]) continue;
      for (size_t j = 0; j < found.size(); ++j) {
        if (taken[j] || !word[j] || !same_line(found[i], found[j])) continue;
        const int64_t gap = std::max(found[j].x0 - found[i].x1, found[i].x0 - found[j].x1);
        const int64_t height = std::min(found[i].y1 - found[i].y0, found[j].y1 - found[j].y0);
        if (gap * 100 <= height * kJoinedGapPercent) taken[j] = grew = true;
      }
    }
  }
  std::vector<PixelBox> items;
  for (const InkLine* line : touched_lines) {
    for (const PixelBox& b : line->words) {
      if (b.x1 <= drawn.x0 || drawn.x1 <= b.x0) continue;
      if (reached_only && std::none_of(cut.begin(), cut.end(), [&](const PixelBox& g) {
            return overlaps(g, b) && overlaps(g, drawn) && same_line(g, line->ink);
          }))
        continue;
      items.push_back(b);
    }
  }
  for (size_t i = 0; i < found.size(); ++i)
    if (taken[i]) items.push_back(found[i]);
  // Glyphs neither reads: those the drawn box cuts, on the lines it
  // touches (a glyph of a grazed line is cut only where it was drawn over).
  for (const PixelBox& g : cut) {
    if (on_grazed_line(g)) continue;
    if (std::none_of(items.begin(), items.end(), [&](const PixelBox& b) {
          return g.x0 >= b.x0 && g.x1 <= b.x1 && g.y0 >= b.y0 && g.y1 <= b.y1;
        }))
      items.push_back(g);
  }
  // The items of one line are covered from the first to the last.
  std::sort(items.begin(), items.end(), [](const PixelBox& a, const PixelBox& b) { return a.y0 < b.y0; });
  std::vector<PixelBox> lines;
  for (const PixelBox& item : items) {
    auto line =
        std::find_if(lines.begin(), lines.end(), [&](const PixelBox& l) { return same_line(l, item); });
    if (line == lines.end()) {
      lines.push_back(item);
    } else {
      join(*line, item);
    }
  }
  // What the recogniser left out of a word (Chinese it read as loose
  // characters, a token it did not read) still shows as ink running on
  // along the line with no gap as wide as a word space: the line's span
  // runs on over it.
  if (!lines.empty()) {
    PixelBox reach = lines.front();
    for (const PixelBox& l : lines) join(reach, l);
    reach = clamp_box({reach.x0 - kRunReach, reach.y0, reach.x1 + kRunReach, reach.y1}, w, h);
    InkMap runs(pixels, w, h, reach);
    for (PixelBox& l : lines) {
      const int64_t rows = l.y1 - l.y0;
      const int64_t gap = std::max<int64_t>(2, rows * kRunGapPercent / 100);
      // The line's middle rows: a neighbour's descender or accent stays out.
      const int64_t r0 = l.y0 + rows / 5, r1 = std::max(r0 + 1, l.y1 - rows / 5);
      const auto inked = [&](int64_t x) {
        for (int64_t y = r0; y < r1; ++y)
          if (runs.is_ink(x, y)) return true;
        return false;
      };
      int64_t blank = 0;
      for (int64_t x = l.x0 - 1; x >= reach.x0 && blank <= gap; --x) {
        if (inked(x)) {
          l.x0 = x;
          blank = 0;
        } else {
          ++blank;
        }
      }
      blank = 0;
      for (int64_t x = l.x1; x < reach.x1 && blank <= gap; ++x) {
        if (inked(x)) {
          l.x1 = x + 1;
          blank = 0;
        } else {
          ++blank;
        }
      }
      // Room for the faint anti-aliased column the ink test leaves out.
      l.x0 = std::max<int64_t>(l.x0 - kPad, 0);
      l.x1 = std::min<int64_t>(l.x1 + kPad, w);
    }
  }
  // A covered line stops short of the ink of a grazed line above or below
  // it (lines set close, a terminal's): the drawn box alone reaches there.
  for (PixelBox& l : lines) {
    for (const InkLine* g : grazed_lines) {
      const PixelBox& o = g->ink;
      if (o.x1 <= l.x0 || l.x1 <= o.x0) continue;
      if (o.y0 < l.y0 && o.y1 > l.y0) l.y0 = o.y1;
      if (o.y1 > l.y1 && o.y0 < l.y1) l.y1 = o.y0;
    }
  }
  std::erase_if(lines, [](const PixelBox& l) { return l.empty(); });
  return pieces_of(pixels, w, h, drawn, lines);
}

WordCover line_cover(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, PixelBox drawn) {
  const int64_t w = width, h = height;
  WordCover out;
  drawn = clamp_box(drawn, w, h);
  if (drawn.empty() || width == 0 || height == 0 || !holds_picture(pixels, width, height)) {
    if (!drawn.empty()) out.pieces.push_back(drawn);
    return out;
  }
  std::vector<PixelBox> lines;
  for (const InkLine& line : find_ink_lines(pixels, width, height, drawn)) {
    if (!touches_line(line, drawn) || line.words.empty()) continue;
    // The words the box's columns reach, then on either side as long as no
    // gap wider than the line's height parts them.
    const int64_t gap = line.ink.y1 - line.ink.y0;
    size_t first = line.words.size(), last = 0;
    for (size_t i = 0; i < line.words.size(); ++i) {
      if (line.words[i].x1 <= drawn.x0 || line.words[i].x0 >= drawn.x1) continue;
      first = std::min(first, i);
      last = std::max(last, i);
    }
    if (first == line.words.size()) continue;
    while (first > 0 && line.words[first].x0 - line.words[first - 1].x1 <= gap) --first;
    while (last + 1 < line.words.size() && line.words[last + 1].x0 - line.words[last].x1 <= gap) ++last;
    lines.push_back({line.words[first].x0, line.words[first].y0, line.words[last].x1, line.words[last].y1});
  }
  for (const PixelBox& g : cut_glyph_boxes(pixels, width, height, drawn)) {
    auto on = std::find_if(lines.begin(), lines.end(), [&](const PixelBox& l) { return same_line(l, g); });
    if (on != lines.end()) join(*on, g);
  }
  return pieces_of(pixels, w, h, drawn, lines);
}

}  // namespace orvel_app::text_band
