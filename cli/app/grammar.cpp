// Building blocks of the command-line grammar, the checker that walks a command line through
// the tree, and the help pages. CLI11 stores the parsed values; the rules it does not know
// (hyphen values, required-unless, exact value lists, our wording) are recorded on its options
// as named marker validators and enforced here before CLI11 parses.
#include "cli/app/grammar.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>

#include "core/text/unicode.hpp"

namespace norv::cli::app {

namespace {

// Prefix that separates our markers from validators CLI11 or other code puts on the same option;
// the lookups below skip names without it.
constexpr std::string_view kMark = "norv:";

// Turns an id into the spelling used on the command line, for example if_match into if-match.
std::string hyphenate(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// Marker validators carry their data in the name ("norv:kind=..."), so CLI11's type name and
// help remain untouched.
CLI::Option* mark(CLI::Option* o, const std::string& name,
                  std::function<std::string(std::string&)> fn = [](std::string&) { return std::string(); }) {
  // The default function returns an empty string, which CLI11 takes as success, so a marker
  // without its own function only stores data. Markers with a function are run twice: by
  // check_value and by CLI11's own parse.
  CLI::Validator v(std::move(fn), "", std::string(kMark) + name);
  o->check(v);
  return o;
}

// CLI11 offers validators by index only through a lookup that throws past the end; a marker
// lookup runs for every option of the command being parsed, so the list is read directly.
struct ValidatorList : CLI::Option {
  static std::vector<CLI::Validator>& of(const CLI::Option& o) {
    // validators_ is protected in CLI::Option. Naming it through a derived class yields a member
    // pointer that works on any Option, so no ValidatorList object is ever created.
    return const_cast<CLI::Option&>(o).*(&ValidatorList::validators_);
  }
};

// Returns the marker names without their prefix, in the order they were added. The views and
// pointers reach into the option's own list, so adding a validator to the option while they are in
// use could leave them dangling.
std::vector<std::pair<std::string_view, CLI::Validator*>> markers(const CLI::Option& o) {
  std::vector<std::pair<std::string_view, CLI::Validator*>> out;
  for (CLI::Validator& v : ValidatorList::of(o)) {
    const std::string& n = v.get_name();
    if (n.rfind(kMark, 0) == 0) out.emplace_back(std::string_view(n).substr(kMark.size()), &v);
  }
  return out;
}

// Matches the whole name, so a marker "unless=x" is not found under the key "unless"; marker_value
// is for those.
bool has_marker(const CLI::Option& o, std::string_view key) {
  for (const CLI::Validator& v : ValidatorList::of(o)) {
    std::string_view n = v.get_name();
    if (n.size() == kMark.size() + key.size() && n.substr(0, kMark.size()) == kMark && n.substr(kMark.size()) == key)
      return true;
  }
  return false;
}

// Returns the text after "key=" of the first match, so setting the same key twice on an option
// leaves the earlier value in force. The check for '=' stops a key from matching a longer one that
// merely begins with it.
std::optional<std::string> marker_value(const CLI::Option& o, std::string_view key) {
  for (const CLI::Validator& v : ValidatorList::of(o)) {
    std::string_view n = v.get_name();
    if (n.substr(0, kMark.size()) != kMark) continue;
    n.remove_prefix(kMark.size());
    if (n.size() > key.size() && n.substr(0, key.size()) == key && n[key.size()] == '=')
      return std::string(n.substr(key.size() + 1));
  }
  return std::nullopt;
}

bool is_flag(const CLI::Option& o) { return o.get_expected_max() == 0; }
// The TakeAll policy doubles as the sign that an option may be given more than once;
// add_repeatable sets it, while add_value and add_flag set Throw.
bool is_repeatable(const CLI::Option& o) { return o.get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll; }

std::string value_name(const CLI::Option& o) {
  if (auto v = marker_value(o, "vname")) return *v;
  std::string t = o.get_type_name();
  return t.empty() ? "VALUE" : t;
}


// Counts code points by skipping UTF-8 continuation bytes, whose top two bits are 10. For "é",
// bytes C3 A9, C3 >> 6 is 3 and counts, A9 >> 6 is 2 and does not, giving 1. The input must be
// valid UTF-8.
size_t scalar_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c >> 6) != 2) ++n;
  return n;
}

// Returns only an error text, empty on success, not the number itself. One leading plus is
// allowed, so "+7" passes, while "+" alone and "-7" are invalid digits.
std::string parse_unsigned(const std::string& s, uint64_t max) {
  if (s.empty()) return "cannot parse integer from empty string";
  std::string_view v(s);
  if (v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return "invalid digit found in string";
  for (char c : v)
    if (c < '0' || c > '9') return "invalid digit found in string";
  uint64_t out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // Two overflows end here: a number beyond 64 bits fails in from_chars, and one that fits but
  // exceeds max, such as 4294967296 with the 32-bit limit, is caught by the comparison.
  if (ec != std::errc() || out > max) return "number too large to fit in target type";
  return "";
}

const CLI::App* root_of(const CLI::App* a) {
  while (a->get_parent()) a = a->get_parent();
  return a;
}

// Collects names from the command up to the root and then joins them in reverse, so the root's
// name comes first.
std::string command_path(const CLI::App& cmd) {
  std::vector<std::string> names;
  for (const CLI::App* a = &cmd; a; a = a->get_parent()) names.push_back(a->get_name());
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += ' ';
    out += *it;
  }
  return out;
}

std::vector<const CLI::App*> subcommands_of(const CLI::App& cmd) {
  // With a filter CLI11 lists the defined subcommands; without one it would list only those
  // already parsed, which is no use before parsing.
  return cmd.get_subcommands([](const CLI::App*) { return true; });
}

// Having subcommands is what makes a command a group. The checker then treats a bare word as a
// subcommand name, so positionals defined on a group are never filled.
bool is_group(const CLI::App& cmd) { return !subcommands_of(cmd).empty(); }

std::string first_paragraph(const std::string& text) {
  auto p = text.find("\n\n");
  return p == std::string::npos ? text : text.substr(0, p);
}

// The name is given without its leading dashes, as CLI11 stores long names that way. Returns null
// when there is no match.
CLI::Option* find_long(CLI::App& cmd, const std::string& name) {
  for (CLI::Option* o : cmd.get_options())
    for (const auto& n : o->get_lnames())
      if (n == name) return o;
  return nullptr;
}

// The order of definition is kept, and it decides which word fills which positional.
std::vector<CLI::Option*> positionals_of(CLI::App& cmd) {
  std::vector<CLI::Option*> out;
  for (CLI::Option* o : cmd.get_options())
    if (o->get_positional() && o->get_lnames().empty()) out.push_back(o);
  return out;
}

// Checks one value against the option's kind; an error message when it fails.
std::optional<std::string> check_value(const CLI::Option& o, const std::string& raw) {
  std::vector<std::string> pieces;
  if (o.get_delimiter() != '\0') {
    std::string cur;
    for (char c : raw) {
      if (c == o.get_delimiter()) {
        pieces.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    // The last piece is added even when empty, so with a comma as delimiter "a," gives "a" and "",
    // and an empty value still yields one piece to check.
    pieces.push_back(cur);
  } else {
    pieces.push_back(raw);
  }
  for (auto& piece : pieces) {
    // Encoding is tested before the kinds, because the character count relies on valid UTF-8.
    // Options marked as paths are exempt, since file names may hold other bytes.
    if (!has_marker(o, "path") && !norv::text::valid_utf8(piece))
      return "invalid value '" + norv::text::lossy_utf8(piece, norv::text::Replace::WholeRun) + "' for '" + arg_display(o) + "': invalid UTF-8";
    for (auto& [name, v] : markers(o)) {
      if (name.rfind("kind", 0) != 0 && name.rfind("one-of", 0) != 0) continue;
      // Validators take a mutable reference, so they get a copy and the message below can quote
      // the piece as typed.
      std::string copy = piece;
      std::string reason = (*v)(copy);
      if (reason.empty()) continue;
      // For one-of the returned reason is the list of accepted values rather than a sentence, so
      // it gets its own wording.
      if (name.rfind("one-of", 0) == 0)
        return "invalid value '" + piece + "' for '" + arg_display(o) + "'\n  [possible values: " + reason + "]";
      return "invalid value '" + piece + "' for '" + arg_display(o) + "': " + reason;
    }
  }
  return std::nullopt;
}

struct Seen {
  std::map<const CLI::Option*, size_t> first_at;  // argv position of the first occurrence
};

}  // namespace

// ---- definition helpers ----

CLI::App* add_group(CLI::App& parent, const std::string& name, const std::string& description) {
  CLI::App* g = parent.add_subcommand(name, description);
  // Lets CLI11 hand options unknown to this command up to its parent, matching the checker, which
  // looks in the root after the current command.
  g->fallthrough();
  g->require_subcommand(1);
  return g;
}

CLI::App* add_command(CLI::App& parent, const std::string& name, const std::string& description) {
  CLI::App* c = parent.add_subcommand(name, description);
  c->fallthrough();
  return c;
}

CLI::Option* add_positional(CLI::App& cmd, const std::string& id, const std::string& value_name,
                            const std::string& help, bool required) {
  // The id goes in without dashes, which is what makes CLI11 treat it as a positional.
  CLI::Option* o = cmd.add_option(id, help);
  o->expected(1);
  o->type_name(value_name);
  mark(o, "vname=" + value_name);
  if (required) o->required();
  return o;
}

CLI::Option* add_value(CLI::App& cmd, const std::string& id, const std::string& value_name,
                       const std::string& help) {
  CLI::Option* o = cmd.add_option("--" + hyphenate(id), help);
  o->expected(1);
  o->type_name(value_name);
  o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  mark(o, "vname=" + value_name);
  return o;
}

CLI::Option* add_flag(CLI::App& cmd, const std::string& id, const std::string& help) {
  CLI::Option* o = cmd.add_flag("--" + hyphenate(id));
  o->description(help);
  o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  return o;
}

CLI::Option* add_repeatable(CLI::App& cmd, const std::string& id, const std::string& value_name,
                            const std::string& help, std::optional<char> delimiter) {
  CLI::Option* o = cmd.add_option("--" + hyphenate(id), help);
  o->expected(1);
  o->type_name(value_name);
  o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // The same delimiter makes check_value test each piece separately, so one bad item is quoted
  // alone and not the whole list.
  if (delimiter) o->delimiter(*delimiter);
  mark(o, "vname=" + value_name);
  return o;
}

// Records an id that differs from the option's spelled name; declared_id reads it back and gives
// nullopt where none was set.
CLI::Option* with_id(CLI::Option* o, const std::string& id) { return mark(o, "id=" + id); }

std::optional<std::string> declared_id(const CLI::Option& o) { return marker_value(o, "id"); }

// The marker makes an empty default count as a default, which the text alone could not show.
bool has_default(const CLI::Option& o) { return has_marker(o, "default") || !o.get_default_str().empty(); }

CLI::Option* kind_path(CLI::Option* o) { return mark(o, "path"); }

CLI::Option* kind_whole(CLI::Option* o) {
  return mark(o, "kind=whole",
              [](std::string& s) { return parse_unsigned(s, std::numeric_limits<uint64_t>::max()); });
}

CLI::Option* kind_small_whole(CLI::Option* o) {
  return mark(o, "kind=small",
              [](std::string& s) { return parse_unsigned(s, std::numeric_limits<uint32_t>::max()); });
}

CLI::Option* kind_decimal(CLI::Option* o) {
  return mark(o, "kind=decimal", [](std::string& s) -> std::string {
    char* end = nullptr;
    // strtod also reads hexadecimal floats, which are no decimal number
    bool hex = s.find_first_of("xX") != std::string::npos;
    // strtod skips leading white space, so that is refused first. Requiring the end pointer to
    // reach the end of the text then rejects trailing characters, as in "1.5x".
    if (!s.empty() && !hex && !std::isspace(static_cast<unsigned char>(s.front()))) {
      std::strtod(s.c_str(), &end);
      if (end == s.c_str() + s.size()) return "";
    }
    return "invalid float literal";
  });
}

CLI::Option* kind_range(CLI::Option* o, uint64_t lo, uint64_t hi) {
  return mark(o, "kind=range", [lo, hi](std::string& s) -> std::string {
    std::string r = parse_unsigned(s, std::numeric_limits<uint64_t>::max());
    if (!r.empty()) return r;
    // The text is known to be non-empty digits after an optional plus, and to fit 64 bits, because
    // parse_unsigned passed it. With limits 1 and 5, "9" gives "9 is not in 1..=5".
    uint64_t v = std::strtoull(s.c_str() + (s.front() == '+' ? 1 : 0), nullptr, 10);
    if (v < lo || v > hi) return std::to_string(v) + " is not in " + std::to_string(lo) + "..=" + std::to_string(hi);
    return "";
  });
}

CLI::Option* kind_char(CLI::Option* o) {
  return mark(o, "kind=char", [](std::string& s) -> std::string {
    if (s.empty()) return "cannot parse char from empty string";
    // Counts code points, not visible characters: a letter followed by a combining accent counts
    // as two and is refused.
    if (scalar_count(s) > 1) return "too many characters in string";
    return "";
  });
}

CLI::Option* kind_uuid(CLI::Option* o) {
  return mark(o, "kind=uuid", [](std::string& s) -> std::string {
    std::string hex;
    for (char c : s)
      if (c != '-') hex += c;
    // Accepts 32 digits without hyphens or the 36-character form with hyphens in the four fixed
    // places. The digit count below excludes extra hyphens, as a fifth would leave 31 digits.
    bool shape = s.size() == 32 || (s.size() == 36 && s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-');
    bool digits = hex.size() == 32 && std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    return shape && digits ? "" : "invalid UUID";
  });
}

// The names are kept twice: joined by commas in the marker for the help page, and in the function
// for matching, which is case-sensitive. A name must not contain a comma, and the list must not be
// empty, since an empty reason means success.
CLI::Option* kind_one_of(CLI::Option* o, std::vector<std::string> names) {
  std::string joined;
  for (auto& n : names) joined += (joined.empty() ? "" : ",") + n;
  return mark(o, "one-of=" + joined, [names](std::string& s) -> std::string {
    for (auto& n : names)
      if (n == s) return "";
    std::string list;
    for (auto& n : names) list += (list.empty() ? "" : ", ") + n;
    return list;
  });
}

// Allows the value to be a separate word that starts with a hyphen. The form --name=-5 works
// without this marker.
CLI::Option* hyphen_values(CLI::Option* o) { return mark(o, "hyphen"); }

CLI::Option* default_text(CLI::Option* o, const std::string& text) {
  o->default_str(text);
  return mark(o, "default");
}

// The checker follows a conflict only from the option given first to the one given later, so each
// must list the other.
void conflicts(CLI::Option* a, CLI::Option* b) {
  a->excludes(b);
  b->excludes(a);
}

void requires_arg(CLI::Option* a, CLI::Option* needed) { a->needs(needed); }

// Stores the other option's name, which the checker looks up among the options of the same
// command; both must therefore be defined there. Only one such exception per option is read.
void required_unless(CLI::Option* a, CLI::Option* present) { mark(a, "unless=" + present->get_name()); }

// ---- display ----

std::string arg_display(const CLI::Option& o) {
  if (o.get_lnames().empty() && o.get_positional()) return "<" + value_name(o) + ">";
  // Anything that is not a pure positional needs a long name, since front() on an empty list is
  // undefined.
  std::string s = "--" + o.get_lnames().front();
  if (!is_flag(o)) s += " <" + value_name(o) + ">";
  return s;
}

std::string usage_line(const CLI::App& cmd) {
  std::string s = "Usage: " + command_path(cmd) + " [OPTIONS]";
  auto& m = const_cast<CLI::App&>(cmd);
  // Optional options are covered by [OPTIONS]; only the required ones are spelled out.
  for (CLI::Option* o : m.get_options())
    if (!o->get_positional() && o->get_required()) s += " " + arg_display(*o);
  if (is_group(cmd)) return s + " <COMMAND>";
  for (CLI::Option* o : positionals_of(m)) {
    // An argument that is required unless another is given is shown as required, though CLI11
    // itself does not know it as such.
    bool req = o->get_required() || marker_value(*o, "unless");
    s += req ? " <" + value_name(*o) + ">" : " [" + value_name(*o) + "]";
  }
  return s;
}

std::string usage_error(const CLI::App& cmd, const std::string& message) {
  return "error: " + message + "\n\n" + usage_line(cmd) + "\n\nFor more information, try '--help'.\n";
}

namespace {

struct HelpRow {
  std::string display;
  std::string text;
};

std::string indent_text(const std::string& text, const std::string& pad) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Blank lines get no padding, so paragraph breaks do not carry trailing spaces.
    out += line.empty() ? "\n" : pad + line + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

void render_rows(std::string& out, const std::vector<HelpRow>& rows, bool long_help) {
  size_t width = 0;
  for (auto& r : rows) width = std::max(width, r.display.size());
  // One text with several lines switches the whole section to the block layout, so its rows stay
  // uniform. Short help always uses columns.
  bool block = long_help && std::any_of(rows.begin(), rows.end(), [](const HelpRow& r) {
                 return r.text.find('\n') != std::string::npos;
               });
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (block) {
      out += "  " + r.display + "\n";
      if (!r.text.empty()) out += indent_text(r.text, "          ");
      if (i + 1 < rows.size()) out += "\n";
    } else {
      out += "  " + r.display;
      // Pads to the widest display plus two: if that is 10, a display of 6 is followed by 6
      // spaces. Width is counted in bytes.
      if (!r.text.empty()) out += std::string(width - r.display.size() + 2, ' ') + r.text;
      out += "\n";
    }
  }
}

// Appends what the option's own records say, so an option with a default a and the values a and b
// ends in "[default: a] [possible values: a, b]".
std::string arg_text(const CLI::Option& o, bool long_help) {
  std::string t = long_help ? o.get_description() : first_paragraph(o.get_description());
  std::string extra;
  if (has_default(o)) extra += "[default: " + o.get_default_str() + "]";
  if (auto names = marker_value(o, "one-of")) {
    std::string list = *names;
    std::string shown;
    for (char c : list) shown += c == ',' ? std::string(", ") : std::string(1, c);
    extra += std::string(extra.empty() ? "" : " ") + "[possible values: " + shown + "]";
  }
  if (extra.empty()) return t;
  return t.empty() ? extra : t + " " + extra;
}

}  // namespace

std::string render_help(const CLI::App& cmd, bool long_help) {
  std::string out;
  const std::string& desc = cmd.get_description();
  std::string d = long_help ? desc : first_paragraph(desc);
  if (!d.empty()) out += d + "\n\n";
  out += usage_line(cmd) + "\n";

  if (is_group(cmd)) {
    std::vector<HelpRow> rows;
    for (const CLI::App* s : subcommands_of(cmd)) rows.push_back({s->get_name(), first_paragraph(s->get_description())});
    out += "\nCommands:\n";
    render_rows(out, rows, false);
  }

  auto& m = const_cast<CLI::App&>(cmd);
  std::vector<HelpRow> args;
  for (CLI::Option* o : positionals_of(m)) args.push_back({arg_display(*o), arg_text(*o, long_help)});
  if (!args.empty()) {
    out += "\nArguments:\n";
    render_rows(out, args, long_help);
  }

  std::vector<HelpRow> opts;
  for (CLI::Option* o : m.get_options())
    if (!(o->get_positional() && o->get_lnames().empty())) opts.push_back({arg_display(*o), arg_text(*o, long_help)});
  // The checker accepts the root's long options after a subcommand too, so its page lists them
  // after the command's own.
  if (cmd.get_parent()) {
    auto& root = const_cast<CLI::App&>(*root_of(&cmd));
    for (CLI::Option* o : root.get_options())
      if (!o->get_lnames().empty()) opts.push_back({arg_display(*o), arg_text(*o, long_help)});
  }
  // Help and version are recognised by name in check_command_line, so their rows are added by
  // hand. Version is listed only for the root, the one place where it is accepted.
  opts.push_back({"-h, --help", long_help ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')"});
  if (!cmd.get_parent()) opts.push_back({"-V, --version", "Print version"});
  out += "\nOptions:\n";
  render_rows(out, opts, long_help);
  return out;
}

// ---- checking a command line ----

CheckResult check_command_line(CLI::App& root, const std::vector<std::string>& args) {
  CheckResult res;
  std::optional<CheckResult> help;  // help and version win over whatever follows them
  auto error = [&](const CLI::App* at, std::string msg) {
    if (help) return *help;
    res.kind = CheckResult::Kind::Error;
    res.command = at;
    res.message = std::move(msg);
    return res;
  };

  // Each command from the root to the current one; the final rules run over the options of all of
  // them.
  std::vector<CLI::App*> chain{&root};
  CLI::App* cur = &root;
  std::map<const CLI::App*, size_t> filled;  // positionals filled per command
  std::map<const CLI::Option*, size_t> seen;  // first argv position per option
  size_t after_cur = 0;                       // words seen after the current command's name
  bool only_positionals = false;
  bool command_next = false;  // a "--" before the command word ends only the root's options

  // Within a group the word selects a subcommand and moves cur down; in a plain command it fills
  // the next free positional. Returns an error text, or nullopt when the word was accepted.
  auto take_positional = [&](const std::string& word, size_t i) -> std::optional<std::string> {
    if (is_group(*cur)) {
      for (const CLI::App* s : subcommands_of(*cur))
        if (s->get_name() == word) {
          cur = const_cast<CLI::App*>(s);
          chain.push_back(cur);
          // Restarts the count, so that a group named without any further word can be told from
          // one followed by options.
          after_cur = 0;
          return std::nullopt;
        }
      return "unrecognized subcommand '" + word + "'";
    }
    auto pos = positionals_of(*cur);
    size_t& n = filled[cur];
    if (n >= pos.size()) return "unexpected argument '" + word + "' found";
    CLI::Option* o = pos[n++];
    // Positionals are recorded beside options, so conflicts and required rules treat both alike.
    seen.emplace(o, i);
    if (auto e = check_value(*o, word)) return e;
    return std::nullopt;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    ++after_cur;
    if (command_next) {
      // The command word itself; its own options and arguments follow as usual.
      command_next = false;
      CLI::App* before = cur;
      if (auto e = take_positional(a, i)) return error(before, *e);
      continue;
    }
    if (!only_positionals && a == "--") {
      if (cur == &root && is_group(root)) command_next = true;
      else only_positionals = true;
      continue;
    }
    if (!only_positionals && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      // Only the first '=' separates name and value, so "--find=a=b" gives the value "a=b". In
      // "--tab=x" it sits at index 5, and taking 5 - 2 = 3 characters from index 2 yields "tab".
      auto eq = a.find('=');
      std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (name == "help") {
        if (!help) help = CheckResult{CheckResult::Kind::Help, cur, true, ""};
        continue;
      }
      if (name == "version" && cur == &root) {
        if (!help) help = CheckResult{CheckResult::Kind::Version, cur, false, ""};
        continue;
      }
      // The command's own option is looked up first and so hides a root option of the same name.
      CLI::Option* o = find_long(*cur, name);
      if (!o && cur != &root) o = find_long(root, name);
      if (!o) return error(cur, "unexpected argument '" + a.substr(0, eq) + "' found");
      if (seen.count(o) && !is_repeatable(*o))
        return error(cur, "the argument '" + arg_display(*o) + "' cannot be used multiple times");
      seen.emplace(o, i);
      if (is_flag(*o)) {
        if (eq != std::string::npos)
          return error(cur, "unexpected value '" + a.substr(eq + 1) + "' for '" + arg_display(*o) +
                                "' found; no more were expected");
        continue;
      }
      std::string value;
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else {
        // The next word may be the value unless it is longer than one character, starts with a
        // hyphen and the option lacks the hyphen marker. A lone "-" is thus always accepted.
        bool next_ok = i + 1 < args.size() &&
                       !(args[i + 1].size() > 1 && args[i + 1][0] == '-' && !has_marker(*o, "hyphen"));
        if (!next_ok) return error(cur, "a value is required for '" + arg_display(*o) + "' but none was supplied");
        // Moves past the value so that the loop does not read it again as a word of its own.
        value = args[++i];
      }
      if (auto e = check_value(*o, value)) return error(cur, *e);
      continue;
    }
    // Only -h and, at the root, -V exist as short options. Other words with a leading hyphen are
    // refused here, so a positional such as -5 must follow "--"; a lone "-" passes through as a
    // positional.
    if (!only_positionals && a.size() > 1 && a[0] == '-') {
      if (a == "-h") {
        if (!help) help = CheckResult{CheckResult::Kind::Help, cur, false, ""};
        continue;
      }
      if (a == "-V" && cur == &root) {
        if (!help) help = CheckResult{CheckResult::Kind::Version, cur, false, ""};
        continue;
      }
      return error(cur, "unexpected argument '" + a + "' found");
    }
    CLI::App* before = cur;
    if (auto e = take_positional(a, i)) return error(before, *e);
  }
  if (help) return *help;

  if (is_group(*cur)) {
    // A group named with nothing after it gets its help page; if options followed but no
    // subcommand did, that is an error.
    if (after_cur == 0 || (cur == &root && args.empty())) {
      res.kind = CheckResult::Kind::GroupHelp;
      res.command = cur;
      return res;
    }
    return error(cur, "a subcommand is required but one was not provided");
  }

  for (CLI::App* c : chain) {
    std::vector<CLI::Option*> given;
    for (CLI::Option* o : c->get_options())
      if (seen.count(o)) given.push_back(o);
    // Puts the given options in the order they were typed, so a conflict message names the earlier
    // one first.
    std::sort(given.begin(), given.end(), [&](auto* x, auto* y) { return seen[x] < seen[y]; });
    for (CLI::Option* o : given)
      for (CLI::Option* ex : o->get_excludes())
        if (seen.count(ex) && seen[ex] > seen[o])
          return error(cur, "the argument '" + arg_display(*o) + "' cannot be used with '" + arg_display(*ex) + "'");
    std::vector<std::string> missing;
    for (CLI::Option* o : given)
      for (CLI::Option* need : o->get_needs())
        if (!seen.count(need)) missing.push_back(arg_display(*need));
    for (CLI::Option* o : c->get_options()) {
      if (seen.count(o)) continue;
      bool req = o->get_required();
      if (auto other = marker_value(*o, "unless")) {
        // Starts as required and is released only if the named option was given on this command.
        req = true;
        for (CLI::Option* p : c->get_options())
          if (p->get_name() == *other && seen.count(p)) req = false;
      }
      // Missing arguments are gathered and not returned at once, so the user sees all that this
      // command lacks in one message.
      if (req) missing.push_back(arg_display(*o));
    }
    if (!missing.empty()) {
      std::string msg = "the following required arguments were not provided:";
      for (auto& m : missing) msg += "\n  " + m;
      return error(cur, msg);
    }
  }
  return res;
}

}  // namespace norv::cli::app
