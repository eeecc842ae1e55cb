#include "api_paths.h"

namespace tq::devserver {

// The account paths (code exchange, token refresh, usage) are the peer's own; nothing else is
// served yet.
void mount_api_paths(peers::ApiPeer&) {}

}  // namespace tq::devserver
