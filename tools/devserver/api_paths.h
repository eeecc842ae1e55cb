#pragma once
// The HTTP API the development server serves as TALVO_API_URL: the API peer of the tests, which
// answers the account paths itself. Paths that later features need (the dictionary, the capture
// blacklist) are mounted on it here, with the learning endpoint on the streaming port.

#include "peers/api_peer.h"
#include "peers/recognition_peer.h"

namespace tq::devserver {

void mount_api_paths(peers::ApiPeer& api, peers::RecognitionPeer& stream);

}  // namespace tq::devserver
