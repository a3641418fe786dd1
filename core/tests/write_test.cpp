// Atomic writes, content hashes, kept versions and the trash, on a temporary folder.
#include "core/write/atomic.hpp"
#include "core/write/hash.hpp"
#include "core/write/names.hpp"
#include "core/write/read.hpp"
#include "core/write/trash.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "core/error.hpp"
#include "core/platform/clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace nw = norv::write;
using norv::Error;
using norv::error::Kind;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

unsigned current_umask() {
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".norv-tmp-") != std::string::npos) out.push_back(e.path().string());
  return out;
}

// 2025-03-14T10:15:00Z
norv::platform::clock::TimePoint fixed_now() {
  return norv::platform::clock::TimePoint(std::chrono::seconds(1741947300));
}

template <typename F>
Error error_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return Error::other("", "");
}

class WriteTest : public ::testing::Test {
 protected:
  norv::test_support::TempDir tmp{"norv-write"};
  fs::path root = tmp.path();
  void TearDown() override {
    nw::testing::set_fail_hook(nullptr);
    norv::platform::clock::set_now(nullptr);
    // A test may leave the folder unwritable; the folder's removal needs it back.
    std::error_code ec;
    fs::permissions(root, fs::perms::all, ec);
  }
};

}  // namespace

TEST_F(WriteTest, HashesAreBlake3Hex) {
  EXPECT_EQ(nw::hash_bytes(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  std::string big(100000, 'x');
  put(root / "big", big);
  EXPECT_EQ(nw::hash_file((root / "big").string()), nw::hash_bytes(big));
  put(root / "empty", "");
  EXPECT_EQ(nw::hash_file((root / "empty").string()), nw::hash_bytes(""));
  auto e = error_of([&] { nw::hash_file((root / "missing").string()); });
  EXPECT_EQ(e.kind(), Kind::Io);
  EXPECT_EQ(e.path(), (root / "missing").string());
}

TEST_F(WriteTest, ReadsUtf8TextOrFails) {
  put(root / "big.yaml", std::string(20000, 'y') + "\u00e9");
  put(root / "empty.yaml", "");
  put(root / "bad.yaml", "a\xff");
  fs::create_directories(root / "folder.yaml");
  EXPECT_EQ(nw::read_utf8((root / "big.yaml").string()), std::string(20000, 'y') + "\u00e9");
  EXPECT_EQ(nw::read_utf8((root / "empty.yaml").string()), "");
  // A folder opens but cannot be read: an error that says it is a folder, not an empty text.
  struct Case { const char* name; const char* message_has; };
  for (auto c : {Case{"missing.yaml", "No such file"}, Case{"folder.yaml", "Is a directory"},
                 Case{"bad.yaml", "valid UTF-8"}}) {
    auto e = error_of([&] { nw::read_utf8((root / c.name).string()); });
    EXPECT_EQ(e.kind(), Kind::Io) << c.name;
    EXPECT_EQ(e.path(), (root / c.name).string()) << c.name;
    EXPECT_NE(e.message().find(c.message_has), std::string::npos) << c.name << ": " << e.message();
  }
}

// What is not a plain file (a FIFO, a device) is refused unread by the readers of the vault's
// files, so nothing waits on a FIFO or reads a device without end; a file the user names is read
// whatever it is, a pipe included.
TEST_F(WriteTest, OnlyPlainFilesAreReadUnlessTheUserNamedThem) {
  ASSERT_EQ(::mkfifo((root / "fifo.md").c_str(), 0644), 0);
  for (const std::string& p : {(root / "fifo.md").string(), std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(p);
    auto r = nw::read_whole(p);
    EXPECT_FALSE(r.regular);
    EXPECT_NE(r.err, 0);
    EXPECT_TRUE(r.bytes.empty());
    auto e = error_of([&] { nw::read_utf8(p); });
    EXPECT_EQ(e.message(), "io error at " + p + ": not a regular file");
    EXPECT_EQ(error_of([&] { nw::hash_file(p); }).message(), "io error at " + p + ": not a regular file");
  }
  // A final link is refused where the caller asks, followed elsewhere.
  put(root / "real.md", "real\n");
  fs::create_symlink(root / "real.md", root / "link.md");
  EXPECT_EQ(nw::read_whole((root / "link.md").string()).bytes, "real\n");
  auto refused = nw::read_whole((root / "link.md").string(), nw::FinalLink::Refuse);
  EXPECT_FALSE(refused.regular);
  EXPECT_EQ(nw::read_failure((root / "link.md").string(), refused).message(),
            "io error at " + (root / "link.md").string() + ": not a regular file");
  // A pipe the user names, as the shell's <(...) gives one.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "secret\n", 7), 7);
  ::close(fds[1]);
  EXPECT_EQ(nw::read_utf8_named("/dev/fd/" + std::to_string(fds[0])), "secret\n");
  ::close(fds[0]);
  EXPECT_EQ(nw::read_utf8_named((root / "real.md").string()), "real\n");
}

TEST_F(WriteTest, WritesCreatingFoldersAndLeavesNoTemporaryFile) {
  fs::path target = root / "notes" / "deep" / "a.md";
  EXPECT_EQ(nw::write_atomic(target.string(), "first"), nw::hash_bytes("first"));
  EXPECT_EQ(nw::write_atomic(target.string(), "second"), nw::hash_bytes("second"));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_TRUE(temp_files(target.parent_path()).empty());
  std::string h = nw::write_atomic_with(target.string(), "third", nw::barrier_flush);
  EXPECT_EQ(h, nw::hash_bytes("third"));
  EXPECT_EQ(read_file(target), "third");
  // A folder that cannot be made is named in the error.
  put(root / "blocker", "a file, not a folder");
  auto e = error_of([&] { nw::write_atomic((root / "blocker/sub/x.md").string(), "x"); });
  EXPECT_EQ(e.kind(), Kind::Io);
  EXPECT_EQ(e.path(), (root / "blocker/sub").string());
}

namespace {
nw::testing::Step failing_step;
int fail_at_step(nw::testing::Step s) { return s == failing_step ? EIO : 0; }
}  // namespace

// Whatever step fails, the target keeps its bytes and mode (or stays absent) and the temporary
// file is gone; the error names the temporary file, or the target when the rename failed.
TEST_F(WriteTest, InjectedFailureLeavesTargetUntouched) {
  using nw::testing::Step;
  struct Case { Step step; const char* name; };
  // ".<name>.norv-tmp-<pid>-<random hex without leading zeros>" beside the target.
  const std::regex temp_name(".*/\\.note\\.md\\.norv-tmp-" + std::to_string(::getpid()) + "-[1-9a-f][0-9a-f]{0,15}");
  for (auto c : {Case{Step::Create, "create"}, Case{Step::Write, "write"}, Case{Step::Flush, "flush"},
                 Case{Step::Rename, "rename"}}) {
    for (bool existing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? " over an existing file" : " of a new file"));
      fs::path target = root / (std::string(c.name) + (existing ? "-old" : "-new")) / "note.md";
      fs::create_directories(target.parent_path());
      if (existing) {
        put(target, std::string("old\0bytes", 9));
        fs::permissions(target, fs::perms(0640));
      }
      failing_step = c.step;
      nw::testing::set_fail_hook(fail_at_step);
      auto e = error_of([&] { nw::write_atomic(target.string(), "new bytes"); });
      nw::testing::set_fail_hook(nullptr);
      EXPECT_EQ(e.kind(), Kind::Io);
      if (c.step == Step::Rename)
        EXPECT_EQ(e.path(), target.string());
      else
        EXPECT_TRUE(std::regex_match(e.path(), temp_name)) << e.path();
      if (existing) {
        EXPECT_EQ(read_file(target), std::string("old\0bytes", 9));
        EXPECT_EQ(mode_of(target), 0640u);
      } else {
        EXPECT_FALSE(fs::exists(target));
      }
      EXPECT_TRUE(temp_files(target.parent_path()).empty());
    }
  }
  // A flush step of the caller's that reports an error fails the write the same way.
  fs::path target = root / "flush-step.md";
  put(target, "kept");
  auto e = error_of([&] { nw::write_atomic_with(target.string(), "lost", [](int) { return ENOSPC; }); });
  EXPECT_EQ(e.kind(), Kind::Io);
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_TRUE(temp_files(root).empty());
}

namespace {
int flushes_before_failure = -1;  // the flush that fails, counted from 0 in call order
int fail_one_flush(nw::testing::Step s) {
  if (s != nw::testing::Step::Flush) return 0;
  return flushes_before_failure-- == 0 ? EIO : 0;
}
}  // namespace

// The flushes of a batch of staged writes run side by side: the failure is the listed
// temporary's own, whichever of them fails, and no target changes before every flush is done.
TEST_F(WriteTest, StagedBatchFlushNamesTheTemporaryThatFailed) {
  constexpr int kFiles = 7;
  for (int failing : {-1, 0, 3, kFiles - 1}) {
    SCOPED_TRACE("failing flush " + std::to_string(failing));
    fs::path dir = root / ("batch" + std::to_string(failing + 1));
    std::vector<nw::Staged> staged;
    std::vector<const nw::Staged*> list;
    for (int i = 0; i < kFiles; ++i) {
      fs::path target = dir / ("n" + std::to_string(i) + ".md");
      fs::create_directories(dir);
      put(target, "old " + std::to_string(i));
      staged.push_back(nw::stage_atomic(target.string(), "new " + std::to_string(i)));
    }
    for (const auto& s : staged) list.push_back(&s);
    flushes_before_failure = failing;
    nw::testing::set_fail_hook(fail_one_flush);
    std::optional<Error> e;
    try {
      nw::flush_staged(list);
    } catch (const Error& err) {
      e = err;
    }
    nw::testing::set_fail_hook(nullptr);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(read_file(dir / ("n" + std::to_string(i) + ".md")), "old " + std::to_string(i));
    if (failing < 0) {
      ASSERT_FALSE(e);
      for (auto& s : staged) nw::finish_staged(s, nw::hash_bytes(read_file(s.target)));
      for (int i = 0; i < kFiles; ++i) EXPECT_EQ(read_file(dir / ("n" + std::to_string(i) + ".md")), "new " + std::to_string(i));
      EXPECT_TRUE(temp_files(dir).empty());
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->kind(), Kind::Io);
      EXPECT_EQ(e->path(), staged[size_t(failing)].tmp);
      EXPECT_EQ(temp_files(dir).size(), size_t(kFiles));
      for (auto& s : staged) nw::drop_staged(s);
      EXPECT_TRUE(temp_files(dir).empty());
    }
  }
}

namespace {
// The folder the user moves while a write is under way, and where to.
fs::path moving_from, moving_to;
bool remake_moved = false;  // a new, empty folder is made where the moved one was
nw::testing::Step moving_at;
int move_folder_at(nw::testing::Step s) {
  if (s == moving_at && !moving_from.empty()) {
    fs::rename(moving_from, moving_to);
    if (remake_moved) fs::create_directories(moving_from);
    moving_from.clear();
  }
  return 0;
}

std::vector<std::string> temp_files_under(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".norv-tmp-") != std::string::npos) out.push_back(e.path().string());
  return out;
}
}  // namespace

// A folder moved (or one above it) while a write's temporary sits in it: the write does not
// happen, neither at the moved file nor at the target's path, its temporary is gone from
// wherever the move took it, and the error says so (Changed for a guarded write).
TEST_F(WriteTest, AWriteWhoseFolderMovesLeavesNoTemporaryAnywhere) {
  using nw::testing::Step;
  enum class How { Plain, New, Guarded, GuardedNew, Staged, StagedDropped };
  struct Case {
    const char* name;
    How how;
    Step when;
    bool existing;  // the target is there before the write
    bool above;     // the folder above the target's folder is moved
    bool remake;
  };
  const std::vector<Case> cases = {
      {"plain", How::Plain, Step::Rename, true, false, false},
      {"plain, folder above", How::Plain, Step::Rename, true, true, false},
      {"plain, folder made again", How::Plain, Step::Rename, true, false, true},
      {"plain, moved while written", How::Plain, Step::Write, true, false, false},
      {"create only", How::New, Step::Rename, false, false, false},
      {"guarded", How::Guarded, Step::Rename, true, false, false},
      {"guarded, folder above", How::Guarded, Step::Rename, true, true, false},
      {"guarded, folder made again", How::Guarded, Step::Rename, true, false, true},
      {"guarded new file", How::GuardedNew, Step::Rename, false, false, false},
      {"staged, moved before the flush", How::Staged, Step::Flush, true, false, false},
      {"staged, moved before the rename", How::Staged, Step::Rename, true, true, false},
      {"staged new file", How::Staged, Step::Rename, false, false, false},
      {"staged and dropped", How::StagedDropped, Step::Flush, true, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path top = root / ("case" + std::to_string(++n));
    const fs::path target = top / "a" / "b" / "x.md";
    const fs::path moved = c.above ? top / "a" : top / "a" / "b";
    const fs::path to = c.above ? top / "moved" : top / "a" / "moved";
    const fs::path moved_target = c.above ? to / "b" / "x.md" : to / "x.md";
    fs::create_directories(target.parent_path());
    if (c.existing) put(target, "old");
    const std::string expected = c.existing ? nw::hash_bytes("old") : "";
    moving_from = moved;
    moving_to = to;
    remake_moved = c.remake;
    moving_at = c.when;
    nw::testing::set_fail_hook(move_folder_at);
    std::optional<Error> e;
    try {
      switch (c.how) {
        case How::Plain: nw::write_atomic(target.string(), "new"); break;
        case How::New: nw::write_atomic_new(target.string(), "new"); break;
        case How::Guarded:
        case How::GuardedNew: nw::write_atomic_expecting(target.string(), "new", nw::full_flush_fd, expected); break;
        case How::Staged:
        case How::StagedDropped: {
          nw::Staged s = nw::stage_atomic(target.string(), "new");
          nw::Staged held = std::move(s);  // the folder goes with the staged write
          EXPECT_LT(s.dir.fd(), 0);
          try {
            nw::flush_staged({&held});
          } catch (...) {
            nw::drop_staged(held);
            throw;
          }
          if (c.how == How::StagedDropped) {
            nw::drop_staged(held);
            nw::drop_staged(held);  // settled once: nothing more to remove or close
            EXPECT_LT(held.dir.fd(), 0);
            break;
          }
          try {
            nw::finish_staged(held, expected);
          } catch (...) {
            EXPECT_LT(held.dir.fd(), 0) << "settled even when it fails";
            throw;
          }
          break;
        }
      }
    } catch (const Error& err) {
      e = err;
    }
    nw::testing::set_fail_hook(nullptr);
    EXPECT_TRUE(moving_from.empty()) << "the folder was moved";
    EXPECT_EQ(temp_files_under(top), std::vector<std::string>{});
    if (c.existing)
      EXPECT_EQ(read_file(moved_target), "old") << "the moved file is not replaced";
    else
      EXPECT_FALSE(fs::exists(moved_target));
    EXPECT_FALSE(fs::exists(target)) << "nothing is written at the target's path";
    if (c.how == How::StagedDropped) {
      EXPECT_FALSE(e);
      continue;
    }
    ASSERT_TRUE(e) << "a write that did not happen is not reported done";
    const bool guarded = c.how == How::Guarded || c.how == How::GuardedNew || c.how == How::Staged;
    EXPECT_EQ(e->kind(), guarded ? Kind::Changed : Kind::Io) << e->message();
    if (guarded) EXPECT_EQ(e->current_hash(), "");
  }
}

TEST_F(WriteTest, ReplacedFileKeepsItsPermissions) {
  struct Case { const char* name; int old_mode; unsigned want; };
  const unsigned fresh = 0666 & ~current_umask();
  for (auto c : {Case{"private.md", 0600, 0600}, Case{"readonly.md", 0444, 0444}, Case{"shared.md", 0664, 0664},
                 Case{"new.md", -1, fresh}}) {
    fs::path target = root / c.name;
    if (c.old_mode >= 0) {
      put(target, "old");
      fs::permissions(target, fs::perms(c.old_mode));
    }
    nw::write_atomic(target.string(), "new");
    EXPECT_EQ(read_file(target), "new") << c.name;
    EXPECT_EQ(mode_of(target), c.want) << c.name;
  }
}

TEST_F(WriteTest, RejectsTargetsWithoutParentOrName) {
  struct Case { std::string target; std::string message; };
  std::string bad = (root / "bad\xff.md").string();
  for (const auto& c : {Case{"/", "invalid path: / has no parent"},
                        Case{(root / "sub/..").string(), "invalid path: " + (root / "sub/..").string() + " has no file name"},
                        Case{bad, "invalid path: " + (root / "bad\xEF\xBF\xBD.md").string() + " has no file name"}}) {
    auto e = error_of([&] { nw::write_atomic(c.target, "x"); });
    EXPECT_EQ(e.kind(), Kind::Invalid) << c.target;
    EXPECT_EQ(e.message(), c.message) << c.target;
  }
}

TEST(WriteNames, CollisionRule) {
  struct Case { const char* name; uint64_t n; const char* want; };
  for (auto c : {Case{"a.md", 2, "a-2.md"}, Case{"a.b.md", 2, "a.b-2.md"}, Case{".env", 2, "-2.env"},
                 Case{"notes", 2, "notes-2"}, Case{"note.", 2, "note-2"}, Case{"a.md", 11, "a-11.md"}})
    EXPECT_EQ(nw::numbered_name(c.name, c.n), c.want) << c.name << " " << c.n;
}

TEST_F(WriteTest, KeepVersionNumbersCopiesWithinOneSecond) {
  norv::platform::clock::set_now(fixed_now);
  const std::string base = ".norv/conflicts/20250314T101500Z/notes/sub/";
  for (auto want : {"a.md", "a-2.md", "a-3.md"}) {
    std::string got = nw::keep_version(root.string(), "notes/sub/a.md", want);
    EXPECT_EQ(got, base + want);
    EXPECT_EQ(read_file(root / got), want);
  }
  EXPECT_EQ(nw::keep_version(root.string(), "top.md", "t"), ".norv/conflicts/20250314T101500Z/top.md");
  auto e = error_of([&] { nw::keep_version(root.string(), "", "x"); });
  EXPECT_EQ(e.kind(), Kind::Invalid);
}

TEST_F(WriteTest, TrashKeepsOnlyTheName) {
  norv::platform::clock::set_now(fixed_now);
  const fs::path day = root / ".norv/trash/2025-03-14";
  struct Case { const char* from; const char* want; };
  for (auto c : {Case{"a/x.md", "x.md"}, Case{"b/x.md", "x-2.md"}, Case{".env", ".env"}, Case{"c/.env", "-2.env"}}) {
    put(root / c.from, c.from);
    std::string to = nw::trash(root.string(), (root / c.from).string());
    EXPECT_EQ(to, (day / c.want).string()) << c.from;
    EXPECT_EQ(read_file(to), c.from) << c.from;
    EXPECT_FALSE(fs::exists(root / c.from)) << c.from;
  }
  auto e = error_of([&] { nw::trash(root.string(), (root / "missing.md").string()); });
  EXPECT_EQ(e.kind(), Kind::Io);
  EXPECT_EQ(e.path(), (root / "missing.md").string());
}

// Temporary names stay within the 255-byte name limit however long the target's name is, are
// cut on a character boundary, and keep the marks the vault walk skips them by.
TEST(WriteNames, TemporaryNamesStayShort) {
  struct Case { std::string name; std::string want_stem; };
  const std::string e_acute = "\xC3\xA9";
  std::string accents;
  for (int i = 0; i < 125; ++i) accents += e_acute;  // 250 bytes
  const std::vector<Case> cases = {
      {"a.md", "a.md"},
      {std::string(200, 'b') + ".md", std::string(200, 'b') + ".md"},
      {std::string(252, 'c') + ".md", std::string(254 - std::string(".norv-tmp-4242-ffffffffffffffff").size(), 'c')},
      {accents + ".md", ""},
  };
  for (const auto& c : cases) {
    std::string t = nw::temp_name(c.name, 4242, 0xffffffffffffffffull);
    EXPECT_LE(t.size(), 255u) << c.name;
    EXPECT_EQ(t.rfind('.', 0), 0u) << c.name;
    ASSERT_NE(t.find(".norv-tmp-4242-ffffffffffffffff"), std::string::npos) << c.name;
    std::string stem = t.substr(1, t.find(".norv-tmp-") - 1);
    if (!c.want_stem.empty()) EXPECT_EQ(stem, c.want_stem) << c.name;
    EXPECT_TRUE(c.name.starts_with(stem)) << c.name;
    // Never half a character: the stem ends where a character of the name ends.
    EXPECT_NE(static_cast<unsigned char>(c.name[stem.size()]) & 0xC0, 0x80u) << c.name;
  }
  EXPECT_EQ(nw::temp_name("a.md", 7, 0x9f), ".a.md.norv-tmp-7-9f");
}

TEST_F(WriteTest, LongFileNamesCanBeReplaced) {
  fs::path target = root / (std::string(250, 'n') + ".md");
  EXPECT_EQ(nw::write_atomic(target.string(), "one"), nw::hash_bytes("one"));
  EXPECT_EQ(nw::write_atomic(target.string(), "two"), nw::hash_bytes("two"));
  EXPECT_EQ(read_file(target), "two");
  EXPECT_TRUE(temp_files(root).empty());
}

// A create-only write never replaces what is there, and leaves no temporary file behind.
TEST_F(WriteTest, CreateOnlyWriteRefusesAnExistingTarget) {
  fs::path target = root / "sub" / "new.md";
  EXPECT_EQ(nw::write_atomic_new(target.string(), "mine"), nw::hash_bytes("mine"));
  auto e = error_of([&] { nw::write_atomic_new(target.string(), "theirs"); });
  EXPECT_EQ(e.kind(), Kind::AlreadyExists);
  EXPECT_EQ(read_file(target), "mine");
  EXPECT_TRUE(temp_files(target.parent_path()).empty());
}

namespace {
size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}
}  // namespace

TEST_F(WriteTest, ReplaceTakesTheNameWhateverHeldItAndLetsTheOldFileGo) {
  // Both durable replaces: the one that flushes the folder itself and the one that leaves that
  // flush to a background thread until wait().
  struct Writer { const char* name; std::function<std::string(const std::string&, std::string_view)> write; };
  const Writer writers[] = {
      {"write_atomic", [](const std::string& t, std::string_view b) { return nw::write_atomic(t, b); }},
      {"write_atomic_soon",
       [](const std::string& t, std::string_view b) {
         nw::Replacing r = nw::write_atomic_soon(t, b);
         r.wait();
         r.wait();  // a second wait returns at once
         return r.hash;
       }},
      {"write_atomic_soon, no wait", [](const std::string& t, std::string_view b) { return nw::write_atomic_soon(t, b).hash; }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    const fs::path dir = root / w.name;
    // What the name held before: a file, a pipe (which a reading open would wait on for ever), a
    // link (replaced itself; what it points to is left alone) and a file another reader has open.
    put(dir / "outside.md", "outside");
    put(dir / "open.md", "old open");
    std::ifstream reader(dir / "open.md", std::ios::binary);
    struct Case { const char* name; std::function<void(const fs::path&)> make; };
    const Case cases[] = {
        {"file.md", [](const fs::path& p) { put(p, "old"); }},
        {"pipe.md", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link.md", [&](const fs::path& p) { fs::create_symlink(dir / "outside.md", p); }},
        {"open.md", [](const fs::path&) {}},
        {"new.md", [](const fs::path&) {}},
    };
    for (const auto& c : cases) {
      fs::path target = dir / c.name;
      c.make(target);
      EXPECT_EQ(w.write(target.string(), "new"), nw::hash_bytes("new")) << c.name;
      EXPECT_FALSE(fs::is_symlink(target)) << c.name;
      EXPECT_TRUE(fs::is_regular_file(target)) << c.name;
      EXPECT_EQ(read_file(target), "new") << c.name;
    }
    EXPECT_EQ(read_file(dir / "outside.md"), "outside");
    std::string still((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(still, "old open");
    reader.close();
    // A folder that cannot be made: the error, and nothing left waiting.
    put(dir / "blocker", "x");
    EXPECT_EQ(error_of([&] { w.write((dir / "blocker" / "x.md").string(), "x"); }).kind(), Kind::Io);

    // Many replaces in a row: the files they replace are all let go soon after, not kept open.
    const size_t before = open_descriptors();
    for (int i = 0; i < 200; ++i) w.write((dir / "file.md").string(), "v" + std::to_string(i));
    EXPECT_EQ(read_file(dir / "file.md"), "v199");
    size_t now = open_descriptors();
    for (int wait = 0; wait < 500 && now > before; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now = open_descriptors();
    }
    EXPECT_LE(now, before);
    EXPECT_TRUE(temp_files(dir).empty());
  }
}

namespace {
std::string saved_over;
// What happens once the first save has landed, in the instant before it is put back.
enum class Then { Nothing, SavesAgain, NoExchangeBack };
Then then_at_put_back = Then::Nothing;

void editor_save(const std::string& target, const std::string& bytes) {
  const std::string tmp = target + ".swp";
  put(tmp, bytes);
  fs::rename(tmp, target);
}

// An editor saves (a temporary renamed over the file) in the instant between the compare and
// the replace, and maybe once more while the guarded replace puts its first save back.
int editor_saves_before_rename(nw::testing::Step s) {
  if (s == nw::testing::Step::Rename && !saved_over.empty()) editor_save(saved_over, "editor's save\n");
  if (s == nw::testing::Step::PutBack && !saved_over.empty()) {
    const Then then = then_at_put_back;
    if (then == Then::SavesAgain) editor_save(saved_over, "editor's second save\n");
    return then == Then::NoExchangeBack ? EINVAL : 0;
  }
  return 0;
}
}  // namespace

// A save renamed over the target after the compare is never replaced: the exchange sees it
// displaced and puts it back, and without an exchange the identity re-check refuses the rename.
// Either way Changed carries the save's hash, and no temporary is left. A second save in the
// instant before the first is put back stays at the target, and when the exchange back fails a
// plain rename restores the save.
TEST(WriteAtomicExpecting, AnEditorSaveAfterTheCompareIsNotReplaced) {
  norv::test_support::TempDir d;
  const fs::path target = d.path() / "n.md";
  const std::string expected = nw::hash_bytes("old\n");
  enum class Road { Expecting, Soon, Staged };
  struct Case {
    const char* name;
    Road road;
    bool no_exchange;
    Then then = Then::Nothing;
    std::string want = "editor's save\n";
  };
  const Case cases[] = {
      {"guarded write, exchange", Road::Expecting, false}, {"guarded write, re-check", Road::Expecting, true},
      {"soon, exchange", Road::Soon, false},               {"soon, re-check", Road::Soon, true},
      {"staged, exchange", Road::Staged, false},           {"staged, re-check", Road::Staged, true},
      {"a second save as the first is put back", Road::Expecting, false, Then::SavesAgain, "editor's second save\n"},
      {"no exchange back", Road::Soon, false, Then::NoExchangeBack},
  };
  for (const auto& c : cases) {
    put(target, "old\n");
    nw::testing::set_no_exchange(c.no_exchange);
    then_at_put_back = c.then;
    saved_over = target.string();
    nw::testing::set_fail_hook(editor_saves_before_rename);
    std::optional<std::string> changed;
    try {
      if (c.road == Road::Expecting) {
        nw::write_atomic_expecting(target.string(), "norv\n", nw::full_flush_fd, expected);
      } else if (c.road == Road::Soon) {
        nw::write_atomic_soon_expecting(target.string(), "norv\n", expected);
      } else {
        nw::Staged s = nw::stage_atomic(target.string(), "norv\n");
        nw::flush_staged({&s});
        nw::finish_staged(s, expected);
      }
    } catch (const Error& e) {
      if (e.kind() == Kind::Changed) changed = e.current_hash();
    }
    nw::testing::set_fail_hook(nullptr);
    nw::testing::set_no_exchange(false);
    saved_over.clear();
    EXPECT_EQ(changed, nw::hash_bytes(c.want)) << c.name;
    EXPECT_EQ(read_file(target), c.want) << c.name;
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(d.path())) entries += e.path().filename() != "n.md";
    EXPECT_EQ(entries, 0u) << c.name << ": a temporary is left";
  }
}

// Without an interfering program the guarded replace goes through with and without the exchange.
TEST(WriteAtomicExpecting, ReplacesTheFileCompared) {
  norv::test_support::TempDir d;
  const fs::path target = d.path() / "n.md";
  for (bool no_exchange : {false, true}) {
    put(target, "old\n");
    nw::testing::set_no_exchange(no_exchange);
    nw::Replaced r = nw::write_atomic_expecting(target.string(), "new\n", nw::full_flush_fd, nw::hash_bytes("old\n"));
    nw::testing::set_no_exchange(false);
    EXPECT_EQ(read_file(target), "new\n") << no_exchange;
    EXPECT_EQ(r.late, std::nullopt) << no_exchange;
  }
}
