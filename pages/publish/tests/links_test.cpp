// Tests of web links: user ids, file cases, normalisation, loading, expiry and workspaces.
#include "pages/publish/links.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/time/rfc3339.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::pages::links {
namespace {

namespace fs = std::filesystem;
// The lower-case hyphenated spelling. Normalisation expects a braced group id to come back from
// to_text in exactly this form, so the literals there and in UserIds must change along with it.
const char* kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(WebLinks, UserIds) {
  struct Case {
    std::string id;
    bool ok;
  };
  // An accepted id goes into the path as spelled, so the upper-case, braced and unhyphenated forms
  // each give their own directory. The word "local" must match exactly, with no other case and no
  // padding.
  for (const auto& c : {Case{"local", true}, Case{kUser, true}, Case{"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
                        Case{"{0f8fad5b-d9cb-469f-a165-70867728950e}", true}, Case{"0f8fad5bd9cb469fa16570867728950e", true},
                        Case{"Local", false}, Case{" local", false}, Case{std::string(kUser).substr(1), false},
                        Case{"../x", false}}) {
    // Either outcome is checked: a returned path requires ok to be true, a thrown error requires
    // it to be false.
    try {
      EXPECT_EQ(links_path(c.id), ".norv/users/" + c.id + "/links.json");
      EXPECT_TRUE(c.ok) << c.id;
    } catch (const service::error::Error& e) {
      EXPECT_FALSE(c.ok) << c.id;
      EXPECT_EQ(e.message(), "publish config .norv/users is unreadable: `" + c.id + "` is not an account id or `local`");
    }
  }
}

TEST(WebLinks, FileCases) {
  std::string id64(64, 'a');
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Pastes its arguments in without JSON escaping, so a backslash has to arrive already doubled:
  // "a\\\\b" below is a\\b in the JSON text and a\b once parsed.
  auto one = [](const std::string& id, const std::string& path) {
    return R"({"version":1,"links":[{"id":")" + id + R"(","path":")" + path + R"(","created_at":"c"}]})";
  };
  // The ids of 64 and 65 characters sit on either side of the length limit. A null "public" is an
  // error, while Normalisation shows that a null "expires_at" is accepted.
  for (const auto& c : std::vector<Case>{
           {R"({"version":1})", ""},
           {R"({"version":2,"links":[]})", "version 2 is not one this build reads"},
           {R"({"links":[]})", "missing field `version`"},
           {"", "EOF while parsing a value"},
           {one(id64, "a"), ""},
           {one(id64 + "a", "a"), "link id `" + id64 + "a` must be 1\u201364 characters of a-z, 0-9, '-' and '_'"},
           {one("", "a"), "link id `` must be 1\u201364 characters of a-z, 0-9, '-' and '_'"},
           {one("Ab", "a"), "link id `Ab` must be 1\u201364 characters"},
           {one("a.b", "a"), "link id `a.b` must be"},
           {one("a", "a/../b"), "link `a` path `a/../b` must be vault-relative, with no `..` and no dot segments"},
           {one("a", "./b"), "link `a` path `./b` must be"},
           {one("a", "x/.git"), "link `a` path `x/.git` must be"},
           {one("a", "a//b"), "link `a` path `a//b` must be"},
           {one("a", "a\\\\b"), "link `a` path `a\\b` must be"},
           {R"({"version":1,"links":[{"id":"a","path":"x","created_at":"c"},{"id":"b","path":"y","created_at":"c"},)"
            R"({"id":"b","path":"z","created_at":"c"}]})",
            "link id `b` appears twice"},
           {R"({"version":1,"links":[{"id":"a","path":"x","created_at":"c","group_id":"zz"}]})", "UUID parsing failed"},
           {R"({"version":1,"links":[{"id":"a","path":"x","created_at":"c","public":null}]})", "invalid type: unit value"},
       }) {
    try {
      from_text(c.text, ".norv/users/local/links.json");
      EXPECT_EQ(c.error, "") << c.text;
    } catch (const service::error::Error& e) {
      // An empty expected error would match as a prefix of any message, so without this check a
      // valid case that throws would pass.
      ASSERT_NE(c.error, "") << c.text << ": " << e.message();
      // Only the start of the message is compared, which lets the table cut long errors short.
      EXPECT_EQ(e.message().rfind("publish config .norv/users/local/links.json is unreadable: " + c.error, 0), 0u)
          << e.message();
    }
  }
}

TEST(WebLinks, Normalisation) {
  auto ls = from_text(R"({"version":1,"links":[{"id":"a","path":" /notes/x.md/ ","created_at":"c"},
    {"id":"b","path":"///","created_at":"c","public":true,"expires_at":null},
    {"id":"c","path":"\u2003","created_at":"c","group_id":"{0f8fad5b-d9cb-469f-a165-70867728950e}"}]})", "p");
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(ls[0].path, "notes/x.md");
  EXPECT_FALSE(ls[0].is_public);
  EXPECT_FALSE(ls[0].group_id);
  EXPECT_EQ(ls[1].path, "");
  EXPECT_TRUE(ls[1].is_public);
  EXPECT_EQ(ls[2].path, "");
  EXPECT_EQ(ls[2].group_id->to_text(), kUser);
}

TEST(WebLinks, LoadFromVault) {
  norv::test_support::TempDir tmp({.prefix = "norv-links", .pid_name = true});
  const fs::path& root = tmp.path();
  fs::create_directories(root / ".norv/users/local");
  EXPECT_TRUE(load(root.string(), kUser).empty());  // no file, no links
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // load reads it.
  std::ofstream(root / ".norv/users/local/links.json") << R"({"version":1,"links":[{"id":"a","path":"x","created_at":"c"}]})";
  EXPECT_EQ(load(root.string(), "local").size(), 1u);
  // Opening truncates the file to zero bytes. A file that exists but is empty throws, whereas a
  // missing one means no links.
  std::ofstream(root / ".norv/users/local/links.json") << "";
  EXPECT_THROW(load(root.string(), "local"), service::error::Error);
}

TEST(WebLinks, Expiry) {
  auto now = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*time::parse_rfc3339("2026-03-01T12:00:00Z"));
  struct Case {
    std::optional<std::string> expires;
    bool expired;
  };
  // A link is expired from the very instant it names. Offsets count: 13:00 at +01:00 is 12:00Z,
  // equal to now, while 07:00:00.5 at -05:00 is half a second later. Blank text means no expiry,
  // but text that is no real date, such as 30 February, counts as expired.
  for (const auto& c : {Case{std::nullopt, false}, Case{std::string("  "), false}, Case{std::string("soon"), true},
                        Case{std::string("2026-03-01T12:00:01Z"), false}, Case{std::string(" 2026-03-01T12:00:00Z "), true},
                        Case{std::string("2026-03-01T13:00:00+01:00"), true},
                        Case{std::string("2026-03-01T07:00:00.5-05:00"), false},
                        Case{std::string("2026-02-30T12:00:00Z"), true}}) {
    WebLink l;
    l.expires_at = c.expires;
    EXPECT_EQ(l.expired_at(now), c.expired) << c.expires.value_or("(none)");
  }
}

// Ten characters of five bits use 50 of the 56 bits given. All ones makes every group 31, the last
// letter of the alphabet, "7".
TEST(WebLinks, Workspace) {
  uint8_t zero[7] = {0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(link_workspace_from(zero), "s-aaaaaaaaaa");
  uint8_t low[7] = {1, 0, 0, 0, 0, 0, 0};  // lowest bits first
  EXPECT_EQ(link_workspace_from(low), "s-baaaaaaaaa");
  uint8_t all[7] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(link_workspace_from(all), "s-7777777777");
  std::string a = link_workspace(), b = link_workspace();
  EXPECT_EQ(a.size(), 12u);
  // The search starts at 2 to pass over "s-", whose hyphen is outside the alphabet.
  EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567", 2), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace norv::pages::links
