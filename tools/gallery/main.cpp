// Renders every registered sample to PNG on the offscreen platform, in the light and dark
// appearance and in English and Chinese, for a person to look at:
//   tq_gallery --out DIR [--only NAME]
// Exits non-zero when an image is blank or a text of a sample would show a missing glyph (a box)
// instead of a character.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/qt_executor.h"
#include "gallery.h"
#include "kit/element.h"
#include "kit/paint_tree.h"
#include "kit/qt_painter.h"
#include "kit/text.h"
#include "kit/theme.h"
#include "kit/view.h"

namespace tq::gallery {
namespace {

// Characters the fonts have no glyph for, as the text would be shaped on screen.
std::vector<char32_t> missing_glyphs(const std::string& text, const kit::FontSpec& spec) {
  const QString s = QString::fromStdString(text);
  QTextLayout layout(s, kit::make_font(spec));
  layout.beginLayout();
  while (layout.createLine().isValid()) {
  }
  layout.endLayout();
  std::vector<char32_t> missing;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QList<quint32> glyphs = run.glyphIndexes();
    if (std::find(glyphs.begin(), glyphs.end(), 0u) == glyphs.end()) continue;
    for (char32_t c : s.toStdU32String()) {
      if (c == U'\n') continue;
      const QList<quint32> g = run.rawFont().glyphIndexesForString(QString::fromUcs4(&c, 1));
      if (!g.isEmpty() && g.front() == 0) missing.push_back(c);
    }
  }
  return missing;
}

bool blank(const QImage& img) {
  const QRgb first = img.pixel(0, 0);
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2)
      if (img.pixel(x, y) != first) return false;
  return true;
}

// Lets posted work (rebuilds, layouts, deferred deletes) run until nothing is left.
void settle() {
  for (int i = 0; i < 8; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int run(const QString& out_dir, const QString& only) {
  QDir().mkpath(out_dir);
  base::QtExecutor executor;
  int failures = 0;
  int written = 0;
  struct Variant {
    kit::Appearance appearance;
    const char* mode;
    const char* locale;
    const char* suffix;
  };
  const Variant variants[] = {
      {kit::Appearance::Light, "light", "en", "en"},
      {kit::Appearance::Dark, "dark", "en", "en"},
      {kit::Appearance::Light, "light", "zh-Hans", "zh"},
      {kit::Appearance::Dark, "dark", "zh-Hans", "zh"},
  };
  for (const Sample& sample : samples()) {
    if (!only.isEmpty() && only.toStdString() != sample.name) continue;
    for (const Variant& v : variants) {
      kit::theme().set_mode(v.appearance == kit::Appearance::Dark ? kit::ThemeMode::Dark
                                                                  : kit::ThemeMode::Light);
      kit::theme_changed_everywhere();
      const SampleContext ctx{executor, v.appearance, v.locale};
      std::unique_ptr<QWidget> w(sample.build(ctx));
      w->setAttribute(Qt::WA_DontShowOnScreen);
      w->resize(sample.width, sample.height);
      w->show();
      settle();
      kit::layout_tree(w.get());
      settle();
      const QImage img = w->grab().toImage();
      const QString file = QString("%1/%2-%3-%4.png")
                               .arg(out_dir, QString::fromStdString(sample.name), v.mode, v.suffix);
      if (!img.save(file)) {
        std::fprintf(stderr, "gallery: cannot write %s\n", file.toUtf8().constData());
        ++failures;
      } else {
        ++written;
      }
      if (blank(img)) {
        std::fprintf(stderr, "gallery: %s is blank\n", file.toUtf8().constData());
        ++failures;
      }
      std::vector<QWidget*> all{w.get()};
      for (QWidget* c : w->findChildren<QWidget*>()) all.push_back(c);
      for (QWidget* c : all) {
        const auto* text = dynamic_cast<const kit::Text*>(c);
        if (!text || text->isHidden()) continue;
        for (char32_t m : missing_glyphs(text->text(), text->style().font)) {
          std::fprintf(stderr, "gallery: %s: no glyph for U+%04X in \"%s\"\n",
                       file.toUtf8().constData(), static_cast<unsigned>(m), text->text().c_str());
          ++failures;
        }
      }
      w.reset();
      settle();
    }
  }
  std::printf("gallery: %d images in %s, %d problems\n", written, out_dir.toUtf8().constData(),
              failures);
  return failures == 0 && written > 0 ? 0 : 1;
}

}  // namespace
}  // namespace tq::gallery

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QString out = "gallery";
  QString only;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out")
      out = QString::fromLocal8Bit(argv[++i]);
    else if (arg == "--only")
      only = QString::fromLocal8Bit(argv[++i]);
  }
  return tq::gallery::run(out, only);
}
