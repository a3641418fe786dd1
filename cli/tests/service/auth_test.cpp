// The account command's checks and texts that need no server.
#include <gtest/gtest.h>

#include "cli/commands/auth.hpp"

namespace norv::cli::commands::auth {
namespace {

// Runs the account command's local steps on fixed input: the email and password checks, the
// mapping of service errors and the whoami text. Both checks refuse by throwing, and check_email
// also returns the address with outer white space removed. map_two_step_refusal turns a service
// error into the program's own Error type, keeping the refusal code in just two cases.
TEST(CheckEmail, Cases) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  };
  for (auto c : {Case{" ada@example.org\t", "ada@example.org"}, Case{"ada@.", "ada@."}, Case{"ada@example.", "ada@example."},
                 Case{"a@b@c.d", "a@b@c.d"}, Case{"\xe2\x80\x83" "ada@x.y", "ada@x.y"}, Case{"@example.org", nullptr},
                 Case{"ada.example.org", nullptr}, Case{"ada@example", nullptr}, Case{"ada.x@example", nullptr},
                 Case{"   ", nullptr}}) {
    if (c.want) {
      EXPECT_EQ(check_email(c.in), c.want) << c.in;
      continue;
    }
    try {
      check_email(c.in);
      // Reached only when nothing was thrown, so a wrongly accepted address is reported by name.
      ADD_FAILURE() << c.in << " accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.subject(), "email") << c.in;
    }
  }
  try {
    check_email("  nobody ");
  } catch (const Error& e) {
    // The message quotes the trimmed address, without the spaces that were typed.
    EXPECT_EQ(e.message(), "invalid email: `nobody` is not an email address");
  }
}

TEST(CheckNewPassword, CountsCharacters) {
  struct Case {
    std::string pw;
    bool ok;
  };
  // The limit is ten characters, not bytes. Ten three-byte characters pass at 30 bytes, and three
  // of them fail.
  for (const auto& c : {Case{"123456789", false}, Case{"1234567890", true},
                        Case{"\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5"
                             "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5", true},
                        Case{"\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5", false}}) {
    bool ok = true;
    try {
      check_new_password(c.pw);
    } catch (const Error&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok) << c.pw;
  }
  try {
    check_new_password("\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5");
  } catch (const Error& e) {
    // The number in the message is a count of characters as well: the input has nine bytes and is
    // said to be 3.
    EXPECT_EQ(e.message(), "invalid password: an account password is at least 10 characters; this one is 3. Length is the "
                           "only rule — no character classes, because a rule that forces a symbol into a short password "
                           "buys less than two more words.");
  }
}

TEST(MapTwoStepRefusal, OnlyTheTwoCodesStayRefusals) {
  using service::error::Error;
  struct Case {
    Error in;
    const char* refusal;  // empty: an Invalid error
    const char* message;
  };
  // The codes are compared exactly, so the upper-case TOTP_REQUIRED is an ordinary failure.
  // Whatever is not one of the two becomes an invalid "auth" error whose text keeps the original
  // code or server status.
  const Case cases[] = {
      {Error::refused("totp_required", "enter the code"), "totp_required", "enter the code"},
      {Error::refused("totp_invalid", "wrong code"), "totp_invalid", "wrong code"},
      {Error::refused("TOTP_REQUIRED", "shout"), "", "invalid auth: refused (TOTP_REQUIRED): shout"},
      {Error::refused("exists", "taken"), "", "invalid auth: refused (exists): taken"},
      {Error::server(502, "down"), "", "invalid auth: norv server returned 502: down"},
  };
  for (const auto& c : cases) {
    norv::Error e = map_two_step_refusal(c.in);
    EXPECT_EQ(e.message(), c.message);
    // Only an error of kind Other is asked for its refusal; for the rest "" stands in, which
    // matches the empty strings in the table.
    EXPECT_EQ(e.kind() == error::Kind::Other ? e.refusal() : "", c.refusal) << c.message;
  }
}

TEST(WhoamiText, StorageAndVerification) {
  service::accounts::Me base;
  base.email = "ada@example.org";
  base.plan = "free";
  base.vaults.push_back({});
  base.vaults[0].name = "A vault name longer than twenty-four";
  base.vaults[0].devices = 3;
  struct Case {
    bool verified;
    std::optional<std::string> verified_at;
    // A quota of 0 means no limit, so no percentage is worked out from it.
    uint64_t used, quota;
    const char* email_line;
    const char* storage_line;
  };
  // The percentage is a whole number: 1023 of 3072 is 33.3 and prints 33%. It is not capped, so
  // 2048 of 1024 reads 200%. A confirmed address without a date shows just "(confirmed)".
  for (const auto& c : {Case{false, std::nullopt, 0, 0, "(unconfirmed)", "storage   0 B used, no limit"},
                        Case{true, std::nullopt, 512, 1024, "(confirmed)", "storage   512 B of 1.0 KB used (50%)"},
                        Case{true, "2026-01-02", 1023, 3072, "(confirmed 2026-01-02)", "storage   1023 B of 3.0 KB used (33%)"},
                        Case{true, std::nullopt, 2048, 1024, "(confirmed)", "storage   2.0 KB of 1.0 KB used (200%)"}}) {
    // A fresh copy for each case, so values set for one do not carry over to the next.
    auto me = base;
    me.verified = c.verified;
    me.verified_at = c.verified_at;
    me.used_bytes = c.used;
    me.quota_bytes = c.quota;
    std::string t = whoami_text(me);
    EXPECT_EQ(t.substr(0, t.find('\n')), std::string("email     ada@example.org  ") + c.email_line);
    // The line breaks on both sides make this match a whole line, not a piece of a longer one.
    EXPECT_NE(t.find(std::string("\n") + c.storage_line + "\n"), std::string::npos) << t;
    // A name wider than its column is never cut.
    EXPECT_NE(t.find("\n  A vault name longer than twenty-four  0 B         3 devices have pushed\n"), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace norv::cli::commands::auth
