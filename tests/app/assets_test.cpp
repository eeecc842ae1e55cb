#include "app/assets.h"

#include <QApplication>
#include <QImage>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include "app_suite.h"

#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "kit/icon.h"
#include "support/log_capture.h"

// The test executable's allocator counts, while g_counting is set, what its own thread asks for:
// answering an icon must not allocate.
namespace {
thread_local bool g_counting = false;
thread_local int g_allocations = 0;
}  // namespace

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer its own allocator stays: with ours, every allocation of this program,
// Qt's own included, would come from our code, and what Qt's thread pool frees after a paint
// allocated it (handed over under Qt's lock, which ThreadSanitizer cannot see) would look like
// a race of ours. Nothing is counted there.
constexpr bool kCountsAllocations = false;
#else
constexpr bool kCountsAllocations = true;
// The nothrow forms are replaced too: a library's runtime (AddressSanitizer's) may bring its own,
// which would not count, and whose memory our delete would hand to free.
void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_counting) ++g_allocations;
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace tq {
namespace {

using test::qt_app;

struct IconSpec {
  const char* name;
  const char* stroke_width;
};

// The icon table: every name, with its stroke width.
const IconSpec kIcons[] = {
    {"arrow-right", "1.6"},  {"book", "1.6"},          {"check", "1.6"},
    {"chevron-down", "1.8"}, {"clock", "1.6"},         {"copy", "1.6"},
    {"edit", "1.6"},         {"external-link", "1.6"}, {"feather", "1.6"},
    {"gear", "1.6"},         {"globe", "1.6"},         {"home", "1.6"},
    {"info", "1.6"},         {"lock", "1.6"},          {"mic", "1.6"},
    {"play", "1.6"},         {"plus", "1.6"},          {"redo", "1.6"},
    {"search", "1.6"},       {"sparkles", "1.6"},      {"stop", "1.6"},
    {"toast-close", "2.8"},  {"toast-update", "2.6"},  {"trash", "1.6"},
    {"undo", "2.6"},         {"user", "1.6"},          {"x", "1.6"},
};

// An asset source that answers from a table, to see what passes through unchanged.
class ScriptedSource final : public kit::AssetSource {
 public:
  kit::AssetLoad load(std::string_view path) const override {
    if (path == "broken/icon.svg") return base::err(std::string("disk on fire"));
    if (path == "talvo-quorl/icons/Mic.svg")
      return std::optional<kit::AssetBytes>(kit::AssetBytes{"theirs", nullptr});
    return std::optional<kit::AssetBytes>();
  }
  kit::AssetList list(std::string_view path) const override {
    if (path == "broken/") return base::err(std::string("cannot list"));
    return std::vector<std::string>{"listed/" + std::string(path)};
  }
};

std::string_view load_view(const kit::AssetSource& source, std::string_view path) {
  auto loaded = source.load(path);
  if (!loaded.ok() || !loaded.value()) return {};
  return loaded.value()->data;
}

TEST(EmbeddedIcons, TheTwentySevenAreBuiltInUnderTheirNames) {
  const auto docs = assets::icon_documents();
  ASSERT_EQ(docs.size(), std::size(kIcons));
  for (std::size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(docs[i].name, kIcons[i].name);
  EXPECT_EQ(assets::icon_path("mic"), "talvo-quorl/icons/mic.svg");
}

TEST(EmbeddedIcons, EveryIconIsATintableOutlineOnTheTwentyFourGrid) {
  for (const IconSpec& spec : kIcons) {
    SCOPED_TRACE(spec.name);
    const std::string_view svg = load_view(assets::Assets(), assets::icon_path(spec.name));
    ASSERT_FALSE(svg.empty());
    EXPECT_EQ(svg.back(), '\n');

    const QByteArray bytes(svg.data(), static_cast<qsizetype>(svg.size()));
    QSvgRenderer renderer(bytes);
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.viewBoxF(), QRectF(0, 0, 24, 24));

    QXmlStreamReader xml(bytes);
    ASSERT_TRUE(xml.readNextStartElement());
    ASSERT_EQ(xml.name(), QStringLiteral("svg"));
    std::map<std::string, std::string> root;
    for (const QXmlStreamAttribute& a : xml.attributes())
      root[a.name().toString().toStdString()] = a.value().toString().toStdString();
    EXPECT_EQ(root["viewBox"], "0 0 24 24");
    EXPECT_EQ(root["fill"], "none");
    EXPECT_EQ(root["stroke"], "currentColor");
    EXPECT_EQ(root["stroke-linecap"], "round");
    EXPECT_EQ(root["stroke-width"], spec.stroke_width);
    if (std::string(spec.name) == "toast-close") {
      EXPECT_EQ(root.count("stroke-linejoin"), 0u);
    } else {
      EXPECT_EQ(root["stroke-linejoin"], "round");
    }
    // No shape paints in a colour of its own or at another width, or the tint and weight would
    // not hold for the whole drawing.
    int shapes = 0;
    while (!xml.atEnd()) {
      if (!xml.readNext() || !xml.isStartElement()) continue;
      ++shapes;
      for (const char* own : {"fill", "stroke", "stroke-width", "style", "color", "opacity"})
        EXPECT_FALSE(xml.attributes().hasAttribute(own)) << xml.name().toString().toStdString();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_GT(shapes, 0);
  }
}

TEST(EmbeddedIcons, EveryIconRendersInTheColourItIsDrawnIn) {
  qt_app();
  kit::set_asset_source(std::make_shared<const assets::Assets>());
  test::LogCapture logs;
  const std::pair<kit::Rgba, QRgb> tints[] = {{kit::Rgba::hex(0xD7352BFF), qRgb(0xD7, 0x35, 0x2B)},
                                              {kit::Rgba::hex(0xECEBE3FF), qRgb(0xEC, 0xEB, 0xE3)}};
  for (const IconSpec& spec : kIcons) {
    for (auto [tint, rgb] : tints) {
      SCOPED_TRACE(std::string(spec.name) + " " + std::to_string(qRed(rgb)));
      kit::Icon icon(assets::icon_path(spec.name), 24, tint);
      icon.resize(24, 24);
      // As a window draws it, without the widget's own background.
      QImage drawn(24, 24, QImage::Format_ARGB32_Premultiplied);
      drawn.fill(Qt::transparent);
      icon.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
      const QImage img = drawn.convertToFormat(QImage::Format_ARGB32);
      int inked = 0;
      int solid = 0;
      for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
          const QRgb p = img.pixel(x, y);
          if (qAlpha(p) == 0) continue;
          ++inked;
          if (qAlpha(p) < 200) continue;  // edges blend the colour with nothing
          ++solid;
          EXPECT_NEAR(qRed(p), qRed(rgb), 2);
          EXPECT_NEAR(qGreen(p), qGreen(rgb), 2);
          EXPECT_NEAR(qBlue(p), qBlue(rgb), 2);
        }
      }
      // An outline: some ink, far from a filled square.
      EXPECT_GT(solid, 10);
      EXPECT_LT(inked, 24 * 24 / 2);
    }
  }
  EXPECT_TRUE(logs.at_level(log::Level::Warn).empty());
  kit::set_asset_source(nullptr);
}

TEST(AssetSource, OnlyTheWholeExactPathIsOneOfOurs) {
  const auto kit_source = std::make_shared<const ScriptedSource>();
  const assets::Assets source(kit_source);
  EXPECT_EQ(load_view(source, "talvo-quorl/icons/mic.svg"), assets::icon_documents()[14].svg);
  for (const char* path :
       {"talvo-quorl/icons/Mic.svg", "talvo-quorl/icons/mic.SVG", "Talvo-quorl/icons/mic.svg",
        "/talvo-quorl/icons/mic.svg", "talvo-quorl/icons/mic.svg ", "talvo-quorl/icons/mic",
        "talvo-quorl/icons/.svg", "talvo-quorl/icons/", "icons/mic.svg",
        "talvo-quorl/icons/mic.svg/x.svg", "talvo-quorl/icons/mic-off.svg"}) {
    SCOPED_TRACE(path);
    auto ours = source.load(path);
    auto theirs = kit_source->load(path);
    ASSERT_TRUE(ours.ok());
    ASSERT_EQ(ours.value().has_value(), theirs.value().has_value());
    if (ours.value()) {
      EXPECT_EQ(ours.value()->data, theirs.value()->data);
    }
  }
  // The capital M goes to the kit, which has no such asset.
  EXPECT_FALSE(assets::Assets().load("talvo-quorl/icons/Mic.svg").value().has_value());
}

TEST(AssetSource, TheKitsAnswersPassThroughUnchanged) {
  const assets::Assets program;
  for (const char* path : {"icons/check.svg", "icons/chevron-down.svg"}) {
    auto theirs = kit::kit_assets()->load(path);
    auto ours = program.load(path);
    ASSERT_TRUE(ours.ok() && ours.value()) << path;
    EXPECT_EQ(ours.value()->data.data(), theirs.value()->data.data()) << path;
    EXPECT_EQ(ours.value()->data.size(), theirs.value()->data.size()) << path;
  }
  EXPECT_EQ(program.list("icons/").value(), kit::kit_assets()->list("icons/").value());
  EXPECT_TRUE(program.list("talvo-quorl/icons/").value().empty());
  EXPECT_TRUE(program.list("talvo-quorl/").value().empty());

  const assets::Assets scripted(std::make_shared<const ScriptedSource>());
  auto failed = scripted.load("broken/icon.svg");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk on fire");
  EXPECT_EQ(scripted.list("talvo-quorl/icons/").value(),
            std::vector<std::string>{"listed/talvo-quorl/icons/"});
  ASSERT_FALSE(scripted.list("broken/").ok());
  EXPECT_EQ(scripted.list("broken/").error(), "cannot list");
}

TEST(AssetSource, AnsweringAnIconNeitherAllocatesNorCopies) {
  const assets::Assets source;
  const std::string path = assets::icon_path("toast-update");
  g_allocations = 0;
  g_counting = true;
  auto loaded = source.load(path);
  g_counting = false;
  if (kCountsAllocations) {
    EXPECT_EQ(g_allocations, 0);
  }
  ASSERT_TRUE(loaded.ok() && loaded.value());
  EXPECT_EQ(loaded.value()->data.data(), assets::icon_documents()[22].svg.data());
  EXPECT_EQ(loaded.value()->owner, nullptr);
}

}  // namespace
}  // namespace tq
