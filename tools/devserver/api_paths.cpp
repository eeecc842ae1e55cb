#include "api_paths.h"

#include <memory>

#include "peers/dictionary_routes.h"

namespace tq::devserver {

// The account paths (code exchange, token refresh, usage) are the peer's own. The dictionary
// starts empty and lives as long as the server; the learning endpoint learns nothing.
void mount_api_paths(peers::ApiPeer& api, peers::RecognitionPeer& stream) {
  auto book = std::make_shared<peers::DictionaryBook>();
  peers::add_dictionary_routes(api, book);
  peers::add_learning_route(stream, book);
}

}  // namespace tq::devserver
