// PCRE2 underneath: UTF + UCP so \b, \w and \s know Unicode; JIT when the platform has it, with
// a per-thread JIT stack; the interpreter otherwise. Limits apply to both.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex/regex.hpp"

#include <pcre2.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/error.hpp"

namespace norv::regex {

namespace {

// Enough for any sensible pattern over a note, small enough to stop a runaway one fast.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 10'000;
// A literal-words pattern matches subjects up to this size with the interpreter, until it has
// matched this much text in all: about what its machine-code compile costs.
constexpr size_t kInterpretedSubject = 16 * 1024;
constexpr size_t kInterpretedTotal = 16 * 1024;

struct MatchData {
  pcre2_match_data* md = nullptr;
  pcre2_jit_stack* jit = nullptr;
  pcre2_match_context* mctx = nullptr;
  bool jit_tried = false;
  MatchData() {
    md = pcre2_match_data_create(1, nullptr);
    mctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(mctx, kMatchLimit);
    pcre2_set_depth_limit(mctx, kDepthLimit);
  }
  // The JIT stack is mapped before the first machine-code match only.
  pcre2_match_context* for_jit() {
    if (!jit_tried) {
      jit_tried = true;
      jit = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
      if (jit) pcre2_jit_stack_assign(mctx, nullptr, jit);
    }
    return mctx;
  }
  ~MatchData() {
    pcre2_match_context_free(mctx);
    pcre2_match_data_free(md);
    if (jit) pcre2_jit_stack_free(jit);
  }
};

MatchData& thread_match_data() {
  thread_local MatchData d;
  return d;
}

std::string pcre_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace

struct Regex::Impl {
  std::string pattern;
  pcre2_code* code = nullptr;
  uint32_t heap_limit_kib = 4096;
  // Compiled to machine code before the first match, not at compile: most patterns a command
  // compiles (ignore rules, configuration) never match anything in a short command.
  mutable std::once_flag jit_once;
  mutable bool jit = false;
  const Impl& ready() const {
    std::call_once(jit_once, [this] { jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0; });
    return *this;
  }
  // Literal words: the text matched by the interpreter so far (see Options::literal_words).
  bool literal_words = false;
  mutable std::atomic<size_t> interpreted{0};
  // The options of a match of `subject` by the interpreter, or of one by the JIT after ready().
  uint32_t engine_for(size_t subject) const {
    if (literal_words && subject <= kInterpretedSubject &&
        interpreted.fetch_add(subject, std::memory_order_relaxed) + subject <= kInterpretedTotal)
      return PCRE2_NO_JIT;
    ready();
    return 0;
  }
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

std::optional<Regex> Regex::compile(std::string_view pattern, const Options& opt, std::string& error,
                                    size_t* error_offset) {
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (!opt.allow_byte_escape) flags |= PCRE2_NEVER_BACKSLASH_C;
  if (opt.caseless) flags |= PCRE2_CASELESS;
  if (opt.dotall) flags |= PCRE2_DOTALL;
  if (opt.match_invalid_utf) flags |= PCRE2_MATCH_INVALID_UTF;
  int err = 0;
  PCRE2_SIZE off = 0;
  impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &err, &off, nullptr);
  if (!impl->code) {
    error = pcre_message(err);
    if (error_offset) *error_offset = static_cast<size_t>(off);
    return std::nullopt;
  }
  if (opt.max_compiled_bytes) {
    size_t size = 0;
    pcre2_pattern_info(impl->code, PCRE2_INFO_SIZE, &size);
    if (size > opt.max_compiled_bytes) {
      error = fmt::format("compiled pattern would use {} bytes, more than the limit of {}", size, opt.max_compiled_bytes);
      return std::nullopt;
    }
  }
  impl->heap_limit_kib = static_cast<uint32_t>((opt.heap_limit_bytes + 1023) / 1024);
  impl->literal_words = opt.literal_words;
  Regex r;
  r.impl_ = std::move(impl);
  return r;
}

const std::string& Regex::pattern() const {
  static const std::string none;
  return impl_ ? impl_->pattern : none;
}

size_t Regex::compiled_bytes() const {
  if (!impl_) return 0;
  size_t size = 0, jit = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_SIZE, &size);
  if (impl_->ready().jit) pcre2_pattern_info(impl_->code, PCRE2_INFO_JITSIZE, &jit);
  return size + jit;
}

std::optional<std::pair<size_t, size_t>> Regex::find(std::string_view subject, size_t from) const {
  return find_with(subject, from, false);
}

bool Regex::matches_checked_utf8(std::string_view subject) const { return find_with(subject, 0, true).has_value(); }

std::optional<std::pair<size_t, size_t>> Regex::find_checked_utf8(std::string_view subject, size_t from) const {
  return find_with(subject, from, true);
}

std::optional<std::pair<size_t, size_t>> Regex::find_with(std::string_view subject, size_t from, bool checked) const {
  if (!impl_) return std::nullopt;
  MatchData& d = thread_match_data();
  // Match contexts are per thread, so one compiled pattern can be shared across threads.
  pcre2_set_heap_limit(d.mctx, impl_->heap_limit_kib);
  // A search from inside the subject continues an earlier search that checked its UTF-8 already.
  const uint32_t engine = impl_->engine_for(subject.size());
  const uint32_t options = (from > 0 || checked ? PCRE2_NO_UTF_CHECK : 0) | engine;
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, options, d.md,
                       engine ? d.mctx : d.for_jit());
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  // Text that is not UTF-8 holds no match rather than failing the whole search.
  if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) return std::nullopt;
  if (rc < 0) {
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT)
      throw Error::other("", fmt::format("the regular expression /{}/ is too costly to match ({}); simplify it",
                                         impl_->pattern, pcre_message(rc)));
    throw Error::other("", fmt::format("cannot match /{}/: {}", impl_->pattern, pcre_message(rc)));
  }
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(d.md);
  return std::make_pair(static_cast<size_t>(ov[0]), static_cast<size_t>(ov[1]));
}

std::optional<Regex::Groups> Regex::find_groups(std::string_view subject, size_t from) const {
  if (!impl_) return std::nullopt;
  MatchData& d = thread_match_data();
  pcre2_set_heap_limit(d.mctx, impl_->heap_limit_kib);
  // Sized for this pattern's groups; the shared one-pair match data serves plain finds.
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
      pcre2_match_data_create_from_pattern(impl_->code, nullptr), pcre2_match_data_free);
  if (!md) throw Error::other("", "out of memory for a regular expression match");
  const uint32_t engine = impl_->engine_for(subject.size());
  const uint32_t options = (from > 0 ? PCRE2_NO_UTF_CHECK : 0) | engine;
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, options,
                       md.get(), engine ? d.mctx : d.for_jit());
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) return std::nullopt;
  if (rc < 0) {
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT)
      throw Error::other("", fmt::format("the regular expression /{}/ is too costly to match ({}); simplify it",
                                         impl_->pattern, pcre_message(rc)));
    throw Error::other("", fmt::format("cannot match /{}/: {}", impl_->pattern, pcre_message(rc)));
  }
  uint32_t pairs = pcre2_get_ovector_count(md.get());
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  Groups out(pairs);
  for (uint32_t i = 0; i < pairs; ++i)
    if (ov[2 * i] != PCRE2_UNSET) out[i] = std::make_pair(static_cast<size_t>(ov[2 * i]), static_cast<size_t>(ov[2 * i + 1]));
  return out;
}

int Regex::group_number(std::string_view name) const {
  if (!impl_) return -1;
  std::string n(name);
  int rc = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return rc < 0 ? -1 : rc;
}

std::string regex_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    bool word = (u >= 0x80) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word && c != ' ' && u >= 0x20) out += '\\';
    if (u < 0x20) {
      out += fmt::format("\\x{{{:x}}}", u);
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace norv::regex
