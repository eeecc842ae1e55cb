#include "api_paths.h"

#include <memory>
#include <utility>

#include "browser_login.h"
#include "peers/dictionary_routes.h"

namespace tq::devserver {

// Token refresh and usage are the peer's own; the code exchange is the browser sign-in's, for
// the local test account. The dictionary starts empty and lives as long as the server. The
// capture blacklist is not served, so the program keeps its built-in list.
void mount_api_paths(peers::ApiPeer& api, peers::RecognitionPeer& stream,
                     std::vector<std::string> learned_terms) {
  add_browser_login_routes(api);
  auto book = std::make_shared<peers::DictionaryBook>();
  book->set_learned_terms(std::move(learned_terms));
  peers::add_dictionary_routes(api, book);
  peers::add_learning_route(stream, book);
}

}  // namespace tq::devserver
