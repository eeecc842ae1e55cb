/*
 * Computes the rectangles of a flex container's children and the container's own size from their
 * measurements. layout_flex describes each in-flow child as an Item along a main and a cross axis,
 * so rows and columns share most steps, then breaks the items into lines, has resolve_flexible fit
 * each line when the main size is known, and sets cross sizes and positions. The order matters: a
 * column needs widths before it can ask for heights, and a row needs its final widths first.
 * Absolute children come last because they are placed against the finished size.
 */
#include "kit/flex.h"

#include <algorithm>
#include <cmath>

namespace tq::kit {

std::optional<float> Length::resolve(std::optional<float> parent) const {
  switch (kind) {
    case Kind::Auto:
      return std::nullopt;
    case Kind::Px:
      return value;
    case Kind::Fraction:
      // Half of a 200 wide parent is 100; with no parent size a fraction acts like auto, and
      // callers fall back to other measures.
      if (!parent) return std::nullopt;
      return *parent * value;
  }
  return std::nullopt;
}

namespace {

// Working state of one in-flow child. It points into the caller's children, which must stay put
// during the layout. `base` is the size before flexing, `hyp` is that size within its limits, and
// `main` and `cross` end up as the result.
struct Item {
  const FlexChild* child = nullptr;
  std::size_t index = 0;
  std::optional<float> fixed_main;
  std::optional<float> fixed_cross;
  float min_main = 0;
  float max_main = kUnbounded;
  float min_cross = 0;
  float max_cross = kUnbounded;
  float margin_main = 0;  // both ends together
  float margin_main_start = 0;
  float margin_cross = 0;
  float margin_cross_start = 0;
  float base = 0;
  float hyp = 0;
  float main = 0;
  float cross = 0;
  bool frozen = false;
  Align align = Align::Stretch;

  float outer_hyp() const { return hyp + margin_main; }
  float outer_main() const { return main + margin_main; }
  float outer_cross() const { return cross + margin_cross; }
};

float clamp_size(float v, float lo, float hi) {
  // The minimum wins over the maximum, as in CSS.
  return std::max(lo, std::min(v, hi));
}

// The test also guards the unsigned n - 1, which would wrap around for an empty line.
float sum_gaps(std::size_t n, float gap) { return n > 1 ? gap * static_cast<float>(n - 1) : 0; }

// Grows or shrinks the items of one line to fill `inner_main`, freezing those that hit a limit.
void resolve_flexible(std::vector<Item*>& line, float inner_main, float gap) {
  float hyp_sum = 0;
  for (const Item* it : line) hyp_sum += it->outer_hyp();
  // The sign of the free space, taken from the clamped sizes, decides once whether the line grows
  // or shrinks; later rounds keep that direction.
  const float free = inner_main - hyp_sum - sum_gaps(line.size(), gap);
  const bool growing = free > 0;
  for (Item* it : line) {
    const float factor = growing ? it->child->item.grow : it->child->item.shrink;
    it->frozen = factor <= 0 || free == 0;
    it->main = it->hyp;
  }
  // Each round either returns or freezes at least one item, so one round more than there are items
  // is enough.
  for (std::size_t round = 0; round <= line.size(); ++round) {
    float used = sum_gaps(line.size(), gap);
    float factor_sum = 0;
    for (const Item* it : line) {
      if (it->frozen) {
        used += it->outer_main();
      } else {
        used += it->base + it->margin_main;
        factor_sum += growing ? it->child->item.grow : it->child->item.shrink * it->base;
      }
    }
    // With everything frozen, or only zero bases left to shrink, there is nothing to share out,
    // and going on would divide by zero.
    if (factor_sum <= 0) {
      for (Item* it : line)
        if (!it->frozen) it->main = clamp_size(it->base, it->min_main, it->max_main);
      return;
    }
    // Frozen items count at their settled size and the others at their base, so each round shares
    // the space afresh.
    const float remaining = inner_main - used;
    float violation = 0;
    std::vector<float> targets(line.size());
    std::vector<float> raw(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
      Item* it = line[i];
      if (it->frozen) continue;
      const float share = growing ? it->child->item.grow / factor_sum
                                  : it->child->item.shrink * it->base / factor_sum;
      raw[i] = it->base + remaining * share;
      targets[i] = clamp_size(raw[i], it->min_main, it->max_main);
      violation += targets[i] - raw[i];
    }
    // The targets add up to the line here, either because no limit was hit or because clamping up
    // and down cancelled out.
    if (std::fabs(violation) < 1e-4f) {
      for (std::size_t i = 0; i < line.size(); ++i)
        if (!line[i]->frozen) line[i]->main = targets[i];
      return;
    }
    // Freeze the items clamped in the direction of the total violation, then share again.
    for (std::size_t i = 0; i < line.size(); ++i) {
      Item* it = line[i];
      if (it->frozen) continue;
      const bool clamped_up = targets[i] > raw[i];
      const bool clamped_down = targets[i] < raw[i];
      // Three items of basis 0 and grow 1 in 300, one with minimum 160: each first gets 100, the
      // total violation is +60, and the first freezes at 160. The next round splits the remaining
      // 140 into 70 and 70.
      if ((violation > 0 && clamped_up) || (violation < 0 && clamped_down)) {
        it->main = targets[i];
        it->frozen = true;
      }
    }
  }
  for (Item* it : line)
    if (!it->frozen) it->main = clamp_size(it->base, it->min_main, it->max_main);
}

}  // namespace

// An absent width or height means that side is sized by the content. The rectangles come back in
// the order of `children`, absolute ones included, relative to the container's outer corner.
FlexResult layout_flex(const FlexContainer& c, std::optional<float> width,
                       std::optional<float> height, const std::vector<FlexChild>& children) {
  const bool row = c.direction == Direction::Row;
  const Edges inset{c.padding.top + c.border.top, c.padding.right + c.border.right,
                    c.padding.bottom + c.border.bottom, c.padding.left + c.border.left};
  std::optional<float> inner_w, inner_h;
  // Padding and borders wider than the box leave an inner size of zero, not a negative one.
  if (width) inner_w = std::max(0.0f, *width - inset.horizontal());
  if (height) inner_h = std::max(0.0f, *height - inset.vertical());
  const std::optional<float> inner_main = row ? inner_w : inner_h;
  const std::optional<float> inner_cross = row ? inner_h : inner_w;
  const float line_gap = c.line_gap.value_or(c.gap);

  std::vector<Item> items;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const FlexChild& ch = children[i];
    // Absolute children take no space and no gap, which is why each Item records its index in
    // `children`.
    if (ch.item.absolute) continue;
    Item it;
    it.child = &ch;
    it.index = i;
    it.align = ch.item.align_self.value_or(c.align);
    const std::optional<float> fw = ch.item.width.resolve(inner_w);
    const std::optional<float> fh = ch.item.height.resolve(inner_h);
    it.fixed_main = row ? fw : fh;
    it.fixed_cross = row ? fh : fw;
    it.margin_main_start = row ? ch.item.margin.left : ch.item.margin.top;
    it.margin_main = row ? ch.item.margin.horizontal() : ch.item.margin.vertical();
    it.margin_cross_start = row ? ch.item.margin.top : ch.item.margin.left;
    it.margin_cross = row ? ch.item.margin.vertical() : ch.item.margin.horizontal();
    it.max_main = row ? ch.item.max_width : ch.item.max_height;
    it.max_cross = row ? ch.item.max_height : ch.item.max_width;
    it.min_cross = (row ? ch.item.min_height : ch.item.min_width).value_or(0);
    items.push_back(it);
  }

  // A column needs each child's width before its height: natural widths first, then stretch.
  if (!row) {
    float widest = 0;
    for (Item& it : items) {
      const FlexChild& ch = *it.child;
      float w = it.fixed_cross
                    ? *it.fixed_cross
                    : (inner_cross ? std::min(ch.content_width, *inner_cross - it.margin_cross)
                                   : ch.content_width);
      it.cross = clamp_size(w, it.min_cross, it.max_cross);
      widest = std::max(widest, it.outer_cross());
    }
    // Stretched children of a non-wrapping column fill the known inner width; otherwise they match
    // the widest child.
    const float line_cross = (!c.wrap && inner_cross) ? *inner_cross : widest;
    for (Item& it : items)
      if (it.align == Align::Stretch && !it.fixed_cross)
        it.cross = clamp_size(line_cross - it.margin_cross, it.min_cross, it.max_cross);
  }

  for (Item& it : items) {
    const FlexChild& ch = *it.child;
    float content_main;
    if (row) {
      content_main = ch.content_width;
    } else {
      content_main = ch.height_at(it.cross);
    }
    // The basis comes first, then the fixed size, then the content. A fractional basis with no
    // known main size does not resolve and falls through.
    if (!ch.item.basis.is_auto() && ch.item.basis.resolve(inner_main)) {
      it.base = *ch.item.basis.resolve(inner_main);
    } else if (it.fixed_main) {
      it.base = *it.fixed_main;
    } else {
      it.base = content_main;
    }
    const std::optional<float> explicit_min = row ? ch.item.min_width : ch.item.min_height;
    if (explicit_min) {
      it.min_main = *explicit_min;
    } else {
      // Without an explicit minimum, a row child stops shrinking at its narrowest content and a
      // column child at its content height, unless the child supplies its own automatic minimum.
      float auto_min = row ? ch.min_content_width : ch.auto_min_height.value_or(content_main);
      // A fixed size caps the automatic minimum: a child fixed at 40 whose content needs 60 stays
      // at 40 instead of being pushed up to 60.
      if (it.fixed_main) auto_min = std::min(auto_min, *it.fixed_main);
      it.min_main = auto_min;
    }
    it.hyp = clamp_size(it.base, it.min_main, it.max_main);
    it.main = it.hyp;
  }

  // Lines.
  std::vector<std::vector<Item*>> lines;
  // The lines hold pointers into `items`, so nothing may be added to it from here on.
  for (Item& it : items) {
    if (lines.empty()) {
      lines.emplace_back();
    } else if (c.wrap && inner_main) {
      float used = 0;
      for (const Item* o : lines.back()) used += o->outer_hyp() + c.gap;
      // With 100 inside and a gap of 10, two items of 45 fit exactly (45 + 10 + 45) and a third
      // starts a new line. The tolerance keeps rounding noise from breaking an exact fit. An item
      // too wide for any line still gets one, as a new line takes its first item unchecked.
      if (used + it.outer_hyp() > *inner_main + 1e-4f) lines.emplace_back();
    }
    lines.back().push_back(&it);
  }

  // With no main size there is no space to share, and the items keep their clamped base sizes.
  if (inner_main)
    for (auto& line : lines) resolve_flexible(line, *inner_main, c.gap);

  // Cross sizes.
  std::vector<float> line_cross(lines.size(), 0);
  for (std::size_t l = 0; l < lines.size(); ++l) {
    float biggest = 0;
    for (Item* it : lines[l]) {
      if (row) {
        // Height is asked for at the flexed width, since content such as wrapped text grows taller
        // as it gets narrower.
        const float natural = it->fixed_cross ? *it->fixed_cross : it->child->height_at(it->main);
        it->cross = clamp_size(natural, it->min_cross, it->max_cross);
      }
      biggest = std::max(biggest, it->outer_cross());
    }
    // A single line spans the whole known cross size, so centring and end alignment work against
    // the box; wrapped lines are as thick as their largest item.
    line_cross[l] = (!c.wrap && inner_cross) ? *inner_cross : biggest;
    for (Item* it : lines[l])
      if (it->align == Align::Stretch && !it->fixed_cross)
        it->cross = clamp_size(line_cross[l] - it->margin_cross, it->min_cross, it->max_cross);
  }

  FlexResult result;
  result.rects.resize(children.size());
  const float main_start = row ? inset.left : inset.top;
  float cross_pos = row ? inset.top : inset.left;
  float content_main = 0;
  float content_cross = 0;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const auto& line = lines[l];
    float used = sum_gaps(line.size(), c.gap);
    for (const Item* it : line) used += it->outer_main();
    content_main = std::max(content_main, used);
    // Negative when the line overflows: 120 of content in 100, centred, starts at -10 and sticks
    // out equally at both ends. With no main size it is zero and justify has no effect.
    const float remaining = inner_main ? *inner_main - used : 0;
    float offset = 0;
    float spacing = c.gap;
    switch (c.justify) {
      case Justify::Start:
        break;
      case Justify::Center:
        offset = remaining / 2;
        break;
      case Justify::End:
        offset = remaining;
        break;
      case Justify::SpaceBetween:
        // The leftover space is added to the gap: three items with 40 to spare and a gap of 8 end
        // up 28 apart. An overflowing line keeps the plain gap.
        if (line.size() > 1 && remaining > 0)
          spacing += remaining / static_cast<float>(line.size() - 1);
        break;
    }
    float pos = main_start + offset;
    for (const Item* it : line) {
      const float m = pos + it->margin_main_start;
      float cr = cross_pos + it->margin_cross_start;
      switch (it->align) {
        case Align::Start:
        // A stretched item held back by a fixed or maximum cross size stays at the start of its
        // line.
        case Align::Stretch:
          break;
        case Align::Center:
          cr += (line_cross[l] - it->outer_cross()) / 2;
          break;
        case Align::End:
          cr += line_cross[l] - it->outer_cross();
          break;
      }
      result.rects[it->index] =
          row ? RectF{m, cr, it->main, it->cross} : RectF{cr, m, it->cross, it->main};
      pos += it->outer_main() + spacing;
    }
    content_cross += line_cross[l];
    // No gap follows the last line, so the content size carries no trailing space.
    if (l + 1 < lines.size()) content_cross += line_gap;
    cross_pos += line_cross[l] + line_gap;
  }

  const float content_w = row ? content_main : content_cross;
  const float content_h = row ? content_cross : content_main;
  // A given size is returned unchanged even if the content overflows it. This must be settled
  // before the absolute children, whose insets count from its edges.
  result.size.w = width ? *width : content_w + inset.horizontal();
  result.size.h = height ? *height : content_h + inset.vertical();

  // Absolute children, against the padding box.
  const RectF pb{c.border.left, c.border.top, result.size.w - c.border.horizontal(),
                 result.size.h - c.border.vertical()};
  for (std::size_t i = 0; i < children.size(); ++i) {
    const FlexChild& ch = children[i];
    if (!ch.item.absolute) continue;
    float w;
    if (auto fw = ch.item.width.resolve(pb.w)) {
      w = *fw;
    } else if (ch.item.left && ch.item.right) {
      w = pb.w - *ch.item.left - *ch.item.right - ch.item.margin.horizontal();
    } else {
      w = ch.content_width;
    }
    w = clamp_size(w, ch.item.min_width.value_or(0), ch.item.max_width);
    float h;
    if (auto fh = ch.item.height.resolve(pb.h)) {
      h = *fh;
    } else if (ch.item.top && ch.item.bottom) {
      h = pb.h - *ch.item.top - *ch.item.bottom - ch.item.margin.vertical();
    } else {
      // The width is already clamped by now, so the height is measured at the width the child will
      // really have.
      h = ch.height_at(w);
    }
    h = clamp_size(h, ch.item.min_height.value_or(0), ch.item.max_height);
    // Left wins when both insets are given. With neither, the child sits where the content starts,
    // inside the padding.
    float x = ch.item.left    ? pb.x + *ch.item.left + ch.item.margin.left
              : ch.item.right ? pb.right() - *ch.item.right - ch.item.margin.right - w
                              : pb.x + c.padding.left + ch.item.margin.left;
    float y = ch.item.top      ? pb.y + *ch.item.top + ch.item.margin.top
              : ch.item.bottom ? pb.bottom() - *ch.item.bottom - ch.item.margin.bottom - h
                               : pb.y + c.padding.top + ch.item.margin.top;
    result.rects[i] = {x, y, w, h};
  }
  return result;
}

// Finds the narrowest outer width that holds the in-flow children: their sum for a row on one
// line, the widest child otherwise. No parent width is known here, so fractional widths are not
// resolved and count by content.
float flex_min_content_width(const FlexContainer& c, const std::vector<FlexChild>& children) {
  const bool row = c.direction == Direction::Row;
  float sum = 0;
  float widest = 0;
  std::size_t n = 0;
  for (const FlexChild& ch : children) {
    if (ch.item.absolute) continue;
    ++n;
    const bool fixed = ch.item.width.kind == Length::Kind::Px;
    const float fw = ch.item.width.value;
    float w;
    if (!row && fixed) {
      w = fw;
    } else if (row && ch.item.shrink <= 0) {
      w = fixed ? fw : ch.content_width;
    } else if (ch.item.min_width) {
      w = *ch.item.min_width;
    } else {
      // The same cap as for the automatic minimum in layout_flex, so both agree on how far a fixed
      // child may shrink.
      w = fixed ? std::min(fw, ch.min_content_width) : ch.min_content_width;
    }
    w += ch.item.margin.horizontal();
    sum += w;
    widest = std::max(widest, w);
  }
  const float inset = c.padding.horizontal() + c.border.horizontal();
  // A wrapping row can give each child its own line, so it falls through to the widest one,
  // without gaps.
  if (row && !c.wrap) return sum + sum_gaps(n, c.gap) + inset;
  return widest + inset;
}

}  // namespace tq::kit
