// The `prop` command: reading and editing the frontmatter properties of notes, one note at a
// time (get, set, rm, list) or across the vault through the index (values, rename).

#include <string>
#include <variant>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/records/prop.hpp"
#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/fm/infer.hpp"
#include "core/json/value.hpp"
#include "core/text/trim.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"
#include "core/vault/props.hpp"

namespace norv::cli::commands {

namespace {

using json::Value;
using output::pad_to_width;
using output::print_json;
using output::print_line;
using records::prop_display;
using records::prop_plain_text;
using records::prop_to_json;

// Keeps the resolved path beside the parsed frontmatter, so output and errors name the vault path
// and not the argument as typed.
struct ReadNote {
  std::string path;
  FmEdit fm;
};

// Shared by get and list. A parse problem is held in the `fm.error` field and not raised here,
// which lets each caller choose between a warning and a JSON field.
ReadNote read_note(const Vault& vault, std::string_view arg) {
  ReadNote n;
  n.path = vault::readable_path(vault, arg);
  n.fm = FmEdit::parse(vault.read_to_string(n.path));
  return n;
}

// Goes to standard error so that the property listing on standard output stays usable in a pipe.
// JSON output does not call this, because fm_status carries the same message.
void warn_fm_error(const ReadNote& n) {
  if (n.fm.error) output::write_stderr("norv: " + n.path + ": frontmatter does not parse: " + *n.fm.error + "\n");
}

// The common head of the JSON for get without a key and for list. `fm_error` is present even
// without an error, as null, so readers can rely on the field; the caller adds `properties`.
Value fm_status(const ReadNote& n) {
  Value o = Value::object();
  o["fm_error"] = n.fm.error ? Value(*n.fm.error) : Value(nullptr);
  o["fm_ok"] = n.fm.ok;
  o["path"] = n.path;
  return o;
}

// Without a key it prints all properties together with the parse status; with a key it prints one
// value. Only the first form tells a parse problem apart from a note that has no properties.
void run_get(const Vault& vault, const app::prop::GetArgs& a, bool as_json) {
  ReadNote n = read_note(vault, a.path);
  if (!a.key) {
    if (as_json) {
      Value o = fm_status(n);
      Value props = Value::object();
      for (const auto& [k, v] : n.fm.props) props[k] = prop_to_json(v);
      o["properties"] = std::move(props);
      print_json(o);
      return;
    }
    warn_fm_error(n);
    if (n.fm.props.empty()) {
      print_line("no properties");
      return;
    }
    size_t width = records::widest_key(n.fm.props);
    for (const auto& [k, v] : n.fm.props) print_line(pad_to_width(k, width) + "  " + prop_display(v));
    return;
  }
  auto it = n.fm.props.find(*a.key);
  // A missing key is an error and not empty output, so a script can tell it from a property whose
  // value is empty.
  if (it == n.fm.props.end()) throw Error::invalid(n.path, "no property `" + *a.key + "`");
  const FmValue& v = it->second;
  if (as_json) {
    Value o = Value::object();
    o["key"] = *a.key;
    o["path"] = n.path;
    o["type"] = std::string(records::prop_type_label(v));
    o["value"] = prop_to_json(v);
    print_json(o);
    return;
  }
  // A list prints one item per line with no key or decoration, so an empty list prints nothing at
  // all.
  if (v.is_list()) {
    for (const FmValue& item : v.items()) print_line(prop_plain_text(item));
  } else {
    print_line(prop_plain_text(v));
  }
}

// Checks the path, assignment, key and type, and parses the value, before the one call that edits
// the note, so any of these failing leaves it unchanged.
void run_set(Vault& vault, const app::prop::SetArgs& a, bool as_json) {
  std::string path = vault::writable_path(vault, a.path);
  // Only the first "=" separates: "formula=a=b" gives the key "formula" and the value "a=b". The
  // text needs an "=" even when a type is given.
  size_t eq = a.assignment.find('=');
  if (eq == std::string::npos) throw Error::invalid("assignment", "`" + a.assignment + "` is not key=value");
  // Spaces around the key are dropped, so "status = done" and "status=done" address the same
  // property.
  std::string key(norv::text::trim_unicode_ws(std::string_view(a.assignment).substr(0, eq)));
  if (key.empty()) throw Error::invalid("assignment", "empty property key");
  std::optional<types::PropType> type;
  if (a.prop_type) {
    type = types::prop_type_parse_str(*a.prop_type);
    if (!type)
      throw Error::invalid("type", "unknown property type `" + *a.prop_type +
                                       "`; expected one of text, number, checkbox, date, datetime, list, tags, "
                                       "link, links, select, multiselect");
  }
  FmValue value = fm::parse_prop_value(std::string_view(a.assignment).substr(eq + 1), type);
  // The caller's expected hash, if given, goes along with the edit; the returned hash is printed
  // so that it can serve as the expected one for the next edit.
  std::string hash = vault::set_prop_at(vault, path, key, value, a.if_match);
  if (as_json) {
    Value o = Value::object();
    o["hash"] = hash;
    o["key"] = key;
    o["path"] = path;
    // The label comes from the parsed value, not from the type option, so it is filled in when no
    // type was given as well.
    o["type"] = std::string(records::prop_type_label(value));
    o["value"] = prop_to_json(value);
    print_json(o);
    return;
  }
  print_line(path + "  " + key + " = " + prop_display(value) + "  (" + hash + ")");
}

// Unlike in run_set, the key is used exactly as given, without trimming.
void run_rm(Vault& vault, const app::prop::RmArgs& a, bool as_json) {
  std::string path = vault::writable_path(vault, a.path);
  std::string hash = vault::remove_prop_at(vault, path, a.key, a.if_match);
  if (as_json) {
    Value o = Value::object();
    o["hash"] = hash;
    o["key"] = a.key;
    o["path"] = path;
    // A constant: this line is reached only when the call above has returned without throwing.
    o["removed"] = true;
    print_json(o);
    return;
  }
  print_line(path + "  removed " + a.key + "  (" + hash + ")");
}

// Differs from run_get in that the type shown comes from the vault's schema, together with whether
// it was declared there or inferred from the value.
void run_list(const Vault& vault, const app::prop::ListArgs& a, bool as_json) {
  ReadNote n = read_note(vault, a.path);
  struct Row {
    std::string key;
    bool inferred;
    std::string type;
    // Points into the properties held by `n`, which saves copying the values. `n` must therefore
    // stay alive and unmodified for as long as the rows are used.
    const FmValue* value;
  };
  std::vector<Row> rows;
  for (const auto& [k, v] : n.fm.props) {
    // `declared` is stored inverted as `inferred`, the form that both the JSON field and the "~"
    // mark need.
    auto [type, declared] = vault.schema().type_of(k, v);
    rows.push_back({k, !declared, std::string(types::prop_type_name(type)), &v});
  }
  if (as_json) {
    Value o = fm_status(n);
    Value arr = Value::array();
    for (const Row& r : rows) {
      Value row = Value::object();
      row["inferred"] = r.inferred;
      row["key"] = r.key;
      row["type"] = r.type;
      row["value"] = prop_to_json(*r.value);
      arr.push_back(std::move(row));
    }
    o["properties"] = std::move(arr);
    print_json(o);
    return;
  }
  warn_fm_error(n);
  // Returns before the header and the legend, so a note without properties gets a single line and
  // no empty table.
  if (rows.empty()) {
    print_line("no properties");
    return;
  }
  // Never narrower than the three letters of the heading "KEY".
  size_t key_w = std::max<size_t>(3, records::widest_key(n.fm.props));
  // An inferred row reserves two extra columns for its one-character mark.
  size_t type_w = 0;
  // An inferred "number" asks for 6 + 2 = 8 columns although "number~" fills only 7.
  for (const Row& r : rows) type_w = std::max(type_w, r.type.size() + (r.inferred ? 2 : 0));
  print_line(pad_to_width("KEY", key_w) + "  " + pad_to_width("TYPE", type_w) + "  VALUE");
  for (const Row& r : rows)
    print_line(pad_to_width(r.key, key_w) + "  " + pad_to_width(r.type + (r.inferred ? "~" : ""), type_w) + "  " +
               prop_display(*r.value));
  print_line("");
  print_line("~ = inferred from the value; the rest are declared in .norv/properties.yaml");
}

// Works across the vault, so the index is opened before the survey is taken from it.
void run_values(Vault& vault, const app::prop::ValuesArgs& a, bool as_json) {
  open_index(vault, as_json);
  vault::PropertySurvey survey = vault.property_survey(a.key, 3);
  // Looked up in the schema independently of the survey, so a declared property that no note uses
  // is still reported as declared in JSON.
  bool declared = vault.schema().spec(a.key) != nullptr;
  if (as_json) {
    Value o = Value::object();
    o["declared"] = declared;
    o["key"] = survey.key;
    o["total"] = survey.total;
    Value arr = Value::array();
    for (const vault::PropertyValue& v : survey.values) {
      Value row = Value::object();
      row["count"] = v.count;
      row["samples"] = json::value_array_from_strs(v.samples);
      row["value"] = v.value;
      arr.push_back(std::move(row));
    }
    o["values"] = std::move(arr);
    print_json(o);
    return;
  }
  // Text output ends here when no note carries the key. JSON has already returned above with a
  // total of 0 and its `values` array.
  if (survey.total == 0) {
    print_line("no note carries " + a.key);
    return;
  }
  // Starts at 5, the length of "VALUE". Widths are taken with char_count and not from the byte
  // size, since values may hold multi-byte text.
  size_t value_w = 5;
  for (const vault::PropertyValue& v : survey.values) value_w = std::max(value_w, output::char_count(v.value));
  print_line(pad_to_width("VALUE", value_w) + "  NOTES  EXAMPLES");
  for (const vault::PropertyValue& v : survey.values) {
    std::string samples;
    // The separator goes before each sample except the first, so the list has no trailing comma.
    for (size_t i = 0; i < v.samples.size(); ++i) samples += (i ? ", " : "") + v.samples[i];
    // The count is padded to 5, the length of the heading "NOTES", which keeps the examples lined
    // up under theirs.
    print_line(pad_to_width(v.value, value_w) + "  " + pad_to_width(std::to_string(v.count), 5) + "  " + samples);
  }
  print_line("");
  print_line(std::to_string(survey.total) + " note" + (survey.total == 1 ? "" : "s") + " carry " + a.key + ", " +
             (declared ? "declared in .norv/properties.yaml" : "undeclared") + ". `norv search 'prop:" + a.key +
             "=VALUE'` lists them all.");
}

// A real run and a dry run take the same path through this function: the flag is handed to
// prop_rename, and the report is printed alike apart from the wording.
void run_rename(Vault& vault, const app::prop::RenameArgs& a, bool as_json) {
  open_index(vault, as_json);
  vault::PropRenameReport report = vault.prop_rename(a.old, a.new_, a.dry_run);
  if (as_json) {
    Value o = Value::object();
    o["changed"] = json::value_array_from_strs(report.changed);
    o["dry_run"] = a.dry_run;
    // The names come from the arguments, not the report, so they appear even when no note was
    // changed.
    o["new"] = a.new_;
    o["old"] = a.old;
    Value skipped = Value::array();
    for (const vault::SkippedNote& s : report.skipped) {
      Value row = Value::object();
      row["path"] = s.path;
      row["reason"] = s.reason;
      skipped.push_back(std::move(row));
    }
    o["skipped"] = std::move(skipped);
    print_json(o);
    return;
  }
  // In a dry run this is the number of notes that would change, which is why the verb below
  // depends on the flag.
  size_t n = report.changed.size();
  print_line(std::string(a.dry_run ? "would rename " : "renamed ") + std::to_string(n) + " note" +
             (n == 1 ? "" : "s") + ": " + a.old + " -> " + a.new_);
  for (const std::string& p : report.changed) print_line("  " + p);
  // Skipped notes do not make the command fail; each is listed with its reason, in JSON as well as
  // in text.
  if (!report.skipped.empty()) {
    print_line("");
    print_line("skipped " + std::to_string(report.skipped.size()) + ":");
    for (const vault::SkippedNote& s : report.skipped) print_line("  " + s.path + ": " + s.reason);
  }
  if (a.dry_run) {
    print_line("");
    print_line("dry run: nothing was written.");
  }
}

}  // namespace

// Opens the vault once and passes it to the handler for the parsed subcommand. Get and list take
// it as const, while the other handlers take it as mutable.
void run_prop(const app::Cli& cli, const app::PropCommand& cmd, const std::string& root) {
  auto vault = open_vault(root);
  const bool as_json = cli.json;
  std::visit(
      [&](const auto& args) {
        using T = std::decay_t<decltype(args)>;
        // The branches are chosen at compile time by argument type. Rename is the fallback, so a
        // new subcommand needs its own branch above it, or its arguments would be passed to
        // run_rename.
        if constexpr (std::is_same_v<T, app::prop::GetArgs>) run_get(*vault, args, as_json);
        else if constexpr (std::is_same_v<T, app::prop::SetArgs>) run_set(*vault, args, as_json);
        else if constexpr (std::is_same_v<T, app::prop::RmArgs>) run_rm(*vault, args, as_json);
        else if constexpr (std::is_same_v<T, app::prop::ListArgs>) run_list(*vault, args, as_json);
        else if constexpr (std::is_same_v<T, app::prop::ValuesArgs>) run_values(*vault, args, as_json);
        else run_rename(*vault, args, as_json);
      },
      cmd.sub);
}

}  // namespace norv::cli::commands
