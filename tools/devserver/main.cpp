// The development server: a recognition server and the HTTP API on loopback for a person trying
// the program. For each take it sends the transcript given on its command line word by word
// while audio arrives, and the whole of it as the final result when the client stops.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "api_paths.h"
#include "peers/recognition_peer.h"

namespace tq::devserver {
namespace {

constexpr std::string_view kUsage =
    "usage: talvo-devserver --transcript TEXT [--lang CODE] [--port N] [--frames-per-word N]\n";

struct Settings {
  std::string transcript;
  std::string lang = "en";
  unsigned port = 0;
  std::size_t frames_per_word = 3;
};

bool parse(int argc, char** argv, Settings& out) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (arg == "--transcript") {
      out.transcript = value;
    } else if (arg == "--lang") {
      out.lang = value;
    } else if (arg == "--port") {
      out.port = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
      if (out.port > 65535) return false;
    } else if (arg == "--frames-per-word") {
      out.frames_per_word = std::strtoul(value.c_str(), nullptr, 10);
      if (out.frames_per_word == 0) return false;
    } else {
      return false;
    }
  }
  return !out.transcript.empty();
}

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// One more word of the transcript every `frames_per_word` audio frames; the whole transcript
// when the client stops.
peers::Responder transcript_responder(const Settings& s) {
  return [words = words_of(s.transcript), s](const peers::StreamConnection& so_far,
                                             const peers::ClientFrame& frame) {
    std::vector<peers::Action> out;
    if (frame.kind == peers::ClientFrame::Kind::Binary) {
      std::size_t frames = so_far.binary_sizes().size();
      std::size_t shown = frames / s.frames_per_word;
      if (frames % s.frames_per_word == 0 && shown >= 1 && shown <= words.size()) {
        std::string text;
        for (std::size_t i = 0; i < shown; ++i) text += (i ? " " : "") + words[i];
        out.push_back(peers::Action::text(peers::msg::partial(text)));
      }
    } else if (frame.kind == peers::ClientFrame::Kind::Text && frame.data == R"({"type":"stop"})") {
      out.push_back(peers::Action::text(peers::msg::final_result(s.transcript, s.lang, {})));
    }
    return out;
  };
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
  peer.set_default_script(
      peers::Script{peers::Upgrade::Accept, {}, transcript_responder(settings)});
  peers::ApiPeer api;
  mount_api_paths(api, peer);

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
