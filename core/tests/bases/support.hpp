// A fake row access over a few in-memory notes, and helpers that parse and evaluate one
// expression and show its result as "kind:display" (errors as "error:message", null as "null").
#pragma once

#include <map>
#include <set>
#include <string>
#include <variant>

#include "core/bases/eval.hpp"
#include "core/bases/parser.hpp"
#include "core/text/unicode.hpp"

namespace norv::bases::testing {

// Lets expression tests run without an index. `Env` owns a `FakeRows` and a map of parsed
// formulas, and its context points at both. `run` parses the source, rebuilds the context and
// evaluates, and `show` turns the value into text that names its kind. Rows and formulas persist
// between runs, whereas the context does not.
class FakeRows : public Rows {
 public:
  // The keys also serve as the list of existing notes, which `resolve_link` searches in path
  // order.
  std::map<std::string, Object> props;                 // by path
  std::set<std::pair<std::string, std::string>> links;  // (from, to)
  // Tags are stored without a leading `#`, since `has_tag` strips it from the wanted tag but not
  // from these.
  std::map<std::string, std::vector<std::string>> tags;
  // Counts lookups that find nothing too, and `Env::reset` does not clear it.
  int note_property_calls = 0;

  Value note_property(std::string_view path, std::string_view name) override {
    ++note_property_calls;
    auto it = props.find(std::string(path));
    if (it == props.end()) return Value();
    for (const auto& [k, v] : it->second.entries)
      if (k == name) return v;
    return Value();
  }
  Value file_field(std::string_view path, std::string_view field) override {
    std::string p(path);
    // For "notes/a.md" this gives the name "a.md" and the folder "notes"; without a slash the
    // folder is "/".
    size_t slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (field == "properties") {
      auto it = props.find(p);
      return it == props.end() ? Value(Object{}) : Value(it->second);
    }
    if (field == "name") return Value(name);
    if (field == "path") return Value(p);
    if (field == "folder") return Value(slash == std::string::npos ? std::string("/") : p.substr(0, slash));
    return Value();
  }
  std::optional<std::string> resolve_link(std::string_view target) override {
    for (const auto& [p, _] : props) {
      // Dropping three characters assumes that a path ends in ".md".
      std::string stem = p.substr(0, p.size() - 3);
      size_t slash = stem.rfind('/');
      std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
      // "projects/2024/c", "c" and the full path resolve to the same note, but "c.md" does not. If
      // two notes share a base name, the first path in order wins.
      if (target == stem || target == base || target == p) return p;
    }
    return std::nullopt;
  }
  bool has_link(std::string_view from, std::string_view to) override { return links.count({std::string(from), std::string(to)}) > 0; }
  bool has_tag(std::string_view path, const std::vector<std::string>& want) override {
    auto it = tags.find(std::string(path));
    if (it == tags.end()) return false;
    // `w` is a copy because the next line strips its leading `#` signs.
    for (auto w : want) {
      while (!w.empty() && w[0] == '#') w.erase(0, 1);
      // The added slash limits prefix matches to whole segments: "project" matches
      // "project/alpha", but "proj" does not.
      for (const auto& t : it->second)
        if (text::ascii_lower(t) == text::ascii_lower(w) || text::ascii_lower(t).starts_with(text::ascii_lower(w) + "/")) return true;
    }
    return false;
  }
  Value prop_completed(std::string_view, std::string_view prop) override { return prop == "status" ? Value(true) : Value(); }
  Value prop_order(std::string_view, std::string_view prop) override { return prop == "status" ? Value(2) : Value(); }
};

inline std::string show(const Value& v) {
  if (v.is_null()) return "null";
  if (v.is_error()) return "error:" + v.get<ErrorValue>()->message;
  return std::string(v.kind_name()) + ":" + v.display();
}

// A context over `rows` for the row "notes/a.md", with the given formulas.
struct Env {
  FakeRows rows;
  std::map<std::string, Expr> formulas;
  // Holds a pointer to `rows` and a lambda that captures `this`, so the context of a copied `Env`
  // refers to the original until `reset` is called on the copy.
  Context ctx;

  Env() {
    rows.props["notes/a.md"] = Object{{{"x", Value(3)},
                                       {"tags", Value::list({Value("#Work/Meeting"), Value("home")})},
                                       {"A", Value("upper")},
                                       {"due", Value("2024-05-01")},
                                       {"empty", Value()},
                                       {"obj", Value(Object{{{"K", Value(1)}, {"b", Value::list({Value(2), Value(3)})}}})}}};
    rows.props["notes/b.md"] = Object{{{"x", Value(7)}}};
    rows.props["projects/2024/c.md"] = Object{};
    rows.props["projects-old/d.md"] = Object{};
    rows.props["root.md"] = Object{};
    rows.links.insert({"notes/a.md", "notes/b.md"});
    rows.links.insert({"notes/b.md", "notes/a.md"});
    // Separate from the `tags` property set above: `has_tag` reads this map, not the property.
    rows.tags["notes/a.md"] = {"project/alpha", "home"};
    reset();
  }
  void reset() {
    ctx = Context{};
    ctx.row = "notes/a.md";
    ctx.this_path = "notes/b.md";
    ctx.rows = &rows;
    ctx.formulas = [this](std::string_view name) -> const Expr* {
      auto it = formulas.find(std::string(name));
      return it == formulas.end() ? nullptr : &it->second;
    };
  }
  void formula(const std::string& name, std::string_view src) {
    auto r = parse(src);
    // Throws `std::bad_variant_access` if the source does not parse, so a broken test formula
    // stops the test.
    formulas[name] = std::get<Expr>(std::move(r));
  }
  Value run(std::string_view src) {
    auto r = parse(src);
    // A parse failure becomes an error value, shown as "error:parse: ...", which keeps it apart
    // from evaluation errors.
    if (auto* e = std::get_if<BaseParseError>(&r)) return Value::error("parse: " + e->message);
    // Changes a test made to `ctx` are lost here; a test that needs another row has to call `eval`
    // itself.
    reset();
    return eval(std::get<Expr>(r), ctx);
  }
  std::string eval_show(std::string_view src) { return show(run(src)); }
};

}  // namespace norv::bases::testing
