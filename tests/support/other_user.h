#pragma once
// Another local user, for what a second person on the machine can do: the machine's "nobody",
// reached through setpriv. Where the machine refuses that (the tests do not run as root, no
// setpriv, no such user), a test skips with the reason instead of passing unseen.

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace tq::test {

class OtherUser {
 public:
  // Why no other user can be used here, or nothing when one can.
  static std::optional<std::string> unavailable();
  static uid_t uid();
  static gid_t gid();
  // `command` (its first word found on the search path) as the other user, with `env` only.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& command,
                                             const std::map<std::string, std::string>& env = {});
  // Runs it to its end; its raw wait status (nothing when it did not end within 30 s) and what it
  // wrote.
  struct Ran {
    std::optional<int> status;
    std::string output;
  };
  static Ran run(const std::vector<std::string>& command,
                 const std::map<std::string, std::string>& env = {});
};

// A fresh folder every user may write in, sticky like /tmp; removed with what is in it.
class SharedFolder {
 public:
  SharedFolder();
  ~SharedFolder();
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tq::test
