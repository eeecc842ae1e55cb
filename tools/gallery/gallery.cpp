#include "gallery.h"

namespace tq::gallery {
namespace {

std::vector<Sample>& registry() {
  static std::vector<Sample> all;
  return all;
}

}  // namespace

bool add_sample(Sample sample) {
  registry().push_back(std::move(sample));
  return true;
}

const std::vector<Sample>& samples() { return registry(); }

}  // namespace tq::gallery
