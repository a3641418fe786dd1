// The property schema of `.norv/properties.yaml`: declared property types, options, scopes and
// the inference settings; loading (with the seed text), lookups, inference, validation, the
// JSON form, and declaring a property by splicing the file.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/glob/glob.hpp"
#include "core/regex/regex.hpp"
#include "core/types/diagnostic.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/prop_type.hpp"

namespace norv::fm::schema {

// The text written when `.norv/properties.yaml` is missing.
extern const std::string_view kDefaultText;
extern const std::string_view kDefaultDatePattern;
extern const std::string_view kDefaultDatetimePattern;

struct Scope {
  std::string path;
  glob::Glob matcher;
  std::vector<std::string> options;
  std::vector<std::string> completed;
};

struct PropSpec {
  types::PropType type = types::PropType::Text;
  std::vector<std::string> options;
  std::vector<std::string> completed;
  std::vector<Scope> scopes;
  std::optional<types::FmValue> default_value;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::string> format;
  bool readonly = false;
};

// What applies to one property at one vault path; refers into the schema.
struct ResolvedSpec {
  const PropSpec* spec = nullptr;
  const std::vector<std::string>* options = nullptr;
  const std::vector<std::string>* completed = nullptr;
  std::optional<std::string> scope;
};

struct DeclareOutcome {
  bool declared = false;
  std::string message;  // why it was refused
  std::string text;     // the spliced file, when declared
};

class PropertySchema {
 public:
  std::vector<types::PropType> order;
  std::string date_pattern;
  std::string datetime_pattern;
  std::vector<types::Diagnostic> warnings;
  // User patterns from a synced file: a match that hits the matching limit throws.
  regex::Regex date_re;
  regex::Regex datetime_re;
  std::map<std::string, PropSpec> properties;

  // Reads `<root>/.norv/properties.yaml`; nullopt when nothing is there, Error::Io when it
  // exists but cannot be read. The vault seeds a missing one (vault::load_schema).
  static std::optional<PropertySchema> read(const std::string& root);
  // The text a missing file is seeded with: the default, with the types `.norv-app/types.json`
  // names imported.
  static std::string seed_text(const std::string& root);
  // Parses the file's text; `abs_path` only names the file in errors.
  static PropertySchema from_yaml_str(std::string_view text, std::string_view abs_path);

  const PropSpec* spec(std::string_view name) const;
  std::optional<ResolvedSpec> resolve(std::string_view name, std::string_view vault_path) const;
  // The type and whether it is declared (true) or inferred (false).
  std::pair<types::PropType, bool> type_of(std::string_view name, const types::FmValue& value) const;
  std::vector<types::Diagnostic> validate(std::string_view vault_path, const types::PropMap& props) const;
  nlohmann::json to_json() const;

  // A declaration spliced into the file's `text` (`path` names it in errors): the new text, or
  // the refusal that leaves the file as it is. The vault writes it (vault::declare_property).
  static DeclareOutcome splice_declaration(const std::string& path, const std::string& text, std::string_view name,
                                           types::PropType type, const std::vector<std::string>& options,
                                           const std::vector<std::string>& completed);
};

// An option or completed text as an item of a flow sequence.
std::string flow_item(std::string_view text);

}  // namespace norv::fm::schema

namespace norv {
using fm::schema::PropertySchema;
}
