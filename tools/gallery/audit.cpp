/*
 * Walks a window's widget tree and collects the places where text is cut or an element leaves its
 * parent. The walk carries the path of ids down with it, checks the placement of each visible
 * child, then its text, and then goes into its children. Text is measured in different ways: a
 * text element is asked for its own layout, a line edit is measured with Qt's font metrics, and
 * other elements are painted into a recorder whose text runs are examined. The findings can then
 * be held against a list of allowances, matched by kind and by one step of the path.
 */
#include "audit.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QScrollArea>
#include <QWidget>

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "kit/element.h"
#include "kit/recording_painter.h"
#include "kit/select.h"
#include "kit/text.h"
#include "kit/text_input.h"

namespace tq::gallery {
namespace {

// Layout rounds to whole pixels nowhere, but sums of floats drift by a little.
constexpr float kTolerance = 0.5f;

// Dereferencing the pointer makes typeid give the widget's real class rather than QWidget. The
// demangled name is allocated with malloc, hence std::free as the deleter; if demangling fails,
// the raw name is returned.
std::string class_name(const QWidget* w) {
  const char* mangled = typeid(*w).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

std::string rect_text(const kit::RectF& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%.1f, %.1f, %.1f x %.1f)", r.x, r.y, r.w, r.h);
  return buf;
}

// Prefers the float rectangle that an element reports, since Qt's own geometry is in whole pixels.
// Other widgets, and elements that report none, fall back to Qt's.
kit::RectF rect_of(const QWidget* w) {
  if (const auto* e = dynamic_cast<const kit::Element*>(w))
    if (auto placed = e->placed_rect()) return *placed;
  return {static_cast<float>(w->x()), static_cast<float>(w->y()), static_cast<float>(w->width()),
          static_cast<float>(w->height())};
}

// A child's position counts from its parent's top left corner, so the parent's rectangle is moved
// to the origin before the two are compared.
kit::RectF size_of(const QWidget* w) {
  const kit::RectF r = rect_of(w);
  return {0, 0, r.w, r.h};
}

// The content of a scroll area is as tall as it needs and scrolls: only its width must fit.
bool scrolls_in(const QWidget* child) {
  const QWidget* viewport = child->parentWidget();
  if (!viewport) return false;
  const auto* area = qobject_cast<const QScrollArea*>(viewport->parentWidget());
  // A scroll area has other children besides its viewport, such as the scroll bars, so the
  // viewport itself is compared.
  return area && area->viewport() == viewport;
}

class Walker {
 public:
  explicit Walker(std::vector<Finding>& out) : out_(out) {}

  void walk(const QWidget* w, const std::string& path) {
    for (const QObject* o : w->children()) {
      const auto* child = qobject_cast<const QWidget*>(o);
      // A skipped child takes its whole subtree with it. isHidden is true only for a widget hidden
      // itself, not for one whose parent is not shown yet; a child that is a window has a position
      // of its own on the screen.
      if (!child || child->isHidden() || child->isWindow()) continue;
      std::string child_path = path;
      // A widget without an id adds no step, so its findings carry the path of the nearest named
      // widget above it.
      if (!child->objectName().isEmpty()) {
        if (!child_path.empty()) child_path += "/";
        child_path += child->objectName().toStdString();
      }
      check_placement(w, child, child_path);
      check_texts(child, child_path);
      walk(child, child_path);
    }
  }

 private:
  void add(FindingKind kind, const std::string& path, std::string detail) {
    out_.push_back({kind, path.empty() ? "(window)" : path, std::move(detail)});
  }

  void check_placement(const QWidget* parent, const QWidget* child, const std::string& path) {
    // Qt's own widgets (a scroll area's viewport and bars, a line edit's parts) are placed by
    // Qt; what the kit places sits in an element, or is the scroll area's content.
    const bool scrolling = scrolls_in(child);
    // The parentWidget test lets the children of a top-level window through, although that window
    // need not be a kit element.
    if (!dynamic_cast<const kit::Element*>(parent) && parent->parentWidget() && !scrolling) return;
    const kit::RectF r = rect_of(child);
    const kit::RectF p = size_of(parent);
    // With a parent 100 wide, a right edge at 100.4 passes and one at 100.6 is reported.
    bool outside = r.x < -kTolerance || r.right() > p.w + kTolerance;
    if (!scrolling) outside = outside || r.y < -kTolerance || r.bottom() > p.h + kTolerance;
    if (outside)
      add(FindingKind::OutsideParent, path,
          class_name(child) + " " + rect_text(r) + " in " + rect_text(p));
  }

  // The general Element case must stay last: a Select is an Element too, and would be checked
  // there without its label.
  void check_texts(const QWidget* w, const std::string& path) {
    if (const auto* text = dynamic_cast<const kit::Text*>(w)) {
      check_text(*text, path);
    } else if (const auto* select = dynamic_cast<const kit::Select*>(w)) {
      check_painted(*select, path, select->selected_text());
    } else if (const auto* input = dynamic_cast<const kit::TextInput*>(w)) {
      check_input(*input, path);
    } else if (const auto* e = dynamic_cast<const kit::Element*>(w)) {
      check_painted(*e, path, {});
    }
  }

  void check_text(const kit::Text& t, const std::string& path) {
    if (t.text().empty()) return;
    const kit::RectF b = t.bounds();
    const kit::TextStyle& style = t.style();
    const float lh = t.line_height();
    // The widget paints only within its pixels, whatever the exact box: its height counts.
    const float shown_h = std::min(b.h, static_cast<float>(t.height()));
    switch (style.mode) {
      case kit::TextMode::Line:
        if (t.content_width() > b.w + kTolerance) add(FindingKind::Clipped, path, t.text());
        break;
      case kit::TextMode::Elide:
        // The line laid out for this width differs from the full text exactly when something was
        // cut from it.
        if (t.lines(b.w).front() != t.text()) add(FindingKind::Elided, path, t.text());
        break;
      case kit::TextMode::Wrap: {
        // This is the widest piece that cannot wrap; if even that exceeds the box, a word has to
        // be broken.
        if (kit::unbreakable_width(t.text(), style.font, kit::text_metrics()) > b.w + kTolerance)
          add(FindingKind::BrokenWord, path, t.text());
        const auto lines = t.lines(b.w);
        // Three lines of 20 need 60: a shown height of 59.6 passes, 59 is reported. The height is
        // then settled, so this case returns and skips the one-line test below.
        if (lh * static_cast<float>(lines.size()) > shown_h + kTolerance)
          add(FindingKind::CutBelow, path, t.text());
        return;
      }
    }
    if (lh > shown_h + kTolerance) add(FindingKind::CutBelow, path, t.text());
  }

  // An element that paints its own text: each line that its box cuts, and the one label it
  // shows (`whole`, when known) when it painted less than that.
  void check_painted(const kit::Element& e, const std::string& path, const std::string& whole) {
    // The recorder keeps the drawing calls as data, so the runs can be read without a screen.
    // paint is not const, hence the cast.
    kit::RecordingPainter rec;
    const_cast<kit::Element&>(e).paint(rec);
    for (const kit::TextRun& run : rec.all<kit::TextRun>()) {
      if (run.text.empty()) continue;
      // Only a run that asks to be clipped loses glyphs at its box, so the others are not
      // measured.
      if (run.clip && kit::text_metrics().advance(run.text, run.font) > run.box.w + kTolerance)
        add(FindingKind::Clipped, path, run.text);
      if (!whole.empty() && run.text != whole) add(FindingKind::Elided, path, whole);
    }
  }

  void check_input(const kit::TextInput& input, const std::string& path) {
    const auto* edit = input.findChild<const QLineEdit*>();
    // Only a placeholder that is showing is measured; typed text hides it.
    if (!edit || !edit->text().isEmpty() || edit->placeholderText().isEmpty()) return;
    const QFontMetricsF fm(edit->font());
    // The line edit's own text margins: what Qt leaves for the text inside its frame.
    const qreal room = edit->contentsRect().width() - 4;
    if (fm.horizontalAdvance(edit->placeholderText()) > room + kTolerance)
      add(FindingKind::Elided, path, edit->placeholderText().toStdString());
  }

  std::vector<Finding>& out_;
};

bool step_matches(std::string_view step, std::string_view place) {
  // "dict-card-*" matches "dict-card-7" and also "dict-card-" with nothing after it. Without the
  // star the whole step must be equal.
  if (!place.empty() && place.back() == '*') {
    place.remove_suffix(1);
    return step.substr(0, place.size()) == place;
  }
  return step == place;
}

}  // namespace

std::string_view finding_name(FindingKind kind) {
  switch (kind) {
    case FindingKind::Clipped:
      return "clipped";
    case FindingKind::Elided:
      return "cut with an ellipsis";
    case FindingKind::BrokenWord:
      return "broken inside a word";
    case FindingKind::CutBelow:
      return "cut at the bottom";
    case FindingKind::OutsideParent:
      return "outside its parent";
  }
  // The switch has no default, so a compiler can warn when a new kind has no name; this line
  // covers values outside the enumeration.
  return "?";
}

std::vector<Finding> audit_window(const QWidget* root) {
  std::vector<Finding> out;
  Walker(out).walk(root, root->objectName().toStdString());
  return out;
}

bool allowed(const Finding& finding, const std::vector<Allowance>& allowances) {
  for (const Allowance& a : allowances) {
    if (a.kind != finding.kind) continue;
    std::string_view rest = finding.path;
    while (true) {
      const auto slash = rest.find('/');
      // Tries every step, so an allowance for "acct-name" also covers what lies beneath it, as in
      // "sidebar/acct-name/label". In the last step slash is npos and substr takes all that is
      // left.
      if (step_matches(rest.substr(0, slash), a.place)) return true;
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return false;
}

// Built on the first call and kept until the program ends, so callers may hold the reference. An
// entry excuses its own kind only: a Clipped finding at "toast-message" is still reported.
const std::vector<Allowance>& intended_cuts() {
  static const std::vector<Allowance> cuts = {
      {FindingKind::Elided, "acct-name",
       "the sidebar's account name: one line, cut with an ellipsis when too long"},
      {FindingKind::Elided, "dict-card-*",
       "a dictionary card: 190 wide, its content clipped at its edge (here with an ellipsis)"},
      {FindingKind::Elided, "toast-message",
       "a toast: the controller's width, at most 200, and the message on one line"},
      {FindingKind::Elided, "update-prompt-message",
       "the update prompt: the controller's width, at most 200, and the message on one line"},
      {FindingKind::Elided, "elide-demo", "the kit's sample of a text cut with an ellipsis"},
  };
  return cuts;
}

}  // namespace tq::gallery
