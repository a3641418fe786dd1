// After any sequence of the vault's own writes, the index resolves every link as a rebuild from
// the files does. Random sequences (fixed seeds) of single writes, moves, trashes, write
// batches and outside edits picked up by a tree re-index run on a small vault full of names
// that several files share; after every step the links table is compared with the one a fresh
// index of the same files holds. A second walk mixes in property edits of notes with
// frontmatter, headings, blocks and tasks, and compares every row of every file and what the
// full-text tables find. A third walk compares what searches answer, order and scores
// included, with a fresh index, and a rebuild at its end with a fresh index again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/reindex/path.hpp"
#include "core/reindex/reindex.hpp"
#include "core/search/search.hpp"
#include "core/tests/reindex/fixture.hpp"
#include "core/vault/batch.hpp"
#include "core/vault/prop_edit.hpp"
#include "tests/support/temp_dir.hpp"

using norv::reindex_testing::TempVault;
namespace fs = std::filesystem;

namespace {

// Names that collide on purpose: the same leaf in several folders, letter case, ".md" and
// ".MD", a file named like a note without its extension, multi-segment targets, targets
// relative to the note.
const std::vector<std::string> kPaths = {
    "Same.md",          "same.md",         "Same",         "a/Same.md",   "b/Same.md",
    "b/same.md",        "a/b/Same.md",     "c/Same.MD",    "note.md",     "projects/note.md",
    "x/projects/Note.md", "my-note.md",    "y/my_note.md", "New.md",      "a/New.md",
};
const std::vector<std::string> kFolders = {"a", "b", "c", "x", "y", "projects", "a/b", "d", "e/f"};
const std::vector<std::string> kLinks = {
    "[[Same]]",   "[[same]]",      "[[SAME.md]]",      "[[a/Same]]",          "[[b/Same.md]]",
    "[[Same.MD]]", "[[a/b/Same]]", "![[Same]]",        "[md](Same.md)",       "[[projects/note]]",
    "[[Note]]",   "[[note.md]]",   "[[x/projects/note]]", "[[my_note]]",      "[[New]]",
    "[[e/f/Same]]", "[[d/Same]]", "[up](../Same.md)", "[here](./note.md)", "![img](../a/New.md)",
    "[down](./b/same)",
};

const std::vector<std::string> kProps = {"status", "tags", "due", "n", "up", "aliases"};

struct Walk {
  TempVault t;
  std::mt19937 rng;
  bool props = false;  // richer notes and property edits
  bool passes = false;  // outside edits are caught by an incremental whole-vault pass
  explicit Walk(uint32_t seed, bool with_props = false) : rng(seed), props(with_props) {}

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  bool on_disk(const std::string& p) const { return fs::exists(t.abs(p)); }
  bool is_file(const std::string& p) const { return fs::is_regular_file(t.abs(p)); }

  // Every vault file on disk, outside .norv/.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(t.root()); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = fs::relative(it->path(), t.root()).string();
      if (rel == ".norv") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string some_file() {
    auto fs = files();
    return fs.empty() ? std::string() : fs[pick(fs.size())];
  }
  std::string free_path() {
    for (int i = 0; i < 20; ++i) {
      const std::string& p = kPaths[pick(kPaths.size())];
      if (!on_disk(p) && !blocked(p)) return p;
    }
    return {};
  }
  // A path whose parent is a file cannot be written.
  bool blocked(const std::string& p) const {
    for (size_t s = p.find('/'); s != std::string::npos; s = p.find('/', s + 1))
      if (is_file(p.substr(0, s))) return true;
    return false;
  }
  std::string note_text() {
    std::string s;
    if (props && pick(3) != 0) {
      s += "---\n";
      if (pick(2) == 0) s += "status: " + std::string(pick(2) == 0 ? "open" : "done") + "\n";
      if (pick(2) == 0) s += "tags: [alpha, " + std::string(pick(2) == 0 ? "beta" : "gamma") + "]\n";
      if (pick(2) == 0) s += "due: 2024-05-0" + std::to_string(1 + pick(9)) + "\n";
      if (pick(2) == 0) s += "up: \"" + kLinks[pick(kLinks.size())] + "\"\n";
      s += "---\n";
    }
    s += "# note\n";
    for (size_t n = pick(4); n > 0; --n) s += kLinks[pick(kLinks.size())] + "\n";
    if (props) {
      if (pick(2) == 0) s += "## part " + std::to_string(pick(3)) + "\n";
      if (pick(2) == 0) s += "- [" + std::string(pick(2) == 0 ? " " : "x") + "] task #delta\n";
      if (pick(2) == 0) s += "kept paragraph ^blk" + std::to_string(pick(3)) + "\n";
      s += pick(2) == 0 ? "quartz words\n" : "basalt words\n";
    }
    return s;
  }
  norv::FmValue prop_value(const std::string& key) {
    using norv::FmValue;
    if (key == "tags") return FmValue::list({FmValue::text("alpha"), FmValue::text(pick(2) == 0 ? "beta" : "epsilon")});
    if (key == "due") return pick(2) == 0 ? FmValue::date("2024-06-0" + std::to_string(1 + pick(9)))
                                          : FmValue::datetime("2024-06-01T10:3" + std::to_string(pick(10)));
    if (key == "n") return pick(2) == 0 ? FmValue::number(double(pick(5))) : FmValue::boolean(pick(2) == 0);
    if (key == "up") return FmValue::text(kLinks[pick(kLinks.size())]);
    if (key == "aliases") return FmValue::list({FmValue::text("other name")});
    return FmValue::text(pick(2) == 0 ? "open" : "quartz");
  }
  // One key of a note set or removed through the vault's property edit.
  std::string prop_step() {
    std::string p = some_file();
    if (p.empty()) return "no note for a property";
    const std::string& key = kProps[pick(kProps.size())];
    try {
      if (pick(4) == 0) {
        norv::vault::remove_prop_at(t.v(), p, key, std::nullopt);
        return "remove prop " + key + " of " + p;
      }
      norv::vault::set_prop_at(t.v(), p, key, prop_value(key), std::nullopt);
      return "set prop " + key + " of " + p;
    } catch (const norv::Error& e) {
      return "prop " + key + " of " + p + " refused: " + e.what();
    }
  }
  std::string some_folder() {
    for (int i = 0; i < 10; ++i) {
      const std::string& d = kFolders[pick(kFolders.size())];
      if (fs::is_directory(t.abs(d))) return d;
    }
    return {};
  }
  std::string free_folder() {
    for (int i = 0; i < 10; ++i) {
      const std::string& d = kFolders[pick(kFolders.size())];
      if (!on_disk(d) && !blocked(d)) return d;
    }
    return {};
  }

  // One change through one of the vault's roads; returns what it did, for the failure message.
  std::string step() {
    norv::Vault& v = t.v();
    if (props && pick(2) == 0) return prop_step();
    switch (pick(8)) {
      case 0:
      case 1: {
        std::string p = pick(3) == 0 ? some_file() : free_path();
        if (p.empty()) return "nothing to write";
        v.write(p, note_text(), std::nullopt);
        return "write " + p;
      }
      case 2: {
        std::string from = some_file(), to = free_path();
        if (from.empty() || to.empty()) return "nothing to move";
        v.move_path(from, to);
        return "move " + from + " " + to;
      }
      case 3: {
        std::string p = some_file();
        if (p.empty()) return "nothing to trash";
        v.trash(p);
        return "trash " + p;
      }
      case 4: {
        std::string from = some_folder(), to = free_folder();
        if (from.empty() || to.empty() || to.rfind(from + "/", 0) == 0) return "no folder to move";
        if (pick(2) == 0) {
          v.move_path(from, to);
          return "move folder " + from + " " + to;
        }
        v.trash(from);
        return "trash folder " + from;
      }
      case 5:
      case 6: {
        norv::vault::Batch batch;
        std::string what = "batch:";
        for (size_t n = 1 + pick(3); n > 0; --n) {
          switch (pick(3)) {
            case 0: {
              std::string p = pick(3) == 0 ? some_file() : free_path();
              if (p.empty()) break;
              v.write_in(batch, p, note_text());
              what += " write " + p;
              break;
            }
            case 1: {
              std::string from = some_file(), to = free_path();
              if (from.empty() || to.empty()) break;
              v.move_in(batch, from, to);
              what += " move " + from + " " + to;
              break;
            }
            case 2: {
              std::string p = some_file();
              if (p.empty()) break;
              v.trash_in(batch, p);
              what += " trash " + p;
              break;
            }
          }
        }
        v.commit(std::move(batch));
        return what;
      }
      default: {
        if (passes) {
          // Another program edits or deletes a few files; `norv index` catches them up.
          std::string what = "outside, then a pass:";
          for (size_t n = 1 + pick(3); n > 0; --n) {
            std::string p = pick(2) == 0 ? some_file() : free_path();
            if (p.empty()) continue;
            if (is_file(p) && pick(2) == 0) {
              fs::remove(t.abs(p));
              what += " delete " + p;
            } else {
              t.put(p, note_text());
              t.shift_mtime(p, 5000);
              what += " write " + p;
            }
          }
          norv::reindex::whole_vault(v, false);
          return what;
        }
        // Another program edits or deletes a file; the watcher re-indexes that path.
        std::string p = pick(2) == 0 ? some_file() : free_path();
        if (p.empty()) return "nothing to edit outside";
        if (is_file(p) && pick(2) == 0) {
          fs::remove(t.abs(p));
          v.reindex_tree(p);
          return "outside delete " + p;
        }
        t.put(p, note_text());
        t.shift_mtime(p, 5000);
        v.reindex_tree(p);
        return "outside write " + p;
      }
    }
  }
};

// Every link as "source -> target @offset = resolved path" ("" unresolved, "#stale" for an id
// that names no file), with the indexed files.
std::vector<std::string> links_view(norv::Vault& v) {
  return v.index().with_reader([](norv::index::Connection& db) {
    std::vector<std::string> out;
    auto files = db.prepare("SELECT path FROM files WHERE kind <> 'config' ORDER BY path");
    while (files.step()) out.push_back("file " + files.col_text(0));
    auto st = db.prepare(
        "SELECT s.path || ' -> ' || l.dst_path || ' @' || l.b_start || ' = ' || "
        "coalesce(d.path, CASE WHEN l.dst_file IS NULL THEN '' ELSE '#stale' END) "
        "FROM links l JOIN files s ON s.id = l.src LEFT JOIN files d ON d.id = l.dst_file ORDER BY 1");
    while (st.step()) out.push_back(st.col_text(0));
    return out;
  });
}

// Every row of every indexed file (configuration aside, as above) but the ones a rebuild makes
// anew (ids, stamps), and the files
// a few words and trigrams find (the trigram table keeps no positions, so no phrases).
std::vector<std::string> rows_view(norv::Vault& v) {
  return v.index().with_reader([](norv::index::Connection& db) {
    std::vector<std::string> out;
    auto all = [&](const char* label, const char* sql) {
      auto st = db.prepare(sql);
      while (st.step()) out.push_back(std::string(label) + " " + st.col_text(0));
    };
    all("file",
        "SELECT path || ' ' || kind || ' ' || hex(hash) || ' ' || coalesce(title, '-') || ' ' || "
        "coalesce(fm_json, '-') || ' ' || fm_ok || ' ' || tasks_total || '/' || tasks_done FROM files WHERE kind <> 'config' ORDER BY path");
    all("prop",
        "SELECT f.path || ' ' || p.key || '[' || p.idx || '] ' || quote(p.v_text) || ' ' || quote(p.v_num) || ' ' || "
        "quote(p.v_bool) || ' ' || quote(p.v_date) FROM props p JOIN files f ON f.id = p.file_id ORDER BY 1");
    all("tag", "SELECT f.path || ' ' || t.tag FROM tags t JOIN files f ON f.id = t.file_id ORDER BY 1");
    all("heading",
        "SELECT f.path || ' ' || h.level || ' ' || h.text || ' ' || h.slug || ' ' || h.b_start || '-' || h.b_end "
        "FROM headings h JOIN files f ON f.id = h.file_id ORDER BY f.path, h.b_start");
    all("block",
        "SELECT f.path || ' ' || b.block_id || ' ' || b.b_start || '-' || b.b_end || ' ' || b.line_start || '-' || "
        "b.line_end FROM blocks b JOIN files f ON f.id = b.file_id ORDER BY 1");
    all("date",
        "SELECT f.path || ' ' || d.day || ' ' || quote(d.at) || ' ' || d.source || ' ' || quote(d.key) || ' ' || "
        "quote(d.b_start) || ' ' || quote(d.b_end) FROM dates d JOIN files f ON f.id = d.file_id ORDER BY 1");
    all("link",
        "SELECT s.path || ' ' || l.dst_path || ' ' || quote(l.anchor) || ' ' || quote(l.alias) || ' ' || l.kind || ' ' "
        "|| l.b_start || '-' || l.b_end FROM links l JOIN files s ON s.id = l.src ORDER BY 1");
    for (const char* q : {"quartz", "basalt", "open", "alpha", "epsilon", "2024", "part", "qu*", "props : open", "title : note"}) {
      auto st = db.prepare(
          "SELECT f.path FROM notes_fts JOIN files f ON f.id = notes_fts.rowid WHERE notes_fts MATCH ?1 ORDER BY 1");
      st.bind(1, std::string_view(q));
      while (st.step()) out.push_back(std::string("fts ") + q + " " + st.col_text(0));
    }
    for (const char* q : {"uar AND rtz", "\"ue:\"", "\"[x]\"", "\"tus\" AND \"pen\""}) {
      auto st = db.prepare(
          "SELECT f.path FROM notes_tri JOIN files f ON f.id = notes_tri.rowid WHERE notes_tri MATCH ?1 ORDER BY 1");
      st.bind(1, std::string_view(q));
      while (st.step()) out.push_back(std::string("tri ") + q + " " + st.col_text(0));
    }
    return out;
  });
}

std::vector<std::string> rebuilt_view(const TempVault& t, int n,
                                      std::vector<std::string> (*view)(norv::Vault&) = links_view) {
  // Outside the vault, so the vault's own walks never meet it; its folder takes the index's
  // lock file with it.
  norv::test_support::TempDir side("norv-reindex-rebuild");
  const std::string index = side.abs("rebuild-" + std::to_string(n) + ".sqlite3");
  std::vector<std::string> out;
  {
    auto fresh = norv::Vault::open_with(t.root(), index);
    norv::reindex::whole_vault(*fresh, true);
    out = view(*fresh);
  }
  return out;
}

// Walks 40 random steps from each seed; after every step the links equal a rebuild's, else the
// steps so far are shown.
void expect_links_follow_walks(std::initializer_list<uint32_t> seeds, bool passes) {
  for (uint32_t seed : seeds) {
    Walk r(seed);
    r.passes = passes;
    std::vector<std::string> done;
    for (int i = 0; i < 40; ++i) {
      done.push_back(r.step());
      auto want = rebuilt_view(r.t, i);
      auto got = links_view(r.t.v());
      if (got != want) {
        std::string trail;
        for (const auto& d : done) trail += "\n  " + d;
        ADD_FAILURE() << "seed " << seed << ", after:" << trail;
        EXPECT_EQ(got, want);
        break;
      }
    }
  }
}

TEST(LinksAfterWrites, EqualARebuildAfterEveryStep) { expect_links_follow_walks({1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}, false); }

TEST(LinksAfterWrites, EqualARebuildAfterIncrementalPasses) {
  expect_links_follow_walks({21u, 22u, 23u, 24u, 25u, 26u}, true);
}

// Walks with property edits; with `merge_in_background` the vault's index leaves the full-text
// merging of its small commits to its own thread, as a long-lived server's does, and runs it
// itself every few steps.
void expect_rows_follow_walks(std::initializer_list<uint32_t> seeds, bool merge_in_background) {
  for (uint32_t seed : seeds) {
    Walk r(seed, true);
    if (merge_in_background) r.t.v().index().merge_in_background();
    std::vector<std::string> done;
    for (int i = 0; i < 40; ++i) {
      done.push_back(r.step());
      if (merge_in_background && i % 5 == 4) r.t.v().index().merge_pending();
      auto want = rebuilt_view(r.t, i, rows_view);
      auto got = rows_view(r.t.v());
      auto want_links = rebuilt_view(r.t, i);
      auto got_links = links_view(r.t.v());
      if (got != want || got_links != want_links) {
        std::string trail;
        for (const auto& d : done) trail += "\n  " + d;
        ADD_FAILURE() << "seed " << seed << ", after:" << trail;
        EXPECT_EQ(got, want);
        EXPECT_EQ(got_links, want_links);
        break;
      }
    }
  }
}

TEST(IndexAfterPropertyEdits, EqualsARebuildAfterEveryStep) { expect_rows_follow_walks({11u, 12u, 13u, 14u, 15u, 16u}, false); }

TEST(IndexAfterPropertyEdits, EqualsARebuildAfterEveryStepWithMergesInTheBackground) {
  expect_rows_follow_walks({17u, 18u, 19u, 20u}, true);
}

// Each search's hits in order, with their scores; a few words found in most notes, whose scores
// hang on the tables' row count and token totals most.
struct Ranked {
  std::string query;
  std::vector<std::pair<std::string, double>> hits;
};
std::vector<Ranked> ranked_view(norv::Vault& v) {
  std::vector<Ranked> out;
  for (const char* q : {"note", "words", "quartz", "basalt", "open", "alpha", "part", "task", "quartz OR basalt",
                        "note words", "title:note", "#delta"}) {
    Ranked r{q, {}};
    for (const auto& h : norv::search::search(v, q, 200, 0)) r.hits.emplace_back(h.path, h.score);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Ranked> rebuilt_ranking(const TempVault& t, int n) {
  // Outside the vault, as the rebuilt view's.
  norv::test_support::TempDir side("norv-reindex-ranked");
  const std::string index = side.abs("ranked-" + std::to_string(n) + ".sqlite3");
  std::vector<Ranked> out;
  {
    auto fresh = norv::Vault::open_with(t.root(), index);
    norv::reindex::whole_vault(*fresh, true);
    out = ranked_view(*fresh);
  }
  return out;
}

// The first difference between two rankings, or "" when they agree to 1e-9.
std::string scored(const std::pair<std::string, double>& hit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " %.12g", hit.second);
  return hit.first + buf;
}
std::string ranking_difference(const std::vector<Ranked>& got, const std::vector<Ranked>& want) {
  for (size_t i = 0; i < want.size(); ++i) {
    const auto &g = got[i].hits, &w = want[i].hits;
    for (size_t k = 0; k < std::max(g.size(), w.size()); ++k) {
      const std::string gs = k < g.size() ? scored(g[k]) : "(none)";
      const std::string ws = k < w.size() ? scored(w[k]) : "(none)";
      if (k >= g.size() || k >= w.size() || g[k].first != w[k].first || std::fabs(g[k].second - w[k].second) > 1e-9)
        return "search `" + want[i].query + "` hit " + std::to_string(k) + ": got " + gs + ", a fresh index gives " + ws;
    }
  }
  return {};
}

// Walks of every kind of step, each search compared with a fresh index's after every step; at
// the end `index --rebuild`'s pass must give a fresh index's answers too.
void expect_ranking_follows_walks(std::initializer_list<uint32_t> seeds, bool passes, bool merge_in_background = false) {
  for (uint32_t seed : seeds) {
    Walk r(seed, true);
    r.passes = passes;
    if (merge_in_background) r.t.v().index().merge_in_background();
    std::vector<std::string> done;
    std::string diff;
    for (int i = 0; i < 40 && diff.empty(); ++i) {
      done.push_back(r.step());
      if (merge_in_background && i % 5 == 4) r.t.v().index().merge_pending();
      diff = ranking_difference(ranked_view(r.t.v()), rebuilt_ranking(r.t, i));
    }
    if (diff.empty()) {
      done.push_back("index --rebuild");
      norv::reindex::whole_vault(r.t.v(), true);
      diff = ranking_difference(ranked_view(r.t.v()), rebuilt_ranking(r.t, 40));
    }
    if (!diff.empty()) {
      std::string trail;
      for (const auto& d : done) trail += "\n  " + d;
      ADD_FAILURE() << "seed " << seed << ": " << diff << "\nafter:" << trail;
    }
  }
}

TEST(RankingAfterEdits, EqualsAFreshIndexAfterEveryStep) { expect_ranking_follows_walks({31u, 32u, 33u}, false); }

TEST(RankingAfterEdits, EqualsAFreshIndexAfterIncrementalPasses) { expect_ranking_follows_walks({35u}, true); }

TEST(RankingAfterEdits, EqualsAFreshIndexWithMergesInTheBackground) { expect_ranking_follows_walks({37u}, false, true); }

// A cache whose totals still count rows long gone (as deletes used to leave them) is counted
// anew by a rebuild.
TEST(RankingAfterEdits, RebuildCountsTotalsAnew) {
  TempVault t;
  for (int i = 0; i < 6; ++i)
    t.put("n" + std::to_string(i) + ".md", "# note\n" + std::string(i % 2 ? "quartz" : "basalt") + " words\n");
  norv::reindex::whole_vault(t.v(), true);
  ASSERT_EQ(ranking_difference(ranked_view(t.v()), rebuilt_ranking(t, 0)), "");
  // 40 rows and 500 tokens in every column.
  t.v().index().write_tx([](norv::index::Tx& tx) {
    tx.db().exec("UPDATE notes_fts_data SET block = x'288374837483748374' WHERE id = 1");
  });
  ASSERT_NE(ranking_difference(ranked_view(t.v()), rebuilt_ranking(t, 1)), "");
  norv::reindex::whole_vault(t.v(), true);
  EXPECT_EQ(ranking_difference(ranked_view(t.v()), rebuilt_ranking(t, 2)), "");
}

// A cache written by the older rules (totals that still count rows long gone, a relative link
// left unresolved, no marker of the current rules) is brought up to date by the next open.
TEST(RankingAfterEdits, AnOlderCacheIsBroughtUpToDateOnOpen) {
  TempVault t;
  for (int i = 0; i < 6; ++i)
    t.put("n" + std::to_string(i) + ".md", "# note\n" + std::string(i % 2 ? "quartz" : "basalt") + " words\n");
  t.put("data/h.csv", "a,b\n");
  t.put("crops/t.md", "# note\n[log](../data/h.csv)\n");
  norv::reindex::whole_vault(t.v(), true);
  t.v().index().write_tx([](norv::index::Tx& tx) {
    tx.db().exec("UPDATE notes_fts_data SET block = x'288374837483748374' WHERE id = 1");
    tx.db().exec("UPDATE links SET dst_file = NULL");
    tx.db().exec("DELETE FROM meta WHERE k = 'derived_rules'");
  });
  ASSERT_NE(ranking_difference(ranked_view(t.v()), rebuilt_ranking(t, 0)), "");
  t.handle().reset();
  auto reopened = norv::Vault::open_with(t.root());
  reopened->index().writer();
  EXPECT_EQ(ranking_difference(ranked_view(*reopened), rebuilt_ranking(t, 1)), "");
  EXPECT_EQ(links_view(*reopened), rebuilt_view(t, 2));
}

// The sequence the fault was first seen with, named step by step.
TEST(LinksAfterWrites, TrashHandsTheLinkToTheOnlyOtherCandidate) {
  TempVault t;
  t.v().write("Same.md", "root\n", std::nullopt);
  t.v().write("a/Same.md", "a\n", std::nullopt);
  t.v().write("a/New.md", "[[Same]]\n", std::nullopt);
  t.v().move_path("a/Same.md", "b/Same.md");
  t.v().trash("Same.md");
  EXPECT_EQ(t.one("SELECT d.path FROM links l JOIN files d ON d.id = l.dst_file WHERE l.dst_path = ?1", "Same"),
            "b/Same.md");
  EXPECT_EQ(links_view(t.v()), rebuilt_view(t, 0));
}

// A first build of a few long notes, full of links, is written in batches by size, with the
// scattered indexes made after the rows: it holds what a vault indexed one file at a time holds.
TEST(IndexAfterPropertyEdits, AFirstBuildOfLongNotesEqualsOneFileAtATime) {
  TempVault t;
  for (int i = 0; i < 5; ++i) {
    std::string body = "---\ntags: [long]\nn: " + std::to_string(i) + "\n---\n# Note " + std::to_string(i) + "\n";
    for (int line = 0; body.size() < (1u << 20) + 4096; ++line)
      body += line % 50 ? std::string(200, 'a' + line % 26) + " quartz\n"
                        : "- [[n" + std::to_string((i + line) % 6) + "]] and [md](n" + std::to_string(line % 5) + ".md)\n";
    t.put("sub/n" + std::to_string(i) + ".md", body);
    norv::reindex::whole_vault(t.v(), false);
  }
  EXPECT_EQ(rows_view(t.v()), rebuilt_view(t, 0, rows_view));
  EXPECT_EQ(links_view(t.v()), rebuilt_view(t, 1));
}

}  // namespace
