// The numbered vault migrations, which are pending, and the run that applies them in order.
#include "core/migrate/migrate.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/fm/merge.hpp"
#include "core/fm/schema.hpp"
#include "core/index/tasks.hpp"
#include "core/vault/props.hpp"
#include "core/vault/schema_file.hpp"
#include "core/vault/vault.hpp"

namespace norv::migrate {

namespace {

using types::PropType;

// Used here only as the file label in report entries; the schema itself is read and written
// through the vault helpers.
constexpr const char* kSchemaFile = ".norv/properties.yaml";

// One property to declare. `options` lists the values a Select offers, and `completed` is the part
// of them handed on as finished states; both stay empty for the other types in the table below.
struct Declaration {
  const char* name;
  PropType type;
  std::vector<std::string> options;
  std::vector<std::string> completed;
};

// The table is a function-local static, so the pointers that callers collect into it stay valid
// for the whole program run.
const std::vector<Declaration>& task_table() {
  static const std::vector<Declaration> t = {
      {"status", PropType::Select, {"open", "in-progress", "done", "cancelled"}, {"done", "cancelled"}},
      {"priority", PropType::Select, {"low", "normal", "high", "urgent"}, {}},
      {"due", PropType::Date, {}, {}},
      {"scheduled", PropType::Date, {}, {}},
      {"recurrence", PropType::Select, {"daily", "weekly", "monthly", "yearly"}, {}},
      {"completedDate", PropType::Date, {}, {}},
      {"archived", PropType::Checkbox, {}, {}},
      {"flagged", PropType::Checkbox, {}, {}},
      {"contexts", PropType::List, {}, {}},
      {"projects", PropType::Links, {}, {}},
      {"group", PropType::Text, {}, {}},
  };
  return t;
}

// Declares one property and records the result in `report`. An existing declaration, even of a
// different type, counts as settled and leaves `complete` true. A property that notes already use
// without a declaration, or a refused declaration, clears `complete`, so `run` does not count the
// migration as applied.
void declare_property(Vault& vault, const PropertySchema& schema, const Declaration& d, bool dry_run,
                      MigrationReport& report, const char* in_use_advice) {
  if (const auto* spec = schema.spec(d.name)) {
    report.skipped.emplace_back(kSchemaFile, fmt::format("`{}` is already declared as {}; nothing to do", d.name,
                                                         types::prop_type_name(spec->type)));
    return;
  }
  auto survey = vault.property_survey(d.name, 0);
  if (survey.total >= 1) {
    report.skipped.emplace_back(kSchemaFile, fmt::format("`{}` is already in use by {} note{} \u2014 {}", d.name,
                                                         survey.total, survey.total == 1 ? "" : "s", in_use_advice));
    report.complete = false;
    return;
  }
  // The schema file is read, spliced and replaced as one step for every norv writer.
  fm::schema::DeclareOutcome outcome = vault::declare_property(vault, d.name, d.type, d.options, d.completed, dry_run);
  if (outcome.declared) {
    report.changed.emplace_back(kSchemaFile);
  } else {
    report.skipped.emplace_back(kSchemaFile, outcome.message);
    report.complete = false;
  }
}

constexpr const char* kDeclareAdvice = "declare it yourself in Settings > Properties";

// The schema is loaded once, before the loop, so each row is checked against the state from before
// this migration. That works because the names in `rows` are distinct.
MigrationReport declare_rows(Vault& vault, bool dry_run, const char* name, uint32_t id,
                             const std::vector<const Declaration*>& rows) {
  MigrationReport r;
  r.name = name;
  r.id = id;
  auto schema = vault::load_schema(vault.root());
  for (const auto* d : rows) declare_property(vault, schema, *d, dry_run, r, kDeclareAdvice);
  // Every entry here is the same schema path, so duplicates are always adjacent and `unique` needs
  // no sort: eleven declared properties leave one entry.
  r.changed.erase(std::unique(r.changed.begin(), r.changed.end()), r.changed.end());
  return r;
}

// The note's own type text: a text value, or a list's first item when it is a text.
std::optional<std::string> type_text(const types::PropMap& props) {
  auto it = props.find("type");
  if (it == props.end()) return std::nullopt;
  const FmValue& v = it->second;
  // An empty text yields no type, just like a missing key; callers that must tell the two apart
  // check for the key first.
  if (v.is_text()) return v.str().empty() ? std::optional<std::string>{} : v.str();
  if (v.is_list() && !v.items().empty() && v.items().front().is_text() && !v.items().front().str().empty())
    return v.items().front().str();
  return std::nullopt;
}

}  // namespace

// Ids must rise by one in list order, because `pending` keeps this order and `run` only advances
// the count to the next id.
const std::vector<Migration>& all() {
  static const std::vector<Migration> list = {
      {"note-type", "Declare the reserved `type` property in .norv/properties.yaml.", &note_type, 1},
      {"task-properties", "Declare the task properties: status, priority, due, scheduled and six more.",
       &task_properties, 2},
      {"task-flagged", "Declare the `flagged` task property.", &task_flagged, 3},
      {"task-type-from-tag", "Give every note tagged `task` the reserved `type: task`.", &task_type_from_tag, 4},
  };
  return list;
}

static uint32_t applied_count(Vault& vault) {
  try {
    return vault.migrations_applied();
  } catch (const Error&) {
    // An unreadable count is taken as zero, which makes every migration pending again; each one
    // skips what is already declared or typed.
    return 0;
  }
}

std::vector<Migration> pending(Vault& vault) {
  uint32_t n = applied_count(vault);
  std::vector<Migration> out;
  for (const auto& m : all())
    if (m.id > n) out.push_back(m);
  return out;
}

// An incomplete migration does not stop the later ones, but it holds the count. With 1 applied, 2
// incomplete and 3 complete, 3 is not 1 + 1, so the count stays at 1 and the next run repeats
// both.
std::vector<MigrationReport> run(Vault& vault, bool dry_run) {
  uint32_t applied = applied_count(vault);
  std::vector<MigrationReport> out;
  for (const auto& m : pending(vault)) {
    auto report = m.run(vault, dry_run);
    // The count only moves through an unbroken prefix of complete migrations.
    if (!dry_run && report.complete && m.id == applied + 1) {
      vault.set_migrations_applied(m.id);
      applied = m.id;
    }
    out.push_back(std::move(report));
  }
  return out;
}

MigrationReport note_type(Vault& vault, bool dry_run) {
  static const Declaration type{"type", PropType::Select, {"note", "task", "template"}, {}};
  MigrationReport r;
  r.name = "note-type";
  r.id = 1;
  auto schema = vault::load_schema(vault.root());
  declare_property(vault, schema, type, dry_run, r, "adopt it from Settings > Properties");
  return r;
}

MigrationReport task_properties(Vault& vault, bool dry_run) {
  std::vector<const Declaration*> rows;
  for (const auto& d : task_table()) rows.push_back(&d);
  return declare_rows(vault, dry_run, "task-properties", 2, rows);
}

// Takes the row from the shared table, so a vault that ran migration 2 with this row finds it
// declared and completes without a change. The loop must find the row, since `declare_rows`
// dereferences the pointer.
MigrationReport task_flagged(Vault& vault, bool dry_run) {
  const Declaration* flagged = nullptr;
  for (const auto& d : task_table())
    if (std::string_view(d.name) == "flagged") flagged = &d;
  return declare_rows(vault, dry_run, "task-flagged", 3, {flagged});
}

// Handles each note on its own: an Error becomes a skip entry with its reason and the loop goes
// on. One such skip leaves the migration incomplete, so it stays pending.
MigrationReport task_type_from_tag(Vault& vault, bool dry_run) {
  MigrationReport r;
  r.name = "task-type-from-tag";
  r.id = 4;
  auto skip = [&](const std::string& path, const Error& e) {
    r.skipped.emplace_back(path, e.message());
    r.complete = false;
  };
  // Whether a note needs the type: false when it already says task; Error (the skip reason) when
  // it cannot or must not get one.
  auto needs_type = [](const std::string& path, const std::string& text) {
    auto fm = FmEdit::parse(text);
    if (!fm.ok) throw Error::invalid(path, fm.error ? *fm.error : "frontmatter does not parse");
    // Tests for the key, not its value: a note with an empty `type` is refused below and reported
    // as `?` instead of being filled in.
    if (!fm.props.count("type")) return true;
    auto t = type_text(fm.props);
    if (t && *t == "task") return false;
    throw Error::invalid(path, fmt::format("already typed as `{}`; a note's own type is yours to change, not "
                                           "this migration's",
                                           t ? *t : "?"));
  };
  for (const auto& path : index::tasks::task_paths(vault.index())) {
    // Declared outside the try because the edit callback sets it by reference and it is read after
    // the block.
    bool needed = false;
    try {
      fm::ensure_frontmatter_supported(path);
      if (dry_run) {
        needed = needs_type(path, vault.read_to_string(path));
      } else {
        // Decided and written on the note as it is under the vault's write lock, so no other
        // writer's edit is lost or makes this one skip the note.
        vault.edit_text(
            path,
            [&](const std::string& text) {
              needed = needs_type(path, text);
              if (!needed) return text;
              try {
                return FmEdit::set(text, "type", FmValue::text("task"));
              } catch (const Error& e) {
                // `FmEdit::set` sees only the text, so the path is attached to its error here.
                throw fm::with_path(e, path);
              }
            },
            std::nullopt);
      }
    } catch (const Error& e) {
      skip(path, e);
      continue;
    }
    if (needed) r.changed.push_back(path);
  }
  // This entry is information only: it bypasses `skip`, so `complete` stays true and a vault with
  // nothing to change still advances the count.
  if (r.changed.empty() && r.skipped.empty())
    r.skipped.emplace_back("#task", "every task note already declares `type: task`");
  return r;
}

}  // namespace norv::migrate
