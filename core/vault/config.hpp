// Vault configuration: `.norv/vault.yaml`, read and rewritten line by line (never by a YAML
// parser) so the user's comments, order and unknown lines survive; the user's `.norv/ignore`
// lines; the one-time import of daily-note settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::vault::config {

struct VaultConfig {
  uint32_t version = 1;
  std::string attachments = "attachments";
  std::string templates = "templates";
  std::string design = "design";
  uint32_t migrations = 0;
  std::string daily_folder = "journal";
  std::string daily_format = "YYYY-MM-DD";
  std::string daily_template;
  std::string events_folder = "calendar";
  std::vector<std::string> ignore;
  // The line of `.norv/ignore` (counted from 1) that each entry of `ignore` came from.
  std::vector<uint32_t> ignore_lines;

  static VaultConfig defaults() { return {}; }
  // Reads vault.yaml at `path` and the `ignore` file beside it; Error::Io when vault.yaml cannot
  // be read as UTF-8.
  static VaultConfig load(const std::string& path);
  // The same, handing back vault.yaml's text as it was read.
  static VaultConfig load(const std::string& path, std::string& yaml_text);
  bool operator==(const VaultConfig&) const = default;
};

// The text written into a new vault's `.norv/vault.yaml`.
extern const std::string_view kSeedText;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Refuses (with the error reading it would give) text for one of the configuration files under
// .norv/ (vault.yaml, properties.yaml, explorer.json, preferences.json) that the vault would not
// read back; any other path passes.
void refuse_unreadable_config(const std::string& root, std::string_view vault_path, std::string_view bytes);

// Rewrites the lines of the given keys in place (appending missing ones) and returns the new
// content hash. A value holding CR or LF is refused with Error::Invalid.
std::string set_keys(const std::string& path, const Pairs& pairs);

// Imports folder, format and template of `.norv-app/daily-notes.json` when vault.yaml has no
// daily_folder line yet; updates `cfg` when it wrote.
void import_daily_notes(const std::string& root, const std::string& yaml_path, VaultConfig& cfg);
// The same, judging by vault.yaml's text as the caller just read it.
void import_daily_notes(const std::string& root, const std::string& yaml_path, std::string_view yaml_text,
                        VaultConfig& cfg);

// Whether the bytes are an untouched seed of `.norv/vault.yaml` (migration count aside) or of
// `.norv/properties.yaml`.
bool is_config_seed(std::string_view vault_path, std::string_view bytes);

}  // namespace norv::vault::config

namespace norv {
using vault::config::VaultConfig;
}
