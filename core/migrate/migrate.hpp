// Vault migrations: the fixed, numbered changes that bring an older vault up to what the
// program expects (reserved property declarations, task notes typed from their tag), which
// are pending, and the run that applies them in order and advances the applied count.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace norv {
class Vault;
}

namespace norv::migrate {

struct MigrationReport {
  std::vector<std::string> changed;
  std::vector<std::pair<std::string, std::string>> skipped;  // (file, reason)
  std::string name;
  uint32_t id = 0;
  bool complete = true;
};

struct Migration {
  std::string name;
  std::string summary;
  MigrationReport (*run)(Vault& vault, bool dry_run);
  uint32_t id;
};

const std::vector<Migration>& all();
std::vector<Migration> pending(Vault& vault);
std::vector<MigrationReport> run(Vault& vault, bool dry_run);

MigrationReport note_type(Vault& vault, bool dry_run);
MigrationReport task_properties(Vault& vault, bool dry_run);
MigrationReport task_flagged(Vault& vault, bool dry_run);
MigrationReport task_type_from_tag(Vault& vault, bool dry_run);

}  // namespace norv::migrate
