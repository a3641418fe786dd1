// Property schema loading, validation and declaration.
#include "core/fm/schema.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <cerrno>


#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/fm/reader.hpp"
#include "core/fm/scan.hpp"
#include "core/fm/text.hpp"
#include "core/platform/fs.hpp"
#include "core/write/atomic.hpp"
#include "core/write/read.hpp"
#include "core/yaml/reader.hpp"
#include "core/yaml/writer.hpp"

namespace norv::fm::schema {

using types::Diagnostic;
using types::DiagnosticCode;
using types::FmValue;
using types::PropType;
using yaml::Node;

// Loads the property schema, tells a property's type, checks note values against it and adds
// declarations to its text. PropertySchema::read hands the file to from_yaml_str, which fills the
// properties, the inference order and the two compiled patterns; malformed YAML or a bad pattern
// throws, while unknown keys and unusable scopes become warnings. type_of, resolve and validate
// work from those fields, and validate reports without changing a value. splice_declaration edits
// the text by lines, which keeps comments and layout, then parses its result before offering it.
const std::string_view kDefaultText =
    "# norv property schema. Committed on purpose: this is your intent, not cache.\n"
    "#\n"
    "# Declaring a property gives it a typed editor, sortable table columns and\n"
    "# validation. Nothing here ever rewrites a note: a value that does not match its\n"
    "# declared type is reported by `norv check`, never coerced.\n"
    "#\n"
    "# Types: text - number - checkbox - date - datetime - list - tags - link - links\n"
    "#        - select - multiselect\n"
    "\n"
    "properties:\n"
    "  # status: { type: select, options: [active, draft, archived], default: draft }\n"
    "  # due:    { type: date }\n"
    "  # effort: { type: number, min: 0 }\n"
    "  # owner:  { type: link }\n"
    "  # tags:   { type: tags }\n"
    "\n"
    "# How an undeclared property's type is guessed. The first entry that fits wins.\n"
    "inference:\n"
    "  order: [checkbox, number, date, datetime, list, text]\n"
    "  date_pattern: '^\\d{4}-\\d{2}-\\d{2}$'\n"
    "  datetime_pattern: '^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}'\n";

// from_yaml_str skips parsing when the text equals kDefaultText and uses these constants and
// default_order() instead. They have to agree with the `inference:` section above, or an untouched
// file would behave differently from one with a single comment edited.
const std::string_view kDefaultDatePattern = "^\\d{4}-\\d{2}-\\d{2}$";
const std::string_view kDefaultDatetimePattern = "^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}";

namespace {

constexpr std::string_view kSchemaPath = ".norv/properties.yaml";
// Serves just the unknown-key warning; the values are read by name in from_yaml_str. A new key
// needs an entry here, a read there and a mention in the warning text, or it is reported as
// unknown while it works.
constexpr const char* kKeys[] = {"type", "options", "completed", "scopes", "default", "min", "max", "format", "readonly"};

// Text comes last because type_of lets it take whatever is not a list, which would hide the types
// after it.
const std::vector<PropType>& default_order() {
  static const std::vector<PropType> o = {PropType::Checkbox, PropType::Number, PropType::Date,
                                          PropType::Datetime, PropType::List,   PropType::Text};
  return o;
}

// Scalars of other kinds become text, so `[1, true, high]` gives "1", "true" and "high". Null and
// nested items are dropped, and a missing or non-list node gives an empty result.
std::vector<std::string> texts_of(const Node* n) {
  std::vector<std::string> out;
  if (!n || !n->is_seq()) return out;
  for (const auto& i : n->items)
    if (auto t = scalar_key_text(i)) out.push_back(std::move(*t));
  return out;
}

// A quoted number is a string to YAML, so `min: "5"` sets no bound.
std::optional<double> number_of(const Node* n) {
  if (!n) return std::nullopt;
  if (n->kind == Node::Kind::Int) return double(n->i);
  if (n->kind == Node::Kind::Float) return n->f;
  return std::nullopt;
}

// A missing, non-string or unknown type name falls back to Text without a warning.
PropType type_of_name(const Node* n) {
  if (n && n->is_str())
    if (auto t = types::prop_type_parse_str(n->text)) return *t;
  return PropType::Text;
}

// The colon test keeps `due` from matching `due_date:`; blanks before the colon are allowed.
bool starts_with_key(std::string_view s, std::string_view key) {
  if (s.substr(0, key.size()) != key) return false;
  std::string_view rest = text::trim_start(s.substr(key.size()));
  return !rest.empty() && rest[0] == ':';
}

// The line of a warning: the searched key's line under the property's entry, found in the text.
std::optional<uint32_t> warning_line(std::string_view text, std::string_view name, std::string_view key) {
  // A text search in two stages: find the line that starts with the property's name, then look
  // below it for the key. In `due: { typ: date }` the key sits on the property's own line, which
  // is not searched, so the warning gets no line number.
  auto lines = text::lines(text);
  std::optional<size_t> prop_indent;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t ind = text::leading_space(line);
    std::string_view rest = line.substr(ind);
    if (rest.empty() || rest[0] == '#') continue;
    if (!prop_indent) {
      if (starts_with_key(rest, name)) prop_indent = ind;
      continue;
    }
    // Indentation back at the property's level means its entry is over, and going on could find
    // the same key under another property. Blank and comment lines were skipped above, so they do
    // not end it.
    if (ind <= *prop_indent) return std::nullopt;
    while (rest.substr(0, 2) == "- ") rest = rest.substr(2);
    // With the dashes gone, `- path: x` under `scopes` is matched by its key like an ordinary
    // line.
    rest = text::trim_start(rest);
    if (starts_with_key(rest, key)) return uint32_t(i + 1);
  }
  return std::nullopt;
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

std::string_view kind_word(const FmValue& v) {
  switch (v.type()) {
    case FmValue::Type::Text: return "text";
    case FmValue::Type::Number: return "number";
    case FmValue::Type::Bool: return "checkbox";
    case FmValue::Type::Date: return "date";
    case FmValue::Type::Datetime: return "datetime";
    case FmValue::Type::List: return "list";
    case FmValue::Type::Object: return "object";
    case FmValue::Type::Null: return "null";
  }
  return "null";
}

// True for an empty list. type_of rules that case out before calling, while validate accepts an
// empty list for a property declared Objects.
bool all_objects(const FmValue& v) {
  for (const auto& i : v.items())
    if (!i.is_object()) return false;
  return true;
}

std::string read_text(const std::string& path) { return write::read_utf8(path); }

// A types.json name that can stand as a plain block key and reads back as itself.
bool importable_name(const std::string& name) {
  if (name.empty() || !is_plain_key(name) || text::trim(name).size() != name.size()) return false;
  if (name.find_first_of("\t\r\n") != std::string::npos || yaml::needs_escape(name)) return false;
  // The probe has the same line form that seed_of writes. A name the loader takes for another kind
  // can come back changed: `True` read as a boolean returns as "true", differs from the name and
  // is refused.
  auto r = yaml::load_all("properties:\n  " + name + ": { type: text }\n");
  if (!r.ok || r.documents.empty()) return false;
  const Node* props = r.documents[0].get("properties");
  if (!props || !props->is_map() || props->entries.size() != 1) return false;
  auto key = scalar_key_text(props->entries[0].key);
  return key && *key == name;
}

// Builds the starting text of a schema file from the types in types.json. If that file cannot be
// read, is not the expected JSON or holds no usable name, the result is kDefaultText.
std::string seed_of(const std::string& root) {
  write::FileBytes js = write::read_whole(root + "/.norv-app/types.json");
  if (js.err) return std::string(kDefaultText);
  // The last argument turns parse exceptions off; bad input gives a discarded value, tested next.
  nlohmann::json j = nlohmann::json::parse(js.bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::string(kDefaultText);
  auto t = j.find("types");
  if (t == j.end() || !t->is_object()) return std::string(kDefaultText);
  std::map<std::string, PropType> kept;
  for (auto it = t->begin(); it != t->end(); ++it) {
    if (!it.value().is_string()) continue;
    std::string v = it.value().get<std::string>();
    std::optional<PropType> type = v == "aliases" ? std::optional(PropType::List) : types::prop_type_parse_str(v);
    if (!type) continue;
    // A name that is no plain key would leave a file that does not parse, and the vault unopenable.
    if (!importable_name(it.key())) continue;
    kept.emplace(it.key(), *type);
  }
  if (kept.empty()) return std::string(kDefaultText);
  std::string out;
  // Copies the default text and puts the imported names right under `properties:`, ahead of the
  // commented examples. The result no longer equals kDefaultText, so from_yaml_str parses it in
  // full.
  for (std::string_view line : text::lines(kDefaultText)) {
    out.append(line);
    out += '\n';
    if (line == "properties:") {
      out += "  # imported from .norv-app/types.json on first open\n";
      for (const auto& [name, type] : kept) out += fmt::format("  {}: {{ type: {} }}\n", name, types::prop_type_name(type));
    }
  }
  return out;
}

// Scope problems are built here as well as unknown keys, so they too carry the SchemaUnknownKey
// code.
Diagnostic warning(std::string message, std::optional<uint32_t> line) {
  Diagnostic d;
  d.path = std::string(kSchemaPath);
  d.message = std::move(message);
  d.line = line;
  d.code = DiagnosticCode::SchemaUnknownKey;
  return d;
}

}  // namespace

namespace {

// The inference patterns as matchers; a pattern that does not compile fails the load.
void compile_patterns(PropertySchema& s, const std::string& subject) {
  auto compile = [&](const std::string& pat, std::string_view key, std::string_view def) {
    regex::Regex::Options opt;
    opt.match_invalid_utf = true;
    opt.allow_byte_escape = true;  // only ever asked whether a value matches
    std::string err;
    size_t off = 0;
    auto re = regex::Regex::compile(pat, opt, err, &off);
    if (!re)
      throw Error::invalid(subject, fmt::format("inference.{} {} is not a valid regex ({} at offset {}); the default is {}",
                                                key, text::quoted(pat), err, off, text::quoted(def)));
    return std::move(*re);
  };
  // Reads the pattern strings, so both have to be set before the call.
  s.date_re = compile(s.date_pattern, "date_pattern", kDefaultDatePattern);
  s.datetime_re = compile(s.datetime_pattern, "datetime_pattern", kDefaultDatetimePattern);
}

}  // namespace

PropertySchema PropertySchema::from_yaml_str(std::string_view text, std::string_view abs_path) {
  std::string subject = error::display_path(abs_path);
  // The comparison is byte for byte; a copy with CRLF line ends takes the full parse below.
  if (text == kDefaultText) {
    // Most vaults keep the file as it was seeded, and every open reads it: the seed declares
    // nothing and infers with the default order and patterns, so it is not parsed each time.
    PropertySchema s;
    s.order = default_order();
    s.date_pattern = std::string(kDefaultDatePattern);
    s.datetime_pattern = std::string(kDefaultDatetimePattern);
    compile_patterns(s, subject);
    return s;
  }
  yaml::LoadResult r = yaml::load_all(text);
  // The line is shown as the loader gives it, since the text is the whole file; FmEdit::parse has
  // to add one for its `---` line.
  if (!r.ok)
    throw Error::invalid(subject, fmt::format("{} at line {}, column {}", r.error.message, r.error.line, r.error.column + 1));
  PropertySchema s;
  // root is a reference, so an empty result needs a node that lives as long as it does.
  Node null_root;
  const Node& root = r.documents.empty() ? null_root : r.documents[0];
  const Node* props = root.is_map() ? root.get("properties") : nullptr;
  if (props && props->is_map()) {
    for (const auto& e : props->entries) {
      auto name = scalar_key_text(e.key);
      if (!name) continue;
      PropSpec spec;
      const Node& v = e.value;
      // Short form: `due: date` means the same as `due: { type: date }`. A value that is neither a
      // string nor a map still declares the property, with a default-built spec.
      if (v.is_str()) {
        spec.type = type_of_name(&v);
      } else if (v.is_map()) {
        for (const auto& k : v.entries) {
          auto key = scalar_key_text(k.key);
          if (!key) continue;
          bool known = false;
          for (auto kk : kKeys) known |= *key == kk;
          if (!known)
            s.warnings.push_back(warning(
                fmt::format("{}: unknown schema key `{}`; recognised keys are type, options, completed, scopes, default, "
                            "min, max, format, readonly",
                            *name, *key),
                warning_line(text, *name, *key)));
        }
        spec.type = type_of_name(v.get("type"));
        spec.options = texts_of(v.get("options"));
        spec.completed = texts_of(v.get("completed"));
        // `default: null` counts as having no default.
        if (const Node* d = v.get("default"); d && !d->is_null() && d->kind != Node::Kind::Invalid)
          spec.default_value = yaml_to_value(*d);
        // Scopes keep their file order, which matters because resolve takes the first match. An
        // entry without a usable `path` is dropped with a warning, and the others still apply.
        if (const Node* sc = v.get("scopes"); sc && sc->is_seq()) {
          for (const auto& item : sc->items) {
            // Stays null for an entry that is not a map, so `scopes: [notes]` gets the same
            // warning as a map without `path`.
            const Node* path = nullptr;
            if (item.is_map()) {
              for (const auto& k : item.entries) {
                auto key = scalar_key_text(k.key);
                if (!key || *key == "path" || *key == "options" || *key == "completed") continue;
                s.warnings.push_back(warning(
                    fmt::format("{}: unknown key `{}` in a `scopes` entry; recognised keys are path, options, completed",
                                *name, *key),
                    warning_line(text, *name, *key)));
              }
              path = item.get("path");
            }
            if (!path || !path->is_str()) {
              s.warnings.push_back(warning(fmt::format("{}: a `scopes` entry has no `path` glob; ignored", *name),
                                           warning_line(text, *name, "scopes")));
              continue;
            }
            std::string err;
            auto g = glob::Glob::compile(path->text, {true}, &err);
            if (!g) {
              s.warnings.push_back(
                  warning(fmt::format("{}: scope path {} is not a valid glob ({}); ignored", *name, text::quoted(path->text), err),
                          warning_line(text, *name, "scopes")));
              continue;
            }
            // The source text is stored beside the compiled glob because resolve and to_json give
            // the path as written.
            spec.scopes.push_back(Scope{path->text, std::move(*g), texts_of(item.get("options")), texts_of(item.get("completed"))});
          }
        }
        spec.min = number_of(v.get("min"));
        spec.max = number_of(v.get("max"));
        if (const Node* f = v.get("format"); f && f->is_str()) spec.format = f->text;
        if (const Node* ro = v.get("readonly"); ro && ro->kind == Node::Kind::Bool) spec.readonly = ro->b;
      }
      // If the loader lets a name through twice, or as `1` and `"1"`, the later declaration
      // replaces the earlier.
      s.properties.insert_or_assign(std::move(*name), std::move(spec));
    }
  }
  const Node* inf = root.is_map() ? root.get("inference") : nullptr;
  if (inf && !inf->is_map()) inf = nullptr;
  // Unknown type names are skipped: `order: [date, nonsense]` leaves just Date, and an order with
  // no usable name becomes the default one.
  if (const Node* o = inf ? inf->get("order") : nullptr; o && o->is_seq())
    for (const auto& i : o->items)
      if (i.is_str())
        if (auto t = types::prop_type_parse_str(i.text)) s.order.push_back(*t);
  if (s.order.empty()) s.order = default_order();
  const Node* dp = inf ? inf->get("date_pattern") : nullptr;
  const Node* dtp = inf ? inf->get("datetime_pattern") : nullptr;
  // A pattern that is not a string gives way to the default, while a string that is no valid regex
  // makes compile_patterns throw.
  s.date_pattern = dp && dp->is_str() ? dp->text : std::string(kDefaultDatePattern);
  s.datetime_pattern = dtp && dtp->is_str() ? dtp->text : std::string(kDefaultDatetimePattern);
  compile_patterns(s, subject);
  return s;
}

std::optional<PropertySchema> PropertySchema::read(const std::string& root) {
  std::string path = root + "/.norv/properties.yaml";
  // Only a file that is really missing is nullopt: one that exists but cannot be read is an
  // error, never seeded over.
  struct stat st;
  if (platform::fs::link_status(path, st) == 0) return from_yaml_str(read_text(path), path);
  // ENOENT also covers a missing `.norv` directory; another failure, such as EACCES, is thrown.
  if (errno != ENOENT) throw Error::io_errno(path, errno);
  return std::nullopt;
}

std::string PropertySchema::seed_text(const std::string& root) { return seed_of(root); }

// The pointer aims into properties, so it must not outlive the schema; nullptr means undeclared.
const PropSpec* PropertySchema::spec(std::string_view name) const {
  auto it = properties.find(std::string(name));
  return it == properties.end() ? nullptr : &it->second;
}

// When several scopes match a note, the earliest decides, and its lists replace the property's own
// instead of adding to them. An empty list in the scope replaces too, which leaves validate with
// no options to check. The list pointers in the result borrow from the schema.
std::optional<ResolvedSpec> PropertySchema::resolve(std::string_view name, std::string_view vault_path) const {
  const PropSpec* sp = spec(name);
  if (!sp) return std::nullopt;
  ResolvedSpec r;
  r.spec = sp;
  for (const auto& sc : sp->scopes) {
    if (sc.matcher.is_match(vault_path)) {
      r.options = &sc.options;
      r.completed = &sc.completed;
      r.scope = sc.path;
      return r;
    }
  }
  r.options = &sp->options;
  r.completed = &sp->completed;
  return r;
}

// The flag tells a declared type from a guess. A declaration wins even if the value does not fit
// it.
std::pair<PropType, bool> PropertySchema::type_of(std::string_view name, const FmValue& v) const {
  if (const PropSpec* sp = spec(name)) return {sp->type, true};
  if (v.is_object()) return {PropType::Object, false};
  // Tested ahead of the order, because the switch below has no case for Objects. An empty list is
  // left to the order, where List can take it.
  if (v.is_list() && !v.items().empty() && all_objects(v)) return {PropType::Objects, false};
  for (PropType t : order) {
    bool fits = false;
    switch (t) {
      // Takes numbers, dates and booleans too, so in a custom order the entries after `text`
      // matter just for lists.
      case PropType::Text: fits = !v.is_list(); break;
      case PropType::Number: fits = v.is_number(); break;
      case PropType::Checkbox: fits = v.is_bool(); break;
      // A string that from_scalar left as text can still be a date by the schema's pattern: with
      // date_pattern `^\d{2}\.\d{2}\.\d{4}$` and the default order, the text 05.01.2024 is
      // inferred as Date.
      case PropType::Date: fits = v.is_date() || (v.is_text() && date_re.matches(v.str())); break;
      case PropType::Datetime: fits = v.is_datetime() || (v.is_text() && datetime_re.matches(v.str())); break;
      case PropType::List: fits = v.is_list(); break;
      // Types such as link or select are not inferred from a value, so naming one in the order has
      // no effect.
      default: break;
    }
    if (fits) return {t, false};
  }
  return {PropType::Text, false};
}

// Undeclared properties and null values are skipped. The rest pass a type check first, then option
// or range checks; a type mismatch ends the work on that property, so later checks can rely on the
// kind.
std::vector<Diagnostic> PropertySchema::validate(std::string_view vault_path, const types::PropMap& props) const {
  std::vector<Diagnostic> out;
  auto finding = [&](std::string msg, DiagnosticCode code) {
    Diagnostic d;
    d.path = std::string(vault_path);
    d.message = std::move(msg);
    d.code = code;
    out.push_back(std::move(d));
  };
  for (const auto& [name, v] : props) {
    auto r = resolve(name, vault_path);
    if (!r || v.is_null()) continue;
    const PropSpec& sp = *r->spec;
    bool pass = true;
    switch (sp.type) {
      case PropType::Text:
      case PropType::Select: pass = !v.is_list(); break;
      case PropType::Number: pass = v.is_number(); break;
      case PropType::Checkbox: pass = v.is_bool(); break;
      case PropType::Date: pass = v.is_date() || (v.is_text() && date_re.matches(v.str())); break;
      case PropType::Datetime:
        // A plain date is accepted as a date-time, so 2024-01-05 passes for a `datetime` property;
        // a date-time for a `date` property is a mismatch.
        pass = v.is_date() || v.is_datetime() || (v.is_text() && datetime_re.matches(v.str()));
        break;
      case PropType::Link: pass = v.is_text(); break;
      case PropType::Object: pass = v.is_object(); break;
      case PropType::Objects: pass = v.is_object() || (v.is_list() && all_objects(v)); break;
      // List, tags, links and multiselect have no type check, so a single scalar is accepted for
      // them.
      default: break;
    }
    if (!pass) {
      finding(fmt::format("{} is declared {} but holds {}", name, types::prop_type_name(sp.type), kind_word(v)),
              DiagnosticCode::TypeMismatch);
      continue;
    }
    // With no options declared, or none in the matching scope, the value is not limited.
    if ((sp.type == PropType::Select || sp.type == PropType::Multiselect) && !r->options->empty()) {
      // A single value is treated as a list of one, which covers a multiselect written as a
      // scalar.
      std::vector<const FmValue*> items;
      if (v.is_list())
        for (const auto& i : v.items()) items.push_back(&i);
      else
        items.push_back(&v);
      for (const FmValue* item : items) {
        // The item's search text has to equal an option exactly. An item that matches none gets
        // its own finding, so one list can produce several.
        std::string t = item->to_search_text();
        bool known = false;
        for (const auto& o : *r->options) known |= o == t;
        if (!known)
          finding(fmt::format("{} = {} is not one of [{}]{}", name, text::quoted(t), join(*r->options, ", "),
                              r->scope ? " under scope " + text::quoted(*r->scope) : std::string()),
                  DiagnosticCode::UnknownOption);
      }
    }
    if (sp.type == PropType::Number && v.is_number()) {
      // Both bounds are inclusive: with min 0, the value 0 passes and -1 is reported.
      if (sp.min && *sp.min > v.num())
        finding(fmt::format("{} = {} is below min {}", name, text::number(v.num()), text::number(*sp.min)),
                DiagnosticCode::TypeMismatch);
      if (sp.max && *sp.max < v.num())
        finding(fmt::format("{} = {} is above max {}", name, text::number(v.num()), text::number(*sp.max)),
                DiagnosticCode::TypeMismatch);
    }
  }
  return out;
}

nlohmann::json PropertySchema::to_json() const {
  using nlohmann::json;
  // JSON has no infinity or NaN, so a bound such as `.inf` is written as null.
  auto bound = [](double d) { return std::isfinite(d) ? json(d) : json(nullptr); };
  json order_j = json::array();
  for (PropType t : order) order_j.push_back(std::string(types::prop_type_name(t)));
  json props = json::object();
  for (const auto& [name, sp] : properties) {
    json p = json::object();
    if (!sp.completed.empty()) p["completed"] = sp.completed;
    if (sp.default_value) p["default"] = yaml_value(*sp.default_value, 0);
    if (sp.format) p["format"] = *sp.format;
    if (sp.max) p["max"] = bound(*sp.max);
    if (sp.min) p["min"] = bound(*sp.min);
    if (!sp.options.empty()) p["options"] = sp.options;
    if (sp.readonly) p["readonly"] = true;
    if (!sp.scopes.empty()) {
      json scopes = json::array();
      for (const auto& sc : sp.scopes) {
        json o = json::object();
        if (!sc.completed.empty()) o["completed"] = sc.completed;
        // Written even when empty, since an empty scope list still replaces the property's options
        // in resolve.
        o["options"] = sc.options;
        o["path"] = sc.path;
        scopes.push_back(std::move(o));
      }
      p["scopes"] = std::move(scopes);
    }
    p["type"] = std::string(types::prop_type_name(sp.type));
    props[name] = std::move(p);
  }
  return json{{"inference", {{"date_pattern", date_pattern}, {"datetime_pattern", datetime_pattern}, {"order", order_j}}},
              {"properties", std::move(props)}};
}

// Writes an option bare if it starts with a letter, keeps to a narrow set of characters and is no
// YAML keyword, and in double quotes otherwise. `in progress` stays bare; `3d`, `a, b` and `Yes`
// are quoted.
std::string flow_item(std::string_view t) {
  bool plain = !t.empty() && text::trim(t).size() == t.size();
  if (plain) {
    size_t i = 0;
    bool first = true;
    while (i < t.size() && plain) {
      char32_t cp;
      i += text::decode(t, i, cp);
      bool alpha = u_hasBinaryProperty(UChar32(cp), UCHAR_ALPHABETIC);
      if (first) {
        // A leading letter rules out numbers, dates and YAML's indicator characters: the option
        // `2024` is quoted and so stays a string.
        plain = alpha;
        first = false;
        continue;
      }
      int8_t cat = u_charType(UChar32(cp));
      bool numeric = cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
      plain = alpha || numeric || cp == ' ' || cp == '-' || cp == '.' || cp == '/' || cp == '_';
    }
  }
  if (plain) {
    // Some YAML readers take these words as booleans or null in other cases too. The list is
    // ASCII, so folding ASCII letters is enough.
    std::string l(t);
    for (auto& c : l)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (auto w : {"no", "on", "yes", "off", "true", "null", "false"})
      if (l == w) plain = false;
  }
  if (plain) return std::string(t);
  std::string out = "\"";
  for (char c : t) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

// Returns the new text or a refusal and writes nothing. It refuses a name already declared, finds
// the `properties:` line, inserts the entry beneath it, and parses the result to see that it
// declares what was asked.
DeclareOutcome PropertySchema::splice_declaration(const std::string& path, const std::string& text,
                                                  std::string_view name, PropType type,
                                                  const std::vector<std::string>& options,
                                                  const std::vector<std::string>& completed) {
  auto refuse = [](std::string msg) { return DeclareOutcome{false, std::move(msg)}; };
  try {
    PropertySchema cur = from_yaml_str(text, path);
    if (cur.spec(name)) return refuse(fmt::format("`{}` is already declared in {}; edit it there", name, kSchemaPath));
  } catch (const Error&) {
    // The splice is still tried; its own parse check reports the problem.
  }
  // One CRLF anywhere in the text is enough for the new lines to end that way too.
  std::string nl = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string_view> lines;
  for (size_t p = 0; p < text.size();) {
    size_t e = text.find('\n', p);
    size_t end = e == std::string::npos ? text.size() : e + 1;
    // The pieces keep their line breaks, so joining them again gives back the old lines byte for
    // byte.
    lines.emplace_back(text.data() + p, end - p);
    p = end;
  }
  auto content_of = [](std::string_view l) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    return l;
  };
  std::optional<size_t> anchor;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view c = content_of(lines[i]);
    // Eleven is the length of `properties:`. The line must start at column zero, so a nested key
    // of that name is not taken.
    if (text::leading_space(c) == 0 && c.substr(0, 11) == "properties:") {
      anchor = i;
      break;
    }
  }
  std::string indent = "  ";
  if (anchor) {
    std::string_view rest = text::trim(content_of(lines[*anchor]).substr(11));
    // A comment after the colon is fine, but `properties: {}` has its value on this line, and
    // lines inserted below would not belong to it.
    if (!rest.empty() && rest[0] != '#')
      return refuse(fmt::format("`properties:` at line {} is not a block mapping; declare `{}` there by hand", *anchor + 1, name));
    // Looks for the first line with content, to copy its indentation. In the default text the
    // examples are comments, so the search reaches `inference:` at column zero and the two-space
    // default stays.
    for (size_t i = *anchor + 1; i < lines.size(); ++i) {
      std::string_view c = content_of(lines[i]);
      size_t ws = text::leading_space(c);
      if (ws == c.size() || c[ws] == '#') continue;
      std::string_view lead = c.substr(0, ws);
      if (lead.find('\t') != std::string_view::npos)
        return refuse(fmt::format("the `properties:` block is indented with tabs at line {}; declare `{}` there by hand", i + 1, name));
      if (ws > 0) indent = std::string(lead);
      break;
    }
  }
  // The name goes in as given, without quoting; one that YAML reads differently is caught by the
  // parse at the end.
  std::string entry = indent + std::string(name) + ":" + nl;
  entry += indent + indent + "type: " + std::string(types::prop_type_name(type)) + nl;
  auto flow = [&](const std::vector<std::string>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      out += flow_item(v[i]);
    }
    return out;
  };
  if (!options.empty()) entry += indent + indent + "options: [" + flow(options) + "]" + nl;
  if (!completed.empty()) entry += indent + indent + "completed: [" + flow(completed) + "]" + nl;
  std::string out;
  out.reserve(text.size() + entry.size() + 16);
  if (anchor) {
    // The entry goes right below `properties:`, ahead of existing ones, so the end of the block
    // need not be found.
    for (size_t i = 0; i <= *anchor; ++i) out.append(lines[i]);
    // If `properties:` is the last line and has no break, one is added, or the entry would run on
    // in the same line.
    if (lines[*anchor].empty() || lines[*anchor].back() != '\n') out += nl;
    out += entry;
    for (size_t i = *anchor + 1; i < lines.size(); ++i) out.append(lines[i]);
  } else {
    // Without a `properties:` line a new section is appended, after a line break if the text lacks
    // a final one.
    out = text;
    if (!out.empty() && out.back() != '\n') out += nl;
    out += "properties:" + nl + entry;
  }
  try {
    // The splice worked on lines, so the loader has the last word: the new text must parse, hold
    // the name and give back the same type and options. An option altered by its quoting shows up
    // here as a refusal.
    PropertySchema next = from_yaml_str(out, path);
    const PropSpec* sp = next.spec(name);
    if (!sp || sp->type != type || sp->options != options)
      return refuse(fmt::format("splicing `{}` into {} would not declare it as asked; declare it there by hand", name, kSchemaPath));
  } catch (const Error& e) {
    return refuse(fmt::format("splicing `{}` into {} would not parse: {}", name, kSchemaPath, e.message()));
  }
  return DeclareOutcome{true, {}, std::move(out)};
}

}  // namespace norv::fm::schema
