#pragma once
// View: the root box of a window's content that rebuilds itself from its state. A view asks for
// request_rebuild() as often as it likes; render() runs once, on a later turn. Widgets marked
// to be kept across rebuilds (inputs, selects, scroll areas) survive it, and the keyboard focus
// comes back to the one that had it.

#include <memory>

#include "base/executor.h"
#include "kit/box.h"
#include "kit/rebuild.h"

namespace tq::kit {

class View : public Box {
 public:
  // The first render is requested at once.
  explicit View(base::Executor& executor, BoxStyle style = {}, QWidget* parent = nullptr);
  ~View() override;

  void request_rebuild();
  // Runs a waiting rebuild now.
  void flush_rebuild();
  bool rebuild_pending() const { return rebuilder_.pending(); }
  int rebuild_count() const { return rebuilds_; }

  void theme_changed() override;

  // Marks a widget the view holds as a member (an input, a select, a scroll area) to survive
  // every rebuild; the view's tree owns it. Returns the widget.
  template <class W>
  W* keep(W* widget) {
    keep_across_rebuilds(widget);
    hold_until_placed(widget);
    return widget;
  }

 protected:
  // Builds the content from the view's state: usually clear() and add() on this box or on the
  // boxes it keeps.
  virtual void render() = 0;

  // For the view that fills a themed window: the window itself takes the theme's background, so
  // where the view leaves it showing (at rounded corners the display cannot make transparent)
  // it shows the theme's colour, not the toolkit's grey.
  void set_fills_window(bool fills);

 private:
  // A kept widget without a parent is the view's, hidden, until a render places it: a page the
  // view never showed would otherwise leave it owned by nobody when the view goes.
  void hold_until_placed(QWidget* widget);
  void rebuild();
  void fill_window();

  bool fills_window_ = false;

  Rebuilder rebuilder_;
  int rebuilds_ = 0;
};

// Every live view: a rebuild on a later turn; and every element of every window repainted with
// the theme in force. What "redraw all windows" does after a theme, appearance or language change.
void redraw_all_windows();

}  // namespace tq::kit
