/*
 * Carries out the kit's drawing calls on a QPainter. Quads, polygons and rounded clips become
 * painter paths, while shadows and icons are first rendered at the device's pixel ratio into
 * images that static caches keep between paints. Pushing a clip or an offset saves the whole
 * QPainter state and the pop restores it, so the two kinds share one stack and must be popped in
 * reverse order of pushing. The caches serve every QtPainter and hold no lock, so drawing belongs
 * on one thread at a time.
 */
#include "kit/qt_painter.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QString>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "base/log.h"
#include "kit/assets.h"

namespace tq::kit {
namespace {

constexpr const char* kTarget = "talvo_quorl_client::kit";

QColor to_qcolor(const Rgba& c) {
  QColor q;
  q.setRgbF(std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f),
            std::clamp(c.a, 0.0f, 1.0f));
  return q;
}

QRectF to_qrect(const RectF& r) { return QRectF(r.x, r.y, r.w, r.h); }

}  // namespace

// Traces the outline clockwise from the end of the top left corner. Qt counts arc angles
// counter-clockwise from three o'clock, so the top right arc starts at 90 (the top) and sweeps -90
// to end on the right edge. A corner of radius 0 gets no arc: its two lines meet in a point.
QPainterPath rounded_rect_path(const RectF& r, const Corners& radii) {
  QPainterPath path;
  const Corners c = radii.clamped(r.w, r.h);
  if (c.empty()) {
    path.addRect(to_qrect(r));
    return path;
  }
  const float x = r.x, y = r.y, w = r.w, h = r.h;
  path.moveTo(x + c.top_left, y);
  path.lineTo(x + w - c.top_right, y);
  if (c.top_right > 0)
    path.arcTo(x + w - 2 * c.top_right, y, 2 * c.top_right, 2 * c.top_right, 90, -90);
  path.lineTo(x + w, y + h - c.bottom_right);
  if (c.bottom_right > 0)
    path.arcTo(x + w - 2 * c.bottom_right, y + h - 2 * c.bottom_right, 2 * c.bottom_right,
               2 * c.bottom_right, 0, -90);
  path.lineTo(x + c.bottom_left, y + h);
  if (c.bottom_left > 0)
    path.arcTo(x, y + h - 2 * c.bottom_left, 2 * c.bottom_left, 2 * c.bottom_left, 270, -90);
  path.lineTo(x, y + c.top_left);
  if (c.top_left > 0) path.arcTo(x, y, 2 * c.top_left, 2 * c.top_left, 180, -90);
  path.closeSubpath();
  return path;
}

namespace {

// Physical pixels per logical unit of the device alone; a scale set on the painter itself is not
// counted.
float device_scale(const QPainter& p) {
  return p.device() ? static_cast<float>(p.device()->devicePixelRatioF()) : 1.0f;
}

// Three box blurs approximate a Gaussian of deviation `sigma` (the blur radius over two).
void blur_alpha(std::vector<float>& a, int w, int h, float sigma) {
  if (sigma <= 0) return;
  // The box width that would match sigma over three equal passes. A box needs an odd width to have
  // a centre pixel, so the odd widths on either side of the ideal are mixed. For sigma 2 the ideal
  // is about 4.12, giving lower 3 and upper 5; m is 1.5, rounded to 2, so the passes use widths 3,
  // 3 and 5.
  const float ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const float m =
      (12 * sigma * sigma - 3 * lower * lower - 4 * 3 * lower - 3 * 3) / (-4.0f * lower - 4);
  const int small_boxes = static_cast<int>(std::round(m));
  std::vector<float> tmp(a.size());
  for (int pass = 0; pass < 3; ++pass) {
    const int r = ((pass < small_boxes ? lower : upper) - 1) / 2;
    // A box one pixel wide would change nothing.
    if (r <= 0) continue;
    const float norm = 1.0f / static_cast<float>(2 * r + 1);
    for (int y = 0; y < h; ++y) {
      float acc = 0;
      // The sum of the window is carried along the row: each step adds the pixel that enters and
      // takes off the one that leaves, so the cost does not grow with the radius. Past the ends
      // the edge pixel repeats. With r = 1 the row 0 0 9 becomes 0 3 6.
      for (int k = -r; k <= r; ++k) acc += a[y * w + std::clamp(k, 0, w - 1)];
      for (int x = 0; x < w; ++x) {
        tmp[y * w + x] = acc * norm;
        acc += a[y * w + std::min(x + r + 1, w - 1)] - a[y * w + std::max(x - r, 0)];
      }
    }
    // The same down the columns, from tmp back into a, so each pass ends with its result in a,
    // ready for the next.
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int k = -r; k <= r; ++k) acc += tmp[std::clamp(k, 0, h - 1) * w + x];
      for (int y = 0; y < h; ++y) {
        a[y * w + x] = acc * norm;
        acc += tmp[std::min(y + r + 1, h - 1) * w + x] - tmp[std::max(y - r, 0) * w + x];
      }
    }
  }
}

using ShadowKey = std::tuple<int, int, int, int, int, int, int, std::uint32_t>;

QImage shadow_image(const ShadowQuad& s, float scale) {
  static std::map<ShadowKey, QImage> cache;
  // Room for the blur to spread on every side. A 100 by 40 rectangle with blur 8 at scale 2 needs
  // 232 by 112 pixels. shadow() computes the same margin to place the image, so the two must
  // change together.
  const float margin = std::ceil(s.blur);
  const int w = static_cast<int>(std::ceil((s.rect.w + 2 * margin) * scale));
  const int h = static_cast<int>(std::ceil((s.rect.h + 2 * margin) * scale));
  if (w <= 0 || h <= 0) return {};
  const Corners c = s.radii.clamped(s.rect.w, s.rect.h);
  // The position is left out, so equal shadows in different places share an image. Radii and blur
  // are rounded to quarters of a device pixel, which lets nearly equal values share one too.
  ShadowKey key{w,
                h,
                static_cast<int>(std::lround(c.top_left * scale * 4)),
                static_cast<int>(std::lround(c.top_right * scale * 4)),
                static_cast<int>(std::lround(c.bottom_right * scale * 4)),
                static_cast<int>(std::lround(c.bottom_left * scale * 4)),
                static_cast<int>(std::lround(s.blur * scale * 4)),
                s.color.to_hex()};
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  QImage mask(w, h, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter mp(&mask);
    mp.setRenderHint(QPainter::Antialiasing);
    mp.scale(scale, scale);
    // Only the coverage is kept from this drawing; the shadow's colour comes in after the blur.
    mp.fillPath(rounded_rect_path({margin, margin, s.rect.w, s.rect.h}, c), Qt::black);
  }
  std::vector<float> alpha(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const uchar* line = mask.constScanLine(y);
    for (int x = 0; x < w; ++x) alpha[y * w + x] = line[x] / 255.0f;
  }
  // The mask is in device pixels, so the blur radius is scaled before it is halved into a
  // deviation.
  blur_alpha(alpha, w, h, s.blur * scale / 2);
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  const float ca = std::clamp(s.color.a, 0.0f, 1.0f);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const float a = std::clamp(alpha[y * w + x], 0.0f, 1.0f) * ca;
      // The premultiplied format wants each channel already multiplied by alpha; adding 0.5 rounds
      // to the nearest step. Full red at alpha 0.5 is stored as red 128, alpha 128.
      line[x] =
          qRgba(static_cast<int>(s.color.r * a * 255 + 0.5f),
                static_cast<int>(s.color.g * a * 255 + 0.5f),
                static_cast<int>(s.color.b * a * 255 + 0.5f), static_cast<int>(a * 255 + 0.5f));
    }
  }
  // Makes the image draw at its logical size: 232 pixels at ratio 2 cover 116 units.
  out.setDevicePixelRatio(scale);
  // The whole cache is emptied rather than its oldest entry, which bounds it at 129 images.
  if (cache.size() > 128) cache.clear();
  cache.emplace(key, out);
  return out;
}

using IconKey = std::tuple<std::string, int, int, std::uint32_t>;

QImage icon_image(const IconDraw& icon, float scale) {
  static std::map<IconKey, QImage> cache;
  const int w = static_cast<int>(std::lround(icon.rect.w * scale));
  const int h = static_cast<int>(std::lround(icon.rect.h * scale));
  if (w <= 0 || h <= 0) return {};
  // Alpha is left out because icon() applies it as opacity, so an icon that fades keeps using one
  // image.
  IconKey key{icon.path, w, h, icon.color.with_alpha(1).to_hex()};
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  QImage img;
  AssetLoad loaded = asset_source().load(icon.path);
  if (!loaded.ok()) {
    TQ_WARN(kTarget, "icon asset failed to load", {{"path", icon.path}, {"error", loaded.error()}});
  } else if (!loaded.value()) {
    TQ_WARN(kTarget, "icon asset missing", {{"path", icon.path}});
  } else {
    const std::string_view data = loaded.value()->data;
    // The byte array borrows the loaded bytes without copying them, so they must stay alive while
    // it is read.
    QSvgRenderer svg(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())));
    if (!svg.isValid()) {
      TQ_WARN(kTarget, "icon asset is not a valid SVG document", {{"path", icon.path}});
    } else {
      img = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
      img.fill(Qt::transparent);
      QPainter ip(&img);
      ip.setRenderHint(QPainter::Antialiasing);
      svg.render(&ip, QRectF(0, 0, w, h));
      // Paint the drawing's coverage in the colour asked for, whatever colour it was drawn in.
      ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
      ip.fillRect(QRectF(0, 0, w, h), to_qcolor(icon.color.with_alpha(1)));
      ip.end();
      img.setDevicePixelRatio(scale);
    }
  }
  if (cache.size() > 256) cache.clear();
  // A failed load is cached as a null image as well, so its warning is not logged again on each
  // paint while the entry lasts.
  cache.emplace(key, img);
  return img;
}

}  // namespace

QFont make_font(const FontSpec& spec) {
  QFont font =
      spec.family.empty() ? QGuiApplication::font() : QFont(QString::fromStdString(spec.family));
  if (spec.family == "monospace") font.setStyleHint(QFont::TypeWriter);
  float dpi = 96;
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    dpi = static_cast<float>(screen->logicalDotsPerInchY());
  // The size is set in points because QFont takes pixel sizes only as integers. At 96 dpi, 13
  // pixels become 9.75 points. Sizes below one pixel are raised to one.
  font.setPointSizeF(std::max(1.0f, spec.size) * 72.0f / dpi);
  font.setWeight(static_cast<QFont::Weight>(std::clamp(spec.weight, 100, 900)));
  return font;
}

QString style_sheet_color(const Rgba& c) {
  auto ch = [](float v) {
    return QString::number(static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f));
  };
  // Alpha is written from 0 to 255 like the other channels: 0.5 gives 128.
  return QString("rgba(%1, %2, %3, %4)").arg(ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

QtPainter::QtPainter(QPainter& painter) : p_(painter) {
  p_.setRenderHint(QPainter::Antialiasing);
  p_.setRenderHint(QPainter::TextAntialiasing);
  p_.setRenderHint(QPainter::SmoothPixmapTransform);
}

void QtPainter::quad(const Quad& q) {
  if (q.rect.w <= 0 || q.rect.h <= 0) return;
  const QPainterPath outer = rounded_rect_path(q.rect, q.radii);
  // The fill covers the whole rectangle, so it shows through a translucent border.
  if (q.fill.visible()) p_.fillPath(outer, to_qcolor(q.fill));
  if (!q.border_widths.empty() && q.border.visible()) {
    const Edges& b = q.border_widths;
    const RectF inner{q.rect.x + b.left, q.rect.y + b.top,
                      std::max(0.0f, q.rect.w - b.horizontal()),
                      std::max(0.0f, q.rect.h - b.vertical())};
    // One reduction serves all four corners, taken from the widest side even when the borders
    // differ.
    const float shrink = std::max({b.top, b.right, b.bottom, b.left});
    QPainterPath ring = outer;
    ring.addPath(rounded_rect_path(inner, q.radii.grown(-shrink)));
    // With the odd-even rule the area inside both outlines counts twice and stays empty, leaving
    // just the band between them. A 1 px border on a 100 by 40 quad leaves a 98 by 38 hole.
    ring.setFillRule(Qt::OddEvenFill);
    p_.fillPath(ring, to_qcolor(q.border));
  }
}

void QtPainter::fill_path(const Path& path, const Rgba& color) {
  QPainterPath qp;
  qp.setFillRule(Qt::WindingFill);
  for (const auto& polygon : path.polygons) {
    if (polygon.empty()) continue;
    qp.moveTo(polygon[0].x, polygon[0].y);
    for (std::size_t i = 1; i < polygon.size(); ++i) qp.lineTo(polygon[i].x, polygon[i].y);
    qp.closeSubpath();
  }
  p_.fillPath(qp, to_qcolor(color));
}

void QtPainter::stroke_polyline(const Polyline& line) {
  if (line.points.size() < 2) return;
  std::vector<QPointF> pts;
  pts.reserve(line.points.size());
  for (const PointF& p : line.points) pts.emplace_back(p.x, p.y);
  p_.save();
  QPen pen(to_qcolor(line.color));
  pen.setWidthF(line.width);
  // Round caps reach half the line's width beyond the end points.
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p_.setPen(pen);
  p_.setBrush(Qt::NoBrush);
  p_.drawPolyline(pts.data(), static_cast<int>(pts.size()));
  p_.restore();
}

void QtPainter::push_clip(const RectF& rect, const Corners& radii) {
  // Saved before the clip is narrowed, so the restore in pop_clip() brings back the wider one.
  p_.save();
  if (radii.empty()) {
    p_.setClipRect(to_qrect(rect), Qt::IntersectClip);
  } else {
    p_.setClipPath(rounded_rect_path(rect, radii), Qt::IntersectClip);
  }
}

void QtPainter::pop_clip() { p_.restore(); }

void QtPainter::text(const TextRun& run) {
  p_.save();
  if (run.clip) p_.setClipRect(to_qrect(run.box), Qt::IntersectClip);
  p_.setFont(make_font(run.font));
  p_.setPen(to_qcolor(run.color));
  int flags = Qt::AlignVCenter | Qt::TextSingleLine;
  switch (run.align) {
    case TextAlign::Left:
      flags |= Qt::AlignLeft;
      break;
    case TextAlign::Center:
      flags |= Qt::AlignHCenter;
      break;
    case TextAlign::Right:
      flags |= Qt::AlignRight;
      break;
  }
  // Laid out wider than the box when clipped, so Qt never wraps or drops the overhang itself.
  QRectF box = to_qrect(run.box);
  // Centred and right-aligned text keep the true width, since their position is worked out from
  // it.
  if (run.align == TextAlign::Left) box.setWidth(box.width() + 10000);
  p_.drawText(box, flags,
              QString::fromUtf8(run.text.data(), static_cast<qsizetype>(run.text.size())));
  p_.restore();
}

void QtPainter::shadow(const ShadowQuad& s) {
  if (!s.color.visible() || s.rect.w <= 0 || s.rect.h <= 0) return;
  const QImage img = shadow_image(s, device_scale(p_));
  if (img.isNull()) return;
  const float margin = std::ceil(s.blur);
  p_.drawImage(QPointF(s.rect.x - margin, s.rect.y - margin), img);
}

void QtPainter::icon(const IconDraw& icon) {
  if (!icon.color.visible()) return;
  const QImage img = icon_image(icon, device_scale(p_));
  if (img.isNull()) return;
  p_.save();
  // Multiplied into the opacity in force, because the cached image is tinted with an opaque
  // colour.
  p_.setOpacity(p_.opacity() * std::clamp(icon.color.a, 0.0f, 1.0f));
  p_.drawImage(to_qrect(icon.rect), img);
  p_.restore();
}

void QtPainter::push_offset(PointF delta) {
  p_.save();
  p_.translate(delta.x, delta.y);
}

void QtPainter::pop_offset() { p_.restore(); }

}  // namespace tq::kit
