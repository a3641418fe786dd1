// Whole-binary tests of files that are not plain files and of a strained machine: a FIFO or a
// device node named like a note, a symbolic link where norv keeps its index, a process that
// holds the vault's write lock and is stopped, and a command that runs out of memory under an
// address-space cap. Each ends in a clear message and a bounded time, and the MCP server
// answers the call with that error and serves the next one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/read.hpp"
#include "tests/support.hpp"
#include "tests/support/sanitizer.hpp"

namespace fs = std::filesystem;
using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TestVault;
using norv::json::Value;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// A command that hangs is ended, so the test fails instead of waiting for ever.
const std::vector<std::string> kBounded = {"/usr/bin/timeout", "-s", "KILL", "60"};

norv::e2e::Run run_bounded(const TestVault& v, const std::vector<std::string>& args,
                           std::vector<std::string> wrapper = kBounded) {
  return run_norv(args, in_dir(v.dir.str()).wrapped(std::move(wrapper)));
}

std::string call(int id, const std::string& tool, const std::string& args) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + args + "}}";
}

// The server run once over `lines`; the replies, one per line.
std::vector<std::string> serve(const TestVault& v, const std::vector<std::string>& lines, norv::e2e::Run& run,
                               std::vector<std::string> wrapper = kBounded) {
  const std::string in = v.dir.str(".norv/mcp-input");
  {
    std::ofstream f(in, std::ios::binary);
    for (const auto& l : lines) f << l << "\n";
  }
  auto o = in_dir(v.dir.str()).wrapped(std::move(wrapper));
  o.stdin_path = in;
  run = run_norv({"mcp"}, o);
  std::vector<std::string> out;
  std::istringstream s(run.out);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// The text of a tool result and whether it is an error.
std::pair<std::string, bool> result_text(const std::string& line) {
  Value v = norv::json::parse(line);
  if (!v.contains("result")) return {"rpc error: " + v["error"]["message"].get<std::string>(), true};
  return {v["result"]["content"][0]["text"].get<std::string>(), v["result"]["isError"].get<bool>()};
}

bool contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// Holds the vault's write lock in a child process that then stops itself, as a writer suspended
// in a terminal or a debugger would; continued and ended with the test.
struct StoppedHolder {
  pid_t pid = -1;
  explicit StoppedHolder(const TestVault& v, const std::string& lock_file = ".norv/locks/write.lock") {
    const std::string lock = v.dir.str(lock_file);
    fs::create_directories(fs::path(lock).parent_path());
    pid = ::fork();
    if (pid == 0) {
      int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      ::raise(SIGSTOP);
      ::_exit(0);
    }
    int st = 0;
    ::waitpid(pid, &st, WUNTRACED);
    EXPECT_TRUE(WIFSTOPPED(st)) << "the holder did not stop";
  }
  // Still stopped, holding the lock: a signal from outside the test (a busy machine reuses pids
  // within seconds) can end or continue it, and then a writer rightly takes the lock.
  bool still_stopped() const {
    std::string stat = norv::e2e::slurp("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
  }
  ~StoppedHolder() {
    ::kill(pid, SIGKILL);
    ::kill(pid, SIGCONT);
    ::waitpid(pid, nullptr, 0);
  }
};

}  // namespace

// A FIFO or a device node where a note would be is refused unread: no command waits on a FIFO
// (while holding the write lock, so every other writer waited too) or reads a device without end.
TEST(OddFiles, FifoAndDeviceNodesAreRefusedUnread) {
  TestVault v(Files{{"a.md", "# A\n"}});
  ASSERT_EQ(::mkfifo(v.dir.str("p.md").c_str(), 0644), 0);
  // A device node needs root; a FIFO stands in where it cannot be made.
  const bool devices = ::mknod(v.dir.str("z.md").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0 &&
                       ::mknod(v.dir.str("z.csv").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
  if (!devices) {
    ASSERT_EQ(::mkfifo(v.dir.str("z.md").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(v.dir.str("z.csv").c_str(), 0644), 0);
  }
  struct Case {
    std::vector<std::string> args;
    std::string file;
  };
  const std::vector<Case> cases = {
      {{"note", "read", "p.md"}, "p.md"},
      {{"prop", "set", "p.md", "k=1"}, "p.md"},
      {{"note", "read", "z.md"}, "z.md"},
      {{"prop", "set", "z.md", "k=1"}, "z.md"},
      {{"render", "z.md"}, "z.md"},
      {{"sheet", "get", "z.csv", "A1"}, "z.csv"},
  };
  for (const auto& c : cases) {
    auto r = run_bounded(v, c.args);
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(r.status, 1) << what << r.err;
    EXPECT_TRUE(contains(r.err, c.file + ": not a regular file")) << what << r.err;
  }
  // Nothing was left holding the lock: a writer of a plain note goes through.
  auto w = run_bounded(v, {"prop", "set", "a.md", "k=1"});
  EXPECT_EQ(w.status, 0) << w.err;
  // The walk leaves them out, and the index is built around them.
  auto ix = run_bounded(v, {"index", "--rebuild"});
  EXPECT_EQ(ix.status, 0) << ix.err;
  EXPECT_TRUE(fs::is_fifo(v.dir.path / "p.md"));
}

TEST(OddFiles, McpServerAnswersAReadOfAFifoAndGoesOn) {
  TestVault v(Files{{"a.md", "# A\n\nhello\n"}});
  ASSERT_EQ(::mkfifo(v.dir.str("p.md").c_str(), 0644), 0);
  norv::e2e::Run run;
  auto replies = serve(v,
                       {call(1, "norv_note_read", R"({"path":"p.md"})"),
                        call(2, "norv_prop_set", R"({"path":"p.md","key":"k","value":1})"),
                        call(3, "norv_note_read", R"({"path":"a.md"})")},
                       run);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(replies.size(), 3u) << run.out << run.err;
  for (int i : {0, 1}) {
    auto [text, is_error] = result_text(replies[size_t(i)]);
    EXPECT_TRUE(is_error) << text;
    EXPECT_TRUE(contains(text, "not a regular file")) << text;
  }
  auto [text, is_error] = result_text(replies[2]);
  EXPECT_FALSE(is_error) << text;
  EXPECT_TRUE(contains(text, "hello")) << text;
}

// norv's own index is never written through a symbolic link into a database elsewhere: the link
// is refused with the file named and the way out, and the database it names stays as it was.
TEST(OddFiles, LinkedIndexIsRefusedNotWrittenThrough) {
  TestVault other(Files{{"o.md", "# O\n"}});
  ASSERT_EQ(other.run({"index"}).status, 0);
  const fs::path elsewhere = other.dir.path / ".norv" / "cache.sqlite3";
  const std::string before = norv::e2e::slurp(elsewhere.string());
  ASSERT_FALSE(before.empty());

  TestVault v(Files{{"a.md", "# A\n\nhello\n"}});
  fs::create_symlink(elsewhere, v.dir.path / ".norv" / "cache.sqlite3");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"index"}, {"index", "--rebuild"}, {"search", "hello"}, {"prop", "set", "a.md", "k=1"}}) {
    auto r = run_bounded(v, args);
    // A write of a note lands and says that the index could not follow; the rest fail.
    EXPECT_EQ(r.status, args[0] == "prop" ? 0 : 1) << args[0] << " " << r.err;
    EXPECT_TRUE(contains(r.err, "cache.sqlite3 is a symbolic link")) << args[0] << " " << r.err;
    EXPECT_TRUE(contains(r.err, "rebuilt from the notes")) << r.err;
  }
  EXPECT_EQ(v.get("a.md"), "---\nk: 1\n---\n# A\n\nhello\n");
  EXPECT_EQ(norv::e2e::slurp(elsewhere.string()), before);
  EXPECT_TRUE(fs::is_symlink(v.dir.path / ".norv" / "cache.sqlite3"));

  // A folder in the index's place is named the same way.
  fs::remove(v.dir.path / ".norv" / "cache.sqlite3");
  fs::create_directory(v.dir.path / ".norv" / "cache.sqlite3");
  auto r = run_bounded(v, {"search", "hello"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "cache.sqlite3 is a folder")) << r.err;
}

// The lock files under .norv/locks/ are never opened through a link: a link to a place outside
// makes nothing there, and the write that needs the lock is refused.
TEST(OddFiles, LinkedLockFilesMakeNothingWhereTheyPoint) {
  TestVault v(Files{{"a.md", "# A\n"}});
  ASSERT_EQ(v.run({"index"}).status, 0);
  norv::e2e::TempDir outside;
  fs::create_directories(v.dir.path / ".norv" / "locks");
  for (const char* name : {"write.lock", "cache.sqlite3.lock", "cache.sqlite3.stale"}) {
    fs::remove(v.dir.path / ".norv" / "locks" / name);
    fs::create_symlink(outside.path / name, v.dir.path / ".norv" / "locks" / name);
  }
  auto r = run_bounded(v, {"prop", "set", "a.md", "k=1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "write.lock: cannot take the vault's write lock")) << r.err;
  EXPECT_EQ(v.get("a.md"), "# A\n");
  // The index's own lock refused, it runs on the database's busy wait alone.
  auto ix = run_bounded(v, {"index"});
  EXPECT_EQ(ix.status, 0) << ix.err;
  for (const char* name : {"write.lock", "cache.sqlite3.lock", "cache.sqlite3.stale"})
    EXPECT_FALSE(fs::exists(outside.path / name)) << name;
}

// A writer waits a bounded time for a holder of the write lock that never lets go, then fails
// naming it; the note is untouched. The MCP server answers that call so and serves the next.
TEST(OddFiles, StoppedLockHolderIsNamedAfterABoundedWait) {
  TestVault v(Files{{"a.md", "# A\n\nhello\n"}});
  ASSERT_EQ(v.run({"index"}).status, 0);
  std::optional<StoppedHolder> holder;
  norv::e2e::Run r;
  std::chrono::steady_clock::duration took{};
  for (int attempt = 0; attempt < 3; ++attempt) {
    holder.reset();
    holder.emplace(v);
    const auto start = std::chrono::steady_clock::now();
    r = run_bounded(v, {"prop", "set", "a.md", "k=1"});
    took = std::chrono::steady_clock::now() - start;
    if (holder->still_stopped()) break;
    v.put("a.md", "# A\n\nhello\n");  // the lock was free, so the write landed: start again
  }
  ASSERT_TRUE(holder->still_stopped()) << "the holder was ended from outside the test three times";
  const std::string said = "the vault is being written by process " + std::to_string(holder->pid) + " (stopped?); try again";
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, said)) << r.err;
  EXPECT_LT(took, std::chrono::seconds(50));
  EXPECT_EQ(v.get("a.md"), "# A\n\nhello\n");

  norv::e2e::Run run;
  auto replies = serve(v,
                       {call(1, "norv_prop_set", R"({"path":"a.md","key":"k","value":1})"),
                        call(2, "norv_search", R"({"query":"hello"})")},
                       run);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(replies.size(), 2u) << run.out << run.err;
  auto [first, first_error] = result_text(replies[0]);
  EXPECT_TRUE(first_error);
  EXPECT_TRUE(contains(first, said)) << first;
  auto [second, second_error] = result_text(replies[1]);
  EXPECT_FALSE(second_error) << second;
  EXPECT_TRUE(contains(second, "a.md")) << second;
  EXPECT_EQ(v.get("a.md"), "# A\n\nhello\n");
}

// Out of memory under an address-space cap is told one way, with status 1, and the MCP server
// answers the call and goes on. A sparse note larger than the cap cannot be held.
TEST(OddFiles, OutOfMemoryIsToldOneWay) {
  TestVault v(Files{{"a.md", "# A\n\nhello\n"}});
  ASSERT_EQ(v.run({"index"}).status, 0);
  {
    std::ofstream(v.dir.path / "big.md", std::ios::binary);
  }
  fs::resize_file(v.dir.path / "big.md", uintmax_t(3) << 30);  // sparse: no disk is used
  const std::vector<std::string> capped = {"/usr/bin/prlimit", "--as=1500000000", "--"};
  if (!fs::exists(capped[0])) GTEST_SKIP() << "prlimit is not installed";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"note", "read", "big.md"}, {"prop", "set", "big.md", "k=1"}}) {
    auto r = run_bounded(v, args, capped);
    EXPECT_EQ(r.status, 1) << args[0] << " " << r.err;
    EXPECT_EQ(r.err, "norv: out of memory\n") << args[0];
  }
  norv::e2e::Run run;
  auto replies = serve(v, {call(1, "norv_note_read", R"({"path":"big.md"})"), call(2, "norv_note_read", R"({"path":"a.md"})")},
                       run, capped);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(replies.size(), 2u) << run.out << run.err;
  auto [first, first_error] = result_text(replies[0]);
  EXPECT_TRUE(first_error);
  EXPECT_TRUE(contains(first, "out of memory")) << first;
  auto [second, second_error] = result_text(replies[1]);
  EXPECT_FALSE(second_error) << second;
  EXPECT_TRUE(contains(second, "hello")) << second;
}

// Too few descriptors for every file of a rebuild: the run says the index is incomplete and
// fails, instead of keeping the old rows of the files it could not open and calling it done.
TEST(StrainedMachine, RebuildShortOfDescriptorsSaysTheIndexIsIncomplete) {
  Files files;
  for (int i = 0; i < 60; ++i) files.push_back({"n" + std::to_string(i) + ".md", "# N\n\nold words\n"});
  TestVault v(files);
  ASSERT_EQ(v.run({"index"}).status, 0);
  for (int i = 0; i < 60; ++i) v.put("n" + std::to_string(i) + ".md", "# N\n\nnew words\n");
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  auto r = run_bounded(v, {"index", "--rebuild"}, {"/usr/bin/prlimit", "--nofile=16", "--"});
  if (r.status == 0) {
    // Every file was read after all (a machine that reuses descriptors quickly): then every row
    // must be the new one.
    auto s = v.run({"search", "old"});
    EXPECT_FALSE(contains(s.out, ".md")) << s.out;
    return;
  }
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "the index is incomplete") || contains(r.err, "Too many open files")) << r.err;
  EXPECT_TRUE(v.run({"index"}).status == 0);
  auto s = v.run({"search", "old"});
  EXPECT_FALSE(contains(s.out, ".md")) << s.out;
}

namespace {

// The temporaries of atomic writes under `dir`, by their path relative to it.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename().string().find(".norv-tmp-") != std::string::npos)
      out.push_back(it->path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A note write killed while its temporary exists; the temporary's path, or "" when every try
// finished its write before it could be killed.
std::string kill_a_writer_mid_write(const TestVault& v) {
  const std::string input = v.dir.str(".norv/big-input");
  {
    std::ofstream f(input, std::ios::binary);
    const std::string line = "a line of the note that the writer is killed writing\n";
    for (size_t n = 0; n < (size_t(64) << 20); n += line.size()) f << line;
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int in = ::open(input.c_str(), O_RDONLY);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(in, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setenv("NORV_VAULT", v.dir.str().c_str(), 1);
      ::execl(NORV_BIN, NORV_BIN, "note", "write", "big.md", "--stdin", (char*)nullptr);
      ::_exit(127);
    }
    std::string caught;
    for (int polls = 0; polls < 20000 && caught.empty(); ++polls) {
      for (const auto& t : temporaries(v.dir.path))
        if (t.starts_with(".big.md.norv-tmp-" + std::to_string(pid) + "-")) caught = t;
      if (caught.empty() && ::waitpid(pid, nullptr, WNOHANG) == pid) break;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!caught.empty() && fs::exists(v.dir.path / caught)) return caught;
    fs::remove(v.dir.path / "big.md");
  }
  return "";
}

}  // namespace

// `index` removes the temporaries of writers that were killed before their rename (nothing else
// ever did, and each is a whole copy of a note): only plain files named as norv names its own,
// whose process is gone; a live writer's, a link or a folder of that name, and names of another
// shape stay.
TEST(StrainedMachine, IndexSweepsTheTemporariesOfKilledWriters) {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), live = std::to_string(::getpid());
  TestVault v(Files{{"a.md", "# A\n"}, {"sub/b.md", "# B\n"}});
  ASSERT_EQ(v.run({"index"}).status, 0);
  const std::vector<std::string> swept = {".a.md.norv-tmp-" + dead + "-9f3c", "sub/.b.md.norv-tmp-" + dead + "-1",
                                          ".norv/.vault.yaml.norv-tmp-" + dead + "-ab"};
  std::vector<std::string> kept = {".a.md.norv-tmp-" + live + "-9f3c",   // its writer runs
                                   ".a.md.norv-tmp-" + dead + "-xyz",    // not a name norv makes
                                   "a.md.norv-tmp-" + dead + "-1",       // nor this
                                   ".l.md.norv-tmp-" + dead + "-2",      // a link
                                   ".d.md.norv-tmp-" + dead + "-3"};     // a folder
  for (const auto& p : swept) v.put(p, "partial");
  for (size_t i = 0; i < 3; ++i) v.put(kept[i], "partial");
  fs::create_symlink(v.dir.path / "a.md", v.dir.path / kept[3]);
  fs::create_directory(v.dir.path / kept[4]);
  const std::string killed = kill_a_writer_mid_write(v);
  if (killed.empty()) std::cerr << "every write of the note ended before it could be killed; planted ones only\n";
  auto r = v.run({"index"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(temporaries(v.dir.path), kept);
  EXPECT_EQ(v.get("a.md"), "# A\n");  // the link's target stays
}

// A move into a folder that may not be written names that folder, not the note.
TEST(StrainedMachine, MoveIntoAnUnwritableFolderNamesTheFolder) {
  TestVault v(Files{{"m.md", "# M\n"}});
  fs::create_directories(v.dir.path / "ro");
  std::vector<std::string> wrapper = kBounded;
  if (::geteuid() == 0) {
    // Root writes any folder: the move runs as nobody, in a vault nobody owns.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + v.dir.str() + "'").c_str()), 0);
    wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  fs::permissions(v.dir.path / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  auto r = run_bounded(v, {"note", "move", "m.md", "ro/m.md"}, wrapper);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "io error at " + fs::canonical(v.dir.path).string() + "/ro: Permission denied")) << r.err;
  EXPECT_TRUE(fs::exists(v.dir.path / "m.md"));
  fs::permissions(v.dir.path / "ro", fs::perms::owner_all);
}

// A write that lands is never reported failed because indexing it ran out of memory: the note of
// many short lines is written, the command says the index is behind, and the MCP server answers
// the property edit as done and serves the next call.
TEST(StrainedMachine, AWriteThatLandedIsNotFailedWhenIndexingItRunsOutOfMemory) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  TestVault v(Files{{"a.md", "# A\n\nhello\n"}});
  ASSERT_EQ(v.run({"index"}).status, 0);
  std::string big;
  for (size_t i = 0; i < (20u << 20) / 14; ++i) big += "word abc 1234\n";
  v.put(".norv/big-input", big);
  const std::vector<std::string> capped = {"/usr/bin/prlimit", "--as=500000000", "--"};
  auto o = in_dir(v.dir.str()).wrapped(capped);
  o.stdin_path = v.dir.str(".norv/big-input");
  auto r = run_norv({"note", "write", "big.md", "--stdin"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(v.get("big.md"), big);
  if (!r.err.empty())
    EXPECT_EQ(r.err, "norv: warning: the index was not updated after writing big.md: out of memory; it catches up once "
                     "it can be written (`norv index`)\n");

  norv::e2e::Run run;
  auto replies = serve(v,
                       {call(1, "norv_prop_set", R"({"path":"big.md","key":"k","value":1})"),
                        call(2, "norv_note_read", R"({"path":"a.md"})")},
                       run, capped);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(replies.size(), 2u) << run.out << run.err;
  auto [first, first_error] = result_text(replies[0]);
  EXPECT_FALSE(first_error) << first;
  EXPECT_EQ(v.get("big.md"), "---\nk: 1\n---\n" + big);
  auto [second, second_error] = result_text(replies[1]);
  EXPECT_FALSE(second_error) << second;
  EXPECT_TRUE(contains(second, "hello")) << second;
}

// An index writer stopped (Ctrl-Z) while it holds the index's lock: the commands that read get
// the rows as they are with a warning, and those that must write name the stopped process,
// each after a bounded wait instead of waiting for good.
TEST(StrainedMachine, StoppedIndexWriterIsNamedAfterABoundedWait) {
  TestVault v(Files{{"a.md", "# A\n\n#plant [[b]]\n"}, {"b.md", "# B\n"}});
  ASSERT_EQ(v.run({"index"}).status, 0);
  StoppedHolder holder(v, ".norv/locks/cache.sqlite3.lock");
  v.put("c.md", "# C\n\n#plant\n");
  const std::string named = "the index is being written by process " + std::to_string(holder.pid) +
                            ", which is stopped; try again once it goes on";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a part of standard output
    bool warned;      // told the index may be behind (or was not updated)
  };
  const std::vector<Case> cases = {
      {{"tags"}, 0, "#plant", true},
      {{"links", "a.md"}, 0, "b.md", true},
      {{"search", "plant"}, 0, "a.md", false},
      {{"note", "write", "d.md", "--content", "# D\n"}, 0, "d.md", true},
      {{"index"}, 1, "", false},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    auto r = run_bounded(v, c.args);
    if (!holder.still_stopped()) GTEST_SKIP() << "the stopped holder was ended from outside the test";
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_TRUE(contains(r.out, c.out)) << what << r.out;
    if (c.status != 0) EXPECT_EQ(r.err, "norv: " + named + "\n") << what;
    else if (c.warned) EXPECT_TRUE(contains(r.err, "warning: ") && contains(r.err, named)) << what << r.err;
    else EXPECT_EQ(r.err, "") << what;
  }
  EXPECT_EQ(v.get("d.md"), "# D\n");
}

// Past the file-size limit (`ulimit -f`) a write fails with its own error, the file unchanged
// and the temporary gone, instead of the process ending by SIGXFSZ; a write that fits still
// succeeds when the index's own files are past the limit.
TEST(StrainedMachine, FileSizeLimitIsTheErrorOfTheWriteItStopped) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  Files files{{"a.md", "---\nk: 1\n---\n# A\n"}, {"b.md", "# B\n\nold\n"}};
  for (int i = 0; i < 200; ++i)
    files.push_back({"n" + std::to_string(i) + ".md", "# N\n\nwords to index " + std::to_string(i) + "\n"});
  TestVault v(files);
  ASSERT_EQ(v.run({"index"}).status, 0);
  ASSERT_GT(fs::file_size(v.dir.path / ".norv/cache.sqlite3"), 100000u);
  const std::vector<std::string> capped = {"/usr/bin/prlimit", "--fsize=100000", "--"};

  const std::string input = v.dir.str(".norv/big-input");
  std::ofstream(input, std::ios::binary) << "# Big\n\n" << std::string(300000, 'x') << "\n";
  auto o = in_dir(v.dir.str()).wrapped(capped);
  o.stdin_path = input;
  auto r = run_norv({"note", "write", "b.md", "--stdin"}, o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "norv: io error at " + v.dir.str("b.md") + ": File too large (os error 27)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(v.get("b.md"), "# B\n\nold\n");
  EXPECT_EQ(temporaries(v.dir.path), std::vector<std::string>{});

  r = run_bounded(v, {"prop", "set", "a.md", "k=2"}, capped);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "a.md  k = 2")) << r.out;
  EXPECT_EQ(v.get("a.md"), "---\nk: 2\n---\n# A\n");
  EXPECT_EQ(temporaries(v.dir.path), std::vector<std::string>{});
  // The index holds what was written.
  auto values = v.run({"prop", "values", "k"});
  EXPECT_TRUE(contains(values.out, "2")) << values.out << values.err;
  EXPECT_EQ(v.run({"check"}).status, 0);
}

// A folder where a note's path points is said to be a folder by every command that reads it.
TEST(OddFiles, FolderAtANotePathIsSaidToBeAFolder) {
  TestVault v(Files{{"a.md", "# A\n"}});
  fs::create_directories(v.dir.path / "d.md");
  const std::string folder = "norv: io error at " + v.dir.str("d.md") + ": Is a directory (os error 21)\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"note", "read", "d.md"},
        {"note", "write", "d.md", "--content", "x"},
        {"note", "patch", "d.md", "--find", "a", "--replace", "b"},
        {"prop", "set", "d.md", "k=1"}}) {
    auto r = run_bounded(v, args);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
    EXPECT_EQ(r.err, folder) << args[0] << " " << args[1];
  }
}

// A sound workbook read under address-space caps from ample down to where the program cannot
// start: each run reads it or says out of memory, never that the workbook is damaged nor that a
// library it loads on first use (the workbook and crypto libraries) could not be loaded. Below
// the window the dynamic loader itself fails before the program runs, in its own words.
TEST(StrainedMachine, SoundWorkbookUnderAnAddressCapReadsOrIsOutOfMemory) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  TestVault v(Files{{"c.csv", "a,b\n1,2\n"}});
  ASSERT_EQ(v.run({"sheet", "export", "c.csv", "--format", "xlsx", "--out", "x.xlsx"}).status, 0);
  int out_of_memory = 0, read = 0;
  for (int mb = 40; mb <= 120; mb += 2) {
    const std::string cap = "--as=" + std::to_string(mb * 1000000);
    auto r = run_bounded(v, {"sheet", "get", "x.xlsx", "A1"}, {"/usr/bin/prlimit", cap, "--"});
    // The loader's start-up failure names the program by its path; the kernel's ends it by a signal.
    if (r.status >= 128 || (r.status == 127 && r.err.rfind("norv:", 0) != 0)) continue;
    if (r.status == 0) {
      EXPECT_EQ(r.out, "a\n") << mb << " MB";
      ++read;
      continue;
    }
    EXPECT_EQ(r.status, 1) << mb << " MB: " << r.err;
    EXPECT_EQ(r.err, "norv: out of memory\n") << mb << " MB";
    ++out_of_memory;
  }
  EXPECT_GT(read, 0);
  EXPECT_GT(out_of_memory, 0) << "no cap fell between the start-up and the read";
}

// Under a process limit below the core count no thread beyond the first can start: a thread
// that cannot start is no lack of memory, and the index is built by the threads there are.
// Root is exempt from the limit, so the run is as an unprivileged user.
TEST(StrainedMachine, IndexBuildsWithTheThreadsThatCanStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run norv as another user, whose process count is known";
  if (!fs::exists("/usr/bin/setpriv") || !fs::exists("/usr/bin/prlimit"))
    GTEST_SKIP() << "setpriv or prlimit is not installed";
  Files files;
  for (int i = 0; i < 40; ++i)
    files.push_back({"n" + std::to_string(i) + ".md", "# N\n\nword" + std::to_string(i) + "\n"});
  TestVault v(files);
  for (auto it = fs::recursive_directory_iterator(v.dir.path); it != fs::recursive_directory_iterator(); ++it)
    fs::permissions(it->path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(v.dir.path, fs::perms::all, fs::perm_options::add);
  const std::vector<std::string> one_process = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                                "/usr/bin/prlimit", "--nproc=1", "--"};
  auto r = run_bounded(v, {"index"}, one_process);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "updated 42")) << r.out;  // the notes and the two configuration files
  r = run_bounded(v, {"search", "word17"}, one_process);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "n17.md")) << r.out;
}

// Short of file descriptors, `check` says the machine's limit stopped it, as `index` does; it
// never lists a sound note as unreadable nor calls the vault invalid for it.
TEST(StrainedMachine, CheckShortOfDescriptorsNamesTheLimitNotTheNotes) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  Files files;
  for (int i = 0; i < 60; ++i) files.push_back({"n" + std::to_string(i) + ".md", "# N\n\nwords\n"});
  TestVault v(files);
  ASSERT_EQ(v.run({"index"}).status, 0);
  int limited = 0;
  for (int n = 8; n <= 16; ++n) {
    auto r = run_bounded(v, {"check"}, {"/usr/bin/prlimit", "--nofile=" + std::to_string(n), "--"});
    EXPECT_FALSE(contains(r.out, "unreadable_file")) << n << " descriptors: " << r.out;
    EXPECT_FALSE(contains(r.err, "invalid vault")) << n << " descriptors: " << r.err;
    if (r.status == 0) continue;
    ++limited;
    EXPECT_EQ(r.status, 1) << n << " descriptors: " << r.err;
    // Fewer still and the index itself cannot be opened, which SQLite says in its own words.
    if (contains(r.err, "unable to open database file")) continue;
    EXPECT_TRUE(contains(r.err, "Too many open files (os error 24); the check is incomplete")) << n << ": " << r.err;
  }
  EXPECT_GT(limited, 0) << "no limit was low enough to be met";
}

// Out of the system's inotify instances, the server cannot watch the vault: it says so once,
// tells the agent the index may lag, and re-reads the vault before each call, so an edit made
// by another program before the call is in its results.
TEST(StrainedMachine, McpServerWithoutWatchesReReadsTheVaultBeforeEachCall) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user whose inotify instances run out";
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  TestVault v(Files{{"a.md", "# A\n\nfirst words\n"}});
  ASSERT_EQ(v.run({"index"}).status, 0);
  v.put("b.md", "# B\n\nzebrafinch\n");  // an outside edit the index has not seen
  for (auto it = fs::recursive_directory_iterator(v.dir.path); it != fs::recursive_directory_iterator(); ++it)
    fs::permissions(it->path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(v.dir.path, fs::perms::all, fs::perm_options::add);
  norv::e2e::TempDir tools;
  const std::string script = tools.str("no-watches.py");
  std::ofstream(script) << "import ctypes, os, sys\n"
                           "os.setgroups([]); os.setgid(65534); os.setuid(65534)\n"
                           "libc = ctypes.CDLL(None, use_errno=True)\n"
                           "held = []\n"
                           "while len(held) < 100000:\n"
                           "    fd = libc.inotify_init1(0)\n"
                           "    if fd < 0: break\n"
                           "    held.append(fd)\n"
                           "os.execv(sys.argv[1], sys.argv[1:])\n";
  norv::e2e::Run run;
  auto replies = serve(v,
                       {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
                        call(2, "norv_search", R"({"query":"zebrafinch"})")},
                       run, {"/usr/bin/python3", script});
  ASSERT_EQ(replies.size(), 2u) << run.out << run.err;
  EXPECT_TRUE(contains(replies[0], "watch only part of this vault")) << replies[0];
  auto [found, is_error] = result_text(replies[1]);
  EXPECT_FALSE(is_error) << found;
  EXPECT_TRUE(contains(found, "b.md")) << found;
  EXPECT_TRUE(contains(run.err, "not watching the vault for outside edits")) << run.err;
}

// The libraries the program loads on first use are not needed at start: there a library that
// cannot be mapped is told as out of memory, where one needed at start could only fail in the
// loader's words, before the program runs.
TEST(StrainedMachine, LibrariesLoadedOnFirstUseAreNotNeededAtStart) {
  if (norv::test_support::kSanitizerBuild) GTEST_SKIP() << "a sanitizer's runtime brings libraries of its own";
  if (!fs::exists("/usr/bin/readelf")) GTEST_SKIP() << "readelf is not installed";
  const std::string dynamic = norv::e2e::shell("/usr/bin/readelf -d " + std::string(NORV_BIN));
  ASSERT_TRUE(contains(dynamic, "(NEEDED)")) << dynamic;
  for (const char* lib : {"libm.so", "libzip.so", "libxlsxwriter.so", "libargon2.so", "libcrypto.so", "libssl.so"})
    EXPECT_FALSE(contains(dynamic, std::string("[") + lib)) << lib << " is needed at start:\n" << dynamic;
}
