#pragma once
// The gallery's reading of a rendered window as a person would read it: a text that is cut (a
// line wider than its box, an ellipsis, a word broken inside, lines below the box's bottom) and
// an element that lies outside its parent. Each finding names the place by the nearest element
// id up the tree, so the places where a Part cuts on purpose can be named and let through.

#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace tq::gallery {

enum class FindingKind {
  // One line wider than its box: the glyphs past its edge are not drawn.
  Clipped,
  // One line ended with an ellipsis.
  Elided,
  // A word broken between characters because the box is narrower than the word.
  BrokenWord,
  // Wrapped lines that reach below the text's box.
  CutBelow,
  // An element placed (partly) outside its parent's rectangle.
  OutsideParent,
};

std::string_view finding_name(FindingKind kind);

struct Finding {
  FindingKind kind;
  // The ids from the window down to the place, joined with "/" ("sidebar/nav-home"); an element
  // without an id shows its class name.
  std::string path;
  // The text concerned, or the rectangles of an element outside its parent.
  std::string detail;
};

std::vector<Finding> audit_window(const QWidget* root);

// A place where a Part cuts on purpose: a finding of `kind` whose path contains `place` as one
// whole step (a trailing "*" matches any rest of the step: "hist-*").
struct Allowance {
  FindingKind kind;
  std::string_view place;
  std::string_view reason;
};

bool allowed(const Finding& finding, const std::vector<Allowance>& allowances);

// The places of the program's windows that cut on purpose.
const std::vector<Allowance>& intended_cuts();

}  // namespace tq::gallery
