/*
 * Opens, sizes, places and destroys the panels' windows. An open call builds a view; add() then
 * sets up its window, still hidden, stores it in panels_ under a fresh id and returns that id.
 * Nothing shows until place_anchored() has moved the window, and close_panel() destroys it.
 * Callers speak AppKit coordinates while the windows use Qt's, so flip_y() stands at that border.
 * The map owns the views, and its ascending ids give the opening order that open_panels() and the
 * search for the newest card rely on.
 */
#include "panels/panel_surface.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

#include "hud/panel_layout.h"
#include "kit/view.h"
#include "kit/window.h"
#include "os/desktop.h"
#include "panels/card_view.h"
#include "panels/toast_view.h"
#include "panels/update_prompt_view.h"

namespace tq::panels {

namespace {

// Where the capsule sits: this far above the bottom of the screen's visible frame.
constexpr double kBottomMargin = 48;
// The widest the controller ever makes a toast or the prompt.
constexpr float kPillMaxWidth = 200;

// AppKit's y grows upwards from the bottom of the primary screen; Qt's grows downwards.
double flip_y(double y, double height) {
  // The formula is its own inverse, so it converts both ways. On a screen 1000 high, a window 40
  // high whose bottom is at 48 gets the Qt top 912, and 1000 - 912 - 40 gives 48 again. The height
  // is needed because AppKit names the bottom edge and Qt the top one.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double screen_height = screen ? screen->geometry().height() : 0;
  return screen_height - y - height;
}

// `takes_focus`: the window may have the keyboard focus; `activates`: it takes it as it shows.
void set_up_window(QWidget* window, bool takes_focus, bool activates, hud::PanelSize size) {
  Qt::WindowFlags flags =
      Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
  if (!takes_focus) flags |= Qt::WindowDoesNotAcceptFocus;
  window->setWindowFlags(flags);
  if (!takes_focus) kit::keep_unfocused(window);
  // Also tells the window manager (a user time of 0) not to give the window the focus.
  window->setAttribute(Qt::WA_ShowWithoutActivating, !activates);
  if (!takes_focus) window->setFocusPolicy(Qt::NoFocus);
  window->setWindowTitle("Talvo Quorl HUD");
  // The sizes are estimated in fractions of a point; the window never cuts what they hold.
  window->setFixedSize(static_cast<int>(std::ceil(size.width)),
                       static_cast<int>(std::ceil(size.height)));
  // Parks the window in the bottom left corner of the primary screen. It stays there if
  // place_anchored() later finds neither an anchor nor a visible frame.
  window->move(0, static_cast<int>(flip_y(0, window->height())));
}

// A non-activating panel: it never becomes the key window.
void strip_to_panel(QWidget* window) {
  // Windows set up without focus leave here, so the rest changes just a card that is placed as a
  // pill.
  if (window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) return;
  // Qt hides a visible window when its flags change, which is why place_anchored() strips the
  // window before it calls show().
  window->setWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
  window->setAttribute(Qt::WA_ShowWithoutActivating, true);
  window->setFocusPolicy(Qt::NoFocus);
}

}  // namespace

hud::PanelSize window_size(PanelKind kind, kit::View& view, hud::PanelSize asked) {
  if (kind == PanelKind::Card) return asked;
  // The pending rebuild has to run first, or the width would be measured before the view holds its
  // message.
  view.flush_rebuild();
  // With 120 asked, a content width of 143.4 gives 144, and one of 260 gives 200. The cap limits
  // the growth alone: an asked width of 230 stays 230.
  const float natural = std::min(std::ceil(view.content_width()), kPillMaxWidth);
  return {std::max(asked.width, natural), asked.height};
}

PanelSurface::PanelSurface(base::Executor& executor, CardFocus card_focus)
    : executor_(executor), card_focus_(card_focus) {}

PanelSurface::~PanelSurface() = default;

// The pointer is borrowed from the map and dangles once close_panel() has run for this id.
kit::View* PanelSurface::view(hud::PanelId id) const {
  auto it = panels_.find(id.value);
  return it == panels_.end() ? nullptr : it->second.view.get();
}

std::optional<PanelKind> PanelSurface::kind(hud::PanelId id) const {
  auto it = panels_.find(id.value);
  if (it == panels_.end()) return std::nullopt;
  return it->second.kind;
}

std::optional<os::ScreenRect> PanelSurface::frame(hud::PanelId id) const {
  const kit::View* v = view(id);
  if (!v) return std::nullopt;
  const QRect g = v->geometry();
  return os::ScreenRect{static_cast<double>(g.x()), flip_y(g.y(), g.height()),
                        static_cast<double>(g.width()), static_cast<double>(g.height())};
}

std::vector<hud::PanelId> PanelSurface::open_panels() const {
  std::vector<hud::PanelId> out;
  for (const auto& [id, panel] : panels_) out.push_back({id});
  return out;
}

base::Result<hud::PanelId, std::string> PanelSurface::add(PanelKind kind,
                                                          std::unique_ptr<kit::View> view,
                                                          hud::PanelSize size) {
  // Both kinds of card focus let the card's window accept the keyboard; OnOpen also makes it take
  // the focus as it shows.
  const bool card = kind == PanelKind::Card;
  set_up_window(view.get(), card, card && card_focus_ == CardFocus::OnOpen,
                window_size(kind, *view, size));
  // Ids start at 1 and count up, so a closed panel's id does not come to name a later panel.
  const std::uint64_t id = ++next_id_;
  panels_.emplace(id, Panel{kind, std::move(view)});
  return hud::PanelId{id};
}

base::Result<hud::PanelId, std::string> PanelSurface::open_toast(
    const std::string& message, std::optional<hud::ToastAction> action,
    std::optional<CommandSender> sender, hud::PanelSize size) {
  // Qt aborts the process when a widget is created without an application object, so the check
  // comes before the view is made.
  if (!QApplication::instance()) return base::err(std::string("no window system"));
  return add(PanelKind::Toast,
             std::make_unique<ToastView>(executor_, message, std::move(action), std::move(sender)),
             size);
}

base::Result<hud::PanelId, std::string> PanelSurface::open_terms_toast(const std::string& text,
                                                                       bool left_out,
                                                                       std::uint64_t more,
                                                                       hud::PanelSize size) {
  if (!QApplication::instance()) return base::err(std::string("no window system"));
  std::optional<std::uint32_t> badge;
  // Without `left_out` the badge stays empty and `more` is ignored.
  if (left_out) badge = static_cast<std::uint32_t>(more);
  return add(PanelKind::TermsToast, std::make_unique<TermsToastView>(executor_, text, badge), size);
}

base::Result<hud::PanelId, std::string> PanelSurface::open_card(const feedback::CardSpec& spec,
                                                                std::optional<CommandSender> sender,
                                                                hud::PanelSize size) {
  if (!QApplication::instance()) return base::err(std::string("no window system"));
  return add(PanelKind::Card,
             std::make_unique<card::QuorlCardView>(executor_, spec, std::move(sender)), size);
}

base::Result<hud::PanelId, std::string> PanelSurface::open_update_prompt(
    const std::string& message, std::optional<CommandSender> sender, hud::PanelSize size) {
  if (!QApplication::instance()) return base::err(std::string("no window system"));
  return add(PanelKind::UpdatePrompt,
             std::make_unique<UpdatePromptView>(executor_, message, std::move(sender)), size);
}

std::optional<os::ScreenRect> PanelSurface::anchor_frame(hud::Anchor anchor) const {
  if (anchor == hud::Anchor::Card) {
    // The highest id is the newest, so walking backwards finds the card opened last.
    for (auto it = panels_.rbegin(); it != panels_.rend(); ++it) {
      if (it->second.kind == PanelKind::Card) return frame({it->first});
    }
    // The card went already: the panel stands where it would without one.
    anchor = hud::Anchor::Capsule;
  }
  // With no source set, or a source that has no frame to give, the result is empty and
  // place_anchored() falls back to the screen.
  if (anchor == hud::Anchor::Capsule && capsule_frame_) return capsule_frame_();
  return std::nullopt;
}

bool PanelSurface::place_anchored(hud::PanelId id, hud::Anchor anchor, hud::Placement placement) {
  auto it = panels_.find(id.value);
  if (it == panels_.end()) return false;
  kit::View* window = it->second.view.get();
  if (placement == hud::Placement::Pill) strip_to_panel(window);
  const hud::PanelSize size{static_cast<float>(window->width()),
                            static_cast<float>(window->height())};
  // The origin is worked out in AppKit coordinates from the window's real, rounded-up size, and
  // flipped just before the move.
  if (std::optional<os::ScreenRect> a = anchor_frame(anchor)) {
    const hud::Origin o = hud::anchored_origin({a->x, a->y, a->width, a->height}, size, placement);
    window->move(static_cast<int>(o.x), static_cast<int>(flip_y(o.y, size.height)));
  } else if (std::optional<os::ScreenRect> visible =
                 os::desktop().workspace.main_screen_visible_frame()) {
    // Centres the window in the visible frame: 1440 wide from x = 0, a window 200 wide lands at x
    // = 620.
    const double x = std::round(visible->x + (visible->width - size.width) / 2);
    const double y = std::round(visible->y + kBottomMargin);
    window->move(static_cast<int>(x), static_cast<int>(flip_y(y, size.height)));
  }
  window->show();
  window->raise();
  // The attribute is set for toasts, prompts, cards that wait for a click and stripped cards, so
  // those show without taking the focus from the application in front.
  if (!window->testAttribute(Qt::WA_ShowWithoutActivating)) {
    // The card becomes the key window, so Escape reaches its view.
    window->activateWindow();
    window->setFocus(Qt::ActiveWindowFocusReason);
  }
  return true;
}

// Erasing destroys the view and its window with it; an id that is not open is ignored.
void PanelSurface::close_panel(hud::PanelId id) { panels_.erase(id.value); }

}  // namespace tq::panels
