// The vault's property schema file (see schema_file.hpp).
#include "core/vault/schema_file.hpp"

#include "core/error.hpp"
#include "core/vault/vault.hpp"
#include "core/write/atomic.hpp"
#include "core/write/read.hpp"

namespace norv::vault {

namespace {
constexpr std::string_view kSchemaFile = ".norv/properties.yaml";
}

fm::schema::PropertySchema load_schema(const std::string& root) {
  using fm::schema::PropertySchema;
  if (auto s = PropertySchema::read(root)) return std::move(*s);
  const std::string path = root + "/" + std::string(kSchemaFile);
  std::string seed = PropertySchema::seed_text(root);
  try {
    write::write_atomic_new(path, seed);
  } catch (const Error& e) {
    // Another norv process seeded it (and may have declared a property since): that file holds.
    if (e.kind() != error::Kind::AlreadyExists) throw;
    return PropertySchema::from_yaml_str(write::read_utf8(path), path);
  }
  return PropertySchema::from_yaml_str(seed, path);
}

fm::schema::DeclareOutcome declare_property(Vault& vault, std::string_view name, types::PropType type,
                                            const std::vector<std::string>& options,
                                            const std::vector<std::string>& completed, bool dry_run) {
  using fm::schema::PropertySchema;
  const std::string path = vault.abs_path(kSchemaFile);
  if (dry_run) return PropertySchema::splice_declaration(path, write::read_utf8(path), name, type, options, completed);
  fm::schema::DeclareOutcome outcome;
  // A refusal hands back the bytes as read, and the same bytes are not written.
  vault.edit_text(
      kSchemaFile,
      [&](const std::string& current) {
        outcome = PropertySchema::splice_declaration(path, current, name, type, options, completed);
        return outcome.declared ? outcome.text : current;
      },
      std::nullopt);
  return outcome;
}

}  // namespace norv::vault
