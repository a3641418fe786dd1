// `norv search`: one full-text query over the index, printed as a ranked report with snippets
// (matches in reverse video on a terminal), as JSON, or as bare paths.
#include "cli/commands/search.hpp"

#include <unistd.h>

#include <chrono>
#include <fmt/format.h>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "core/reindex/ready.hpp"
#include "core/search/search.hpp"
#include "core/search/snippet.hpp"
#include "core/text/terminal.hpp"
#include "core/text/unicode.hpp"

namespace norv::cli::commands {

namespace search {

namespace {

bool is_white_space(uint32_t cp) { return norv::text::is_white_space(cp); }

}  // namespace

std::string squash_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  for (size_t i = 0; i < text.size();) {
    // A run of ASCII without white space (which in ASCII is the space and tab to carriage
    // return) is copied whole: most of a snippet.
    size_t run = i;
    while (run < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[run]);
      if (c >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r')) break;
      ++run;
    }
    if (run > i) {
      if (pending) out += ' ';
      pending = false;
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    uint32_t cp;
    size_t n = norv::text::decode_utf8(text, i, cp);
    if (is_white_space(cp)) {
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

void print_summary(std::string& out, uint64_t hits, const app::SearchArgs& args, uint64_t ms) {
  if (hits == 0) {
    out += fmt::format("no hits for {} in {} ms\n", args.query, ms);
    return;
  }
  out += fmt::format("{} hit(s) in {} ms", hits, ms);
  if (args.offset > 0) out += fmt::format(" (hits {}-{})", args.offset + 1, args.offset + hits);
  out += '\n';
  if (hits == args.limit) out += fmt::format("more may exist; page with --offset {}\n", args.offset + hits);
}

}  // namespace search

namespace {

// Returns whether the report carries the reverse-video markers; its other parts are then made
// terminal-safe here, since the output helper must write it as it stands.
bool print_report(std::string& out, const std::vector<types::Hit>& hits, const app::SearchArgs& args) {
  const bool tty = ::isatty(1) == 1 && output::escapes_allowed();
  const auto shown_text = [tty](const std::string& t) { return tty ? norv::text::terminal_safe(t) : t; };
  std::vector<std::string> scores;
  size_t width = 0;
  for (const auto& h : hits) {
    scores.push_back(fmt::format("{:.2f}", h.score));
    width = std::max(width, output::char_count(scores.back()));
  }
  const std::string indent(width + 2, ' ');
  for (size_t i = 0; i < hits.size(); ++i) {
    const auto& h = hits[i];
    if (i > 0) out += '\n';
    out += std::string(width - output::char_count(scores[i]), ' ') + scores[i] + "  " + shown_text(h.path) + '\n';
    if (h.title && *h.title != h.path) out += indent + shown_text(*h.title) + '\n';
    const size_t shown = std::min(h.snippets.size(), norv::search::snippet::kSnippetsPerHit);
    for (size_t s = 0; s < shown; ++s) {
      // Control characters go in every text report, not only on a terminal: a report saved to a
      // file or piped to a pager reaches a terminal too.
      const auto& text = h.snippets[s].text;
      std::string safe = tty ? norv::search::snippet::terminal_snippet(args.query, text)
                             : norv::search::snippet::terminal_safe(text);
      out += indent + search::squash_whitespace(safe) + '\n';
    }
    if (h.snippets.size() > shown)
      out += indent + fmt::format("\u2026 {} more match(es) in this note\n", h.snippets.size() - shown);
  }
  if (!hits.empty()) out += '\n';
  return tty && !hits.empty();
}

}  // namespace

void run_search(const app::Cli& cli, const app::SearchArgs& args, const std::string& root) {
  auto vault = open_vault(root);
  // A never-built index would answer every query with "no hits"; build it once instead.
  reindex::open_index_to_read(*vault, cli.json);
  norv::search::SearchOptions opt;
  opt.limit = size_t(args.limit);
  opt.offset = size_t(args.offset);
  opt.paths_only = args.paths_only;
  const auto t0 = std::chrono::steady_clock::now();
  auto hits = reindex::read_index(*vault, [&] { return norv::search::search(*vault, args.query, opt); });
  const auto t1 = std::chrono::steady_clock::now();
  const uint64_t ms = t1 < t0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count());

  if (cli.json) {
    if (args.paths_only) {
      json::Value paths = json::Value::array();
      for (const auto& h : hits) paths.push_back(h.path);
      output::print_json(paths);
    } else {
      output::print_record([&](json::PrettyWriter& w) { norv::search::hits_to_pretty(w, hits); });
    }
    output::write_stderr(fmt::format("norv: {} hit(s) in {} ms\n", hits.size(), ms));
    return;
  }
  std::string out;
  bool marked = false;
  if (args.paths_only) {
    for (const auto& h : hits) out += h.path + '\n';
  } else {
    marked = print_report(out, hits, args);
  }
  std::string summary;
  search::print_summary(summary, hits.size(), args, ms);
  if (marked) {
    out += norv::text::terminal_safe(summary);
    output::write_stdout_exact(out);
  } else {
    out += summary;
    output::write_stdout(out);
  }
}

}  // namespace norv::cli::commands
