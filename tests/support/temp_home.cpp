/*
 * Makes a temporary folder tree for one test and sets environment variables for a limited time.
 * The constructor creates the root and the three folders under it, and the destructor removes the
 * whole tree. The data and log paths are worked out from home() without being created. EnvGuard
 * records a variable before changing it, and its destructor puts back what was recorded.
 */
#include "support/temp_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tq::test {

TempHome::TempHome() {
  // mkdtemp replaces the six X's in place, so it needs a writable string, which afterwards holds
  // the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "tq-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(tmp());
  std::filesystem::create_directories(runtime());
  ::chmod(runtime().c_str(), 0700);
}

TempHome::~TempHome() {
  // With an error code a failed removal is ignored; an exception leaving a destructor would end
  // the test program.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempHome::own_tmp() const {
  std::filesystem::path dir = tmp() / ("talvo-quorl-" + std::to_string(::geteuid()));
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

std::filesystem::path TempHome::data_dir() const {
  if (real_desktop_) return home() / ".local" / "share" / "talvo-quorl";
  return home() / "Library" / "Application Support" / "talvo-quorl";
}

std::filesystem::path TempHome::log_file() const {
  if (real_desktop_) return home() / ".local" / "state" / "talvo-quorl" / "talvo-quorl.log";
  return home() / "Library" / "Logs" / "talvo-quorl" / "talvo-quorl.log";
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void EnvGuard::remember(const std::string& name) {
  // The first change alone records a value, so a variable set twice still returns to what it was
  // before the test.
  if (saved_.count(name)) return;
  const char* v = std::getenv(name.c_str());
  saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

void EnvGuard::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvGuard::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tq::test
