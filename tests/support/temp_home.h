#pragma once
// A throw-away home for one test: HOME, TMPDIR (where the lock files live) and a 0700
// XDG_RUNTIME_DIR, removed afterwards. EnvGuard sets variables for the test and restores them.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tq::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }
  std::filesystem::path runtime() const { return root_ / "run"; }
  // The program's folder of its own in tmp(), where its lock files are; made (0700) when
  // missing, for a test that holds a lock before the program starts.
  std::filesystem::path own_tmp() const;
  // The program's data directory and log file in this home: the simulated desktop's (the Mac's
  // places) unless told that the program runs on the real desktop of a display, whose places are
  // the XDG base directories' defaults.
  std::filesystem::path data_dir() const;
  std::filesystem::path log_file() const;
  void use_desktop_folders(bool real) { real_desktop_ = real; }

 private:
  std::filesystem::path root_;
  bool real_desktop_ = false;
};

class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

}  // namespace tq::test
