/*
 * Keeps drawing calls as a list of operations in the order they came. The current offset is added
 * to the coordinates as an operation is stored, so moving the origin adds no entry of its own.
 * Clips do become entries, a push and a pop, and whoever reads the list has to pair them.
 */
#include "kit/recording_painter.h"

namespace tq::kit {

void RecordingPainter::quad(const Quad& q) {
  Quad r = q;
  r.rect = moved(q.rect);
  ops_.emplace_back(std::move(r));
}

void RecordingPainter::fill_path(const Path& path, const Rgba& color) {
  FillPathOp op{path, color};
  const PointF o = offset();
  for (auto& polygon : op.path.polygons)
    for (auto& p : polygon) p = {p.x + o.x, p.y + o.y};
  ops_.emplace_back(std::move(op));
}

void RecordingPainter::stroke_polyline(const Polyline& line) {
  Polyline r = line;
  const PointF o = offset();
  for (auto& p : r.points) p = {p.x + o.x, p.y + o.y};
  ops_.emplace_back(std::move(r));
}

void RecordingPainter::push_clip(const RectF& rect, const Corners& radii) {
  ops_.emplace_back(PushClipOp{moved(rect), radii});
}

void RecordingPainter::pop_clip() { ops_.emplace_back(PopClipOp{}); }

void RecordingPainter::text(const TextRun& run) {
  TextRun r = run;
  r.box = moved(run.box);
  ops_.emplace_back(std::move(r));
}

void RecordingPainter::shadow(const ShadowQuad& s) {
  ShadowQuad r = s;
  r.rect = moved(s.rect);
  ops_.emplace_back(r);
}

void RecordingPainter::icon(const IconDraw& icon) {
  IconDraw r = icon;
  r.rect = moved(icon.rect);
  ops_.emplace_back(std::move(r));
}

void RecordingPainter::push_offset(PointF delta) {
  const PointF o = offset();
  // Holds the running total, not the step: (10, 5) then (3, 2) stores (10, 5) and (13, 7), so a
  // pop needs no subtraction.
  offsets_.push_back({o.x + delta.x, o.y + delta.y});
}

void RecordingPainter::pop_offset() {
  // A pop with nothing pushed is ignored.
  if (!offsets_.empty()) offsets_.pop_back();
}

int RecordingPainter::index_of_text(const std::string& text) const {
  // Finds the first exact match; the index counts operations of every kind, so it can be compared
  // with those of other entries.
  for (std::size_t i = 0; i < ops_.size(); ++i)
    if (const auto* t = std::get_if<TextRun>(&ops_[i]); t && t->text == text)
      return static_cast<int>(i);
  return -1;
}

}  // namespace tq::kit
