// Building blocks of the command-line grammar. Every command tree is declared with these, so
// that value kinds, hyphen values, relations and help texts behave alike in the whole tree:
// the checker (check_command_line) and the help pages read what these helpers record on the
// CLI11 objects.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::cli::app {

// A command that only holds subcommands: one must be chosen, and the group given no arguments
// prints its own help as a usage error. `description` may hold a long form after a blank line.
CLI::App* add_group(CLI::App& parent, const std::string& name, const std::string& description);

// A command that takes arguments (or none).
CLI::App* add_command(CLI::App& parent, const std::string& name, const std::string& description);

// Positional `id`, shown as <VALUE_NAME> (or [VALUE_NAME] when optional). Empty help: no text.
CLI::Option* add_positional(CLI::App& cmd, const std::string& id, const std::string& value_name,
                            const std::string& help, bool required);

// Option "--id" (underscores as hyphens) taking one value, given at most once.
CLI::Option* add_value(CLI::App& cmd, const std::string& id, const std::string& value_name,
                       const std::string& help);


// Flag "--id": no value, true when present, given at most once.
CLI::Option* add_flag(CLI::App& cmd, const std::string& id, const std::string& help);

// Option that may be repeated; each occurrence appends its value, split at `delimiter` when set.
CLI::Option* add_repeatable(CLI::App& cmd, const std::string& id, const std::string& value_name,
                            const std::string& help, std::optional<char> delimiter = std::nullopt);

// Gives an argument an id other than its long name (`props` for --prop); readers find it by either.
CLI::Option* with_id(CLI::Option* o, const std::string& id);
std::optional<std::string> declared_id(const CLI::Option& o);

// True when the grammar declares a default (the empty text included).
bool has_default(const CLI::Option& o);

// Value kinds (text is the default and must be valid UTF-8).
CLI::Option* kind_path(CLI::Option* o);           // any bytes, taken as given
CLI::Option* kind_whole(CLI::Option* o);          // unsigned 64-bit, optional leading "+"
CLI::Option* kind_small_whole(CLI::Option* o);    // 0 to 4294967295
CLI::Option* kind_decimal(CLI::Option* o);        // 64-bit floating point
CLI::Option* kind_range(CLI::Option* o, uint64_t lo, uint64_t hi);  // whole number in lo..=hi
CLI::Option* kind_char(CLI::Option* o);           // exactly one Unicode scalar
CLI::Option* kind_uuid(CLI::Option* o);           // hyphenated or plain 32-hex UUID
CLI::Option* kind_one_of(CLI::Option* o, std::vector<std::string> names);  // exact, case-sensitive

// A value beginning with "-" is taken as the value instead of as an option.
CLI::Option* hyphen_values(CLI::Option* o);

// The value the parse result holds when the argument is absent; shown as "[default: X]".
CLI::Option* default_text(CLI::Option* o, const std::string& text);

// Relations, checked after the whole command line is read.
void conflicts(CLI::Option* a, CLI::Option* b);        // both ways
void requires_arg(CLI::Option* a, CLI::Option* needed);
void required_unless(CLI::Option* a, CLI::Option* present);

// What checking a command line against the grammar found.
struct CheckResult {
  enum class Kind { Ok, Help, Version, Error, GroupHelp } kind = Kind::Ok;
  const CLI::App* command = nullptr;  // the command the help or error belongs to
  bool long_help = false;
  std::string message;  // Error: the message without "error: "
};

// Walks `args` (without the program name) through the tree rooted at `root` and checks every
// rule the helpers above record. Nothing is stored; CLI11 parses afterwards.
CheckResult check_command_line(CLI::App& root, const std::vector<std::string>& args);

// Help page of a command: the first paragraph of each text (short) or the whole texts (long).
std::string render_help(const CLI::App& cmd, bool long_help);

// "Usage: norv search [OPTIONS] <QUERY>".
std::string usage_line(const CLI::App& cmd);

// A usage error as printed: "error: ...", the usage line and the hint, with the final newline.
std::string usage_error(const CLI::App& cmd, const std::string& message);

// The display form of an argument: "--format <FORMAT>", "--stdin" or "<PATH>".
std::string arg_display(const CLI::Option& o);

}  // namespace norv::cli::app
