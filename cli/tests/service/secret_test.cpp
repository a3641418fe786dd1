// Secrets from a named file or piped standard input, and the one-time code among blank lines.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/commands/secret.hpp"
#include "core/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::cli::commands {
namespace {

namespace fs = std::filesystem;

// Checks how a secret is read from a named file, from a descriptor standing in for standard input,
// and from a pseudo-terminal, and how the first line with content is picked out of a text. The
// file cases write their bytes through this struct into a temporary directory; the pipe cases fill
// a descriptor first and then hand it over. Blank input is treated differently by source: a blank
// file throws, while a blank pipe yields no value.
struct Scratch {
  norv::test_support::TempDir tmp{"norv-secret"};
  // Initialised from `tmp`, so it has to stay declared after it: members are built in declaration
  // order.
  fs::path dir = tmp.path();
  fs::path put(const std::string& name, const std::string& bytes) const {
    tmp.write(name, bytes);
    return dir / name;
  }
};

// A pipe holding `bytes`, its writing end closed.
int piped(const std::string& bytes) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  // Nothing reads yet while this writes, so `bytes` must fit in the pipe's buffer or the call
  // would block. Closing the writing end afterwards gives the reader an end of input instead of a
  // wait.
  if (::write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("write");
  ::close(fds[1]);
  return fds[0];
}

TEST(ReadSecretInput, FromFile) {
  Scratch s;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> want;  // none: an error
    std::string error;
  };
  // Trimming takes whitespace off both ends and keeps what is inside: "\n  pass word \r\n" gives
  // "pass word". It is not limited to ASCII, as the multibyte case ends in U+2003, an em space of
  // three bytes.
  const Case cases[] = {
      {"plain", "hunter2hunter2", "hunter2hunter2", ""},
      {"trimmed", "\n  pass word \r\n", "pass word", ""},
      {"multibyte", "\xc3\xa9t\xc3\xa9 \xe2\x80\x83", "\xc3\xa9t\xc3\xa9", ""},
      {"not-utf8", "\xff\xfe", std::nullopt, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    fs::path p = s.put(c.name, c.bytes);
    if (c.want) {
      EXPECT_EQ(read_secret_input("password", p), c.want) << c.name;
      continue;
    }
    try {
      read_secret_input("password", p);
      // ADD_FAILURE records and carries on without throwing, so the handler below does not see it
      // and the remaining cases still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_NE(e.message().find(c.error), std::string::npos) << c.name << ": " << e.message();
    }
  }
  try {
    read_secret_input("password", s.put("blank", " \n\t\n"));
    ADD_FAILURE() << "blank file accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "invalid password: " + (s.dir / "blank").string() + " is empty");
  }
  try {
    read_secret_input("code", s.dir / "missing");
    ADD_FAILURE() << "missing file accepted";
  } catch (const Error& e) {
    // A file that cannot be opened keeps its kind and path in the error, where a blank file gives
    // a plain message naming the kind of secret.
    EXPECT_EQ(e.kind(), error::Kind::Io);
    EXPECT_EQ(e.path(), (s.dir / "missing").string());
  }
}

TEST(ReadSecretInput, FromPipe) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // Leading blank lines are skipped and the line found is trimmed: "\n\n  123456 \r\n" gives
  // "123456". Input that is empty or all whitespace gives no value and no error.
  for (const auto& c : {Case{"pw\n", "pw"}, Case{"\n\n  123456 \r\n", "123456"}, Case{"", std::nullopt},
                        Case{" \n\r\n", std::nullopt}}) {
    int fd = piped(c.in);
    EXPECT_EQ(read_secret_input("password", std::nullopt, fd), c.want) << c.in;
    ::close(fd);
  }
  int fd = piped("\xff\n");
  try {
    read_secret_input("password", std::nullopt, fd);
    ADD_FAILURE() << "bad UTF-8 accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), error::Kind::Io);
    // Errors from the descriptor carry this fixed name in place of a path, even though a pipe is
    // what was read.
    EXPECT_EQ(e.path(), "<stdin>");
  }
  ::close(fd);
}

// At a terminal nothing is read: the input waiting there stays where it is.
TEST(ReadSecretInput, TerminalIsNeverRead) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal here";
  // O_NONBLOCK makes the read at the end return at once if the line is gone, so a regression fails
  // the test instead of hanging it. O_NOCTTY keeps the terminal from becoming the test process's
  // controlling one.
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(slave, 0);
  // The newline matters: a terminal in its default line mode hands input to a reader only once the
  // line is complete.
  ASSERT_EQ(::write(master, "typed\n", 6), 6);
  EXPECT_EQ(read_secret_input("password", std::nullopt, slave), std::nullopt);
  char buf[16];
  EXPECT_GT(::read(slave, buf, sizeof buf), 0) << "the typed line was consumed";
  ::close(slave);
  ::close(master);
}

TEST(FirstNonblankLine, Cases) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  };
  // Only the first line with content counts, so "12 34\r\n999\n" gives "12 34" with its inner
  // space kept. A carriage return is trimmed even when no newline follows it, as in "\r\n\r\n1\r".
  for (auto c : {Case{"\n\n  123456 \r\n", "123456"}, Case{"654321", "654321"}, Case{"12 34\r\n999\n", "12 34"},
                 Case{"", std::nullopt}, Case{"\n \r\n\t\n", std::nullopt}, Case{"\r\n\r\n1\r", "1"}})
    EXPECT_EQ(first_nonblank_line(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace norv::cli::commands
