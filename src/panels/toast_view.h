#pragma once
// The toasts the controller shows above the capsule for a few seconds: a plain message (with the
// optional action button the controller's interface allows), and the announcement of terms the
// dictionary has just learned, with a "+n" badge for those the text leaves out. The views only
// draw what they are given; the controller sizes, places and closes their windows.

#include <cstdint>
#include <optional>
#include <string>

#include "base/executor.h"
#include "core/app_command.h"
#include "hud/ports.h"
#include "kit/view.h"

namespace tq::panels {

class ToastView final : public kit::View {
 public:
  ToastView(base::Executor& executor, std::string text,
            std::optional<hud::ToastAction> action = std::nullopt,
            std::optional<CommandSender> sender = std::nullopt, QWidget* parent = nullptr);
  const std::string& text() const { return text_; }

 protected:
  void render() override;

 private:
  std::string text_;
  std::optional<hud::ToastAction> action_;
  std::optional<CommandSender> sender_;
};

class TermsToastView final : public kit::View {
 public:
  // `more`: how many learned terms the text does not name, when it leaves some out.
  TermsToastView(base::Executor& executor, std::string text, std::optional<std::uint32_t> more,
                 QWidget* parent = nullptr);
  const std::string& text() const { return text_; }
  std::optional<std::uint32_t> more() const { return more_; }

 protected:
  void render() override;

 private:
  std::string text_;
  std::optional<std::uint32_t> more_;
};

}  // namespace tq::panels
