// The error report, internal error texts, a broken pipe on standard output alone, the precedence of
// vault discovery, and what each command needs before its handler runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <variant>

#include "cli/entry/dispatch.hpp"
#include "cli/entry/entry.hpp"
#include "cli/runtime/internal.hpp"
#include "core/error.hpp"
#include "tests/support/temp_dir.hpp"

using namespace norv::cli::entry;
using namespace norv::cli::runtime;
namespace fs = std::filesystem;

// Follows a failure to what the caller of the program sees: a status and a JSON object for
// ordinary errors, or a message on standard error and an immediate exit for internal ones. Those
// exits run as death tests, in a child process, so they do not end the test program. Discovery
// changes the working directory and NORV_VAULT for the whole process, so it has to undo both
// before other tests run. Dispatch builds each command in turn and checks what it needs.
TEST(ErrorReport, Objects) {
  struct Case { norv::Error e; int status; const char* object; };
  for (const auto& c : {
           // The raw string needs its own delimiter x here, because the text holds a parenthesis
           // followed by a quote, which would end a plain one.
           Case{norv::Error::changed("a.md", "h1"), 4, R"x({"code":4,"error":"a.md changed on disk (current hash h1)","ok":false})x"},
           Case{norv::Error::invalid("x", "say \"hi\"\\\nnow"), 1, R"({"code":1,"error":"invalid x: say \"hi\"\\\nnow","ok":false})"},
           Case{norv::Error::other("totp_required", "enter the code"), 1,
                R"({"code":1,"error":"enter the code","ok":false,"refusal":"totp_required"})"},
           Case{norv::Error::io("\xff.md", "boom"), 1, "{\"code\":1,\"error\":\"io error at \xEF\xBF\xBD.md: boom\",\"ok\":false}"},
       }) {
    // Only the changed file has a status of its own, 4; the others give 1. In the object,
    // "refusal" appears just for the error made with a refusal code, and the invalid byte FF in a
    // file name becomes U+FFFD, so the JSON stays valid UTF-8.
    EXPECT_EQ(error_status(c.e), c.status) << c.object;
    EXPECT_EQ(error_object(c.e, c.status), c.object);
  }
}

// The handlers take their caller's place as a default argument, as this does.
CodeLocation caller_place(CodeLocation loc = CodeLocation::current()) { return loc; }

TEST(InternalErrors, Text) {
  // The default argument is evaluated at the call, so loc names this very line. The check below
  // reaches it by subtracting 2 from its own line number, so nothing may be inserted between the
  // two.
  auto loc = caller_place();
  std::string t = internal_error_text(loc, "boom");
  EXPECT_EQ(t.rfind("panicked at cli/tests/runtime/entry_test.cpp:" + std::to_string(__LINE__ - 2) + ":", 0), 0u) << t;
  EXPECT_EQ(t.substr(t.size() - 6), ":\nboom");
  // Without a message the text stops after the location, with no line break.
  EXPECT_EQ(internal_error_text(loc, std::nullopt).find('\n'), std::string::npos);
}

// Only a closed standard output ends quietly; other errors that mention a broken pipe are real.
TEST(InternalErrorsDeathTest, BrokenPipeOnlyForStandardOutput) {
  // The pattern "^$" also demands that nothing is written to standard error.
  EXPECT_EXIT(stdout_write_failed(EPIPE), testing::ExitedWithCode(0), "^$");
  // The words "Broken pipe" in a message change nothing: the status is 70 and the text is printed
  // in full.
  EXPECT_EXIT(internal_error("sync socket: Broken pipe (os error 32)"), testing::ExitedWithCode(70),
              "norv: internal error: panicked at .*:\nsync socket: Broken pipe \\(os error 32\\)");
  EXPECT_EXIT(stdout_write_failed(ENOSPC), testing::ExitedWithCode(70),
              "failed printing to stdout: No space left on device \\(os error 28\\)");
}

TEST(Discovery, Precedence) {
  norv::test_support::TempDir tmp("norv-disc");
  const fs::path& t = tmp.path();
  fs::create_directories(t / "v/.norv");
  fs::create_directories(t / "v/sub/deeper");
  fs::create_directories(t / "v/sub/.norv");  // a nearer vault wins
  fs::create_directories(t / "other");
  auto old = fs::current_path();
  struct Case { const char* name; std::optional<std::string> flag; const char* env; fs::path cwd; std::string want; };
  // A flag comes back as typed, still relative, and "/e" is returned although nothing here creates
  // it. The search starts in the working directory itself and climbs: from v/sub/deeper it stops
  // at v/sub and does not go on to v. The "none" case relies on no folder above the temporary one
  // holding a .norv.
  for (const auto& c : std::vector<Case>{
           {"flag wins", std::string("rel/x"), "/e", t / "v", "rel/x"},
           {"env next", std::nullopt, "/e", t / "v", "/e"},
           {"empty env ignored", std::nullopt, "", t / "v/sub/deeper", (t / "v/sub").string()},
           {"search", std::nullopt, nullptr, t / "v", (t / "v").string()},
           {"none", std::nullopt, nullptr, t / "other", "error"},
       }) {
    if (c.env) ::setenv("NORV_VAULT", c.env, 1);
    else ::unsetenv("NORV_VAULT");
    fs::current_path(c.cwd);
    std::string got;
    try {
      got = find_vault_root(c.flag);
    } catch (const norv::Error& e) {
      got = "error";
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  ::unsetenv("NORV_VAULT");
  // Later tests may use relative paths, so the process must not stay in the temporary folder.
  fs::current_path(old);
}

TEST(Dispatch, Needs) {
  using norv::cli::app::Commands;
  // Every vault command needs its root; open, shot, bootstrap and auth need none; mcp the root.
  auto check = [](size_t i, const Commands& command) {
    // The expectation goes by position in the Commands variant: 0 and 23 to 25 need nothing, 26
    // the root, and the rest an opened vault. Adding or moving an alternative shifts these
    // numbers.
    Needs want = i == 0 || (i >= 23 && i <= 25) ? Needs::None : i == 26 ? Needs::Root : Needs::Opened;
    EXPECT_EQ(needs(command), want) << i << " " << norv::cli::app::command_name(command);
  };
  // Expands to one check per alternative, so a new command is tested without being listed here.
  // Each alternative has to be default-constructible for this.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (check(I, Commands(std::in_place_index<I>)), ...);
  }(std::make_index_sequence<std::variant_size_v<Commands>>());
}
