// Whole-binary tests of norv on a disk that is full or will not be written: a small ext4 image
// mounted through a loop device (1 KiB and 4 KiB blocks) filled to its last block or to a few KiB,
// a read-only file system, a read-only .norv/ and an index without write permission. Every write
// either fails whole (exit 1, the cause named, every file as it was, no temporary left) or
// succeeds and says when the index could not follow; reads keep answering. Needs root and loop
// devices: skipped with a message elsewhere. A sync runner whose disk fills while it pulls waits
// it out and says why in sync status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support.hpp"
#include "tests/sync_support.hpp"

namespace fs = std::filesystem;
using norv::e2e::in_dir;
using Outcome = norv::e2e::Run;
using norv::e2e::run_norv;
using norv::e2e::slurp;
using norv::e2e::TempDir;

namespace {

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool mentions(const std::string& text, const std::string& what) { return lower(text).find(what) != std::string::npos; }

// A small ext4 file system in an image file, mounted under a temporary folder while this lives.
struct SmallDisk {
  TempDir dir;
  fs::path mnt = dir.path / "mnt";
  std::string why_not;  // empty once mounted

  // Mounted at `at` when given, else at a folder of its own.
  SmallDisk(int block_size, int megabytes, std::optional<fs::path> at = std::nullopt) {
    if (at) mnt = *at;
    if (::geteuid() != 0) {
      why_not = "mounting a loop file system needs root";
      return;
    }
    const fs::path img = dir.path / "disk.img";
    fs::create_directories(mnt);
    if (sh("truncate -s " + std::to_string(megabytes) + "M " + quoted(img)) != 0 ||
        sh("mkfs.ext4 -q -F -m 0 -b " + std::to_string(block_size) + " " + quoted(img)) != 0) {
      why_not = "mkfs.ext4 is not available";
      return;
    }
    if (sh("mount -o loop " + quoted(img) + " " + quoted(mnt)) != 0) why_not = "mount -o loop failed (no loop devices here?)";
  }
  ~SmallDisk() {
    if (why_not.empty() && sh("umount " + quoted(mnt)) != 0) sh("umount -l " + quoted(mnt));
  }
  bool remount(const char* mode) { return sh("mount -o remount," + std::string(mode) + " " + quoted(mnt)) == 0; }

  // Under .norv/ when the disk holds a vault, which syncs nothing from there.
  std::string filler_name = "filler";
  fs::path filler() const { return mnt / filler_name; }
  // Fills the file system to its last block, then frees `free_kib` (rounded to blocks).
  void fill(int free_kib) {
    fs::remove(filler());
    ::sync();
    int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string chunk(64 * 1024, 'x');
    for (size_t n : {size_t(64 * 1024), size_t(1024), size_t(1)})
      while (::write(fd, chunk.data(), n) == ssize_t(n)) {
      }
    ::fsync(fd);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (free_kib > 0) ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, size - off_t(free_kib) * 1024)), 0);
    ::fsync(fd);
    ::close(fd);
    ::sync();
  }
  uint64_t free_kib() const {
    struct statvfs st;
    return ::statvfs(mnt.c_str(), &st) == 0 ? uint64_t(st.f_bavail) * st.f_frsize / 1024 : 0;
  }
};

// A folder made read-only on its own by a bind mount over itself, the rest of its file system
// staying writable; unmounted when this goes.
struct ReadOnlyBind {
  fs::path folder;
  bool bound = false, read_only = false;
  explicit ReadOnlyBind(fs::path f) : folder(std::move(f)) {
    if (::geteuid() != 0 || sh("mount --bind " + quoted(folder) + " " + quoted(folder)) != 0) return;
    bound = true;
    read_only = sh("mount -o remount,bind,ro " + quoted(folder)) == 0;
  }
  ~ReadOnlyBind() { release(); }
  void release() {
    if (bound && sh("umount " + quoted(folder)) != 0) sh("umount -l " + quoted(folder));
    bound = false;
  }
};

// The vault's files, by path, without the index, its journal and the lock files: what a write
// must leave as it was when it fails.
std::map<std::string, std::string> files_of(const fs::path& vault) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(vault); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), vault).string();
    if (rel.starts_with(".norv/cache.sqlite3") || rel.starts_with(".norv/locks")) continue;
    if (it->is_regular_file()) out[rel] = slurp(it->path().string());
  }
  return out;
}

std::vector<std::string> temporaries(const fs::path& vault) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(vault))
    if (e.path().filename().string().find(".norv-tmp-") != std::string::npos) out.push_back(e.path().string());
  return out;
}

const std::vector<std::pair<std::string, std::string>> kVault = {
    {"notes/a.md", "---\ntitle: A\ntags: [x]\n---\n# A\n\nhello [[b]]\n"},
    {"notes/b.md", "---\ntitle: B\n---\n# B\n\nworld\n"},
    {"notes/c.md", "# C\n"},
    {"notes/keep.md", "---\nkind: hay\n---\n# Keep\n\nneedle in the hay\n"},
    {"t.csv", "x,y\n1,2\n3,4\n"},
    {"c.canvas", "{\"nodes\":[{\"id\":\"n1\",\"type\":\"text\",\"text\":\"one\",\"x\":0,\"y\":0,\"width\":100,\"height\":50}],"
                 "\"edges\":[]}\n"},
    {"AGENTS.md", "# Agents\n"},
};

void make_vault(const fs::path& v) {
  fs::remove_all(v);
  fs::create_directories(v / ".norv");
  for (const auto& [p, text] : kVault) norv::test_support::write_file(v / p, text);
}

struct Road {
  const char* name;
  std::vector<std::string> args;
  std::string input;  // standard input
  bool needs_room;    // cannot succeed without a free block (a rename alone may)
};

const std::vector<Road> kRoads = {
    {"note write", {"note", "write", "notes/a.md", "--content", "new text\n"}, "", true},
    {"note write --stdin", {"note", "write", "--stdin", "notes/a.md"}, "from stdin\n", true},
    {"note write --batch",
     {"note", "write", "--batch", "-"},
     "{\"op\":\"write\",\"path\":\"notes/a.md\",\"content\":\"batched\\n\"}\n",
     true},
    {"note patch", {"note", "patch", "notes/a.md", "--find", "hello", "--replace", "bye"}, "", true},
    {"note new", {"note", "new", "notes/n.md", "--title", "New"}, "", true},
    {"note move", {"note", "move", "notes/b.md", "notes/b2.md"}, "", false},
    {"note rm", {"note", "rm", "notes/c.md"}, "", false},
    {"prop set", {"prop", "set", "notes/a.md", "k=v"}, "", true},
    {"prop rm", {"prop", "rm", "notes/a.md", "title"}, "", true},
    {"prop rename", {"prop", "rename", "title", "name"}, "", true},
    {"sheet set", {"sheet", "set", "t.csv", "A2", "9"}, "", true},
    {"sheet insert", {"sheet", "insert", "t.csv", "--row", "2"}, "", true},
    {"sheet delete", {"sheet", "delete", "t.csv", "--row", "2"}, "", true},
    {"canvas apply", {"canvas", "apply", "c.canvas"}, "[{\"op\":\"add_node\",\"kind\":\"text\",\"text\":\"x\"}]", true},
    {"canvas layout", {"canvas", "layout", "--algo", "grid", "c.canvas"}, "", true},
    {"canvas new", {"canvas", "new", "c2.canvas"}, "", true},
    {"canvas to-note", {"canvas", "to-note", "c.canvas", "--out", "notes/board.md"}, "", true},
    {"daily", {"daily", "--create", "--date", "2026-01-01"}, "", true},
    {"map --write", {"map", "--write"}, "", true},
    {"index --rebuild", {"index", "--rebuild"}, "", true},
};

// Reads that must answer on a disk that takes no more bytes.
void expect_reads_answer(const fs::path& v, const std::string& label) {
  struct Read {
    std::vector<std::string> args;
    const char* shows;
  };
  for (const auto& r : {Read{{"search", "needle"}, "notes/keep.md"}, Read{{"render", "notes/keep.md"}, "needle"},
                        Read{{"check"}, ""}, Read{{"note", "read", "notes/keep.md"}, "needle"},
                        Read{{"prop", "get", "notes/keep.md"}, "hay"}}) {
    Outcome run = run_norv(r.args, in_dir(v.string()));
    EXPECT_EQ(run.status, 0) << label << ", then " << r.args[0] << ": " << run.err;
    EXPECT_NE(run.out.find(r.shows), std::string::npos) << label << ", then " << r.args[0] << ": " << run.out;
  }
}

TEST(FullDisk, EveryWriteFailsWholeOrSucceedsAndReadsStillAnswer) {
  struct Config {
    int block;
    int free_kib;
  };
  for (const Config c : {Config{1024, 0}, Config{1024, 3}, Config{4096, 0}, Config{4096, 8}}) {
    SmallDisk disk(c.block, 8);
    if (!disk.why_not.empty()) GTEST_SKIP() << "no small file system to fill: " << disk.why_not;
    const fs::path v = disk.mnt / "v";
    TempDir io;
    for (const Road& road : kRoads) {
      const std::string label = std::string(road.name) + " on " + std::to_string(c.block) + "-byte blocks with " +
                                std::to_string(c.free_kib) + " KiB free";
      // Every road starts from the same vault, freshly indexed, on a disk filled anew.
      fs::remove(disk.filler());
      make_vault(v);
      ASSERT_EQ(run_norv({"index"}, in_dir(v.string())).status, 0) << label;
      disk.fill(c.free_kib);
      const auto before = files_of(v);
      auto opts = in_dir(v.string());
      if (!road.input.empty()) {
        norv::test_support::write_file(io.path / "stdin", road.input);
        opts.stdin_path = io.str("stdin");
      }
      Outcome run = run_norv(road.args, opts);
      ASSERT_TRUE(run.status == 0 || run.status == 1) << label << ": exit " << run.status << ", " << run.err;
      EXPECT_EQ(temporaries(v), std::vector<std::string>{}) << label;
      if (run.status == 1) {
        EXPECT_TRUE(mentions(run.err, "no space left on device")) << label << ": " << run.err;
        EXPECT_TRUE(files_of(v) == before) << label << ": a failed write changed the files";
      } else {
        if (c.free_kib == 0 && road.needs_room) {
          // Nothing fits: a success can only be a report of what was skipped, and why.
          EXPECT_TRUE(files_of(v) == before) << label << ": changed the files on a full disk";
          EXPECT_TRUE(mentions(run.out + run.err, "no space left on device")) << label << ": " << run.out << run.err;
        } else if (c.free_kib == 0) {
          // A rename needs no room, the index's journal does: the write says it could not follow.
          EXPECT_TRUE(mentions(run.err, "warning: the index was not updated")) << label << ": " << run.err;
        } else if (!run.err.empty()) {
          // Done on disk; the only complaint may be that the index could not follow.
          EXPECT_TRUE(mentions(run.err, "warning: the index")) << label << ": " << run.err;
        }
      }
      expect_reads_answer(v, label);
      if (run.status == 0 && road.args[1] == "move") {
        // Marked stale: once there is room, the next command catches the index up.
        fs::remove(disk.filler());
        Outcome found = run_norv({"search", "--paths-only", "world"}, in_dir(v.string()));
        EXPECT_EQ(found.out.substr(0, 12), "notes/b2.md\n") << label << ": " << found.out << found.err;
      }
    }
  }
}

// The index's own failures name their cause the way the note writes do, instead of SQLite's
// "disk I/O error" or "attempt to write a readonly database".
TEST(FullDisk, AReadOnlyFileSystemIsNamed) {
  SmallDisk disk(1024, 8);
  if (!disk.why_not.empty()) GTEST_SKIP() << "no small file system to mount: " << disk.why_not;
  const fs::path v = disk.mnt / "v";
  make_vault(v);
  ASSERT_EQ(run_norv({"index"}, in_dir(v.string())).status, 0);
  ASSERT_TRUE(disk.remount("ro"));
  const auto before = files_of(v);
  for (const Road& road : {kRoads[0], kRoads[7], kRoads[19]}) {
    Outcome run = run_norv(road.args, in_dir(v.string()));
    EXPECT_EQ(run.status, 1) << road.name << ": " << run.err;
    EXPECT_TRUE(mentions(run.err, "read-only file system")) << road.name << ": " << run.err;
    EXPECT_FALSE(mentions(run.err, "disk i/o error")) << road.name << ": " << run.err;
  }
  EXPECT_TRUE(files_of(v) == before);
  expect_reads_answer(v, "read-only file system");
  ASSERT_TRUE(disk.remount("rw"));
}

// Writes that succeed while the index cannot be written say so on standard error, with the
// cause, and keep their exit status; `norv index` catches up once the index is writable again.
TEST(FullDisk, AWriteTheIndexCannotFollowWarns) {
  TempDir t;
  const fs::path v = t.path / "v";
  make_vault(v);
  ASSERT_EQ(run_norv({"index"}, in_dir(v.string())).status, 0);
  // A vault written before: its lock files are there.
  ASSERT_EQ(run_norv({"prop", "set", "notes/c.md", "seen=1"}, in_dir(v.string())).status, 0);
  ReadOnlyBind bind(v / ".norv");
  if (!bind.read_only) GTEST_SKIP() << "no read-only bind mount here (it needs root and mount --bind)";

  struct Case {
    std::vector<std::string> args;
    const char* doing;
  };
  for (const auto& c : {Case{{"note", "write", "notes/a.md", "--content", "fresh words\n"}, "after writing notes/a.md"},
                        Case{{"prop", "set", "notes/keep.md", "k=v"}, "after writing notes/keep.md"},
                        Case{{"note", "move", "notes/b.md", "notes/b2.md"}, "after moving notes/b.md to notes/b2.md"},
                        Case{{"--json", "note", "write", "notes/c.md", "--content", "json mode\n"}, "after writing notes/c.md"}}) {
    Outcome run = run_norv(c.args, in_dir(v.string()));
    EXPECT_EQ(run.status, 0) << c.doing << ": " << run.err;
    EXPECT_TRUE(mentions(run.err, std::string("norv: warning: the index was not updated ") + c.doing)) << run.err;
    EXPECT_TRUE(mentions(run.err, "read-only file system")) << run.err;
  }
  EXPECT_EQ(slurp((v / "notes/a.md").string()), "fresh words\n");
  EXPECT_TRUE(fs::exists(v / "notes/b2.md"));
  Outcome read = run_norv({"search", "needle"}, in_dir(v.string()));
  EXPECT_EQ(read.status, 0) << read.err;

  bind.release();
  ASSERT_EQ(run_norv({"index"}, in_dir(v.string())).status, 0);
  Outcome found = run_norv({"search", "--paths-only", "fresh"}, in_dir(v.string()));
  EXPECT_EQ(found.out.substr(0, 11), "notes/a.md\n") << found.out << found.err;
}

// An index the user may not write: the cause is "permission denied", reads still answer.
TEST(FullDisk, AnIndexWithoutWritePermissionIsNamed) {
  if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "cannot drop root's permission override";
  const std::vector<std::string> plain =
      ::geteuid() == 0 ? std::vector<std::string>{"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"}
                       : std::vector<std::string>{};
  TempDir t;
  const fs::path v = t.path / "v";
  make_vault(v);
  ASSERT_EQ(run_norv({"index"}, in_dir(v.string())).status, 0);
  ASSERT_EQ(run_norv({"prop", "set", "notes/c.md", "seen=1"}, in_dir(v.string())).status, 0);
  std::vector<fs::path> locked;
  for (const auto& e : fs::recursive_directory_iterator(v / ".norv")) locked.push_back(e.path());
  locked.push_back(v / ".norv");
  const auto no_write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  for (const auto& p : locked) fs::permissions(p, no_write, fs::perm_options::remove);

  Outcome run = run_norv({"index", "--rebuild"}, in_dir(v.string()).wrapped(plain));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(mentions(run.err, "permission denied")) << run.err;
  run = run_norv({"note", "write", "notes/a.md", "--content", "x\n"}, in_dir(v.string()).wrapped(plain));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(mentions(run.err, "warning: the index was not updated after writing notes/a.md")) << run.err;
  EXPECT_TRUE(mentions(run.err, "permission denied")) << run.err;
  // With --json too: only the index's notices are kept to text output, its warnings never are.
  run = run_norv({"--json", "note", "write", "notes/a.md", "--content", "y\n"}, in_dir(v.string()).wrapped(plain));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(mentions(run.err, "warning: the index was not updated after writing notes/a.md")) << run.err;
  run = run_norv({"search", "needle"}, in_dir(v.string()).wrapped(plain));
  EXPECT_EQ(run.status, 0) << run.err;
  for (const auto& p : locked) fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace

namespace {

std::optional<std::string> last_error_of(const norv::e2e::TestVault& v) {
  Outcome st = run_norv({"--json", "sync", "status"}, in_dir(v.dir.str()));
  auto j = nlohmann::json::parse(st.out, nullptr, false);
  if (!j.is_object() || !j.contains("last_error") || j["last_error"].is_null()) return std::nullopt;
  return j["last_error"].get<std::string>();
}

}  // namespace

// A pull that meets a full disk, in a one-cycle run and in a runner that keeps going: the run
// fails or waits with the cause named, sync status shows that cause until a cycle gets through,
// the runner never ends on it, and once there is room the note arrives.
TEST(FullDisk, ASyncRunnerWaitsOutAFullDiskAndStatusNamesTheCause) {
  using namespace norv::e2e::sync_support;
  std::string big;
  for (int i = 0; big.size() < 300 * 1024; ++i) big += "line " + std::to_string(i) + " of a note too large for the room left\n";
  norv::e2e::TestVault a(std::vector<std::pair<std::string, std::string>>{{"big.md", big}});
  norv::e2e::TestVault b(std::vector<std::pair<std::string, std::string>>{});
  SmallDisk disk(4096, 8, b.dir.path);
  if (!disk.why_not.empty()) GTEST_SKIP() << "no small file system to fill: " << disk.why_not;
  fs::create_directories(b.dir.path / ".norv");
  disk.filler_name = ".norv/filler";
  TempDir tls, io;
  norv::fakes::sync::FakeSyncProcess fake({"--tls-dir", tls.str("tls"), "--lifetime", "300"});
  ASSERT_TRUE(fake.started()) << fake.stderr_text();
  enrol(a, fake.url(), "laptop");
  enrol(b, fake.url(), "desktop");
  ASSERT_EQ(run_in(b, {"sync", "start", "--once"}, sync_env(fake)).status, 0);
  ASSERT_EQ(run_in(a, {"sync", "start", "--once"}, sync_env(fake)).status, 0);

  disk.fill(160);
  Outcome once = run_in(b, {"sync", "start", "--once"}, sync_env(fake));
  EXPECT_EQ(once.status, 1) << once.out << once.err;
  EXPECT_TRUE(mentions(once.err, "no space left on device")) << once.err;
  auto shown = last_error_of(b);
  ASSERT_TRUE(shown) << "sync status shows no error after a pull that stopped on a full disk: " << once.err << run_norv({"--json", "sync", "status"}, in_dir(b.dir.str())).out;
  EXPECT_TRUE(mentions(*shown, "no space left on device")) << *shown;

  norv::e2e::Background runner(b, {"sync", "start"}, sync_env(fake), io.str());
  ASSERT_TRUE(eventually([&] { return fs::exists(b.dir.path / ".norv/sync/runner.json"); }));
  // Several tries of the pull on the full disk, each backed off.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  int status = 0;
  ASSERT_EQ(::waitpid(runner.pid, &status, WNOHANG), 0) << "the runner ended on a full disk: " << slurp(runner.err_path);
  shown = last_error_of(b);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(mentions(*shown, "no space left on device")) << *shown;
  EXPECT_FALSE(fs::exists(b.dir.path / "big.md"));

  fs::remove(disk.filler());
  EXPECT_TRUE(eventually([&] { return fs::exists(b.dir.path / "big.md") && b.get("big.md") == big; }));
  EXPECT_TRUE(eventually([&] { return !last_error_of(b); }, std::chrono::seconds(30))) << last_error_of(b).value_or("");
  ASSERT_EQ(run_in(b, {"sync", "stop"}, {}).status, 0);
  EXPECT_EQ(runner.wait(std::chrono::seconds(60)), 0) << slurp(runner.err_path);
}
