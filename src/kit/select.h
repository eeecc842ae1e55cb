#pragma once
// Select: a framed field showing the chosen item and a chevron; a click drops down a menu of the
// items (a fixed width when set), and choosing one selects it and reports a confirm event with
// its text. Its item list and selection are its own state; a view keeps its selects across
// rebuilds (View::keep).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "kit/element.h"

class QMenu;

namespace tq::kit {

class Select : public Element {
 public:
  explicit Select(std::vector<std::string> items = {},
                  std::optional<std::size_t> selected = std::nullopt, QWidget* parent = nullptr);
  ~Select() override;

  void set_items(std::vector<std::string> items, std::optional<std::size_t> selected);
  const std::vector<std::string>& items() const { return items_; }
  std::optional<std::size_t> selected_index() const { return selected_; }
  // The selected item's text; empty when nothing is selected.
  std::string selected_text() const;
  void set_placeholder(std::string text);

  void set_menu_width(float width) { menu_width_ = width; }
  // The confirm event: the chosen item's text (nothing when the choice carries none).
  void on_confirm(std::function<void(std::optional<std::string>)> handler) {
    on_confirm_ = std::move(handler);
  }
  // What choosing the item at `index` in the menu does.
  void confirm(std::size_t index);
  void open_menu();
  bool menu_open() const;
  // The open drop-down menu, if any.
  QMenu* menu() const;

  void paint(Painter& painter) override;
  Corners corner_radii() const override { return Corners::all(kRadius); }
  float content_width() const override;
  float min_content_width() const override { return 0; }
  float height_for_width(float) const override { return kHeight; }

  static constexpr float kHeight = 32;
  static constexpr float kRadius = 8;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<std::string> items_;
  std::optional<std::size_t> selected_;
  std::string placeholder_;
  std::optional<float> menu_width_;
  std::function<void(std::optional<std::string>)> on_confirm_;
  QPointer<QWidget> menu_;
};

}  // namespace tq::kit
