#pragma once
// The settings record and where the program keeps its data: the data directory (with the move
// of the older folder) and the three service endpoints, which environment variables override.

#include <filesystem>
#include <optional>
#include <string>

namespace tq::config {

// $HOME/Library/Application Support/talvo-quorl; none without HOME. Never creates the folder,
// but moves the older "talvo" folder to this name when only that one exists.
std::optional<std::filesystem::path> data_dir();

struct Config {
  // The endpoints read the environment at every call and do not depend on the record.
  static std::string effective_api_url();
  static std::string effective_server_url();
  static std::string effective_server_http_url();
};

// The streaming server's HTTP origin for a given streaming URL.
std::string server_http_origin(const std::string& server_url);

}  // namespace tq::config
