#include "kit/text.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

#include "kit/qt_painter.h"

namespace tq::kit {
namespace {

class QtTextMetrics final : public TextMetrics {
 public:
  // Kept: a rebuilt page measures the same texts in new widgets, and shaping a text is most of
  // what building a page of rows costs (eliding one tries some eight prefixes).
  float advance(std::string_view text, const FontSpec& font) const override {
    std::lock_guard lock(mutex_);
    Measured key{std::string(text), font};
    if (auto it = recent_.find(key); it != recent_.end()) return it->second;
    float advance = 0;
    if (auto it = older_.find(key); it != older_.end()) {
      advance = it->second;
    } else {
      advance = static_cast<float>(metrics_locked(font).horizontalAdvance(
          QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
    }
    if (text.size() <= kLongestKept) keep(std::move(key), advance);
    return advance;
  }
  // A whole number of pixels: a line box with a fraction loses the bottom of its descenders
  // ("g", "y") wherever the widget's edges round it down to the pixel.
  float line_height(const FontSpec& font) const override {
    return std::ceil(static_cast<float>(metrics(font).height()));
  }
  // The interface font changed: what was measured in the old one no longer holds.
  void forget() {
    std::lock_guard lock(mutex_);
    cache_.clear();
    recent_.clear();
    older_.clear();
    recent_bytes_ = 0;
    older_bytes_ = 0;
  }
  std::size_t kept_bytes() const {
    std::lock_guard lock(mutex_);
    return recent_bytes_ + older_bytes_;
  }

 private:
  struct Measured {
    std::string text;
    FontSpec font;
    friend bool operator==(const Measured&, const Measured&) = default;
  };
  struct MeasuredHash {
    std::size_t operator()(const Measured& m) const {
      std::size_t h = std::hash<std::string>()(m.text);
      h ^= std::hash<std::string>()(m.font.family) + 0x9e3779b9 + (h << 6) + (h >> 2);
      h ^= std::hash<float>()(m.font.size) + 0x9e3779b9 + (h << 6) + (h >> 2);
      h ^= std::hash<int>()(m.font.weight) + 0x9e3779b9 + (h << 6) + (h >> 2);
      return h;
    }
  };
  // What is kept is counted in bytes, the text's and some for the entry around it, so that long
  // texts take their share by their length. Two generations: once the recent one holds half the
  // budget it becomes the older one and the older one goes, so the texts in use (found in the
  // older one, they move back to the recent one) stay and the whole stays within the budget. A
  // longer text than the lines of a window hold is measured each time and never kept.
  static constexpr std::size_t kKeptBytes = std::size_t{2} << 20;
  static constexpr std::size_t kEntryBytes = 96;
  static constexpr std::size_t kLongestKept = 4096;

  void keep(Measured key, float advance) const {
    const std::size_t bytes = key.text.size() + key.font.family.size() + kEntryBytes;
    if (recent_bytes_ + bytes > kKeptBytes / 2) {
      older_ = std::move(recent_);
      older_bytes_ = recent_bytes_;
      recent_.clear();
      recent_bytes_ = 0;
    }
    recent_.emplace(std::move(key), advance);
    recent_bytes_ += bytes;
  }

  const QFontMetricsF& metrics(const FontSpec& font) const {
    std::lock_guard lock(mutex_);
    return metrics_locked(font);
  }
  const QFontMetricsF& metrics_locked(const FontSpec& font) const {
    auto key = std::make_tuple(font.size, font.weight, font.family);
    auto it = cache_.find(key);
    if (it == cache_.end()) it = cache_.emplace(key, QFontMetricsF(make_font(font))).first;
    return it->second;
  }
  mutable std::mutex mutex_;
  mutable std::map<std::tuple<float, int, std::string>, QFontMetricsF> cache_;
  mutable std::unordered_map<Measured, float, MeasuredHash> recent_;
  mutable std::unordered_map<Measured, float, MeasuredHash> older_;
  mutable std::size_t recent_bytes_ = 0;
  mutable std::size_t older_bytes_ = 0;
};

const std::shared_ptr<QtTextMetrics>& qt_metrics() {
  static const std::shared_ptr<QtTextMetrics> metrics = std::make_shared<QtTextMetrics>();
  return metrics;
}

std::shared_ptr<const TextMetrics>& installed_metrics() {
  static std::shared_ptr<const TextMetrics> metrics = qt_metrics();
  return metrics;
}

// Counts the changes of how texts measure: lines laid out before one no longer hold.
std::atomic<std::uint64_t>& metrics_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

}  // namespace

const TextMetrics& text_metrics() { return *installed_metrics(); }

void set_text_metrics(std::shared_ptr<const TextMetrics> metrics) {
  installed_metrics() = metrics ? std::move(metrics) : qt_metrics();
  ++metrics_generation();
}

std::size_t kept_measure_bytes() { return qt_metrics()->kept_bytes(); }

void set_interface_font(const std::vector<std::string>& families) {
  QStringList names;
  for (const std::string& f : families) names.push_back(QString::fromStdString(f));
  QFont font = QGuiApplication::font();
  font.setFamilies(names);
  QGuiApplication::setFont(font);
  qt_metrics()->forget();
  ++metrics_generation();
}

Text::Text(std::string text, TextStyle style, QWidget* parent)
    : Element(parent), text_(std::move(text)), style_(std::move(style)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Text::set_text(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  cached_lines_.reset();
  invalidate();
}

void Text::set_style(const TextStyle& style) {
  style_ = style;
  cached_lines_.reset();
  invalidate();
}

float Text::line_height() const {
  return style_.line_height.value_or(text_metrics().line_height(style_.font));
}

std::vector<std::string> Text::lines(float width) const {
  if (style_.mode == TextMode::Line) return {text_};
  return laid_out(width);
}

const std::vector<std::string>& Text::laid_out(float width) const {
  const std::uint64_t generation = metrics_generation();
  if (cached_lines_ && cached_lines_->width == width && cached_lines_->generation == generation)
    return cached_lines_->lines;
  std::vector<std::string> ls;
  switch (style_.mode) {
    case TextMode::Line:
      ls = {text_};
      break;
    case TextMode::Elide:
      ls = {elide_text(text_, width, style_.font, text_metrics())};
      break;
    case TextMode::Wrap:
      ls = wrap_text(text_, width, style_.font, text_metrics(), style_.max_lines);
      break;
  }
  cached_lines_ = Laid{width, generation, std::move(ls)};
  return cached_lines_->lines;
}

void Text::paint(Painter& p) {
  const RectF b = bounds();
  const float lh = line_height();
  const Rgba color = style_.color.resolve().alpha_mul(enabled_alpha());
  const std::vector<std::string> line{style_.mode == TextMode::Line ? text_ : std::string()};
  const std::vector<std::string>& ls = style_.mode == TextMode::Line ? line : laid_out(b.w);
  for (std::size_t i = 0; i < ls.size(); ++i) {
    TextRun run;
    run.text = ls[i];
    run.box = {0, lh * static_cast<float>(i), b.w, lh};
    run.font = style_.font;
    run.color = color;
    run.align = style_.align;
    run.clip = style_.mode != TextMode::Wrap;
    p.text(run);
  }
}

float Text::content_width() const {
  if (!cached_width_) cached_width_ = single_line_width(text_, style_.font, text_metrics());
  return *cached_width_;
}

float Text::min_content_width() const {
  switch (style_.mode) {
    case TextMode::Line:
      return content_width();
    case TextMode::Elide:
      return 0;
    case TextMode::Wrap:
      if (!cached_min_width_)
        cached_min_width_ = unbreakable_width(text_, style_.font, text_metrics());
      return *cached_min_width_;
  }
  return 0;
}

float Text::height_for_width(float width) const {
  if (style_.mode != TextMode::Wrap) return line_height();
  for (const auto& [w, h] : cached_heights_)
    if (w == width) return h;
  const float h = line_height() * static_cast<float>(laid_out(width).size());
  if (cached_heights_.size() >= 8) cached_heights_.erase(cached_heights_.begin());
  cached_heights_.emplace_back(width, h);
  return h;
}

}  // namespace tq::kit
