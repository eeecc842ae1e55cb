#pragma once
// A Painter that draws nothing and keeps every operation, in order, with its geometry moved to
// the painter's origin, so tests assert positions, colours, alphas and painting order exactly.

#include <variant>
#include <vector>

#include "kit/painter.h"

namespace tq::kit {

struct FillPathOp {
  Path path;
  Rgba color;
};
struct PushClipOp {
  RectF rect;  // as asked, not intersected
  Corners radii;
};
struct PopClipOp {};

using DisplayOp =
    std::variant<Quad, FillPathOp, Polyline, PushClipOp, PopClipOp, TextRun, ShadowQuad, IconDraw>;

class RecordingPainter final : public Painter {
 public:
  void quad(const Quad& q) override;
  void fill_path(const Path& path, const Rgba& color) override;
  void stroke_polyline(const Polyline& line) override;
  void push_clip(const RectF& rect, const Corners& radii = {}) override;
  void pop_clip() override;
  void text(const TextRun& run) override;
  void shadow(const ShadowQuad& s) override;
  void icon(const IconDraw& icon) override;
  void push_offset(PointF delta) override;
  void pop_offset() override;

  const std::vector<DisplayOp>& ops() const { return ops_; }
  void clear() { ops_.clear(); }

  // The operations of one kind, in painting order.
  template <class Op>
  std::vector<Op> all() const {
    std::vector<Op> out;
    for (const auto& op : ops_)
      if (const Op* o = std::get_if<Op>(&op)) out.push_back(*o);
    return out;
  }
  // The position in the display list of the first text run with exactly this text; -1 if none.
  int index_of_text(const std::string& text) const;

 private:
  PointF offset() const { return offsets_.empty() ? PointF{} : offsets_.back(); }
  RectF moved(const RectF& r) const { return r.translated(offset().x, offset().y); }

  std::vector<DisplayOp> ops_;
  std::vector<PointF> offsets_;
};

}  // namespace tq::kit
