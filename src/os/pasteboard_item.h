#pragma once
// What a pasteboard item holds, for the desktops that serve the pasteboard: the data set on it
// by type, and the provider with the types it promised. The program sees only PasteboardItem.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/pasteboard.h"

namespace tq::os {

struct PasteboardItem::Impl {
  std::map<std::string, std::string, std::less<>> data;
  std::shared_ptr<PasteboardDataProvider> provider;
  std::vector<std::string> promised;
};

}  // namespace tq::os
