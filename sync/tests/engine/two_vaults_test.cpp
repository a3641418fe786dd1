// Two vault folders, each with its own engine, syncing through the stand-in service on
// 127.0.0.1 (wss, throwaway authority): edits on both sides, the index a pull in small waves
// leaves, a delete against a local edit, a large file through signed URLs, faults the service
// injects, a pull cut short and taken up by a new engine, and secrets that must show nowhere.
// Every wait is bounded: a test that cannot converge fails instead of hanging.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/index/index.hpp"
#include "core/reindex/reindex.hpp"
#include "core/text/base64.hpp"
#include "core/text/hex.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/walk.hpp"
#include "proto/values.hpp"
#include "sync/tests/engine/support.hpp"
#include "tests/fakes/sync/fake.hpp"
#include "tests/support/sanitizer.hpp"
#include "tests/support/temp_dir.hpp"

namespace enginetest {
namespace {

using norv::fakes::sync::Fake;

const std::string kToken = "tok-e2e-5f1c9a7d3b";

std::string hex(std::span<const uint8_t> b) { return norv::text::hex_lower(b); }

// Something the tests make bad on purpose, for the process to survive: it is no sync error.
struct Killed : std::runtime_error {
  Killed() : std::runtime_error("killed") {}
};

class TwoVaults : public EngineTest {
 protected:
  struct Side {
    fs::path root;
    std::shared_ptr<norv::Vault> vault;
    std::unique_ptr<Engine<VaultCrypto>> engine;
    std::unique_ptr<WsTransport> link;
    std::vector<std::string> events;
    std::function<void(const SyncEvent&)> on_event;
  };

  void SetUp() override {
    EngineTest::SetUp();
    Fake::Options o;
    o.cert_pem = ca_->cert_pem;
    o.key_pem = ca_->key_pem;
    // The stand-in stops by itself after its lifetime; a sanitizer build, beside many other
    // tests, takes minutes for the large file alone.
    o.lifetime = std::chrono::milliseconds(norv::test_support::kSanitizerBuild ? 1200000 : 120000);
    o.tokens = {kToken};
    fake = std::make_unique<Fake>(o);
    a.root = dir.path;
    b.root = other.path;
  }
  void TearDown() override {
    for (Side* s : {&a, &b}) {
      s->link.reset();
      s->engine.reset();
    }
    fake.reset();
    EngineTest::TearDown();
  }

  config::Config cfg() {
    auto c = test_config();
    c.commit_wait_ms = 3000;
    c.blob_wait_ms = 1500;
    c.fetch_parallel = parallel;
    c.wave_ops = wave_ops;
    return c;
  }
  // (Re)opens a side's engine from what its folder holds, as a restarted process would.
  void open_side(Side& s) {
    s.link.reset();
    s.engine.reset();
    if (!s.vault) s.vault = norv::Vault::open_with(s.root.string());
    s.engine = Engine<VaultCrypto>::open_scoped(s.vault, VaultCrypto(test_keys()), cfg(), scope::Scope{});
    s.engine->on_event = [&s](const SyncEvent& ev) {
      s.events.push_back(ev.message);
      if (s.on_event) s.on_event(ev);
    };
  }
  void write(Side& s, const std::string& path, std::string_view bytes) { synctest::write_file(s.root / path, bytes); }
  std::string read(Side& s, const std::string& path) { return synctest::read_file(s.root / path); }

  // One cycle, reconnecting after link errors (a fault or a restart of the service); false when
  // eight tries did not complete one.
  bool cycle(Side& s) {
    if (!s.engine) open_side(s);
    for (int attempt = 0; attempt < 8; ++attempt) {
      try {
        if (!s.link) {
          s.link = WsTransport::connect(fake->url());
          s.engine->handshake(*s.link, kToken);
        }
        s.engine->run_cycle(*s.link);
        return true;
      } catch (const error::Error& e) {
        if (!is_link_error(e)) throw;
        s.link.reset();
      } catch (const norv::proto::LinkError&) {
        s.link.reset();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Cycles both sides until their trees and path ids agree and nothing waits to be pushed.
  void converge() {
    for (int round = 0; round < 6; ++round) {
      ASSERT_TRUE(cycle(a));
      ASSERT_TRUE(cycle(b));
      if (tree(a.root) == tree(b.root) && ids_of(a.engine->state) == ids_of(b.engine->state) &&
          !a.engine->state.pending && !b.engine->state.pending && a.engine->pull_side.incoming.empty() &&
          b.engine->pull_side.incoming.empty())
        return;
    }
    EXPECT_EQ(tree(b.root), tree(a.root));
    EXPECT_EQ(ids_of(b.engine->state), ids_of(a.engine->state));
    FAIL() << "the vaults did not converge";
  }
  size_t count(const Side& s, const std::string& message) {
    return size_t(std::count(s.events.begin(), s.events.end(), message));
  }
  // A side's full-text hits for a query of one of the index's text tables.
  std::set<std::string> text_hits(Side& s, const std::string& table, const std::string& query) {
    return s.vault->index().with_reader([&](norv::index::Connection& db) {
      std::set<std::string> out;
      auto st = db.prepare("SELECT f.path FROM " + table + " t JOIN files f ON f.id = t.rowid WHERE " + table + " MATCH ?1");
      st.bind(1, query);
      while (st.step()) out.insert(st.col_text(0));
      return out;
    });
  }

  synctest::TempDir other{"norv-engine-b"};
  std::unique_ptr<Fake> fake;
  Side a, b;
  uint64_t parallel = 4;
  uint64_t wave_ops = 512;
  bool restart_armed = false;
};

TEST_F(TwoVaults, EditsOnBothSidesMergeOrSettle) {
  write(a, "notes/n.md", "one\ntwo\nthree\nfour\nfive\nsix\nseven\n");
  write(a, "boards/b.canvas", R"({"nodes":[],"edges":[]})");
  converge();
  ASSERT_EQ(read(b, "notes/n.md"), read(a, "notes/n.md"));

  // Apart: both edits survive on both sides.
  write(a, "notes/n.md", "ONE\ntwo\nthree\nfour\nfive\nsix\nseven\n");
  write(b, "notes/n.md", "one\ntwo\nthree\nfour\nfive\nsix\nSEVEN\n");
  ASSERT_TRUE(cycle(a));
  ASSERT_TRUE(cycle(b));
  EXPECT_EQ(count(b, "Merged remote changes into notes/n.md"), 1u) << ::testing::PrintToString(b.events);
  converge();
  EXPECT_EQ(read(a, "notes/n.md"), "ONE\ntwo\nthree\nfour\nfive\nsix\nSEVEN\n");

  // On the same line: one version stays, the other is kept under the conflicts folder and the
  // decision is recorded.
  write(a, "notes/n.md", "ONE\ntwo\nthree from A\nfour\nfive\nsix\nSEVEN\n");
  write(b, "notes/n.md", "ONE\ntwo\nthree from B\nfour\nfive\nsix\nSEVEN\n");
  ASSERT_TRUE(cycle(a));
  ASSERT_TRUE(cycle(b));
  converge();
  const auto& resolved = b.engine->state.resolved;
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].path, "notes/n.md");
  std::set<std::string> versions = {read(b, "notes/n.md"), synctest::read_file(b.root / resolved[0].saved)};
  EXPECT_EQ(versions, (std::set<std::string>{"ONE\ntwo\nthree from A\nfour\nfive\nsix\nSEVEN\n",
                                             "ONE\ntwo\nthree from B\nfour\nfive\nsix\nSEVEN\n"}));
  EXPECT_TRUE(resolved[0].saved.starts_with(".norv/conflicts/")) << resolved[0].saved;
}

TEST_F(TwoVaults, PulledEditsAreFoundByTheirNewWordsOnlyBeforeAndAfterMerging) {
  for (int i = 0; i < 10; ++i)
    write(a, "notes/n" + std::to_string(i) + ".md", "# Note " + std::to_string(i) + "\n\noldword" + std::to_string(i) + " shared\n");
  converge();
  ASSERT_EQ(text_hits(b, "notes_fts", "shared").size(), 10u);
  // Edits of a few notes, pulled in small waves whose segments wait for the merge.
  for (int round = 0; round < 3; ++round) {
    const std::string n = std::to_string(round);
    write(a, "notes/n" + n + ".md", "# Note " + n + "\n\nnewword" + n + " shared\n");
    converge();
  }
  for (bool merged : {false, true}) {
    SCOPED_TRACE(merged ? "after merging" : "before merging");
    if (merged) ASSERT_TRUE(b.vault->index().merge_pending());
    for (int i = 0; i < 10; ++i) {
      const std::string n = std::to_string(i);
      const std::set<std::string> note = {"notes/n" + n + ".md"}, none;
      EXPECT_EQ(text_hits(b, "notes_fts", "oldword" + n), i < 3 ? none : note) << i;
      EXPECT_EQ(text_hits(b, "notes_fts", "newword" + n), i < 3 ? note : none) << i;
      // Trigrams only the new word has ("eww") or the old one ("ldw"), and the note's number.
      EXPECT_EQ(text_hits(b, "notes_tri", "eww AND rd" + n), i < 3 ? note : none) << i;
      EXPECT_EQ(text_hits(b, "notes_tri", "ldw AND rd" + n), i < 3 ? none : note) << i;
    }
    EXPECT_EQ(text_hits(b, "notes_fts", "shared").size(), 10u);
  }
}

// Every row a side's index holds for its files (ids and index times aside), its folders and
// what a few words and trigrams find.
std::vector<std::string> index_rows(norv::Vault& v) {
  return v.index().with_reader([](norv::index::Connection& db) {
    std::vector<std::string> out;
    auto all = [&](const char* label, const std::string& sql) {
      auto st = db.prepare(sql);
      while (st.step()) out.push_back(std::string(label) + " " + st.col_text(0));
    };
    all("file",
        "SELECT path || ' ' || kind || ' ' || size || ' ' || mtime_ms || ' ' || ctime_ms || ' ' || hex(hash) || ' ' || "
        "coalesce(title, '-') || ' ' || coalesce(fm_json, '-') || ' ' || fm_ok || ' ' || tasks_total || '/' || "
        "tasks_done FROM files ORDER BY path");
    all("dir", "SELECT path FROM dirs ORDER BY path");
    all("prop",
        "SELECT f.path || ' ' || p.key || '[' || p.idx || '] ' || quote(p.v_text) || ' ' || quote(p.v_num) || ' ' || "
        "quote(p.v_bool) || ' ' || quote(p.v_date) FROM props p JOIN files f ON f.id = p.file_id ORDER BY 1");
    all("tag", "SELECT f.path || ' ' || t.tag FROM tags t JOIN files f ON f.id = t.file_id ORDER BY 1");
    all("heading",
        "SELECT f.path || ' ' || h.level || ' ' || h.text || ' ' || h.b_start FROM headings h JOIN files f ON "
        "f.id = h.file_id ORDER BY 1");
    all("link",
        "SELECT s.path || ' ' || l.dst_path || ' ' || l.kind || ' ' || l.b_start || ' = ' || coalesce(d.path, "
        "CASE WHEN l.dst_file IS NULL THEN '-' ELSE '#stale' END) FROM links l JOIN files s ON s.id = l.src "
        "LEFT JOIN files d ON d.id = l.dst_file ORDER BY 1");
    all("date", "SELECT f.path || ' ' || d.day || ' ' || d.source FROM dates d JOIN files f ON f.id = d.file_id ORDER BY 1");
    for (const char* q : {"shared", "alpha", "moved", "edited", "props : beta", "sha*"})
      all("fts", std::string("SELECT '") + q + "' || ' ' || f.path FROM notes_fts JOIN files f ON f.id = "
                 "notes_fts.rowid WHERE notes_fts MATCH '" + q + "' ORDER BY 1");
    for (const char* q : {"har AND red", "\"[x]\"", "dit"})
      all("tri", std::string("SELECT '") + q + "' || ' ' || f.path FROM notes_tri JOIN files f ON f.id = "
                 "notes_tri.rowid WHERE notes_tri MATCH '" + q + "' ORDER BY 1");
    return out;
  });
}

// The same rows from a fresh index of the side's files, built by a whole re-index.
std::vector<std::string> rebuilt_rows(const fs::path& root) {
  // In a folder of its own, which takes the index's lock file with it.
  norv::test_support::TempDir side("norv-engine-rebuilt");
  const std::string file = side.abs("rebuilt.sqlite3");
  std::vector<std::string> out;
  {
    auto fresh = norv::Vault::open_with(root.string(), file);
    norv::reindex::whole_vault(*fresh, true);
    out = index_rows(*fresh);
  }
  return out;
}

// A pull in many small waves writes each wave's rows while it applies the next ones: once it
// is done, B's index holds what a re-index of B's files gives, after a first sync of notes whose
// links reach across waves and after moves, edits, deletes and new notes, some of them in
// folders and under names the first waves wrote.
TEST_F(TwoVaults, IndexAfterAPullEqualsARebuild) {
  wave_ops = 3;
  const std::vector<std::string> folders = {"", "p/", "p/q/", "r/"};
  for (int i = 0; i < 24; ++i) {
    const std::string n = std::to_string(i), next = std::to_string((i + 5) % 24);
    std::string text = i % 3 == 0 ? "---\ntags: [alpha, beta]\nstatus: open\ndue: 2024-05-0" + std::to_string(1 + i % 9) + "\n---\n" : "";
    text += "# Note " + n + "\n\nshared words [[n" + next + "]] [[Same]] [md](n" + next + ".md)\n- [" +
            (i % 2 ? "x" : " ") + "] task on 2024-06-0" + std::to_string(1 + i % 8) + "\n";
    write(a, folders[i % folders.size()] + "n" + n + ".md", text);
  }
  for (const std::string& f : folders) write(a, f + "Same.md", "# Same in " + f + "\n[[n1]]\n");
  write(a, "boards/b.canvas", R"({"nodes":[{"id":"1","type":"text","text":"[[n2]]","x":0,"y":0,"width":1,"height":1}],"edges":[]})");
  write(a, "assets/blob.bin", std::string("\x00\x01\xff shared", 10));
  // Cycles until B holds A's files; content slow to come waits for a later pull.
  auto sync_over = [&] {
    for (int round = 0; round < 6 && (round == 0 || tree(b.root) != tree(a.root)); ++round) {
      ASSERT_TRUE(cycle(a));
      ASSERT_TRUE(cycle(b));
    }
    ASSERT_EQ(tree(b.root), tree(a.root));
  };
  sync_over();
  EXPECT_EQ(index_rows(*b.vault), rebuilt_rows(b.root)) << "after the first sync";

  fs::rename(a.root / "n0.md", a.root / "r/moved0.md");
  fs::rename(a.root / "p/n1.md", a.root / "n1.md");
  fs::rename(a.root / "p/q", a.root / "s");
  fs::remove(a.root / "Same.md");
  fs::remove(a.root / "r/n3.md");
  write(a, "p/n5.md", "# Edited five\n\nedited words [[moved0]] [[Same]]\n");
  write(a, "r/n3.md.new.md", "# New\n[[n3]] [[n1]]\n");
  write(a, "p/q2/new.md", "---\ntags: [beta]\n---\nedited [[s/n2]]\n");
  sync_over();
  EXPECT_EQ(index_rows(*b.vault), rebuilt_rows(b.root)) << "after moves, edits and deletes";
}

TEST_F(TwoVaults, DeleteSparesAFileEditedHere) {
  write(a, "keep.md", "# Keep\n");
  write(a, "gone.md", "# Gone\n");
  converge();
  fs::remove(a.root / "keep.md");
  fs::remove(a.root / "gone.md");
  write(b, "keep.md", "# Keep\n\nEdited on B.\n");
  ASSERT_TRUE(cycle(a));
  ASSERT_TRUE(cycle(b));
  EXPECT_EQ(count(b, "keep.md was deleted elsewhere but changed here; keeping it"), 1u)
      << ::testing::PrintToString(b.events);
  EXPECT_FALSE(fs::exists(b.root / "gone.md"));
  converge();
  EXPECT_EQ(read(a, "keep.md"), "# Keep\n\nEdited on B.\n");
}

// A rename on one device and an edit of the same note on the other, pushed in either order:
// both devices end with one note, at the new name, holding the edit, and no copy beside it.
TEST_F(TwoVaults, AnEditMeetingAnUnpushedRenameFollowsIt) {
  for (bool edit_first : {true, false}) {
    SCOPED_TRACE(edit_first ? "the edit pushed first" : "the rename pushed first");
    const std::string from = edit_first ? "race-a.md" : "race-b.md", to = "moved/" + from;
    write(a, from, "# Race\n\nfirst line\n");
    converge();
    fs::create_directories(a.root / "moved");
    fs::rename(a.root / from, a.root / to);
    write(b, from, "# Race\n\nfirst line\nedited on B\n");
    if (edit_first) {
      ASSERT_TRUE(cycle(b));
      ASSERT_TRUE(cycle(a));
    } else {
      ASSERT_TRUE(cycle(a));
      ASSERT_TRUE(cycle(b));
    }
    converge();
    for (Side* s : {&a, &b}) {
      EXPECT_FALSE(fs::exists(s->root / from)) << s->root;
      ASSERT_TRUE(fs::exists(s->root / to)) << s->root;
      EXPECT_EQ(read(*s, to), "# Race\n\nfirst line\nedited on B\n") << s->root;
    }
    size_t copies = 0;
    for (const auto& [path, bytes] : tree(a.root)) copies += path.find(".conflict-") != std::string::npos;
    EXPECT_EQ(copies, 0u) << ::testing::PrintToString(tree(a.root));
  }
}

// B renames and edits a note onto a path where A holds a new file of its own, so A's copy of the
// note takes a free name beside it with B's content; a line A appends just before that write
// must be decided again, not overwritten at the new name.
TEST_F(TwoVaults, ALineAddedWhileAMovedNoteTakesANameBesideIsKept) {
  write(a, "race.md", "# Race\n\nfirst line\n");
  converge();
  fs::rename(b.root / "race.md", b.root / "taken.md");
  ASSERT_TRUE(cycle(b));
  write(b, "taken.md", "# Race\n\nfirst line\nedited on B\n");
  ASSERT_TRUE(cycle(b));
  write(a, "taken.md", "A's own note\n");
  bool appended = false;
  const fs::path root = a.root;
  norv::vault::testing::before_write = [&](std::string_view path) {
    const fs::path at = root / std::string(path);
    if (appended || !fs::exists(at) || path == "taken.md") return;
    appended = true;
    std::ofstream(at, std::ios::app) << "appended on A\n";
  };
  const bool done = cycle(a);
  norv::vault::testing::before_write = nullptr;
  ASSERT_TRUE(done);
  ASSERT_TRUE(appended) << "the race was not played" << ::testing::PrintToString(tree(a.root));
  converge();
  for (Side* s : {&a, &b}) {
    bool kept = false, edit = false, own = false;
    for (const auto& [path, bytes] : tree(s->root)) {
      kept |= bytes.find("appended on A\n") != std::string::npos;
      edit |= bytes.find("edited on B\n") != std::string::npos;
      own |= bytes == "A's own note\n";
    }
    EXPECT_TRUE(kept) << s->root << ::testing::PrintToString(tree(s->root));
    EXPECT_TRUE(edit) << s->root;
    EXPECT_TRUE(own) << s->root;
  }
}

TEST_F(TwoVaults, LargeFileTravelsThroughSignedUrls) {
  for (uint64_t p : {4, 1}) {
    SCOPED_TRACE(p);
    parallel = p;
    open_side(a);
    open_side(b);
    // New content each round, so every chunk travels again.
    std::string big(10u << 20, '\0');
    uint64_t x = 0x9e3779b97f4a7c15ull + p;
    for (auto& c : big) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = char(x);
    }
    const size_t seen = fake->snapshot()["http"].size();
    write(a, "media/big.bin", big);
    converge();
    EXPECT_TRUE(read(b, "media/big.bin") == big);
    EXPECT_EQ(b.engine->pull_side.fetch != nullptr, p > 1) << "only a fetch_parallel of 2 or more makes a pool";
    size_t puts = 0, gets = 0;
    auto http = fake->snapshot()["http"];
    for (size_t i = seen; i < http.size(); ++i) {
      const std::string m = http[i]["method"].get<std::string>();
      puts += m == "PUT";
      gets += m == "GET";
    }
    EXPECT_GE(puts, 3u);
    EXPECT_EQ(gets, puts) << "B fetched every chunk A uploaded, once";
  }
}

TEST_F(TwoVaults, FaultsOfTheServiceEndInEqualTrees) {
  struct Case {
    const char* name;
    std::function<void()> arm;
    bool drops = false;    // a link goes and its side connects again
    bool on_push = false;  // the fault meets A's push rather than B's pull
  };
  std::vector<Case> cases = {
      {"connection dropped after three frames", [&] { fake->fault("close-after-frames", "3"); }, true},
      {"connection dropped mid-blob", [&] { fake->fault("close-mid-blob"); }, true},
      {"op frames duplicated", [&] { fake->fault("dup-ops"); }},
      {"op frames reordered", [&] { fake->fault("reorder-ops"); }},
      {"blobs in several messages", [&] { fake->set("n-frames", "3"); }},
      {"restart mid-pull",
       [&] {
         restart_armed = true;
         norv::sync::engine::testing::before_pull = [&] {
           if (std::exchange(restart_armed, false)) fake->restart(std::chrono::milliseconds(200));
         };
       },
       true},
      {"no answer to the commit", [&] { fake->fault("close-after-frames", "0"); }, true, true},
      {"restart mid-push",
       [&] {
         restart_armed = true;
         a.on_event = [&](const SyncEvent& ev) {
           if (ev.message.starts_with("Uploading ") && std::exchange(restart_armed, false))
             fake->restart(std::chrono::milliseconds(200));
         };
       },
       true, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    const std::string n = std::to_string(round);
    write(a, "f" + n + "/one.md", "# One " + n + "\n");
    write(a, "f" + n + "/two.md", "# Two " + n + "\n");
    write(a, "f" + n + "/three.bin", std::string(3000 + round, char(round)));
    const uint64_t hellos = fake->snapshot()["hellos"].get<uint64_t>();
    const int64_t head = fake->snapshot()["head"].get<int64_t>();
    if (c.on_push) c.arm();
    ASSERT_TRUE(cycle(a));
    if (!c.on_push) c.arm();
    ASSERT_TRUE(cycle(b));
    EXPECT_FALSE(restart_armed) << "the restart hook ran";
    if (c.drops) EXPECT_GE(fake->snapshot()["hellos"].get<uint64_t>(), hellos + 1) << "a link was cut";
    converge();
    norv::sync::engine::testing::before_pull = nullptr;
    a.on_event = nullptr;
    fake->set("n-frames", "1");
    EXPECT_EQ(fake->snapshot()["head"].get<int64_t>(), head + 3) << "the service holds each op once";
    for (const auto* f : {"one.md", "two.md", "three.bin"})
      EXPECT_EQ(count(b, std::string("Downloaded f") + n + "/" + f), 1u) << ::testing::PrintToString(b.events);
  }
}

// Content that comes damaged once is tried again on the same link within seconds, however
// often that happened before on it; content that keeps coming damaged is tried ever more
// rarely, and taken in once it comes whole.
TEST_F(TwoVaults, ContentDamagedOnItsWayIsTriedAgainSoonOnTheSameLink) {
  write(a, "n.md", "v0\n");
  ASSERT_TRUE(cycle(a));
  open_side(b);
  auto clock = std::make_shared<DrivenTiming>();
  b.engine->timing = clock;
  ASSERT_TRUE(cycle(b));
  ASSERT_EQ(read(b, "n.md"), "v0\n");
  const uint64_t hellos = fake->snapshot()["hellos"].get<uint64_t>();
  auto& pull = b.engine->pull_side;
  // The wait before the next try of what is set aside; the clock stops just short of it, then
  // reaches it.
  auto wait_out = [&] {
    const auto due = pull.set_aside_due();
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - pull.set_aside_since).count();
    clock->ms = std::chrono::duration_cast<std::chrono::milliseconds>(due.time_since_epoch()).count() - 1;
    EXPECT_FALSE(b.engine->retry_set_aside_if_due());
    clock->ms += 1;
    EXPECT_TRUE(b.engine->retry_set_aside_if_due());
    return wait;
  };

  // Damaged once, four times over: the same short wait each time.
  std::vector<int64_t> waits;
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    const std::string text = "v" + std::to_string(round) + "\n";
    write(a, "n.md", text);
    ASSERT_TRUE(cycle(a));
    fake->fault("wrong-bytes");
    ASSERT_TRUE(cycle(b));
    ASSERT_EQ(pull.set_aside.size(), 1u) << ::testing::PrintToString(b.events);
    EXPECT_NE(read(b, "n.md"), text);
    waits.push_back(wait_out());
    ASSERT_TRUE(cycle(b));
    EXPECT_EQ(read(b, "n.md"), text);
    EXPECT_TRUE(pull.set_aside.empty());
  }
  EXPECT_LE(waits[0], 5000);
  EXPECT_EQ(waits, std::vector<int64_t>(4, waits[0]));

  // Damaged at every try: each wait twice the last, until it comes whole.
  write(a, "n.md", "v5\n");
  ASSERT_TRUE(cycle(a));
  fake->fault("wrong-bytes");
  ASSERT_TRUE(cycle(b));
  std::vector<int64_t> growing;
  for (int tries = 0; tries < 3; ++tries) {
    growing.push_back(wait_out());
    fake->fault("wrong-bytes");
    ASSERT_TRUE(cycle(b));
    ASSERT_EQ(pull.set_aside.size(), 1u);
  }
  growing.push_back(wait_out());
  ASSERT_TRUE(cycle(b));
  EXPECT_EQ(read(b, "n.md"), "v5\n");
  EXPECT_EQ(growing, (std::vector<int64_t>{waits[0], 2 * waits[0], 4 * waits[0], 8 * waits[0]}));
  EXPECT_EQ(fake->snapshot()["hellos"].get<uint64_t>(), hellos) << "a new link took the content in";
}

TEST_F(TwoVaults, PullCutShortIsTakenUpByANewEngine) {
  wave_ops = 2;
  for (int i = 0; i < 7; ++i) write(a, "n" + std::to_string(i) + ".md", "# " + std::to_string(i) + "\n");
  converge();  // A pushed; B may have everything already
  for (int i = 0; i < 7; ++i) write(a, "n" + std::to_string(i) + ".md", "# " + std::to_string(i) + " again\n");
  ASSERT_TRUE(cycle(a));
  // B dies on the third file it updates: the first wave is committed and saved, the second not.
  const int64_t before = b.engine->state.last_seq;
  open_side(b);
  int updates = 0;
  b.on_event = [&](const SyncEvent& ev) {
    if (ev.message.starts_with("Updated ") && ++updates == 3) throw Killed();
  };
  EXPECT_THROW(cycle(b), Killed);
  b.on_event = nullptr;
  const int64_t saved = state::State::load_space(b.root.string(), std::nullopt).last_seq;
  EXPECT_GT(saved, before) << "the first wave was saved";
  EXPECT_LT(saved, a.engine->state.last_seq) << "the second was not";
  open_side(b);
  EXPECT_EQ(b.engine->state.last_seq, saved);
  converge();
  for (int i = 0; i < 7; ++i) EXPECT_EQ(read(b, "n" + std::to_string(i) + ".md"), "# " + std::to_string(i) + " again\n");
}

TEST_F(TwoVaults, SecretsShowNowhere) {
  write(a, "a.md", "# A\n");
  write(a, "b.bin", std::string(5000, 'b'));
  converge();
  write(b, "a.md", "# A from B\n");
  converge();

  auto keys = test_keys();
  std::vector<std::string> secrets = {kToken};
  for (auto view : {keys.content(), keys.path(), keys.name(), keys.id()}) {
    secrets.push_back(std::string(view.begin(), view.end()));
    secrets.push_back(hex(view));
    secrets.push_back(norv::text::base64_encode(view));
  }
  std::array<uint8_t, 32> master;
  master.fill(7);
  secrets.push_back(hex(master));
  secrets.push_back(norv::text::base64_encode(master));

  auto look = [&](const std::string& where, const std::string& text) {
    for (size_t i = 0; i < secrets.size(); ++i)
      EXPECT_EQ(text.find(secrets[i]), std::string::npos) << "secret " << i << " in " << where;
  };
  for (const Side* s : {&a, &b}) {
    for (auto& ent : fs::recursive_directory_iterator(s->root))
      if (ent.is_regular_file()) look(ent.path().string(), synctest::read_file(ent.path()));
    for (const auto& m : s->events) look("an event", m);
    look("last_error", s->engine->state.last_error.value_or(""));
  }
  auto snap = fake->snapshot();
  size_t hellos = 0;
  for (const auto& f : snap["frames"]) {
    const std::string text = f.get<std::string>();
    if (text.find("\"t\":\"hello\"") != std::string::npos) {
      ++hellos;
      continue;
    }
    look("a frame the service received", text);
  }
  EXPECT_GE(hellos, 2u);
  snap.erase("frames");
  look("the service's log", snap.dump());
}

// A runner whose link is cut prints its link problem to standard error; neither that line nor
// anything else it prints carries the token.
TEST_F(TwoVaults, RunnerPrintsNoTokenToStandardError) {
  write(a, "a.md", "# A\n");
  open_side(a);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  a.engine->stop = stop;
  a.engine->on_event = [&](const SyncEvent& ev) {
    a.events.push_back(ev.message);
    if (ev.message == "Fully synced") stop->store(true);
  };
  // Ready and ops_end go out; the answer to the commit does not.
  fake->fault("close-after-frames", "2");
  EngineRun run;
  run.root = a.root.string();
  run.url = fake->url();
  run.token = kToken;
  run.stop = stop;
  std::thread guard([stop] {
    for (int i = 0; i < 300 && !stop->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop->store(true);
  });
  const fs::path err_file = fs::path(other.path) / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  auto result = EngineCore::run_inner(std::move(a.engine), run);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(fd);
  ::close(saved);
  guard.join();
  EXPECT_FALSE(result);
  const std::string err = synctest::read_file(err_file);
  EXPECT_NE(err.find("sync link lost ("), std::string::npos) << err;
  EXPECT_EQ(err.find(kToken), std::string::npos) << err;
  EXPECT_EQ(std::count(a.events.begin(), a.events.end(), "Fully synced"), 1);
}

// The cycle re-indexes while its first pull waits for the server. B's own new notes and an op
// of A for another path meet in one cycle: the plan pushes every one of B's notes, A's note is
// applied, and B's index then holds what a re-index of B's files gives, B's links to A's note
// resolved.
TEST_F(TwoVaults, LocalEditsAndAnIncomingOpMeetInOneCycle) {
  write(a, "seed.md", "# Seed\n");
  converge();
  write(a, "from-a.md", "# From A\n[[b0]]\n");
  ASSERT_TRUE(cycle(a));
  constexpr uint64_t kNotes = 150;
  for (uint64_t i = 0; i < kNotes; ++i)
    write(b, "b/b" + std::to_string(i) + ".md", "# B " + std::to_string(i) + "\n\nshared [[from-a]]\n");
  write(b, "seed.md", "# Seed edited in B\n");
  const CycleReport report = b.engine->run_cycle(*b.link);
  EXPECT_EQ(report.applied, (std::vector<Applied>{applied::Downloaded{"from-a.md"}}));
  EXPECT_EQ(report.pushed_ops, kNotes + 1);
  EXPECT_FALSE(report.partial);
  EXPECT_FALSE(b.engine->state.pending);
  EXPECT_EQ(index_rows(*b.vault), rebuilt_rows(b.root));
  converge();
  EXPECT_EQ(read(a, "seed.md"), "# Seed edited in B\n");
}

// A cycle whose re-index fails or whose link goes while it re-indexes. A failed re-index ends
// the cycle with its own error, also when the link went meanwhile; a lost link ends it with the
// link error once the re-index is done. Either way the op the server sent is not applied, and
// once the index opens again and a new link is made, the vaults agree.
TEST_F(TwoVaults, ReindexAndLinkFailuresInTheFirstPull) {
  struct Case {
    const char* name;
    bool index_broken;
    bool link_lost;
  };
  const Case cases[] = {
      {"link lost during the re-index", false, true},
      {"re-index failed", true, false},
      {"re-index failed and link lost", true, true},
  };
  const fs::path db = b.root / ".norv/cache.sqlite3";
  // B's engine and vault opened anew, over an index that cannot be opened (a folder stands where
  // its database was) or over one that can.
  auto reopen_b = [&](bool broken) {
    b.link.reset();
    b.engine.reset();
    b.vault.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove_all(db.string() + suffix);
    if (broken) fs::create_directory(db);
    open_side(b);
  };
  write(a, "seed.md", "# Seed\n");
  converge();
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(++round);
    // B is away while A pushes, so that the op comes in B's next handshake.
    reopen_b(c.index_broken);
    write(a, "from-a-" + n + ".md", "# From A " + n + "\n");
    ASSERT_TRUE(cycle(a));
    for (int i = 0; i < 150; ++i)
      write(b, "b" + n + "/n" + std::to_string(i) + ".md", "# B " + n + "." + std::to_string(i) + "\n");
    const int64_t seq = b.engine->state.last_seq;
    const int64_t head = fake->snapshot()["head"].get<int64_t>();
    // Ready and A's op go out; the link goes before ops_end, which the pull waits for.
    if (c.link_lost) fake->fault("close-after-frames", "2");
    b.link = WsTransport::connect(fake->url());
    b.engine->handshake(*b.link, kToken);
    std::optional<error::Error> failure;
    try {
      b.engine->run_cycle(*b.link);
    } catch (const error::Error& e) {
      failure = e;
    }
    ASSERT_TRUE(failure) << "the cycle failed";
    if (c.index_broken) {
      ASSERT_EQ(failure->kind(), error::Kind::Core) << failure->message();
      ASSERT_TRUE(failure->core());
      EXPECT_EQ(failure->core()->kind(), norv::error::Kind::Index) << failure->message();
    } else {
      EXPECT_EQ(failure->kind(), error::Kind::Transport) << failure->message();
      // The re-index was done before the cycle ended: every new note of B has its row.
      const int64_t rows = b.vault->index().with_reader([&](norv::index::Connection& conn) {
        auto st = conn.prepare("SELECT count(*) FROM files WHERE path LIKE ?1");
        st.bind(1, "b" + n + "/%");
        return st.step() ? st.col_int(0) : int64_t(-1);
      });
      EXPECT_EQ(rows, 150);
    }
    EXPECT_FALSE(fs::exists(b.root / ("from-a-" + n + ".md"))) << "nothing was applied";
    EXPECT_EQ(b.engine->state.last_seq, seq);
    EXPECT_EQ(state::State::load_space(b.root.string(), std::nullopt).last_seq, seq);
    EXPECT_EQ(fake->snapshot()["head"].get<int64_t>(), head) << "nothing was pushed";
    reopen_b(false);
    converge();
    EXPECT_EQ(read(b, "from-a-" + n + ".md"), "# From A " + n + "\n");
  }
}

}  // namespace
}  // namespace enginetest
