// Glob patterns matched against whole "/"-separated paths: `*`, `?`, `[...]`, `{a,b}`, `**` as
// a whole segment and `\` escapes. In the default mode `*` and `?` also match "/"; with
// literal_separator they never do. Patterns compile to regular expressions (core/regex), so a
// match that hits the matching limit throws. Knows nothing of vaults.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::glob {

struct Options {
  bool literal_separator = false;
};

class Program;

class Glob {
 public:
  // The compiled glob, or nullopt with a description of the fault in `error`.
  static std::optional<Glob> compile(std::string_view pattern, Options opts, std::string* error);
  bool is_match(std::string_view path) const;
  const std::string& pattern() const { return pattern_; }
  // The pattern as a regular-expression fragment (no anchors).
  const std::string& regex() const { return regex_; }

 private:
  std::string pattern_, regex_;
  std::shared_ptr<const Program> prog_;
};

// Several globs matched at once: a path matches when any member matches.
class GlobSet {
 public:
  GlobSet() = default;
  static std::optional<GlobSet> build(const std::vector<Glob>& globs, std::string* error);
  bool is_match(std::string_view path) const;
  bool empty() const { return !prog_; }

 private:
  std::shared_ptr<const Program> prog_;
};

}  // namespace norv::glob
