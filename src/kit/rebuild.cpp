#include "kit/rebuild.h"

namespace tq::kit {

Rebuilder::Rebuilder(base::Executor& executor, std::function<void()> rebuild)
    : state_(std::make_shared<State>()) {
  state_->executor = &executor;
  state_->rebuild = std::move(rebuild);
}

Rebuilder::~Rebuilder() {
  state_->pending = false;
  state_->rebuild = nullptr;
}

void Rebuilder::request() {
  if (state_->pending) return;
  state_->pending = true;
  // Asked from inside the rebuild itself, this lands on a later turn as well.
  post(state_);
}

void Rebuilder::flush() {
  if (state_->pending && !state_->running) run(state_);
}

bool Rebuilder::pending() const { return state_->pending; }

void Rebuilder::post(const std::shared_ptr<State>& state) {
  std::weak_ptr<State> weak = state;
  state->executor->post([weak] {
    if (auto s = weak.lock()) run(s);
  });
}

void Rebuilder::run(const std::shared_ptr<State>& state) {
  if (!state->pending || !state->rebuild) return;
  if (state->running) {
    // Flushed from inside its own rebuild: the waiting request keeps its later turn.
    post(state);
    return;
  }
  state->pending = false;
  state->running = true;
  // A copy, so a rebuild that drops its own view leaves nothing half-destroyed on the stack.
  auto rebuild = state->rebuild;
  rebuild();
  state->running = false;
}

}  // namespace tq::kit
