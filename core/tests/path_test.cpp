// Vault paths: normalisation under the root, joining back onto it, and the file times.
#include "core/vault/path.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "tests/support/temp_dir.hpp"

using norv::Error;
using norv::error::Kind;
namespace vault = norv::vault;

// Relative and absolute spellings of one file must end as one vault path: no empty or "."
// segments, no trailing slash, letter case kept, and a base letter with its combining mark
// composed. For example "a/../b" loses "a" and gives "b", and "/v//root/./a//" still matches the
// root despite its doubled slash and gives "a".
TEST(NormalizePath, Cases) {
  struct Case { std::string in; std::string want; };
  for (const auto& c : {Case{"notes//a/./b/", "notes/a/b"}, Case{"./a", "a"}, Case{"a/../b", "b"},
                        Case{"/v/root/a/b", "a/b"}, Case{"/v//root/./a//", "a"}, Case{"A.md", "A.md"},
                        Case{"a.md", "a.md"}, Case{"e\xCC\x81t\xC3\xA9.md", "\xC3\xA9t\xC3\xA9.md"},
                        Case{"/v/root/caf\x65\xCC\x81/x.md", "caf\xC3\xA9/x.md"},
                        // A combining mark at the start of a segment never joins the one before.
                        Case{"e/\xCC\x81", "e/\xCC\x81"}})
    EXPECT_EQ(vault::normalize_path("/v/root", c.in), c.want) << c.in;
}

// The kind tells two failures apart. A path that resolves to the root itself, such as "a/..", is
// Invalid; one that climbs above it or lies elsewhere is NotInVault. "/v/root/../root/a" is
// refused although it would lead back inside, and "/v/rootX/a" shares the root's text but not its
// last component. An outside path with a bad byte is reported as outside, with U+FFFD in place of
// the byte, while a bad byte inside the vault is Invalid.
TEST(NormalizePath, Errors) {
  struct Case { std::string in; Kind kind; std::string message; };
  for (const auto& c : {
           Case{"", Kind::Invalid, "invalid path: empty vault path"},
           Case{".", Kind::Invalid, "invalid path: empty vault path"},
           Case{"a/..", Kind::Invalid, "invalid path: empty vault path"},
           Case{"/v/root", Kind::Invalid, "invalid path: empty vault path"},
           Case{"/v/root/", Kind::Invalid, "invalid path: empty vault path"},
           Case{"..", Kind::NotInVault, ".. is not inside the vault"},
           Case{"a/../../b", Kind::NotInVault, "a/../../b is not inside the vault"},
           Case{"/v/root/../root/a", Kind::NotInVault, "/v/root/../root/a is not inside the vault"},
           Case{"/v/rootX/a", Kind::NotInVault, "/v/rootX/a is not inside the vault"},
           Case{"/v", Kind::NotInVault, "/v is not inside the vault"},
           Case{"/etc/hosts", Kind::NotInVault, "/etc/hosts is not inside the vault"},
           Case{"/x\xff/a", Kind::NotInVault, "/x\xEF\xBF\xBD/a is not inside the vault"},
           Case{"a/b\xff.md", Kind::Invalid, "invalid path: not valid UTF-8"},
           Case{"a/\xC0\xAF.md", Kind::Invalid, "invalid path: not valid UTF-8"},
       }) {
    try {
      vault::normalize_path("/v/root", c.in);
      // placeholder
      ADD_FAILURE() << "no error for " << c.in;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.in;
      EXPECT_EQ(e.message(), c.message) << c.in;
    }
  }
}

// A root of "/" holds every absolute path, and a trailing slash on the root changes nothing.
TEST(NormalizePath, RootIsAnyPrefixOfWholeComponents) {
  EXPECT_EQ(vault::normalize_path("/", "/etc/hosts"), "etc/hosts");
  EXPECT_EQ(vault::normalize_path("/v/root/", "/v/root/x"), "x");
}

// Exactly one slash joins the two parts, whether or not the root already ends in one; an empty
// path therefore gives "/v/root/".
TEST(AbsPath, JoinsOntoTheRoot) {
  struct Case { const char* root; const char* path; const char* want; };
  for (auto c : {Case{"/v/root", "a/b", "/v/root/a/b"}, Case{"/v/root", "x.md", "/v/root/x.md"},
                 Case{"/v/root/", "x.md", "/v/root/x.md"}, Case{"/v/root", "", "/v/root/"},
                 Case{"/", "a", "/a"}})
    EXPECT_EQ(vault::abs_path(c.root, c.path), c.want) << c.root << " + " << c.path;
}

namespace {
// The braces zero the other fields, so a result can come only from the modification time set here
// or from the birth time passed beside it.
struct stat stat_with_mtime(int64_t sec, long nsec) {
  struct stat st{};
  st.st_mtim.tv_sec = sec;
  st.st_mtim.tv_nsec = nsec;
  return st;
}
}  // namespace

// Fractions are cut, not rounded: 1 s and 999900000 ns are 1999.9 ms and give 1999. A birth time
// that is absent, before 1970 or too large to hold in milliseconds gives way to the modification
// time, and a modification time before 1970 becomes 0.
TEST(FileTimes, TruncatedMillisecondsWithFallbacks) {
  using TS = norv::platform::fs::Timestamp;
  struct Case { const char* name; int64_t mtime_s; long mtime_ns; std::optional<TS> birth; int64_t mtime; int64_t ctime; };
  for (auto c : {
           Case{"1.9999 s", 1, 999900000, TS{5, 0}, 1999, 5000},
           Case{"no birth time", 1700000000, 123999999, std::nullopt, 1700000000123, 1700000000123},
           Case{"birth before 1970", 1, 999900000, TS{-10, 0}, 1999, 1999},
           Case{"both before 1970", -5, 0, TS{-10, 0}, 0, 0},
           Case{"birth out of range", 7, 0, TS{INT64_MAX / 100, 0}, 7000, 7000},
       }) {
    struct stat st = stat_with_mtime(c.mtime_s, c.mtime_ns);
    EXPECT_EQ(vault::mtime_ms(st), c.mtime) << c.name;
    EXPECT_EQ(vault::ctime_ms(st, c.birth), c.ctime) << c.name;
  }
}

// On a real file the creation time is the birth time where the file system keeps one, never
// the (older) modification time it was given.
TEST(FileTimes, RealFile) {
  norv::test_support::TempDir tmp("norv-path");
  std::string file = tmp.abs("note.md");
  std::ofstream(file) << "x";
  // The first entry sets the access time, the second the modification time.
  struct timespec times[2] = {{1, 999900000}, {1, 999900000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(vault::mtime_ms(st), 1999);
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  // The file was created moments ago, so a kept birth time lies near now, while the modification
  // time is 1999 ms after 1970. The margin of 600000 ms, ten minutes, tolerates clock differences
  // and still tells the two apart.
  if (norv::platform::fs::birth_time(file))
    EXPECT_GT(vault::ctime_ms(file, st), now_ms - 600000);
  else
    EXPECT_EQ(vault::ctime_ms(file, st), 1999);
}
