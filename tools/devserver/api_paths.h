#pragma once
// The HTTP API the development server serves as TALVO_API_URL: the API peer of the tests, which
// answers the account paths itself. Paths that later features need (the dictionary, the capture
// blacklist) are mounted on it here, with the learning endpoint on the streaming port.

#include <string>
#include <vector>

#include "peers/api_peer.h"
#include "peers/recognition_peer.h"

namespace tq::devserver {

// The learning endpoint answers every edit with `learned_terms`, which join the dictionary.
void mount_api_paths(peers::ApiPeer& api, peers::RecognitionPeer& stream,
                     std::vector<std::string> learned_terms = {});

}  // namespace tq::devserver
