#pragma once
// The windows of the controller's panels: the toasts, the learned-terms toast, the result and
// error cards and the update prompt, each a frameless, always-on-top window holding its view,
// placed against the capsule, the card or the bottom of the screen as the controller asks.
// Only the card takes the keyboard focus. The hint pill is the capsule window's.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "hud/ports.h"
#include "os/workspace.h"

namespace tq::kit {
class View;
}

namespace tq::panels {

enum class PanelKind : std::uint8_t { Toast, TermsToast, Card, UpdatePrompt };

// When a card takes the keyboard focus. On the simulated desktop it becomes the key window as it
// opens, as on a Mac. On a real desktop the window in front is the application dictated into:
// a card that came forward would be the next take's target, so it takes the focus only when the
// person clicks it; Escape and the copy key reach it as the hot keys they are while it shows.
enum class CardFocus : std::uint8_t { OnOpen, OnClick };

// The size a panel's window gets for the size the controller asks. The controller estimates a
// pill's width from character classes tuned to the Mac's system font; a wider interface font
// would cut a message that fits there, so a toast or prompt grows to its message, up to the
// controller's widest pill (200), and is never made narrower. A card keeps its size: its body
// scrolls.
hud::PanelSize window_size(PanelKind kind, kit::View& view, hud::PanelSize asked);

class PanelSurface final : public hud::PanelHost {
 public:
  explicit PanelSurface(base::Executor& executor, CardFocus card_focus = CardFocus::OnOpen);
  ~PanelSurface() override;
  PanelSurface(const PanelSurface&) = delete;
  PanelSurface& operator=(const PanelSurface&) = delete;

  // Where the capsule's window is (AppKit's frame, bottom-left origin), for the panels placed
  // against it; none while it cannot be told. Without a source such panels go where the capsule
  // sits, at the bottom centre of the screen.
  using FrameSource = std::function<std::optional<os::ScreenRect>()>;
  void set_capsule_frame(FrameSource source) { capsule_frame_ = std::move(source); }

  // The view of an open panel, its kind, and its window's frame (AppKit's, bottom-left origin).
  kit::View* view(hud::PanelId id) const;
  std::optional<PanelKind> kind(hud::PanelId id) const;
  std::optional<os::ScreenRect> frame(hud::PanelId id) const;
  // The open panels, oldest first.
  std::vector<hud::PanelId> open_panels() const;

  base::Result<hud::PanelId, std::string> open_toast(const std::string& message,
                                                     std::optional<hud::ToastAction> action,
                                                     std::optional<CommandSender> sender,
                                                     hud::PanelSize size) override;
  base::Result<hud::PanelId, std::string> open_terms_toast(const std::string& text, bool left_out,
                                                           std::uint64_t more,
                                                           hud::PanelSize size) override;
  base::Result<hud::PanelId, std::string> open_card(const feedback::CardSpec& spec,
                                                    std::optional<CommandSender> sender,
                                                    hud::PanelSize size) override;
  base::Result<hud::PanelId, std::string> open_update_prompt(const std::string& message,
                                                             std::optional<CommandSender> sender,
                                                             hud::PanelSize size) override;
  bool place_anchored(hud::PanelId panel, hud::Anchor anchor, hud::Placement placement) override;
  void close_panel(hud::PanelId panel) override;

 private:
  struct Panel {
    PanelKind kind;
    std::unique_ptr<kit::View> view;
  };
  base::Result<hud::PanelId, std::string> add(PanelKind kind, std::unique_ptr<kit::View> view,
                                              hud::PanelSize size);
  std::optional<os::ScreenRect> anchor_frame(hud::Anchor anchor) const;

  base::Executor& executor_;
  CardFocus card_focus_;
  FrameSource capsule_frame_;
  std::map<std::uint64_t, Panel> panels_;
  std::uint64_t next_id_ = 0;
};

}  // namespace tq::panels
