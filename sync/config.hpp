// The device-local sync folder under the vault: where its files lie, and the `.gitignore` that
// keeps it out of version control, since what lies there identifies one device to the server.
#pragma once

#include <string>

namespace norv::sync::config {

// The four lines seeded into `.norv/sync/.gitignore`.
extern const char* const kGitignore;

// Creates `.norv/sync/` (and missing parents) and seeds its `.gitignore` when nothing is there;
// returns the folder's path. Throws error::Error (Core Io) when the folder cannot be made.
std::string ensure_sync_dir(const std::string& root);
std::string sync_dir(const std::string& root);
std::string config_path(const std::string& root);

}  // namespace norv::sync::config
