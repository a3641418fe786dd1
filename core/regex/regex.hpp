// Compiled regular expressions: the one home of PCRE2 in the program. Every pattern is UTF-8
// with Unicode classes (\b, \w and \s know Unicode) and runs under match, depth and heap limits,
// JIT-compiled where the platform allows; a match that hits a limit throws instead of answering.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::regex {

class Regex {
 public:
  struct Options {
    bool caseless = false;
    // `.` matches line breaks too.
    bool dotall = false;
    // A subject that is not UTF-8 is still searched, its bad bytes matching nothing; otherwise
    // such a subject holds no match at all.
    bool match_invalid_utf = false;
    // `\C` matches one byte and so can end a match inside a character; allowed only for callers
    // that ask whether there is a match, never where it is.
    bool allow_byte_escape = false;
    // Refuse a compiled pattern larger than this (0 = no limit of our own).
    size_t max_compiled_bytes = 0;
    // Heap the matcher may use for backtracking, in bytes.
    size_t heap_limit_bytes = 4u << 20;
    // The pattern is literal text, escaped, with word boundaries and white space runs between:
    // it never backtracks, so no limit can be reached on a small subject. Small subjects are then
    // matched by the interpreter, which answers the same, until enough text has been matched to
    // repay compiling the pattern to machine code; a short command matching one note never pays
    // for that compile.
    bool literal_words = false;
  };

  // Compiles; on failure returns the engine's message in `error` (and, when asked, the byte
  // offset in the pattern where it gave up) and an empty handle.
  static std::optional<Regex> compile(std::string_view pattern, const Options& opt, std::string& error,
                                      size_t* error_offset = nullptr);

  // The first match at or after byte `from` of `subject`, as (start, end); nothing when there is
  // none. A search from `from` > 0 continues one that started at 0 on the same subject (its UTF-8
  // is not checked again). Throws the message-only error when a matching limit is hit. A
  // default-constructed Regex matches nothing.
  std::optional<std::pair<size_t, size_t>> find(std::string_view subject, size_t from = 0) const;
  bool matches(std::string_view subject) const { return find(subject).has_value(); }
  // As matches, for a subject the caller has checked to be UTF-8 already: the engine's own check
  // of the whole subject would cost more than most matches.
  bool matches_checked_utf8(std::string_view subject) const;
  // As find, for a subject the caller has checked to be UTF-8 already.
  std::optional<std::pair<size_t, size_t>> find_checked_utf8(std::string_view subject, size_t from = 0) const;

  // The spans of a match and of each capture group (group 0 is the whole match); a group that
  // took no part has no span.
  using Groups = std::vector<std::optional<std::pair<size_t, size_t>>>;
  // As find, with every capture group.
  std::optional<Groups> find_groups(std::string_view subject, size_t from = 0) const;
  // The number of the named group, or -1 when the pattern has no group of that name.
  int group_number(std::string_view name) const;

  const std::string& pattern() const;
  // Memory held by the compiled pattern (interpreter and JIT code), for callers that budget it.
  size_t compiled_bytes() const;

 private:
  std::optional<std::pair<size_t, size_t>> find_with(std::string_view subject, size_t from, bool checked) const;
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// The pattern text that matches `s` literally.
std::string regex_escape(std::string_view s);

}  // namespace norv::regex
