// Checking candidates against their file text and taking the hits in rank order: the regions
// of each scope, the match of a compiled query over a file or one region, and the windows of
// checks on the worker pool.
#include "core/search/check.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "core/platform/pool.hpp"
#include "core/search/plan.hpp"
#include "core/search/snippet.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::search {

using grammar::ScopeKind;

namespace {

using Range = std::pair<size_t, size_t>;

bool is_boundary(std::string_view t, size_t at) {
  return at <= t.size() && (at == t.size() || (static_cast<unsigned char>(t[at]) & 0xC0) != 0x80);
}

std::vector<Range> lines_of(std::string_view t) {
  std::vector<Range> out;
  size_t start = 0;
  while (true) {
    size_t nl = t.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(start, t.size());
      return out;
    }
    out.emplace_back(start, nl);
    start = nl + 1;
  }
}

const Regex& task_line_pattern() {
  static const Regex re = [] {
    Regex::Options opt;
    opt.caseless = false;
    std::string err;
    return *Regex::compile("^[ \\t]*(?:[-*+]|\\d{1,9}[.)])[ \\t]+\\[([^\\]])\\]", opt, err);
  }();
  return re;
}

std::vector<Range> ranges_for(const SetExpr& e, Context& ctx, int64_t id, std::string_view t) {
  std::vector<Range> out;
  switch (e.region) {
    case ScopeKind::Line: return lines_of(t);
    case ScopeKind::Block: {
      std::optional<Range> para;
      for (auto [s, end] : lines_of(t)) {
        if (text::trim_unicode_ws(t.substr(s, end - s)).empty()) {
          if (para) out.push_back(*para);
          para.reset();
        } else if (para) {
          para->second = end;
        } else {
          para = Range{s, end};
        }
      }
      if (para) out.push_back(*para);
      if (auto it = ctx.block_ranges.find(id); it != ctx.block_ranges.end()) {
        for (auto [s, end] : it->second) {
          if (s > end || end > t.size() || !is_boundary(t, s) || !is_boundary(t, end)) continue;
          Range r{s, end};
          if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
        }
      }
      return out;
    }
    case ScopeKind::Section: {
      std::vector<size_t> starts;
      if (auto it = ctx.heading_starts.find(id); it != ctx.heading_starts.end())
        for (auto s : it->second)
          if (s <= t.size() && is_boundary(t, s)) starts.push_back(s);
      std::sort(starts.begin(), starts.end());
      starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
      if (starts.empty()) return {{0, t.size()}};
      if (starts[0] != 0) out.emplace_back(0, starts[0]);
      for (size_t i = 0; i < starts.size(); ++i) out.emplace_back(starts[i], i + 1 < starts.size() ? starts[i + 1] : t.size());
      return out;
    }
    case ScopeKind::Task:
    case ScopeKind::TaskTodo:
    case ScopeKind::TaskDone: {
      for (auto [s, end] : lines_of(t)) {
        std::string_view line = t.substr(s, end - s);
        auto m = task_line_pattern().find(line);
        if (!m) continue;
        // The checkbox character sits just before the closing bracket.
        size_t box = m->second - 1;
        do --box;
        while (box > 0 && !is_boundary(line, box));
        std::string_view c = line.substr(box, m->second - 1 - box);
        bool todo = c == " ";
        bool done = c == "x" || c == "X";
        if (e.region == ScopeKind::Task || (e.region == ScopeKind::TaskTodo && todo) ||
            (e.region == ScopeKind::TaskDone && done))
          out.emplace_back(s, end);
      }
      return out;
    }
  }
  return out;
}

}  // namespace

FileText::FileText(std::string_view text, bool utf8_checked)
    : text_(text), utf8_(utf8_checked || text::valid_utf8(text)) {}

namespace {
bool whole_text_matches(const regex::Regex& re, const FileText& file) {
  return file.utf8() ? re.matches_checked_utf8(file.text()) : re.matches(file.text());
}
}  // namespace

bool file_matches(const SetExpr& e, Context& ctx, int64_t id, const FileText& file) {
  switch (e.type) {
    case SetExprType::All: return true;
    case SetExprType::And:
      for (const auto& c : e.children)
        if (!file_matches(c, ctx, id, file)) return false;
      return true;
    case SetExprType::Or:
      for (const auto& c : e.children)
        if (file_matches(c, ctx, id, file)) return true;
      return false;
    case SetExprType::Not: return !file_matches(e.children[0], ctx, id, file);
    case SetExprType::Set: return ctx.sets[e.set].count(id) > 0;
    case SetExprType::Term:
      return ctx.sets[e.set].count(id) > 0 && (!e.case_sensitive || whole_text_matches(ctx.matchers[e.matcher], file));
    case SetExprType::Regex: return whole_text_matches(ctx.regexes[e.regex], file);
    case SetExprType::Within: {
      for (auto [s, end] : ranges_for(e, ctx, id, file.text()))
        if (range_matches(e.children[0], ctx, id, file.text().substr(s, end - s), file)) return true;
      return false;
    }
  }
  return false;
}

bool range_matches(const SetExpr& e, Context& ctx, int64_t id, std::string_view range, const FileText& file) {
  switch (e.type) {
    case SetExprType::All: return true;
    case SetExprType::And:
      for (const auto& c : e.children)
        if (!range_matches(c, ctx, id, range, file)) return false;
      return true;
    case SetExprType::Or:
      for (const auto& c : e.children)
        if (range_matches(c, ctx, id, range, file)) return true;
      return false;
    case SetExprType::Not: return !range_matches(e.children[0], ctx, id, range, file);
    case SetExprType::Set: return ctx.sets[e.set].count(id) > 0;
    case SetExprType::Term: return ctx.matchers[e.matcher].matches(range);
    case SetExprType::Regex: return ctx.regexes[e.regex].matches(range);
    case SetExprType::Within: return file_matches(e, ctx, id, file);
  }
  return false;
}

namespace {

// Up to this many hits have their snippets cut on the calling thread.
constexpr size_t kSerialSnippets = 32;

bool needs_text(const SetExpr& e) {
  switch (e.type) {
    case SetExprType::Regex:
    case SetExprType::Within: return true;
    case SetExprType::Term: return e.case_sensitive;
    default:
      for (const auto& c : e.children)
        if (needs_text(c)) return true;
      return false;
  }
}

types::Hit hit_of(const FileRow& row, double score) {
  types::Hit hit;
  hit.path = row.path;
  hit.title = row.title;
  hit.score = score;
  return hit;
}

// Every candidate is a hit: skip the offset, then read the hits' files for their snippets. A
// candidate stamped by a scan counts by its stamp; only the hits shown have their rows read, and
// with paths only not even those.
std::vector<types::Hit> exact_hits(RankedCandidates& ranked, const ReadFile& read, const SearchOptions& opt,
                                   const std::vector<Regex>& exprs) {
  struct Shown {
    int64_t id;
    double score;
    const RankedCandidates::Stamp* stamp;
  };
  std::vector<Shown> page;
  size_t skipped = 0;
  ranked.prepare(opt.offset + std::min(opt.limit, ranked.size()));
  for (size_t i = 0; i < ranked.size() && page.size() < opt.limit; ++i) {
    const auto& at = ranked.at(i);
    const auto* st = ranked.stamp(at);
    if (st ? st->kind == types::Kind::Config : !ranked.row(at.id)) continue;
    if (skipped < opt.offset) {
      ++skipped;
      continue;
    }
    page.push_back({at.id, at.score, st});
  }
  std::vector<types::Hit> hits;
  std::vector<const FileRow*> shown;
  hits.reserve(page.size());
  if (opt.paths_only) {
    for (const auto& p : page) {
      types::Hit hit;
      hit.path = p.stamp ? std::string(p.stamp->path) : ranked.row(p.id)->path;
      hit.score = p.score;
      hits.push_back(std::move(hit));
    }
    return hits;
  }
  std::vector<int64_t> ids;
  ids.reserve(page.size());
  for (const auto& p : page) ids.push_back(p.id);
  ranked.prefetch_rows(std::move(ids));
  for (const auto& p : page) {
    const auto& found = ranked.row(p.id);
    if (!found) continue;  // within one snapshot a stamped row is still there
    hits.push_back(hit_of(*found, p.score));
    shown.push_back(&*found);
  }
  auto cut = [&](size_t k) {
    if (auto got = read(*shown[k])) hits[k].snippets = snippet::make_snippets(got->text, exprs);
  };
  // A page of hits is cut faster here than the workers can be started.
  if (hits.size() <= kSerialSnippets) {
    for (size_t k = 0; k < hits.size(); ++k) cut(k);
  } else {
    pool::for_each_index(hits.size(), cut);
  }
  return hits;
}

// Candidates are checked against their text in windows on the worker pool and taken in rank
// order. A candidate's failure (a pattern over its matching limits) counts only once the
// ranking reaches it, as if the files were checked one after another.
// A candidate of a long run is read and parsed by its stamp; its row is looked up only when
// it is a hit.
std::vector<types::Hit> checked_hits(RankedCandidates& ranked, const SetExpr& expr, Context& ctx, const ReadFile& read,
                                     const SearchOptions& opt, const std::vector<Regex>& exprs) {
  std::vector<types::Hit> hits;
  struct Checked {
    FileRow file;  // path and kind to read it by; the rest comes from its row
    double score = 0;
    bool stamped = false;  // known by its stamp to have a row
    bool matches = false;
    std::vector<types::Snippet> snippets;
    std::exception_ptr failure;
  };
  auto check = [&](Checked& ch) {
    try {
      std::optional<ReadText> got = read(ch.file);
      if (!got) return;
      FileText file(got->text, got->utf8_checked);
      ch.matches = file_matches(expr, ctx, ch.file.id, file);
      if (ch.matches && !opt.paths_only) ch.snippets = snippet::make_snippets(got->text, exprs);
    } catch (...) {
      ch.failure = std::current_exception();
    }
  };
  size_t skipped = 0;
  size_t window = std::max<size_t>(16, 2 * (opt.limit + opt.offset));
  for (size_t i = 0; i < ranked.size() && hits.size() < opt.limit;) {
    std::vector<Checked> batch;
    for (; i < ranked.size() && batch.size() < window; ++i) {
      const auto& at = ranked.at(i);
      Checked ch;
      ch.file.id = at.id;
      ch.score = at.score;
      if (const auto* st = ranked.stamp(at)) {
        if (st->kind == types::Kind::Config) continue;
        ch.file.path = std::string(st->path);
        ch.stamped = true;
        ch.file.kind = st->kind;
      } else {
        const auto& found = ranked.row(at.id);
        if (!found) continue;
        ch.file = *found;
      }
      batch.push_back(std::move(ch));
    }
    window = std::min<size_t>(window * 2, 1024);
    pool::for_each_index(batch.size(), [&](size_t k) { check(batch[k]); });
    for (auto& ch : batch) {
      if (hits.size() >= opt.limit) break;
      if (ch.failure) {
        if (!in_full_prefilter(expr, ctx, ch.file.id)) continue;
        std::rethrow_exception(ch.failure);
      }
      if (!ch.matches) continue;
      // A stamped candidate is known to have its row; with paths only it is not read.
      const FileRow* row = nullptr;
      if (!ch.stamped || !opt.paths_only) {
        const auto& found = ranked.row(ch.file.id);
        if (!found) continue;
        row = &*found;
      }
      if (skipped < opt.offset) {
        ++skipped;
        continue;
      }
      types::Hit hit;
      if (row) {
        hit = hit_of(*row, ch.score);
      } else {
        hit.path = ch.file.path;
        hit.score = ch.score;
      }
      if (opt.paths_only) hit.title.reset();
      hit.snippets = std::move(ch.snippets);
      hits.push_back(std::move(hit));
    }
  }
  return hits;
}

}  // namespace

std::vector<types::Hit> take_hits(RankedCandidates& ranked, const SetExpr& e, Context& ctx, const ReadFile& read,
                                  const SearchOptions& opt) {
  const bool text_needed = needs_text(e);
  const std::vector<Regex> exprs = opt.paths_only ? std::vector<Regex>{} : snippet::matcher_expressions(e, ctx);
  if (!text_needed) return exact_hits(ranked, read, opt, exprs);
  return checked_hits(ranked, e, ctx, read, opt, exprs);
}

}  // namespace norv::search
