// Regular-expression values at work: compiling a pattern with its i/m/s flags, a per-thread
// bounded cache of compiled patterns, and matching, splitting and replacing with a $-template.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bases/value.hpp"
#include "core/regex/regex.hpp"

namespace norv::bases {

// A compiled pattern, or the error text "Invalid regular expression: {}".
using Compiled = std::variant<regex::Regex, std::string>;

Compiled compile_regex(std::string_view pattern, std::string_view flags);
// The compile result from the process's cache; the least recently used entries leave when it holds
// more than kRegexCacheEntries or weighs more than kRegexCacheBytes (patterns are formula values of
// up to 64 MiB). A result heavier than the whole budget is returned without being kept.
std::shared_ptr<const Compiled> compile_cached(std::string_view pattern, std::string_view flags);
inline constexpr size_t kRegexCacheEntries = 256;
inline constexpr size_t kRegexCacheBytes = size_t(256) << 20;
// Entries now in the cache and their weight (for tests).
size_t regex_cache_size();
size_t regex_cache_bytes();

Value regex_is_match(const RegExp& re, std::string_view subject);
Value regex_split(std::string_view subject, const RegExp& re);
Value regex_replace(std::string_view subject, const RegExp& re, std::string_view tmpl);

// One piece of a replacement template: literal text, a group by number, or a group by name.
struct TemplatePiece {
  enum class Kind { Literal, Group, Named };
  Kind kind = Kind::Literal;
  std::string text;  // literal text or group name
  int group = 0;
  bool operator==(const TemplatePiece&) const = default;
};
// $$ $& $n $nn $<name>; any other "$" is literal.
std::vector<TemplatePiece> translate_template(std::string_view tmpl);

}  // namespace norv::bases
