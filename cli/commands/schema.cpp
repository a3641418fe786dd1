// `norv schema`: the vault's property schema as a table of declared keys, the inference rules
// for undeclared keys and the problems found when the schema file was loaded; or its JSON form.
#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/records/listing.hpp"

namespace norv::cli::commands {

namespace {

using json::Value;

// Joins the strings of a JSON array. An element of another type keeps its place but adds no text,
// so its separators still appear.
std::string json_strings(const Value& list, std::string_view sep = " | ") {
  std::string out;
  bool first = true;
  for (const auto& v : list) {
    if (!first) out += sep;
    first = false;
    if (v.is_string()) out += v.get<std::string>();
  }
  return out;
}

// One declared key, ready to print. Each entry of `scope_lines` pairs a path with its joined
// options and becomes a line of its own under the key.
struct Row {
  std::string key, type_text, options_text, default_text;
  std::vector<std::pair<std::string, std::string>> scope_lines;
};

// The first match wins: an options list, then a format, then numeric bounds, then `-`. Both bounds
// give a `min … max` range, and a single one gives `≤` or `≥` with its number. `d` must be an
// object, which row_of checks before calling.
std::string options_text_of(const Value& d) {
  if (d.contains("options") && d["options"].is_array()) return json_strings(d["options"]);
  if (d.contains("format") && d["format"].is_string()) return d["format"].get<std::string>();
  auto num = [&](const char* k) -> std::optional<std::string> {
    if (!d.contains(k) || !d[k].is_number()) return std::nullopt;
    return types::number_search_text(d[k].get<double>());
  };
  auto lo = num("min"), hi = num("max");
  if (lo && hi) return *lo + " \u2026 " + *hi;
  if (hi) return "\u2264 " + *hi;
  if (lo) return "\u2265 " + *lo;
  return "-";
}

// Turns one declaration into text without trusting its shape: a member that is absent or of the
// wrong type falls back to `text` for the type and `-` for the default, so a malformed entry is
// still listed instead of throwing.
Row row_of(const std::string& key, const Value& d) {
  Row r;
  r.key = key;
  bool ro = d.is_object() && d.contains("readonly") && d["readonly"].is_boolean() && d["readonly"].get<bool>();
  r.type_text = d.is_object() && d.contains("type") && d["type"].is_string() ? d["type"].get<std::string>() : "text";
  if (ro) r.type_text += " (ro)";
  r.options_text = d.is_object() ? options_text_of(d) : "-";
  r.default_text = d.is_object() && d.contains("default") && d["default"].is_string() ? d["default"].get<std::string>() : "-";
  if (d.is_object() && d.contains("scopes") && d["scopes"].is_array())
    for (const auto& s : d["scopes"]) {
      // A scope that is not an object still gets a line, with `?` for its path, so the number of
      // scopes shown matches the declaration.
      if (!s.is_object()) {
        r.scope_lines.emplace_back("?", "");
        continue;
      }
      std::string path = s.contains("path") && s["path"].is_string() ? s["path"].get<std::string>() : "?";
      std::string opts = s.contains("options") && s["options"].is_array() ? json_strings(s["options"]) : "";
      r.scope_lines.emplace_back(std::move(path), std::move(opts));
    }
  return r;
}

void print_table(const Value& props) {
  std::vector<Row> rows;
  for (auto it = props.begin(); it != props.end(); ++it) rows.push_back(row_of(it.key(), it.value()));
  // The starting widths are the lengths of the headings KEY, VALUE TYPE and OPTIONS, so a column
  // is never narrower than its heading. DEFAULT comes last and needs no width.
  size_t kw = 3, tw = 10, ow = 7;
  for (const auto& r : rows) {
    kw = std::max(kw, output::char_count(r.key));
    tw = std::max(tw, output::char_count(r.type_text));
    ow = std::max(ow, output::char_count(r.options_text));
  }
  using output::pad_to_width;
  output::print_line(pad_to_width("KEY", kw) + "  " + pad_to_width("VALUE TYPE", tw) + "  " + pad_to_width("OPTIONS", ow) +
                     "  DEFAULT");
  for (const auto& r : rows) {
    output::print_line(pad_to_width(r.key, kw) + "  " + pad_to_width(r.type_text, tw) + "  " +
                       pad_to_width(r.options_text, ow) + "  " + r.default_text);
    // The path spans the key column, the gap and the type column, so scope options start under
    // OPTIONS. With widths 3 and 10 it is padded to 15, and after the two-space gap both kinds of
    // line continue at column 17, counted from 0.
    for (const auto& [path, opts] : r.scope_lines)
      output::print_line(pad_to_width("  \u21b3 " + path, kw + 2 + tw) + "  " + opts);
  }
}

// Prints the heading in any case and then the parts that are present with the expected type;
// `order` is joined with ` > `, first entry leftmost.
void print_inference(const Value& inf) {
  output::print_line("");
  output::print_line("inference for undeclared keys");
  if (inf.contains("order") && inf["order"].is_array()) output::print_line("  order     " + json_strings(inf["order"], " > "));
  if (inf.contains("date_pattern") && inf["date_pattern"].is_string())
    output::print_line("  date      " + inf["date_pattern"].get<std::string>());
  if (inf.contains("datetime_pattern") && inf["datetime_pattern"].is_string())
    output::print_line("  datetime  " + inf["datetime_pattern"].get<std::string>());
}

}  // namespace

void run_schema(const app::Cli& cli, const app::SchemaArgs&, const std::string& root) {
  auto vault = open_vault(root);
  const auto& schema = vault->schema();
  Value v = schema.to_json();
  if (cli.json) {
    // Added to the local JSON value, so the vault's own schema stays as it was loaded. In this
    // form the problems travel inside the record instead of being printed as lines below it.
    v["diagnostics"] = records::diagnostics_json(schema.warnings);
    output::print_json(v);
    return;
  }
  // A missing, malformed or empty `properties` member leads to the notice instead of a table with
  // headings and no rows.
  if (v.contains("properties") && v["properties"].is_object() && !v["properties"].empty())
    print_table(v["properties"]);
  else
    output::print_line("no declared properties; every key's type is inferred from its value");
  if (v.contains("inference") && v["inference"].is_object()) print_inference(v["inference"]);
  if (!schema.warnings.empty()) {
    output::print_line("");
    output::print_line(std::to_string(schema.warnings.size()) + " problem(s) in this file");
    for (const auto& d : schema.warnings)
      output::print_line(d.line ? "  line " + std::to_string(*d.line) + "  " + d.message : "  " + d.message);
    output::print_line("");
    output::print_line("`norv check` exits non-zero while any of these stand.");
  }
}

}  // namespace norv::cli::commands
