#pragma once
// The focused field's text for the edit tracker: read through the focus module's Accessibility
// operations, and never from an application or page on the capture blacklist. Blocks on the
// Accessibility interface, bounded by its messaging time-out.

#include <optional>
#include <string>

namespace tq::insertion {

// The focused field's text split at the caret, with the application it belongs to.
struct FieldSnapshot {
  // The first 10,000 characters of the field's value.
  std::string full_text;
  std::string before_cursor;
  std::string after_cursor;
  std::optional<std::string> role;
  std::optional<std::string> bundle_id;
  std::optional<int> pid;
  std::optional<std::string> app_name;
  std::optional<std::string> window_title;

  FieldSnapshot clone() const { return *this; }
  bool operator==(const FieldSnapshot&) const = default;
};

// The application a take's context capture found in front, the field's owner as far as the take
// knows: where the desktop cannot name the focused element's process (a native Wayland window
// whose process the compositor does not tell), the field of that process (or of any, where the
// take knew no process either) is the owner's and answers to the blacklist under its name.
struct FieldOwner {
  std::optional<int> pid;
  std::optional<std::string> bundle_id;
};

// None without trust, without a focused element with a string value, in this program's own
// process, or for a blacklisted application or page.
std::optional<FieldSnapshot> read_field_snapshot(const FieldOwner& owner = {});

}  // namespace tq::insertion
