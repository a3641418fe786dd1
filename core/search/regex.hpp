// Compiled regular expressions for search (PCRE2 with UTF and Unicode classes). Patterns come
// from queries, so every match runs under match, depth and heap limits; a match that hits one
// fails with a message instead of spinning or exhausting the stack.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace norv::search {

class Regex {
 public:
  struct Options {
    bool caseless = true;
    // Refuse a compiled pattern larger than this (0 = no limit of our own).
    size_t max_compiled_bytes = 0;
    // Heap the matcher may use for backtracking, in bytes.
    size_t heap_limit_bytes = 4u << 20;
  };

  // Compiles; on failure returns the engine's message in `error` and an empty handle.
  static std::optional<Regex> compile(std::string_view pattern, const Options& opt, std::string& error);

  // The first match at or after byte `from` of `subject`, as (start, end); nothing when there is
  // none. A search from `from` > 0 continues one that started at 0 on the same subject (its UTF-8
  // is not checked again). Throws the message-only error when a matching limit is hit.
  std::optional<std::pair<size_t, size_t>> find(std::string_view subject, size_t from = 0) const;
  bool matches(std::string_view subject) const { return find(subject).has_value(); }

  const std::string& pattern() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// The pattern text that matches `s` literally.
std::string regex_escape(std::string_view s);

}  // namespace norv::search
