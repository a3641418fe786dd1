// The tool handlers of the MCP server, one per tool: notes, properties, search, links, tags, tree,
// checks, daily notes, canvases, sheets, the design system, the schema and the vault map.
#include "cli/mcp/call.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <stdexcept>
#include <fmt/format.h>

#include "cli/desktop/client.hpp"
#include "cli/records/canvas.hpp"
#include "cli/records/listing.hpp"
#include "core/bases/view.hpp"
#include "core/canvas/edit/file.hpp"
#include "core/canvas/edit/ops.hpp"
#include "core/canvas/edit/outline.hpp"
#include "core/check/check.hpp"
#include "core/design/record.hpp"
#include "core/design/use.hpp"
#include "core/error.hpp"
#include "core/fm/infer.hpp"
#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/map/digest.hpp"
#include "core/map/gather.hpp"
#include "core/platform/fs.hpp"
#include "core/query/run.hpp"
#include "core/query/serde.hpp"
#include "core/reindex/ready.hpp"
#include "core/search/hit.hpp"
#include "core/search/search.hpp"
#include "core/sheet/workbook.hpp"
#include "core/text/unicode.hpp"
#include "core/time/day.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/prop_type.hpp"
#include "core/vault/daily_note.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"
#include "core/vault/warning.hpp"

namespace norv::cli::mcp {

using json::Value;

// Lists and objects call this function again for their items, so the result nests as deep as the
// value does. Null leaves the switch by its break and takes the final return.
json::Value fm_value_json(const types::FmValue& v) {
  using T = types::FmValue::Type;
  switch (v.type()) {
    case T::Text:
    case T::Date:
    case T::Datetime: return v.str();
    // JSON has no spelling for NaN or an infinity, so such a number is given as null.
    case T::Number: return std::isfinite(v.num()) ? Value(v.num()) : Value(nullptr);
    case T::Bool: return v.b();
    case T::List: {
      Value a = Value::array();
      for (const auto& item : v.items()) a.push_back(fm_value_json(item));
      return a;
    }
    case T::Object: {
      Value o = Value::object();
      for (const auto& [k, item] : v.pairs()) o[k] = fm_value_json(item);
      return o;
    }
    case T::Null: break;
  }
  return nullptr;
}

namespace {

std::string rendered(const Value& v) { return render_result(v); }

// The answer shared by note_write and note_patch: the hash after the write, to be sent back as
// "if_match" later, and the size in bytes, not characters.
Value written(std::string_view path, std::string_view hash, size_t size) {
  Value o = Value::object();
  o["hash"] = hash;
  o["path"] = path;
  o["size"] = size;
  return o;
}

std::string type_name(types::PropType t) { return std::string(types::prop_type_name(t)); }

// Copies the view that arg_str gives into a string of its own. An absent argument stays nullopt,
// which is how the writing calls are told that no hash is expected.
std::optional<std::string> if_match_of(const Value& args) {
  if (auto m = arg_str(args, "if_match")) return std::string(*m);
  return std::nullopt;
}

// The answer shared by prop_set and prop_remove. It carries the hash the edit returned, so a
// caller can chain a further edit without reading the note again.
Value prop_written(std::string_view path, std::string_view key, std::string_view hash) {
  Value o = Value::object();
  o["hash"] = hash;
  o["key"] = key;
  o["path"] = path;
  return o;
}

}  // namespace

namespace call {

// ---- notes -------------------------------------------------------------------------------------

std::string note_read(Vault& vault, const Value& args) {
  const std::string path = vault::readable_path(vault, arg_required(args, "path"));
  const std::string text = vault.read_to_string(path);
  // Line numbers start at 1, and an offset of 0 is raised to 1, so both read from the first line.
  const uint64_t first = std::max<uint64_t>(1, arg_uint(args, "offset").value_or(1));
  const std::optional<uint64_t> limit = arg_uint(args, "limit");
  // A request for the whole note returns its text untouched, with its carriage returns and with or
  // without a final newline. The loop below normalises both, so this shortcut is more than a
  // saving of time.
  if (first == 1 && !limit) return text;
  std::string out;
  uint64_t line_no = 0, kept = 0;
  size_t at = 0;
  while (at < text.size() && (!limit || kept < *limit)) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl;
    ++line_no;
    if (line_no >= first) {
      std::string_view line = std::string_view(text).substr(at, end - at);
      // A carriage return is dropped only as part of a line ending. On a last line without a
      // newline it belongs to the text and stays.
      if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      out.append(line);
      out += '\n';
      ++kept;
    }
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  // No line was kept when the limit is 0, the offset lies past the last line, or a window was
  // asked of an empty note. The answer is then a lone newline instead of an empty string.
  return kept == 0 ? "\n" : out;
}

std::string note_write(Vault& vault, const Value& args) {
  const std::string path = vault::writable_path(vault, arg_required(args, "path"));
  const std::string_view content = arg_required(args, "content");
  std::optional<std::string> if_match;
  if (auto m = arg_str(args, "if_match")) if_match = std::string(*m);
  // Without "if_match" the write gets nullopt here and no expected hash is stated for it.
  const std::string hash = vault.write(path, content, if_match);
  return rendered(written(path, hash, content.size()));
}

std::string note_patch(Vault& vault, const Value& args) {
  const std::string path = vault::writable_path(vault, arg_required(args, "path"));
  const std::string_view find = arg_required(args, "find");
  const std::string_view replace = arg_required(args, "replace");
  const bool all = arg_bool(args, "all").value_or(false);
  std::optional<std::string> if_match;
  if (auto m = arg_str(args, "if_match")) if_match = std::string(*m);
  // Must come before the edit: an empty needle is found at the position where the search starts,
  // and stepping on by its length of 0 would keep the counting loop below running for good.
  if (find.empty()) fail_rpc("\"find\" must not be empty");
  // Both are set inside the callback, which can return only the new text, and are read after the
  // edit to fill in the answer.
  uint64_t count = 0;
  size_t size = 0;
  // Read and replaced under the vault's write lock: no other writer's change is lost.
  const std::string hash = vault.edit_text(
      path,
      [&](const std::string& text) {
        // Matches are counted without overlap, stepping past each one as the replacing loop does,
        // so the count equals the replacements made with "all". In "aaa" the target "aa" counts
        // once: found at 0, then searched again from 2.
        for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + find.size())) ++count;
        // Throwing leaves the callback before it has returned a text, so the edit has nothing new
        // to write. The same holds for the ambiguous target below.
        if (count == 0) throw Error::invalid(path, "patch target not found in this note");
        if (count > 1 && !all)
          throw Error::invalid(path, fmt::format("patch target occurs {} times; include surrounding context to make "
                                                 "it unique, or pass all=true",
                                                 count));
        std::string next;
        size_t from = 0;
        // The search runs over the old text and resumes behind the match, so inserted text is not
        // searched again. Replacing "a" by "aa" in "aba" gives "aa", then "b" and "aa", so
        // "aabaa", and ends, although the replacement contains the target.
        for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, from)) {
          next.append(text, from, at - from);
          next += replace;
          from = at + find.size();
          if (!all) break;
        }
        // The rest after the last match. When the match ended the text, from equals its size,
        // which append accepts as an empty range.
        next.append(text, from, std::string::npos);
        size = next.size();
        return next;
      },
      if_match);
  Value o = written(path, hash, size);
  // Without "all" the count is exactly 1 here, since the callback refused both 0 and more than 1.
  o["replacements"] = all ? count : 1;
  return rendered(o);
}

std::string note_move(Vault& vault, const Value& args) {
  // Both ends pass the check for writing before anything moves: a move changes the old place as
  // well as the new one.
  const std::string from = vault::writable_path(vault, arg_required(args, "from"));
  const std::string to = vault::writable_path(vault, arg_required(args, "to"));
  vault.move_path(from, to);
  Value o = Value::object();
  o["from"] = from;
  o["to"] = to;
  return rendered(o);
}

std::string note_delete(Vault& vault, const Value& args) {
  const std::string path = vault::writable_path(vault, arg_required(args, "path"));
  // The note is moved to the trash, and the place it went to is returned so that the caller can
  // tell where to find it.
  const std::string trashed = vault.trash(path);
  Value o = Value::object();
  o["path"] = path;
  o["trashed_to"] = trashed;
  return rendered(o);
}

// ---- properties --------------------------------------------------------------------------------

std::string prop_get(Vault& vault, const Value& args) {
  const std::string path = vault::readable_path(vault, arg_required(args, "path"));
  const index::NoteMeta meta = vault::note_meta(vault, path);
  const std::optional<std::string_view> key = arg_str(args, "key");
  // An empty map that outlives the call. With it both arms of the choice below are lasting
  // objects, so fm can be a reference without a copy, and a note without frontmatter reads as one
  // with no properties.
  static const types::PropMap kNone;
  const types::PropMap& fm = meta.frontmatter ? *meta.frontmatter : kNone;
  const auto& schema = vault.schema();
  Value o = Value::object();
  o["path"] = path;
  if (key) {
    // Null when the schema does not declare the key. The key may still be present in the note, so
    // "declared" and "present" are independent answers.
    const auto* spec = schema.spec(*key);
    auto it = fm.find(std::string(*key));
    o["declared"] = spec != nullptr;
    o["key"] = *key;
    o["present"] = it != fm.end();
    if (it != fm.end()) {
      // The type is asked for with the value at hand, so a key the schema does not declare gets a
      // type too.
      o["type"] = type_name(schema.type_of(*key, it->second).first);
      o["value"] = fm_value_json(it->second);
    } else {
      // An absent key is an answer, not an error: its declared type is given if there is one,
      // otherwise null, and the value is null. A caller must read "present" to tell this from a
      // property whose value is null.
      o["type"] = spec ? Value(type_name(spec->type)) : Value(nullptr);
      o["value"] = nullptr;
    }
    return rendered(o);
  }
  // Two objects filled in the same loop and so with the same keys: one holds the plain values, the
  // other what the schema says of each.
  Value props = Value::object(), types_of = Value::object();
  for (const auto& [k, v] : fm) {
    props[k] = fm_value_json(v);
    auto [t, declared] = schema.type_of(k, v);
    Value e = Value::object();
    e["declared"] = declared;
    e["type"] = type_name(t);
    types_of[k] = std::move(e);
  }
  // The parse state and the hash are given only in this full form, not when a single key is asked
  // for.
  o["fm_ok"] = meta.fm_ok;
  o["hash"] = meta.hash;
  o["properties"] = std::move(props);
  o["types"] = std::move(types_of);
  return rendered(o);
}

std::string prop_set(Vault& vault, const Value& args) {
  const std::string path = vault::writable_path(vault, arg_required(args, "path"));
  const std::string key(arg_required(args, "key"));
  // Tested by presence and not by type, since a value may be a JSON value of many kinds. An
  // explicit null counts as given and goes on to the conversion.
  if (!args.contains("value")) value_required();
  const Value& value = args["value"];
  arg_if_match(args, vault, path);
  // The expected hash goes to the write as well, so it holds at the moment of writing.
  const types::FmValue v = fm::prop_from_json(key, value);
  const std::string hash = vault::set_prop_at(vault, path, key, v, if_match_of(args));
  return rendered(prop_written(path, key, hash));
}

std::string prop_remove(Vault& vault, const Value& args) {
  const std::string path = vault::writable_path(vault, arg_required(args, "path"));
  const std::string key(arg_required(args, "key"));
  arg_if_match(args, vault, path);
  // As in prop_set, the expected hash goes along with the edit itself, so it is not left to the
  // check before it.
  const std::string hash = vault::remove_prop_at(vault, path, key, if_match_of(args));
  return rendered(prop_written(path, key, hash));
}

// ---- index queries -----------------------------------------------------------------------------

std::string search(Vault& vault, const Value& args) {
  const std::string_view query = arg_required(args, "query");
  const uint64_t limit = arg_uint(args, "limit").value_or(20);
  const uint64_t offset = arg_uint(args, "offset").value_or(0);
  auto hits = reindex::read_index(vault, [&] { return norv::search::search(vault, query, size_t(limit), size_t(offset)); });
  Value o = Value::object();
  o["hits"] = norv::search::search_hits_json(hits);
  // The limit and offset are echoed as used, defaults included, so a caller can page on: with
  // offset 0 and 20 returned, the next call takes offset 20.
  o["limit"] = limit;
  o["offset"] = offset;
  o["query"] = query;
  o["returned"] = hits.size();
  return rendered(o);
}

std::string links(Vault& vault, const Value& args) {
  const std::string direction(arg_str(args, "direction").value_or("backlinks"));
  const std::optional<std::string_view> path_arg = arg_str(args, "path");
  if (direction != "backlinks" && direction != "outgoing" && direction != "unresolved")
    fail_rpc("direction must be backlinks, outgoing or unresolved, not " + quoted_text(direction));
  Value o = Value::object();
  o["direction"] = direction;
  // For this direction the path is optional and is handed on as a filter. The other two are about
  // one note and refuse a call without a path.
  if (direction == "unresolved") {
    std::optional<std::string> path;
    if (path_arg) path = vault::vault_relative_path(vault.root(), *path_arg);
    Value links = records::link_pairs_json(vault.index().unresolved(), path);
    // The count is taken before the list is moved into the answer; after the move the list may no
    // longer be asked for its size.
    o["count"] = links.size();
    o["links"] = std::move(links);
    return rendered(o);
  }
  if (!path_arg) fail_rpc(fmt::format("direction={} requires \"path\"", direction));
  const std::string path = vault::vault_relative_path(vault.root(), *path_arg);
  o["path"] = path;
  if (direction == "backlinks") {
    std::vector<records::Backlink> back;
    for (auto& b : vault.backlinks(path)) back.push_back(std::move(b));
    o["count"] = back.size();
    o["links"] = records::backlinks_json(back);
  } else {
    // Outgoing links are taken from the note's own metadata, while backlinks have to be asked of
    // the vault, since they stand in other notes.
    const index::NoteMeta meta = vault::note_meta(vault, path);
    o["count"] = meta.links.size();
    o["links"] = records::outgoing_links_json(meta.links);
  }
  return rendered(o);
}

std::string tags(Vault& vault, const Value&) {
  Value tags = Value::array();
  for (const auto& [tag, n] : vault.index().tags()) {
    Value e = Value::object();
    e["notes"] = n;
    e["tag"] = tag;
    tags.push_back(std::move(e));
  }
  Value o = Value::object();
  // Read before the move on the next line, as in links.
  o["count"] = tags.size();
  o["tags"] = std::move(tags);
  return rendered(o);
}

std::string tree(Vault& vault, const Value& args) {
  // Only the rows the answer shows are read: a folder's listing costs the folder, not the vault.
  const auto p = arg_str(args, "path");
  // Without a path the empty string stands for the root of the vault.
  const std::string path = p ? vault::vault_relative_path(vault.root(), *p) : std::string();
  const auto depth = arg_uint(args, "depth");
  std::vector<vault::TreeNode> nodes = vault.tree(path, depth);
  if (p) {
    // The nodes come as seen from the root, so the asked folder is picked out of them. No result
    // means the path is not there, which is an error and not an empty tree.
    auto sub = vault::tree::subtree(nodes, path);
    if (!sub) throw Error::no_such_file(path);
    nodes = std::move(*sub);
  }
  // Cut after the folder has been picked out, so the depth counts from that folder. Cutting first
  // would count from the root and could remove a deep folder before it was found.
  if (depth) vault::tree::prune_depth(nodes, *depth);
  // The tree is written straight to the text, without building a JSON value of the whole tree
  // first.
  return render_written([&](json::PrettyWriter& w) { records::tree_by_key_to_pretty(w, nodes); });
}

std::string check(Vault& vault, const Value& args) {
  // Stays empty without a path, and the check is then not narrowed to one.
  std::optional<std::string> scope;
  if (auto p = arg_str(args, "path")) scope = vault::readable_path(vault, *p);
  auto ds = reindex::read_index(vault, [&] { return norv::check::collect(vault, scope); });
  Value o = Value::object();
  o["count"] = ds.size();
  o["diagnostics"] = records::diagnostics_json(ds);
  // True only when there is no diagnostic of whatever kind. Findings do not make the call fail:
  // they are its result.
  o["ok"] = ds.empty();
  return rendered(o);
}

std::string daily(Vault& vault, const Value& args) {
  // The default goes through the same resolver as a given date, so a missing "date" and "today"
  // mean the same local day.
  const std::string date(arg_str(args, "date").value_or("today"));
  const time::Date day = time::resolve_day(date, time::today_local());
  const bool create = arg_bool(args, "create").value_or(false);
  // The index is opened here only when a note may be created; a plain lookup does without this
  // step.
  if (create) reindex::open_index(vault, true);
  const vault::DailyNote note = vault.daily_note(day, create);
  return rendered(records::daily_note_json({note.path, note.exists, note.created}));
}

// ---- canvas and sheets -------------------------------------------------------------------------

std::string canvas_read(Vault& vault, const Value& args) {
  // Options that are not given keep the defaults of this struct, the format included.
  norv::canvas::OutlineOptions opts;
  if (auto f = arg_str(args, "format")) {
    if (*f == "outline") opts.format = norv::canvas::OutlineFormat::outline;
    else if (*f == "json") opts.format = norv::canvas::OutlineFormat::json;
    else if (*f == "mermaid") opts.format = norv::canvas::OutlineFormat::mermaid;
    else fail_rpc(fmt::format("\"format\" is outline, json or mermaid, not `{}`", *f));
  }
  opts.ids = arg_ids(args);
  if (auto r = arg_str(args, "region")) opts.region = norv::canvas::parse_region(*r);
  opts.ink = arg_bool(args, "ink").value_or(false);
  const std::string_view path = arg_required(args, "path");
  vault::readable_path(vault, path);
  // The text is returned as the outline made it, not wrapped in a JSON record.
  return norv::canvas::canvas_outline(vault, path, opts).text;
}

std::string canvas_apply(Vault& vault, const Value& args) {
  if (!args.contains("ops")) fail_rpc("\"ops\" is required");
  const Value& ops_arg = args["ops"];
  std::vector<norv::canvas::ops::Op> ops;
  // The ops come either as a JSON array or as a string that holds them. Both end in the same list,
  // so the steps below need not know which it was.
  if (ops_arg.is_array()) {
    try {
      ops = norv::canvas::ops::ops_from_value(ops_arg);
    } catch (const json::JsonReadError& e) {
      // A malformed op is turned into an invalid input error, which call_tool answers as an
      // ordinary error of the call.
      throw Error::invalid("canvas ops", e.what());
    }
  } else if (ops_arg.is_string()) {
    ops = norv::canvas::ops::parse_ops(ops_arg.get_ref<const std::string&>());
  } else {
    fail_rpc(fmt::format("\"ops\" must be an array of op objects, got {}", type_word(ops_arg)));
  }
  const std::string_view path_arg = arg_required(args, "path");
  const std::optional<std::string> if_match = if_match_of(args);
  const std::string agent = norv::canvas::file::agent_name("mcp");
  // An empty list is refused once the arguments are read and before the canvas is touched, so a
  // call that would do nothing is not reported as a success.
  if (ops.empty()) throw Error::invalid("canvas ops", "no ops given");
  const std::string path = vault::writable_path(vault, path_arg);
  return rendered(records::canvas_apply_json(norv::canvas::file::apply_ops(vault, path, ops, if_match, agent)));
}

std::string sheet_convert(Vault& vault, const Value& args) {
  // The sheets are written beside the workbook, so its folder must be one that may be written.
  const std::string path = vault::writable_path(vault, arg_required(args, "path"));
  const bool overwrite = arg_bool(args, "overwrite").value_or(false);
  auto written_paths = norv::sheet::convert_to_sheets(vault, path, overwrite);
  Value o = Value::object();
  // A constant, since a failed conversion leaves by an exception and does not get here.
  o["ok"] = true;
  o["path"] = path;
  o["written"] = json::value_array_from_strs(written_paths);
  return rendered(o);
}

std::string design_system(Vault& vault, const Value& args) {
  auto path = arg_str(args, "path");
  std::string folder = path ? design::folder_of_path(vault, *path) : std::string();
  auto applies = design::system_for_value(vault, folder);
  auto all = design::systems_value(vault);
  Value o = Value::object();
  o["folder"] = folder;
  // Null when no design system applies to the folder. The list below still names the systems of
  // the vault, so the caller can see what there is to choose from.
  o["system"] = applies ? design::design_system_to_value(*applies) : Value(nullptr);
  o["count"] = all.size();
  Value list = Value::array();
  for (const auto& s : all) list.push_back(design::design_system_to_value(s));
  o["systems"] = std::move(list);
  return rendered(o);
}

std::string schema(Vault& vault, const Value&) { return rendered(vault.schema().to_json()); }

// A name before "::" is looked up among namespaces and types only, so this function does not hide
// the namespace of the same name.
std::string map(Vault& vault, const Value&) { return map::render_map_digest(map::collect_map(vault)); }

std::string canvas_schema(Vault&, const Value&) { return std::string(norv::canvas::kCanvasGuide); }

}  // namespace call

namespace {

// The versions other programs wrote while the call replaced their files, each kept under
// .norv/conflicts/: the agent is told of every one, or it takes a person's displaced save for
// a clean success.
class KeptVersions {
 public:
  // Puts its own sink in place of the current one for as long as the object lives. The sink holds
  // a pointer to this object, so the object must stay where it was built.
  KeptVersions() {
    previous_ = vault::set_warning_sink([this](const vault::WarningEvent& ev) {
      std::string path, copy;
      for (const auto& [k, v] : ev.fields) {
        if (k == "path") path = v;
        if (k == "kept") copy = v;
      }
      // Only a warning with a "kept" field tells of a displaced version; others are not recorded.
      if (!copy.empty()) copies_.emplace_back(std::move(path), std::move(copy));
      // Each warning still goes on to the earlier sink, recorded or not, so listening here
      // silences nobody.
      if (previous_) previous_(ev);
    });
  }
  // Restores the earlier sink on return and on an exception alike. Without it the sink in place
  // would point to an object that is gone.
  ~KeptVersions() { vault::set_warning_sink(std::move(previous_)); }
  // A copy would put the earlier sink back a second time, while the sink in place still pointed to
  // the first object. Deleting the copies rules out moves as well.
  KeptVersions(const KeptVersions&) = delete;
  KeptVersions& operator=(const KeptVersions&) = delete;

  // The result with member "kept_versions" ([{copy, path}]) added, and a closing line for a
  // result that is text.
  std::string told(std::string text) const {
    // The usual case: nothing was displaced, and the result passes without being parsed.
    if (copies_.empty()) return text;
    Value list = Value::array();
    std::string lines;
    // The JSON list and the closing lines are both built here, because only the parse below shows
    // which of them the result can take.
    for (const auto& [path, copy] : copies_) {
      Value e = Value::object();
      e["copy"] = copy;
      e["path"] = path;
      list.push_back(std::move(e));
      lines += fmt::format("\n[norv: {} was changed by another program while this call wrote it; the version it "
                           "displaced is kept at {}]",
                           path, copy);
    }
    // The result's own text decides: a JSON object gets the member and is rendered again. Text
    // that does not parse, or parses to something other than an object, falls through to the
    // closing lines.
    try {
      Value o = json::parse(text);
      if (o.is_object()) {
        o["kept_versions"] = std::move(list);
        return rendered(o);
      }
    } catch (const json::JsonReadError&) {
    }
    // Each notice begins with a newline of its own, so the one added here sets a blank line
    // between the result and the notices.
    return text + "\n" + lines;
  }

 private:
  vault::WarningSink previous_;
  // Pairs of the note's path and the path of the kept copy, in the order the warnings came. A note
  // displaced twice is listed twice.
  std::vector<std::pair<std::string, std::string>> copies_;
};

// After a call failed on a damaged index: the file is set aside and the index built anew from the
// notes, as a command finds it at open. A tool that only reads then runs once more; one that
// writes is answered with the error, since part of its change may have landed.
std::optional<CallOutcome> after_damage(Vault& vault, const ToolDef& tool, const json::Value& args, const Error& err) {
  // Nothing was set aside, so there is nothing to rebuild, and call_tool answers with the error it
  // already has.
  if (!vault.index().discard_if_corrupt(err)) return std::nullopt;
  try {
    reindex::rebuild_after_discard(vault);
  } catch (const Error& e) {
    // If the rebuild fails, its error is the answer instead of the first one, and the tool is not
    // run again.
    return CallOutcome{CallError{e}};
  }
  if (!tool.read_only)
    return CallOutcome{CallError{Error::index(
        "the index was damaged (" + index::Index::damage_of(err) +
            "); it was set aside and built anew from the notes; the call may have been applied in part: read "
            "before you retry",
        err.index_code())}};
  // This runs inside a catch block of call_tool, and the catches beside that block do not see what
  // is thrown in it, so the second run needs its own. A second failure is answered as it is, with
  // no third try.
  try {
    return CallOutcome{tool.run(vault, args)};
  } catch (const RpcFailure& f) {
    return CallOutcome{CallError{f.error}};
  } catch (const ToolFailure& f) {
    return CallOutcome{CallError{f.error}};
  } catch (const Error& e) {
    return CallOutcome{CallError{e}};
  }
}

}  // namespace

CallOutcome call_tool(Vault& vault, const ToolDef& tool, const json::Value& args) {
  // The schema is the one list of a tool's arguments: held to it before the handler runs, which
  // then reads only what it lists.
  CheckedSchema held(tool.input_schema);
  // Built before the try, so it is still listening while the catch blocks run, and the earlier
  // sink comes back when the function ends.
  KeptVersions kept;
  try {
    // Stands inside the try, so a refused argument is answered as the call's error and the handler
    // does not start.
    check_arguments(tool.name, tool.input_schema, args);
    // The handler runs first, as the argument of told, so the warnings of the call are in by the
    // time the notices are added. If it throws, told is skipped.
    return kept.told(tool.run(vault, args));
  } catch (const RpcFailure& f) {
    return CallError{f.error};
  } catch (const ToolFailure& f) {
    return CallError{f.error};
  } catch (const Error& err) {
    if (index::Index::is_corrupt(err))
      if (auto again = after_damage(vault, tool, args, err)) return std::move(*again);
    return CallError{err};
  } catch (const std::logic_error& e) {
    // A fault of the handler (one reading a member its schema does not list, say): the call is
    // answered as an internal error and the server goes on.
    return CallError{RpcError{-32603, std::string("internal error: ") + e.what()}};
  } catch (const std::exception& e) {
    // A call that ran out of memory has freed what it took by now: the server answers and goes on.
    if (!error::out_of_memory(e)) throw;
    // Reached only when memory ran out; another exception that got to this block has been thrown
    // on to the caller.
    return CallError{Error::other("", error::kOutOfMemory)};
  }
}

// ---- base, query, shot -------------------------------------------------------------------------

namespace call {

namespace {

void exactly_one(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
  // The two are equal when both are given and when neither is, so one test refuses both cases.
  // Callers may then read the second wherever the first is absent.
  if (a.has_value() == b.has_value()) fail_rpc("give exactly one of \"spec_path\" or \"spec_yaml\"");
}

}  // namespace

std::string query(Vault& vault, const Value& args) {
  const auto spec_path = arg_str(args, "spec_path");
  const auto spec_yaml = arg_str(args, "spec_yaml");
  exactly_one(spec_path, spec_yaml);
  // The spec is read before the index is, so a spec that does not parse fails early. Reading
  // spec_yaml without a test is sound after exactly_one.
  const norv::query::TableSpec spec =
      spec_path ? norv::query::load_table(vault, vault::readable_path(vault, *spec_path))
                : norv::query::serde::parse_spec(*spec_yaml);
  const auto result =
      reindex::read_index(vault, [&] { return norv::query::run(vault, spec, &vault.inferred_types()); });
  Value rows = Value::array();
  // Rows keep the order of the result, which the row indices of the groups below rely on.
  for (const auto& r : result.rows) {
    Value o = Value::object();
    o["cells"] = r.cells;
    o["path"] = r.path;
    rows.push_back(std::move(o));
  }
  Value groups = Value::array();
  for (const auto& g : result.groups) {
    Value o = Value::object();
    o["count"] = g.count;
    o["key"] = g.key;
    o["row_indices"] = g.row_indices;
    // The member is left out when a group has no summaries. Where there are some, a missing one is
    // given as null, so the others keep their positions.
    if (!g.summaries.empty()) {
      Value s = Value::array();
      for (const auto& v : g.summaries) s.push_back(v ? *v : Value(nullptr));
      o["summaries"] = std::move(s);
    }
    groups.push_back(std::move(o));
  }
  Value o = Value::object();
  o["columns"] = result.columns;
  o["groups"] = std::move(groups);
  o["name"] = spec.name ? Value(*spec.name) : Value(nullptr);
  o["returned"] = result.rows.size();
  o["rows"] = std::move(rows);
  // A total below zero is reported as 0. Converted directly, -1 would become 18446744073709551615.
  o["total"] = result.total > 0 ? uint64_t(result.total) : uint64_t(0);
  o["view"] = std::string(norv::query::table_view_name(spec.view));
  return rendered(o);
}

std::string base(Vault& vault, const Value& args) {
  const auto spec_path = arg_str(args, "spec_path");
  const auto spec_yaml = arg_str(args, "spec_yaml");
  const auto this_arg = arg_str(args, "this_path");
  std::optional<bases::view::ThisPath> this_path;
  if (this_arg) {
    // Three cases are told apart: an empty string asks for no note at all, a path names one, and a
    // missing argument leaves the optional empty, for which the base itself is taken further down.
    this_path = this_arg->empty()
                    ? bases::view::ThisPath::nothing()
                    : bases::view::ThisPath::given(vault::vault_relative_path(vault.root(), *this_arg));
  }
  exactly_one(spec_path, spec_yaml);
  const bases::view::ThisPath self = this_path.value_or(bases::view::ThisPath::base());
  bases::view::BaseRun run;
  if (spec_path) {
    const std::string path = vault::readable_path(vault, *spec_path);
    run = reindex::read_index(vault, [&] { return bases::view::run(vault, path, self); });
  } else {
    const std::string text(*spec_yaml);
    // An inline spec has no file, so a fixed label is passed where the other form has its path.
    run = reindex::read_index(vault, [&] { return bases::view::run_source(vault, "(inline)", text, self); });
  }
  // The run's record, its members put in name order like every result of the server.
  json::PrettyWriter w;
  bases::view::base_run_to_pretty(w, run);
  return rendered(json::parse(w.take()));
}

namespace {

// The picture the app writes: inside the vault, and not a dangling link, through which the write
// would create a file wherever the link points.
void check_picture(const Vault& vault, const std::string& p) {
  vault::check_inside_resolved_root(vault.root(), p);
  const std::string abs = vault.abs_path(p);
  struct stat st;
  // The status is that of the link itself, while the access test follows it, so a link whose
  // target cannot be reached is refused. A path where nothing stands yet fails the first test and
  // passes, as a new picture should.
  if (platform::fs::link_status(abs, st) == 0 && S_ISLNK(st.st_mode) && platform::fs::can_access(abs, F_OK) != 0)
    throw Error::not_in_vault(p);
}

}  // namespace

std::string shot(Vault& vault, const Value& args) {
  Value req = Value::object();
  const std::string root = error::display_path(vault.root());
  req["cwd"] = root;
  req["vault"] = root;
  // The app opens and writes these paths itself, so they are held to the vault here, links
  // resolved: a page of the vault's own (nothing of .norv/) and a picture written inside it.
  const std::string path = vault::readable_path(vault, arg_required(args, "path"));
  // The slash in the second test limits it to the folder's contents: a page named ".norvx.html" is
  // not refused.
  if (path == ".norv" || path.starts_with(".norv/")) throw Error::not_in_vault(path);
  vault::check_inside_resolved_root(vault.root(), path);
  req["path"] = path;
  if (auto out = arg_str(args, "out")) {
    const std::string p = vault::writable_path(vault, *out);
    // The picture is a PNG asset of the vault; any other name would hide what the file holds.
    if (p.size() < 4 || !text::ascii_iequal(std::string_view(p).substr(p.size() - 4), ".png"))
      fail_rpc(fmt::format("\"out\" must be a .png path, not `{}`", *out));
    check_picture(vault, p);
    req["out"] = p;
  } else {
    // The picture the app writes by default: the page's name with a .png extension.
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    // The dot counts only after the first character of the file name. "pages/home.html" gives
    // "pages/home.png"; in "a.b/page" the dot belongs to the folder, and in ".page" it starts the
    // name, so both just get ".png" added.
    const bool ext = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
    const std::string p = (ext ? path.substr(0, dot) : path) + ".png";
    vault::refuse_not_writable(vault, p);
    // This path is checked but not put in the request, since the app works it out by itself. The
    // rule above must therefore stay the same as the app's, or the check would cover a different
    // file.
    check_picture(vault, p);
  }
  // Only the options that were given are sent, which leaves the rest to the app. Note that
  // "wait_ms" goes out under the name "waitMs".
  if (auto v = arg_uint(args, "width")) req["width"] = *v;
  if (auto v = arg_uint(args, "height")) req["height"] = *v;
  if (auto v = arg_uint(args, "scale")) req["scale"] = *v;
  if (auto v = arg_uint(args, "wait_ms")) req["waitMs"] = *v;
  if (auto v = arg_bool(args, "network")) req["network"] = *v;
  desktop::AppOutcome r = desktop::app_request("shot", req);
  // An error from the app is thrown as a tool failure, which call_tool turns into the call's
  // error. Past this line the outcome holds the JSON value.
  if (auto* e = std::get_if<desktop::AppError>(&r)) throw ToolFailure{ToolError{desktop::app_error_message(*e)}};
  return rendered(std::get<Value>(r));
}

}  // namespace call

}  // namespace norv::cli::mcp
