#pragma once
// A desktop keyring of the test's own: a private D-Bus session bus (dbus-daemon, starting
// nothing on demand, so a name is owned only by what the test started) and GNOME Keyring's
// Secret Service on it, its login keyring created and unlocked with a random password that
// reaches the daemon on standard input. Everything lives in a folder the test gives.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/process.h"

namespace tq::test {

class PrivateSessionBus {
 public:
  // Throws when dbus-daemon cannot be started or does not come up.
  explicit PrivateSessionBus(const std::filesystem::path& dir);
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The value for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  // Whether a connection owns `name` on the bus.
  bool has_owner(const std::string& name) const;

 private:
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

class PrivateKeyring {
 public:
  // Throws when gnome-keyring-daemon cannot be started or does not own the Secret Service's
  // name on `bus` in time.
  PrivateKeyring(const PrivateSessionBus& bus, const std::filesystem::path& dir);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Where the daemon keeps its files (its home).
  const std::filesystem::path& files() const { return home_; }
  pid_t pid() const { return daemon_->pid(); }
  // Stops and resumes the daemon: a service that holds the bus's name but answers nothing.
  void freeze();
  void thaw();

  // The keyring as another program of the desktop sees it, through secret-tool: the secret of
  // the item with these attributes, or none.
  std::optional<std::string> lookup(const std::string& service, const std::string& account) const;
  // Stores an item as secret-tool does (the secret on its standard input); whether it did.
  bool store(const std::string& service, const std::string& account,
             const std::string& secret) const;

 private:
  std::map<std::string, std::string> env() const;
  std::string bus_address_;
  std::filesystem::path home_;
  std::filesystem::path runtime_;
  std::unique_ptr<ChildProcess> daemon_;
  bool frozen_ = false;
};

// A session bus that never answers: its socket takes connections into its queue and never
// accepts them, so not a byte comes back.
class SilentBus {
 public:
  // Throws when the socket cannot be made.
  explicit SilentBus(const std::filesystem::path& socket);
  ~SilentBus();
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  std::string address_;
};

// Whether any file under `dir` holds `bytes`.
bool any_file_holds(const std::filesystem::path& dir, const std::string& bytes);

}  // namespace tq::test
