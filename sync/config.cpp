#include "sync/config.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/write.hpp"
#include "sync/error.hpp"

namespace norv::sync::config {

namespace fs = std::filesystem;

const char* const kGitignore =
    "# Device-local sync state. Never commit: this identifies one device\n"
    "# to the server, and two devices sharing an identity breaks the\n"
    "# server's (device_id, client_op_id) idempotency key.\n"
    "*\n";

std::string sync_dir(const std::string& root) { return (fs::path(root) / ".norv" / "sync").string(); }

std::string config_path(const std::string& root) { return (fs::path(sync_dir(root)) / "config.json").string(); }

std::string ensure_sync_dir(const std::string& root) {
  std::string dir = sync_dir(root);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw error::Error(norv::error::Error::io(dir, ec));
  std::string ignore = (fs::path(dir) / ".gitignore").string();
  struct stat st;
  // Any answer about the path counts as present: a user's own file is never rewritten.
  if (::stat(ignore.c_str(), &st) != 0) {
    try {
      write::write_atomic(ignore, kGitignore);
    } catch (const norv::error::Error& e) {
      throw error::Error(e);
    }
  }
  return dir;
}

}  // namespace norv::sync::config
