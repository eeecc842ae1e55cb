// Renders every registered sample to PNG on the offscreen platform, in the light and dark
// appearance and in English and Chinese (and Japanese where a sample asks; with a Linux desktop's
// words, "-linux", where a sample asks), at its size and at its window's minimum size, for a
// person to look at:
//   tq_gallery --out DIR [--only NAME]... [--verbose]
// With --only, just the samples named, in the order named (so a test can draw one sample after
// others and compare it with the same sample drawn alone).
// Exits non-zero when an image is blank, a text of a sample would show a missing glyph (a box)
// instead of a character, or a text is cut or an element lies outside its parent anywhere from
// the minimum size up, except at the places where the windows cut on purpose (audit.cpp names
// them; --verbose lists what they let through).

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

#include "app/assets.h"
#include "app/theme.h"
#include "audit.h"
#include "base/qt_executor.h"
#include "gallery.h"
#include "i18n/i18n.h"
#include "kit/assets.h"
#include "kit/element.h"
#include "kit/paint_tree.h"
#include "kit/qt_painter.h"
#include "kit/text.h"
#include "kit/theme.h"
#include "kit/view.h"
#include "os/desktop.h"
#include "os/interface_font.h"
#include "os/linux/host.h"
#include "os/sim/desktop.h"
#include "os/x11/parts.h"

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

// The sizes a sample is checked at: its own, its window's minimum (when smaller) and widths in
// between, each with whether it is saved and the file name's size part.
struct Size {
  int width;
  int height;
  bool saved;
  const char* part;
};

std::vector<Size> sizes_of(const Sample& sample) {
  std::vector<Size> out{{sample.width, sample.height, true, ""}};
  if (sample.min_width <= 0 || sample.min_height <= 0) return out;
  if (sample.min_width == sample.width && sample.min_height == sample.height) return out;
  out.push_back({sample.min_width, sample.min_height, true, "-min"});
  constexpr int kStep = 40;
  for (int w = sample.min_width + kStep; w < sample.width; w += kStep)
    out.push_back({w, sample.min_height, false, ""});
  return out;
}

int check_glyphs(const QWidget* root, const QString& file) {
  int failures = 0;
  std::vector<const QWidget*> all{root};
  for (const QWidget* c : root->findChildren<QWidget*>()) all.push_back(c);
  for (const QWidget* c : all) {
    const auto* text = dynamic_cast<const kit::Text*>(c);
    if (!text || text->isHidden()) continue;
    for (char32_t m : missing_glyphs(text->text(), text->style().font)) {
      std::fprintf(stderr, "gallery: %s: no glyph for U+%04X in \"%s\"\n",
                   file.toUtf8().constData(), static_cast<unsigned>(m), text->text().c_str());
      ++failures;
    }
  }
  return failures;
}

// What a person would find cut or out of place at this size; counts what the windows do not cut on
// purpose.
int check_layout(const QWidget* root, const QString& where, bool verbose) {
  int failures = 0;
  for (const Finding& f : audit_window(root)) {
    const bool intended = allowed(f, intended_cuts());
    if (intended && !verbose) continue;
    std::fprintf(stderr, "gallery: %s: %s%s: %s \"%s\"\n", where.toUtf8().constData(),
                 intended ? "(intended) " : "", f.path.c_str(),
                 std::string(finding_name(f.kind)).c_str(), f.detail.c_str());
    if (!intended) ++failures;
  }
  return failures;
}

// The state every sample is built in, whatever the sample before it changed: samples set the
// theme's slots, the language and the font for themselves, and an image must not depend on which
// sample ran before (the order they register in follows how the build batches their files).
class FreshState {
 public:
  // The program's icons and colour sets, installed as start-up does, with the registry's own
  // slots in force.
  FreshState() {
    kit::set_asset_source(std::make_shared<const assets::Assets>());
    theme::load_all_themes(kit::theme());
    light_ = kit::theme().light_theme().name;
    dark_ = kit::theme().dark_theme().name;
  }

  // The simulation throughout, with a Linux desktop's words where `linux_words`.
  void enter(kit::Appearance appearance, const std::string& locale, bool linux_words) {
    if (linux_words != linux_words_) {
      os::Desktop desktop = os::sim::simulated_desktop();
      if (linux_words) desktop.words = os::x11::words_part();
      os::install_desktop(desktop);
      linux_words_ = linux_words;
    }
    i18n::init(locale);
    // The font the program draws this language in.
    kit::set_interface_font(os::desktop().interface_font.families(locale));
    kit::ThemeRegistry& registry = kit::theme();
    registry.set_light_theme(light_);
    registry.set_dark_theme(dark_);
    registry.set_system_appearance(kit::Appearance::Light);
    registry.set_mode(appearance == kit::Appearance::Dark ? kit::ThemeMode::Dark
                                                          : kit::ThemeMode::Light);
    kit::theme_changed_everywhere();
  }

 private:
  std::string light_;
  std::string dark_;
  bool linux_words_ = false;
};

// The samples to draw, in order: all as registered, or those named, in the order named.
std::vector<const Sample*> chosen(const std::vector<std::string>& only, int& failures) {
  std::vector<const Sample*> out;
  if (only.empty()) {
    for (const Sample& sample : samples()) out.push_back(&sample);
    return out;
  }
  for (const std::string& name : only) {
    const auto it = std::find_if(samples().begin(), samples().end(),
                                 [&](const Sample& s) { return s.name == name; });
    if (it == samples().end()) {
      std::fprintf(stderr, "gallery: no sample named %s\n", name.c_str());
      ++failures;
      continue;
    }
    out.push_back(&*it);
  }
  return out;
}

int run(const QString& out_dir, const std::vector<std::string>& only, bool verbose) {
  QDir().mkpath(out_dir);
  base::QtExecutor executor;
  FreshState fresh;
  int failures = 0;
  int written = 0;
  struct Variant {
    kit::Appearance appearance;
    const char* mode;
    const char* locale;
    const char* suffix;
    bool japanese;
    bool linux_words;
  };
  const Variant variants[] = {
      {kit::Appearance::Light, "light", "en", "en", false, false},
      {kit::Appearance::Dark, "dark", "en", "en", false, false},
      {kit::Appearance::Light, "light", "zh-Hans", "zh", false, false},
      {kit::Appearance::Dark, "dark", "zh-Hans", "zh", false, false},
      {kit::Appearance::Light, "light", "ja", "ja", true, false},
      {kit::Appearance::Dark, "dark", "ja", "ja", true, false},
      {kit::Appearance::Light, "light", "en", "en-linux", false, true},
      {kit::Appearance::Dark, "dark", "en", "en-linux", false, true},
      {kit::Appearance::Light, "light", "zh-Hans", "zh-linux", false, true},
      {kit::Appearance::Dark, "dark", "zh-Hans", "zh-linux", false, true},
  };
  for (const Sample* chosen_sample : chosen(only, failures)) {
    const Sample& sample = *chosen_sample;
    for (const Variant& v : variants) {
      if (v.japanese && !sample.japanese) continue;
      if (v.linux_words && !sample.linux_words) continue;
      fresh.enter(v.appearance, v.locale, v.linux_words);
      const SampleContext ctx{executor, v.appearance, v.locale, v.linux_words};
      std::unique_ptr<QWidget> w(sample.build(ctx));
      w->setAttribute(Qt::WA_DontShowOnScreen);
      bool shown = false;
      for (const Size& size : sizes_of(sample)) {
        w->resize(size.width, size.height);
        if (!shown) w->show();
        shown = true;
        settle();
        kit::layout_tree(w.get());
        settle();
        const QString file =
            QString("%1/%2%3-%4-%5.png")
                .arg(out_dir, QString::fromStdString(sample.name), size.part, v.mode, v.suffix);
        const QString where =
            size.saved ? file : QString("%1 at %2 x %3").arg(file).arg(size.width).arg(size.height);
        failures += check_layout(w.get(), where, verbose);
        if (!size.saved) continue;
        const QImage img = w->grab().toImage();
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
        failures += check_glyphs(w.get(), file);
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
  // The windows are drawn as they are on the simulated Mac, whose texts and labels they show.
  tq::os::install_desktop(tq::os::sim::simulated_desktop());
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  // The windows sit on the Linux desktop, as the program's do.
  tq::os::linux_desktop::install_host();
  QString out = "gallery";
  std::vector<std::string> only;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc)
      out = QString::fromLocal8Bit(argv[++i]);
    else if (arg == "--only" && i + 1 < argc)
      only.emplace_back(argv[++i]);
    else if (arg == "--verbose")
      verbose = true;
  }
  return tq::gallery::run(out, only, verbose);
}
