// `norv design`: the vault's HTML components and design systems for people (aligned text) and
// agents (--json): list and render components, list systems, tell which applies to a folder,
// scaffold one, assign one to a folder.
#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "core/design/components.hpp"
#include "core/design/record.hpp"
#include "core/design/use.hpp"
#include "core/error.hpp"
#include "core/json/value.hpp"
#include "core/text/trim.hpp"

namespace norv::cli::commands {

namespace {

using design::DesignSystemInfo;

// Each handler asks the design core for its data and then shapes it in one of two ways: a JSON
// record when cli.json is set, or aligned text. The JSON branch returns early, so the code after
// it serves text alone. An empty folder string stands for the vault root throughout and is shown
// as "/". Tables collect their cells first and measure them before the first row is padded. When a
// list is empty in JSON mode the hint goes to stderr, so stdout still holds a parseable array.
std::string display(std::string_view folder) { return folder.empty() ? "/" : std::string(folder); }

// Below 1024 the exact count is shown; above it the value is divided by 1024 once per unit step,
// so 1536 becomes "1.5 KB" and 1048576 becomes "1.0 MB".
std::string size_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024;
  // u indexes kUnits and stops at 3, its last entry, so anything from 1024 TB up stays in TB
  // instead of reading past the array.
  int u = 0;
  while (v >= 1024 && u < 3) v /= 1024, ++u;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
  return buf;
}

// Width is counted in characters, not bytes. The comparison comes before the subtraction because
// size_t would wrap for text wider than the column; such text is returned whole. "1.5 KB" at width
// 9 gets three leading spaces.
std::string right(std::string_view s, size_t width) {
  size_t n = output::char_count(s);
  return std::string(n < width ? width - n : 0, ' ') + std::string(s);
}

void list(const app::Cli& cli, Vault& vault) {
  auto [folder, abs] = design::components_folder(vault);
  auto comps = design::scan_components(vault, abs);
  if (cli.json) {
    if (comps.empty()) output::write_stderr("norv: no components; create " + folder + "/\n");
    return output::print_record([&](json::PrettyWriter& w) {
      w.begin_array();
      for (const auto& c : comps) {
        w.begin_item();
        w.begin_object();
        w.field_str("tag", c.tag);
        w.field_str("file", c.file);
        w.field_str_list("slots", c.slots);
        w.field_u64("bytes", c.bytes);
        w.end_object();
      }
      w.end_array();
    });
  }
  if (comps.empty())
    return output::write_stdout("no components\ncomponents live in " + folder + "/ \u2014 one .html file each\n");
  std::vector<std::string> slots;
  // Starts at the length of the heading "component", so the column is never narrower than its
  // title.
  size_t tag_w = 9;
  for (const auto& c : comps) {
    std::string s;
    // A slot with an empty name is shown as "(default)", so the slots "" and "footer" read
    // "(default), footer".
    for (size_t i = 0; i < c.slots.size(); ++i) s += (i ? ", " : "") + (c.slots[i].empty() ? "(default)" : c.slots[i]);
    // Every component pushes exactly one entry, "-" when it has no slots, because the row loop
    // below pairs slots[i] with comps[i].
    slots.push_back(s.empty() ? "-" : s);
    tag_w = std::max(tag_w, output::char_count(c.tag));
  }
  size_t slot_w = output::column_width(slots, "slots");
  // The bytes column has the same fixed width of 9 here and in the rows, enough for a value such
  // as "1023.9 KB"; change both together.
  std::string out = output::pad_to_width("component", tag_w) + "  " + output::pad_to_width("slots", slot_w) + "  " +
                    right("bytes", 9) + "  file\n";
  for (size_t i = 0; i < comps.size(); ++i)
    out += output::pad_to_width(comps[i].tag, tag_w) + "  " + output::pad_to_width(slots[i], slot_w) + "  " +
           right(size_text(comps[i].bytes), 9) + "  " + comps[i].file + "\n";
  out += "\n" + std::to_string(comps.size()) + " component(s) in " + folder + "/\n";
  output::write_stdout(out);
}

// The tag may be typed bare or in angle brackets: "<my-card>" and "my-card" find the same
// component. Only the outer brackets and outer whitespace are removed, and the comparison after
// that is exact.
void render_one(const app::Cli& cli, Vault& vault, const app::design::Render& a) {
  std::string_view t = text::trim_unicode_ws(a.tag);
  while (!t.empty() && t.front() == '<') t.remove_prefix(1);
  while (!t.empty() && t.back() == '>') t.remove_suffix(1);
  std::string tag(t);
  auto [folder, abs] = design::components_folder(vault);
  auto comps = design::scan_components(vault, abs);
  // Points into comps, so comps must stay alive and unchanged until the output is done. If two
  // components share a tag, the first one scanned wins.
  const design::Component* found = nullptr;
  for (const auto& c : comps)
    if (c.tag == tag) {
      found = &c;
      break;
    }
  if (!found)
    throw Error::invalid("component", "no component <" + tag + "> in " + folder + "/; run `norv design list`");
  std::string html = vault.read_to_string(found->file);
  if (cli.json) {
    return output::print_record([&](json::PrettyWriter& w) {
      w.begin_object();
      w.field_str("tag", found->tag);
      w.field_str("file", found->file);
      w.field_u64("bytes", found->bytes);
      w.field_str("html", html);
      w.end_object();
    });
  }
  // Only the text output gets a closing newline; the JSON branch above has already returned the
  // file's content as read.
  if (html.empty() || html.back() != '\n') html += '\n';
  output::write_stdout_exact(html);
}

void systems(const app::Cli& cli, Vault& vault) {
  auto all = design::systems_value(vault);
  std::string folder = design::systems_folder(vault);
  if (cli.json) {
    if (all.empty()) output::write_stderr("norv: no design systems; create one with `norv design new <name>`\n");
    return output::print_record([&](json::PrettyWriter& w) { design::design_systems_to_pretty(w, all); });
  }
  if (all.empty())
    return output::write_stdout("no design systems\nthey live in " + folder +
                                "/<name>/ \u2014 system.css, system.js, GUIDELINES.md\n`norv design new <name>` scaffolds one\n");
  std::vector<std::string> files, applies;
  // The length of the heading "system", the least width of the name column.
  size_t name_w = 6;
  for (const auto& s : all) {
    std::string f;
    // Adds the label only when that file exists, with a comma only if something precedes it: a
    // system without a script reads "css, guidelines".
    auto add = [&](const char* label, const std::optional<std::string>& p) {
      if (p) f += (f.empty() ? "" : ", ") + std::string(label);
    };
    add("css", s.css);
    add("js", s.js);
    add("guidelines", s.guidelines);
    files.push_back(f);
    // The vault default comes first, then the folders assigned by name, so a default system also
    // assigned to the root and to blog reads "vault default, /, blog".
    std::string ap = s.vault_default ? "vault default" : "";
    for (const auto& d : s.folders) ap += (ap.empty() ? "" : ", ") + display(d);
    applies.push_back(ap.empty() ? "-" : ap);
    name_w = std::max(name_w, output::char_count(s.name));
  }
  size_t files_w = output::column_width(files, "files"), applies_w = output::column_width(applies, "applies to");
  std::string out = output::pad_to_width("system", name_w) + "  " + output::pad_to_width("files", files_w) + "  " +
                    output::pad_to_width("applies to", applies_w) + "  dir\n";
  for (size_t i = 0; i < all.size(); ++i)
    out += output::pad_to_width(all[i].name, name_w) + "  " + output::pad_to_width(files[i], files_w) + "  " +
           output::pad_to_width(applies[i], applies_w) + "  " + all[i].dir + "\n";
  out += "\n" + std::to_string(all.size()) + " design system(s) in " + folder + "/\n";
  output::write_stdout(out);
}

void system(const app::Cli& cli, Vault& vault, const app::design::System& a) {
  // Without a path the question is about the working folder. Either way the result is a folder
  // relative to the vault, empty for the root, which the climb below relies on.
  std::string folder = a.path ? design::folder_of_path(vault, *a.path) : design::working_folder(vault);
  auto s = design::system_for_value(vault, folder);
  if (cli.json) {
    return output::print_record([&](json::PrettyWriter& w) {
      w.begin_object();
      w.field_str("folder", folder);
      // The key is written before its value is known to exist, so the missing case must write
      // null; readers then find "system" in every record.
      w.field("system");
      if (s) design::design_system_to_pretty(w, *s);
      else w.null();
      w.end_object();
    });
  }
  // The sentence shows the root as "/", but the suggested command uses "." for it, because an
  // empty string would leave --folder without a value.
  if (!s)
    return output::write_stdout("none\nno design system applies to " + display(folder) +
                                "\n`norv design systems` lists what exists; `norv design use <name> --folder " +
                                (folder.empty() ? "." : folder) + "` assigns one\n");
  auto line = [](const char* label, const std::optional<std::string>& p) {
    return "  " + output::pad_to_width(label, 10) + "  " + (p ? *p : "-") + "\n";
  };
  std::string out = s->name + "\n" + line("css", s->css) + line("js", s->js) + line("guidelines", s->guidelines) + "\n";
  // Climbs from the folder towards the root to find the nearest one that is assigned this system.
  // For "a/b/c" it tries "a/b/c", "a/b", "a" and finally the empty root.
  std::string k = folder;
  std::optional<std::string> assigned;
  for (;;) {
    if (std::find(s->folders.begin(), s->folders.end(), k) != s->folders.end()) {
      assigned = k;
      break;
    }
    // The root has no parent, so the climb ends here; testing after the lookup lets an assignment
    // on the root itself count.
    if (k.empty()) break;
    size_t slash = k.rfind('/');
    k = slash == std::string::npos ? "" : k.substr(0, slash);
  }
  // The most specific reason is tried first: the folder's own assignment, then an ancestor's, then
  // the vault default. The last branch names no source when none of these explains the match.
  if (assigned && *assigned == folder) out += "assigned to " + display(folder);
  else if (assigned) out += "applies to " + display(folder) + ", inherited from " + display(*assigned);
  else if (s->vault_default) out += "applies to " + display(folder) + " as the vault default";
  else out += "applies to " + display(folder);
  out += ".\n";
  if (s->guidelines) out += "Read " + *s->guidelines + " before writing HTML or CSS.\n";
  else out += "It has no GUIDELINES.md; read " + (s->css ? *s->css : std::string("-")) + " instead.\n";
  output::write_stdout(out);
}

void create(const app::Cli& cli, Vault& vault, const app::design::New& a) {
  design::DesignSystem made = design::create(vault, a.name, a.from);
  // Joins the new system with the stored assignments to get the same record type that the other
  // subcommands print, so one JSON writer serves them all.
  DesignSystemInfo info = design::with_assignments(made, design::load_assignments(vault));
  if (cli.json) return output::print_record([&](json::PrettyWriter& w) { design::design_system_to_pretty(w, info); });
  std::string out = "created " + info.dir + "\n";
  // The first dereference reaches the optional and the second its path; a file that was not
  // created is passed over.
  for (const auto* p : {&info.css, &info.js, &info.guidelines})
    if (*p) out += "  " + **p + "\n";
  out += "\nedit " + info.dir + "/GUIDELINES.md before generating a page, then `norv design use " + info.name +
         " --folder PATH`\n";
  output::write_stdout(out);
}

void use(const app::Cli& cli, Vault& vault, const app::design::Use& a) {
  std::string folder = a.folder ? design::folder_of_path(vault, *a.folder) : design::working_folder(vault);
  // Without a name the folder's own assignment is dropped. A system may still apply afterwards,
  // which is why the result carries r.applies apart from the requested name.
  design::UseResult r = design::use(vault, folder, a.name);
  if (cli.json) {
    return output::print_record([&](json::PrettyWriter& w) {
      w.begin_object();
      w.field_str("folder", folder);
      w.field_str("file", ".norv/explorer.json");
      // "assigned" repeats what was asked for this folder, while "applies" is what is in effect
      // after the call; they can differ when no name was given.
      w.field_opt_str("assigned", a.name);
      w.field_opt_str("applies", r.applies ? std::optional<std::string>(r.applies->name) : std::nullopt);
      w.field_bool("wrote", r.wrote);
      w.end_object();
    });
  }
  std::string out = display(folder) + " \u2192 " + (a.name ? *a.name : std::string("no assignment of its own")) + "\n";
  if (r.applies) out += r.applies->name + " applies to " + display(folder) + "\n";
  else out += "no design system applies to " + display(folder) + "\n";
  if (!r.wrote) out += ".norv/explorer.json already said so; nothing was written\n";
  output::write_stdout(out);
}

}  // namespace

void run_design(const app::Cli& cli, const app::DesignCommand& cmd, const std::string& root) {
  auto vault = open_vault(root);
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // Each branch compiles only for its own type, since the handlers take different arguments.
        // The final else stands for Use, so a newly added subcommand needs its own branch before
        // it.
        if constexpr (std::is_same_v<T, app::design::List>) list(cli, *vault);
        else if constexpr (std::is_same_v<T, app::design::Render>) render_one(cli, *vault, a);
        else if constexpr (std::is_same_v<T, app::design::Systems>) systems(cli, *vault);
        else if constexpr (std::is_same_v<T, app::design::System>) system(cli, *vault, a);
        else if constexpr (std::is_same_v<T, app::design::New>) create(cli, *vault, a);
        else use(cli, *vault, a);
      },
      cmd.sub);
}

}  // namespace norv::cli::commands
