// tq-control: sends one command to the control channel of a running development program and
// prints its answer, so a shell script can stand in for the operating system and the person at
// the simulated desktop. The socket is found as the program makes it, in the per-user runtime
// folder, unless --socket names it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// The exit statuses listed here are the ones run() returns, so the two have to change together.
constexpr std::string_view kUsage =
    "usage: tq-control [--socket PATH] [--text] COMMAND\n"
    "  grant PERMISSION | refuse PERMISSION   (accessibility, input_monitoring, microphone)\n"
    "  press CODE | release CODE              (a Mac key code)\n"
    "  click ID | shown ID                    (an interface element's id)\n"
    "  focus editor | focus program           (bring that window to the front)\n"
    "  field | pasteboard | frontmost\n"
    "  send JSON                              (one command as the protocol has it)\n"
    "Prints the answer as JSON; with --text only the answer's text (field, pasteboard).\n"
    "Exit status: 0 done, 1 refused by the program, 2 usage, 3 no program to talk to.\n";

// Gives an empty path when the variable is unset or empty; run() reports that as having no socket
// unless --socket supplied one.
std::string default_socket() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  return std::string(runtime) + "/talvo-quorl/control.sock";
}

// Turns the command words into the JSON to send. False means wrong usage, and out is then not to
// be used. Permissions, ids and window names are passed on unchecked, so judging them is left to
// the program.
bool command_of(const std::vector<std::string>& args, json& out) {
  if (args.empty()) return false;
  const std::string& cmd = args[0];
  // With an extra word, as in "field x", this doesn't match, and the two-word commands below don't
  // know the name either, so the result is a usage error.
  if ((cmd == "field" || cmd == "pasteboard" || cmd == "frontmost") && args.size() == 1) {
    out = {{"cmd", cmd}};
    return true;
  }
  if (args.size() != 2) return false;
  if (cmd == "grant" || cmd == "refuse") {
    out = {{"cmd", cmd}, {"permission", args[1]}};
  } else if (cmd == "press" || cmd == "release") {
    char* end = nullptr;
    long code = std::strtol(args[1].c_str(), &end, 10);
    // strtol stops at the first character it can't use, so "12a" and "abc" leave end on a letter.
    // An empty argument leaves it on the terminator and needs its own test.
    if (args[1].empty() || *end != '\0') return false;
    out = {{"cmd", cmd}, {"code", code}};
  } else if (cmd == "click" || cmd == "shown") {
    out = {{"cmd", cmd}, {"id", args[1]}};
  } else if (cmd == "focus") {
    out = {{"cmd", cmd}, {"app", args[1]}};
  } else if (cmd == "send") {
    // With false as the third argument, broken JSON gives a discarded value instead of an
    // exception.
    out = json::parse(args[1], nullptr, false);
    return !out.is_discarded();
  } else {
    return false;
  }
  return true;
}

// The answer's one line, without its line feed, read in blocks: a read-out of a long text is
// megabytes.
std::string read_answer(int fd) {
  std::string answer;
  std::vector<char> block(64 * 1024);
  for (;;) {
    ssize_t n = ::recv(fd, block.data(), block.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // The connection closed or failed, and what came so far is returned. If that is cut off in the
    // middle, it doesn't parse and run() reports no answer; if only the line feed is missing, it
    // still counts.
    if (n <= 0) return answer;
    std::string_view got(block.data(), static_cast<std::size_t>(n));
    if (auto end = got.find('\n'); end != std::string_view::npos) {
      answer.append(got.substr(0, end));
      return answer;
    }
    answer.append(got);
  }
}

int run(int argc, char** argv) {
  std::string socket_path = default_socket();
  bool text_only = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Without a path after it, --socket is taken as a command word, so "field --socket" prints the
    // usage.
    if (a == "--socket" && i + 1 < argc) {
      socket_path = argv[++i];
    } else if (a == "--text") {
      text_only = true;
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else {
      args.emplace_back(a);
    }
  }
  json command;
  if (!command_of(args, command)) {
    std::cerr << kUsage;
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, which the copy below includes, so a length equal
  // to the array is already too long.
  if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path) {
    std::cerr << "tq-control: no socket (set XDG_RUNTIME_DIR or give --socket)\n";
    return 3;
  }
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::cerr << "tq-control: cannot reach " << socket_path << ": " << std::strerror(errno) << "\n";
    return 3;
  }
  // dump() without an indent writes a single line and escapes line feeds inside strings, so the
  // one added here is the only one and marks the end of the command.
  std::string line = command.dump() + "\n";
  for (std::string_view rest = line; !rest.empty();) {
    // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error result; otherwise SIGPIPE would end the tool before it could return status 3.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      std::cerr << "tq-control: the program hung up\n";
      return 3;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string answer = read_answer(fd);
  ::close(fd);
  json parsed = json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    std::cerr << "tq-control: no answer\n";
    return 3;
  }
  // An answer without "ok" counts as refused.
  const bool ok = parsed.value("ok", false);
  if (!ok) {
    std::cerr << "tq-control: " << parsed.value("error", std::string("refused")) << "\n";
    return 1;
  }
  if (text_only) {
    // An answer without a text prints nothing, and the status is still 0.
    if (parsed.contains("text") && parsed["text"].is_string()) {
      std::cout << parsed["text"].get<std::string>() << "\n";
    }
  } else {
    std::cout << answer << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
