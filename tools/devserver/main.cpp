// The development server: a recognition server and the HTTP API on loopback for a person trying
// the program. For each take it sends the next transcript given on its command line (the last
// one once they are used up) word by word while audio arrives, and the whole of it as the final
// result when the client stops. The learning endpoint answers every edit with the terms given
// (none by default), which join the server's dictionary.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "api_paths.h"
#include "peers/recognition_peer.h"
#include "transcripts.h"

namespace tq::devserver {
namespace {

constexpr std::string_view kUsage =
    "usage: talvo-devserver --transcript TEXT [--transcript TEXT]... [--lang CODE] [--port N]\n"
    "                       [--frames-per-word N] [--learned-term TERM]...\n";

struct Settings {
  Transcripts transcripts;
  std::vector<std::string> learned_terms;
  unsigned port = 0;
};

bool parse(int argc, char** argv, Settings& out) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (arg == "--transcript") {
      if (value.empty()) return false;
      out.transcripts.texts.push_back(value);
    } else if (arg == "--learned-term") {
      if (value.empty()) return false;
      out.learned_terms.push_back(value);
    } else if (arg == "--lang") {
      out.transcripts.lang = value;
    } else if (arg == "--port") {
      out.port = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
      if (out.port > 65535) return false;
    } else if (arg == "--frames-per-word") {
      out.transcripts.frames_per_word = std::strtoul(value.c_str(), nullptr, 10);
      if (out.transcripts.frames_per_word == 0) return false;
    } else {
      return false;
    }
  }
  return !out.transcripts.texts.empty();
}

int run(int argc, char** argv) {
  Settings settings;
  if (!parse(argc, argv, settings)) {
    std::cerr << kUsage;
    return 2;
  }

  // The peer's thread inherits the blocked signals, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  peers::PeerOptions options;
  options.port = static_cast<std::uint16_t>(settings.port);
  peers::RecognitionPeer peer(options);
  answer_with(peer, settings.transcripts);
  peers::ApiPeer api;
  mount_api_paths(api, peer, settings.learned_terms);

  std::cout << "talvo-devserver serving on 127.0.0.1:" << peer.port() << " (stream) and "
            << api.port() << " (API)\n"
            << "TALVO_API_URL=" << api.origin() << "\n"
            << "TALVO_SERVER_URL=" << peer.url() << "\n"
            << std::flush;

  int received = 0;
  sigwait(&stop_signals, &received);
  std::cout << "talvo-devserver stopped (" << peer.connections().size() << " takes)" << std::endl;
  return 0;
}

}  // namespace
}  // namespace tq::devserver

int main(int argc, char** argv) {
  try {
    return tq::devserver::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "talvo-devserver: " << e.what() << "\n";
    return 1;
  }
}
