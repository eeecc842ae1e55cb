#pragma once
// TextInput: a single-line text field, framed (a rounded border that shows focus) or frameless
// (inside a search pill), with a placeholder; Enter, with or without modifiers, submits, and
// every change of the text is reported. A view keeps its inputs across rebuilds (View::keep), so
// typing never loses focus.

#include <functional>
#include <string>

#include "kit/element.h"

class QLineEdit;

namespace tq::kit {

class TextInput : public Element {
 public:
  explicit TextInput(std::string placeholder = {}, bool framed = true, QWidget* parent = nullptr);

  std::string text() const;
  // Sets the text without reporting a change.
  void set_text(std::string_view text);
  void set_placeholder(std::string_view text);
  void focus();
  bool focused() const;
  bool framed() const { return framed_; }

  void on_change(std::function<void(const std::string&)> handler) {
    on_change_ = std::move(handler);
  }
  void on_submit(std::function<void()> handler) { on_submit_ = std::move(handler); }
  QLineEdit* line_edit() const { return edit_; }

  void paint(Painter& painter) override;
  Corners corner_radii() const override;
  float content_width() const override { return 180; }
  float min_content_width() const override { return 0; }
  float height_for_width(float) const override;
  void theme_changed() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void submit();

  bool framed_;
  QLineEdit* edit_;
  bool setting_text_ = false;
  std::function<void(const std::string&)> on_change_;
  std::function<void()> on_submit_;
};

}  // namespace tq::kit
