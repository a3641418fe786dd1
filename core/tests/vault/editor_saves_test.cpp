// An editor's saves (a temporary renamed over the note, no write lock) against norv's writers on
// the same few notes: every road that replaces a note (edit, guarded write, batch write, staged
// batch write) appends a token line, as does the editor. No save and no acknowledged write may
// be lost. The editor replaces with an exchange only to see what its save displaced: a token it
// overwrote without having read it is the editor's own loss and is excused; any other token
// missing at the end is a loss on norv's side. Seeded and bounded by counts, never by time.
// Beside it, an append into a note that lands while norv replaces it is kept as a version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/vault/batch.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/warning.hpp"
#include "core/write/atomic.hpp"
#include "core/write/hash.hpp"
#include "tests/support/temp_vault.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kNotes = 3;
constexpr int kWriters = 3;
constexpr int kWritesEach = 120;
constexpr int kEditorSavesMax = 200000;

std::string note(int i) { return "n" + std::to_string(i) + ".md"; }

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.insert(l);
  return out;
}

enum class Road { Edit, Write, Batch, Staged };
const char* road_name(Road r) {
  switch (r) {
    case Road::Edit: return "edit";
    case Road::Write: return "write";
    case Road::Batch: return "batch";
    case Road::Staged: return "staged";
  }
  return "?";
}

// One norv write of `token` onto the note by `road`; true when acknowledged.
bool norv_write(norv::Vault& v, Road road, const std::string& path, const std::string& token) {
  auto plus = [&](const std::string& text) { return text + token + "\n"; };
  try {
    if (road == Road::Edit) {
      v.edit(path, [&](const std::optional<std::string>& cur) { return plus(cur.value_or("")); }, std::nullopt);
      return true;
    }
    const std::string text = slurp(v.abs_path(path));
    const std::string expected = norv::write::hash_bytes(text);
    if (road == Road::Write) {
      v.write(path, plus(text), expected);
      return true;
    }
    norv::vault::Batch b;
    if (road == Road::Batch) {
      v.write_in(b, path, plus(text), expected);
    } else {
      size_t i = v.stage_in(b, path, plus(text), expected);
      v.flush_staged(b);
      v.finish_staged(b, i);
    }
    v.commit(std::move(b));
    return true;
  } catch (const norv::Error& e) {
    if (e.kind() == norv::error::Kind::Changed) return false;
    ADD_FAILURE() << road_name(road) << " " << path << ": " << e.what();
    return false;
  }
}

struct Outcome {
  std::vector<std::set<std::string>> acked{kNotes}, excused{kNotes};
  std::mutex lock;
  void ack(int n, const std::string& token) {
    std::lock_guard<std::mutex> l(lock);
    acked[n].insert(token);
  }
};

}  // namespace

TEST(EditorSaves, NoSaveAndNoAcknowledgedWriteIsLost) {
  norv::test_support::TempVault t("norv-editor-saves");
  for (int i = 0; i < kNotes; ++i) t.put(note(i), "start\n");
  Outcome out;
  std::atomic<int> writers_left{kWriters};
  std::atomic<int> editor_saves{0};
  bool no_exchange = false;

  std::thread editor([&] {
    std::mt19937 rng(7);
    for (int k = 0; k < kEditorSavesMax && writers_left.load() > 0; ++k) {
      const int n = int(rng() % kNotes);
      const std::string target = t.abs(note(n));
      const std::string tmp = t.abs("." + note(n) + ".swp");
      const std::string read = slurp(target);
      const std::string token = "e" + std::to_string(k);
      std::ofstream(tmp, std::ios::binary) << read << token << "\n";
      if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        no_exchange = true;
        ::unlink(tmp.c_str());
        return;
      }
      const std::string displaced = slurp(tmp);
      ::unlink(tmp.c_str());
      out.ack(n, token);
      ++editor_saves;
      // A person types between saves: norv's writers get room to land some of theirs.
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      if (displaced != read) {
        std::set<std::string> had = lines_of(read);
        std::lock_guard<std::mutex> l(out.lock);
        for (const auto& line : lines_of(displaced))
          if (!had.count(line)) out.excused[n].insert(line);
      }
    }
  });

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      std::mt19937 rng(100 + w);
      auto v = norv::Vault::open_with(t.dir.string());
      for (int k = 0; k < kWritesEach; ++k) {
        const int n = int(rng() % kNotes);
        const Road road = static_cast<Road>(rng() % 4);
        const std::string token = "w" + std::to_string(w) + "-" + std::to_string(k) + "-" + road_name(road);
        if (norv_write(*v, road, note(n), token)) out.ack(n, token);
      }
      --writers_left;
    });
  for (auto& th : writers) th.join();
  editor.join();
  if (no_exchange) GTEST_SKIP() << "this file system has no atomic exchange to see what a save displaced";

  size_t lost = 0, acked = 0;
  for (int n = 0; n < kNotes; ++n) {
    const std::set<std::string> final_lines = lines_of(t.get(note(n)));
    for (const auto& token : out.acked[n]) {
      ++acked;
      if (final_lines.count(token) || out.excused[n].count(token)) continue;
      ++lost;
      ADD_FAILURE() << note(n) << ": " << (token[0] == 'e' ? "editor save " : "acknowledged write ") << token
                    << " is lost";
    }
    // No temporary of norv's is left beside the notes.
    for (const auto& e : fs::directory_iterator(t.dir))
      EXPECT_EQ(e.path().filename().string().find(".norv-tmp-"), std::string::npos) << e.path();
  }
  std::cerr << "editor saves: " << editor_saves.load() << ", acknowledged in all: " << acked << ", lost: " << lost
            << "\n";
}

namespace {
std::string append_to;
// A shell appends (`>>`) to the note in the instant between the compare and the replace.
int append_before_rename(norv::write::testing::Step s) {
  if (s == norv::write::testing::Step::Rename && !append_to.empty()) {
    std::ofstream(append_to, std::ios::app) << "appended\n";
    append_to.clear();
  }
  return 0;
}
}  // namespace

// What a program wrote into the note while an edit or a guarded write replaced it is kept as a
// version, with a warning naming it, as a sync batch keeps it.
TEST(EditorSaves, AnAppendWhileANoteIsReplacedIsKept) {
  norv::test_support::TempVault t("norv-editor-append");
  enum class Road { Edit, Write };
  for (Road road : {Road::Edit, Road::Write}) {
    const char* name = road == Road::Edit ? "edit" : "write";
    t.put("n.md", "old\n");
    std::vector<norv::vault::WarningEvent> events;
    std::mutex mu;
    auto previous = norv::vault::set_warning_sink([&](const norv::vault::WarningEvent& ev) {
      std::lock_guard<std::mutex> l(mu);
      events.push_back(ev);
    });
    append_to = t.abs("n.md");
    norv::write::testing::set_fail_hook(append_before_rename);
    if (road == Road::Edit)
      t.v->edit("n.md", [](const std::optional<std::string>&) { return std::string("new\n"); }, std::nullopt);
    else
      t.v->write("n.md", "new\n", norv::write::hash_bytes("old\n"));
    norv::write::testing::set_fail_hook(nullptr);
    norv::vault::set_warning_sink(std::move(previous));

    EXPECT_EQ(t.get("n.md"), "new\n") << name;
    ASSERT_EQ(events.size(), 1u) << name;
    EXPECT_EQ(events[0].message, "a file changed while it was replaced; the replaced version is kept") << name;
    ASSERT_EQ(events[0].fields.size(), 2u) << name;
    EXPECT_EQ(events[0].fields[0], (std::pair<std::string, std::string>{"path", "n.md"})) << name;
    EXPECT_EQ(t.get(events[0].fields[1].second), "old\nappended\n") << name;
  }
}
