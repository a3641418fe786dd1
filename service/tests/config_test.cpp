// The publish configuration: golden and round-tripped files, reading and validation, endpoints and site
// meta, where credentials come from, and tokens refused for control characters.
#include "service/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "service/accounts.hpp"
#include "service/agent/agent.hpp"
#include "service/tests/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::service::config {
namespace {

namespace fs = std::filesystem;
using error::Kind;

// Checks the publish configuration and the token lookup beside it by handing text, temporary files
// and environment values to the parser, writer and resolvers, then comparing exact output, error
// kinds and messages. base() wraps this id in a minimal JSON config, and the golden strings spell
// the same id out, so changing it means changing them too. Tests that touch the disk get a fresh
// TempVault, and EnvGuard holds a token variable at a chosen value for one scope. The last two
// tests leave the configuration and follow a token with control characters to the point where it
// is refused.
const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct TempVault {
  norv::test_support::TempDir tmp{{.prefix = "norv-pages-config", .norv_folder = true}};
  // Initialised from tmp, so it has to stay declared after it: members are built in declaration
  // order.
  fs::path root = tmp.path();
  std::string slurp(const fs::path& rel) const { return tmp.read(rel.string()); }
  void put(const fs::path& rel, const std::string& text) const { tmp.write(rel.string(), text); }
};

// The extra text is pasted in after the workspace value, so it must start with its own comma:
// passing ,"template":null gives {...,"workspace":"demo","template":null}.
std::string base(const std::string& extra = "") {
  return std::string(R"({"server":"https://s.test","site_id":")") + kId + R"(","workspace":"demo")" + extra + "}";
}

// The input names no scope, yet the saved file spells out the vault default. The expected text
// also pins two-space indentation and the absence of a final newline.
TEST(PublishConfig, MinimalGoldenAndGitignore) {
  TempVault v;
  Config c = from_text(base(), "p");
  c.save(v.root.string());
  EXPECT_EQ(v.slurp(".norv/publish/config.json"),
            "{\n"
            "  \"server\": \"https://s.test\",\n"
            "  \"site_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
            "  \"workspace\": \"demo\",\n"
            "  \"scope\": {\n"
            "    \"kind\": \"vault\"\n"
            "  }\n"
            "}");
  std::string gi = v.slurp(".norv/publish/.gitignore");
  // The four lines are 71, 72, 44 and 2 bytes with their newlines, 189 together. Rewording the
  // notice means updating this number as well.
  EXPECT_EQ(gi.size(), 189u);
  // The closing * pattern makes git ignore everything in the folder, the config and this
  // .gitignore included.
  EXPECT_EQ(gi,
            "# Which server this vault publishes to, and as which site. Not secret,\n"
            "# but device- and deployment-local: committing it means a clone of this\n"
            "# vault publishes over someone else's site.\n"
            "*\n");
  EXPECT_EQ(Config::load(v.root.string()), c);
  // An existing .gitignore is never rewritten.
  v.put(".norv/publish/.gitignore", "mine\n");
  c.save(v.root.string());
  EXPECT_EQ(v.slurp(".norv/publish/.gitignore"), "mine\n");
}

TEST(PublishConfig, FullLayoutRoundTrip) {
  // The scope puts root before kind and holds an unknown x, and the top level has an unknown
  // extra. Both unknown keys are dropped on reading, and writing uses a fixed key order whatever
  // the input had.
  Config c = from_text(base(R"(,"scope":{"root":"docs","kind":"folder","x":1},"template":"docs","site_title":"T",
    "site_description":null,"links_user":"local","extra":[1,2])"), "p");
  EXPECT_EQ(c.scope, ConfigScope::folder("docs"));
  // A null reads the same as a missing key, which is why to_text writes no site_description below.
  EXPECT_FALSE(c.site_description);
  EXPECT_EQ(to_text(c),
            "{\n  \"server\": \"https://s.test\",\n  \"site_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
            "  \"workspace\": \"demo\",\n  \"scope\": {\n    \"kind\": \"folder\",\n    \"root\": \"docs\"\n  },\n"
            "  \"template\": \"docs\",\n  \"site_title\": \"T\",\n  \"links_user\": \"local\"\n}");
  EXPECT_EQ(from_text(to_text(c), "p"), c);
}

TEST(PublishConfig, ReadCases) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The raw literals below are joined with +, which needs a std::string on one side; two character
  // pointers cannot be added.
  std::string id = kId;
  // Null is allowed for template but not for scope. A byte order mark is refused while plain white
  // space around the object is fine. An array is read by position: three elements are enough
  // because the later fields may be missing, but two stop short of workspace.
  for (const auto& c : std::vector<Case>{
           {base(R"(,"template":null)"), ""},
           {base(R"(,"scope":null)"), "invalid type: unit value, expected internally tagged enum ConfigScope"},
           {base(R"(,"scope":"vault")"), "invalid type: string \"vault\", expected internally tagged enum ConfigScope"},
           {R"({"server":"a","server":"b"})", "duplicate field `server`"},
           {R"({"server":"https://x"})", "missing field `site_id`"},
           {base(R"(,"scope":{"kind":"Folder","root":"a"})"), "unknown variant `Folder`, expected one of `vault`, `folder`, `links`"},
           {base(R"(,"scope":{"kind":"folder"})"), "missing field `root`"},
           {base(R"(,"scope":{"kind":"links","kind":"links"})"), "duplicate field `kind`"},
           {base(R"(,"scope":{})"), "missing field `kind`"},
           {"", "EOF while parsing a value"},
           {"\xef\xbb\xbf" + base(), "expected value"},
           {base() + " x", "trailing characters"},
           {" \n" + base() + "\r\n\t", ""},
           {R"(["https://x",")" + id + R"(","w"])", ""},
           {R"(["https://x",")" + id + R"(","w",["folder","d"]])", ""},
           {R"(["https://x",")" + id + R"("])", "invalid length 2, expected struct Config with 9 elements"},
       }) {
    try {
      // The text is handed over directly; the path serves as a label that turns up in the error
      // message.
      from_text(c.text, "/v/.norv/publish/config.json");
      EXPECT_EQ(c.error, "") << c.text;
    } catch (const error::Error& e) {
      // With an empty expected error the prefix test below would match whatever message came, so a
      // case that ought to read has to stop here.
      ASSERT_NE(c.error, "") << c.text << ": " << e.message();
      EXPECT_EQ(e.kind(), Kind::ConfigUnreadable);
      // rfind with position 0 is a starts-with test; it leaves room for the position that follows
      // the reason.
      EXPECT_EQ(e.message().rfind("publish config /v/.norv/publish/config.json is unreadable: " + c.error, 0), 0u)
          << c.text << "\n" << e.message();
      EXPECT_NE(e.message().find(" at line "), std::string::npos) << e.message();
    }
  }
}

// Upper case, no hyphens, braces and the urn prefix all come out as the lower-case hyphenated form
// in kId.
TEST(PublishConfig, UuidFormsNormalised) {
  for (std::string form : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5bd9cb469fa16570867728950e",
                           "{0f8fad5b-d9cb-469f-a165-70867728950e}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    Config c = from_text(R"({"server":"https://x","site_id":")" + form + R"(","workspace":"w"})", "p");
    EXPECT_EQ(c.site_id.to_text(), kId) << form;
  }
  try {
    from_text(R"({"server":"https://x","site_id":"nope","workspace":"w"})", "p");
    FAIL();
  } catch (const error::Error& e) {
    EXPECT_NE(e.message().find("UUID parsing failed"), std::string::npos) << e.message();
  }
}

TEST(PublishConfig, Validate) {
  struct Case {
    const char* server;
    const char* workspace;
    const char* reason;
  };
  for (auto c : {Case{"https://x", "demo", ""}, Case{"   ", "demo", "server is empty"},
                 Case{" https://x", "demo", "server must be an http:// or https:// origin"},
                 Case{"HTTPS://x", "demo", "server must be an http:// or https:// origin"},
                 Case{"http://x", "demo", ""},  // stored files with plain http still load
                 Case{"https://x", " \t", "workspace is empty"},
                 Case{"https://x", "a/b", "workspace is one path segment; it cannot contain '/'"},
                 Case{"https://x", " _norv ", "`_norv` is reserved on the apex host"}, Case{"https://x", " demo ", ""}}) {
    // The fields are set directly, without the JSON reader, so a failure here can come from
    // validate alone.
    Config cfg;
    cfg.server = c.server;
    cfg.workspace = c.workspace;
    try {
      cfg.validate("p");
      EXPECT_STREQ(c.reason, "") << c.server << "|" << c.workspace;
    } catch (const error::Error& e) {
      EXPECT_EQ(e.message(), std::string("publish config p is unreadable: ") + c.reason);
    }
  }
}

// save has to validate before it makes the folder; in the other order a refused config would leave
// an empty publish directory behind.
TEST(PublishConfig, SaveInvalidCreatesNothing) {
  TempVault v;
  Config c;
  c.server = "";
  c.workspace = "w";
  EXPECT_THROW(c.save(v.root.string()), error::Error);
  EXPECT_FALSE(fs::exists(v.root / ".norv" / "publish"));
}

TEST(PublishConfig, LoadMissingAndUnreadable) {
  TempVault v;
  try {
    Config::load(v.root.string());
    FAIL();
  } catch (const error::Error& e) {
    EXPECT_EQ(e.kind(), Kind::NotConfigured);
    // The error carries the path that was looked for, so the user can be told where a config was
    // expected.
    EXPECT_EQ(e.text(), config_path(v.root.string()));
  }
  // The byte 0xff cannot occur in UTF-8. The failure is of kind Core, apart from the
  // ConfigUnreadable that malformed JSON gives.
  v.put(".norv/publish/config.json", "{\"server\":\"\xff\"}");
  try {
    Config::load(v.root.string());
    FAIL();
  } catch (const error::Error& e) {
    EXPECT_EQ(e.kind(), Kind::Core);
  }
}

TEST(PublishConfig, EndpointAndSiteMeta) {
  struct Case {
    const char* server;
    const char* path;
    const char* want;
  };
  for (auto c : {Case{"https://x///", "///v1/me", "https://x/v1/me"}, Case{"https://x", "v1/me", "https://x/v1/me"},
                 Case{"https://x/base/", "v1/a", "https://x/base/v1/a"}}) {
    Config cfg;
    cfg.server = c.server;
    EXPECT_EQ(cfg.endpoint(c.path), c.want) << c.server;
  }
  struct Meta {
    const char* server;
    const char* workspace;
    std::optional<std::string> origin;
    const char* root;
  };
  for (const auto& m : {Meta{"https://x/", "demo", std::nullopt, "https://x/demo/"},
                        Meta{" https://x// ", " demo ", std::string("   "), "https://x/demo/"},
                        Meta{"https://x", "demo", std::string(" https://docs.example// "), "https://docs.example/"}}) {
    Config cfg;
    cfg.server = m.server;
    cfg.workspace = m.workspace;
    cfg.site_origin = m.origin;
    // Unlike the workspace and the origin, the title keeps its outer spaces.
    cfg.site_title = " T ";
    EXPECT_EQ(cfg.site_meta(), (SiteMeta{" T ", "", m.root})) << m.server;
  }
}

using testing::EnvGuard;

TEST(PublishCredentials, Sources) {
  TempVault v;
  v.put("tok", "\n  abc \n\n");
  v.put("blank", "\n");
  std::string tok = (v.root / "tok").string(), blank = (v.root / "blank").string();
  {
    EnvGuard g("NORV_PUBLISH_TOKEN", " env \n");
    EXPECT_EQ(Credentials::resolve(std::nullopt).token, "env");
    // A token file wins over the variable, which is still set here.
    EXPECT_EQ(Credentials::resolve(tok).token, "abc");
    try {
      // A blank file is an error in itself; it does not fall back to the variable.
      Credentials::resolve(blank);
      FAIL();
    } catch (const error::Error& e) {
      EXPECT_EQ(e.kind(), Kind::NoPublishToken);
    }
    try {
      // A file that cannot be read is reported as Core, so it is not mistaken for a missing token.
      Credentials::resolve((v.root / "missing").string());
      FAIL();
    } catch (const error::Error& e) {
      EXPECT_EQ(e.kind(), Kind::Core);
    }
  }
  // White space alone in the variable counts as no token.
  EnvGuard g("NORV_PUBLISH_TOKEN", "   ");
  EXPECT_THROW(Credentials::resolve(std::nullopt), error::Error);
}

// A token holding a control character is refused before anything is sent, from the
// environment or a file, with a message that names where it came from and never the token.
TEST(ServiceTokens, ControlCharactersRefused) {
  TempVault v;
  using Resolve = std::function<std::string(const std::optional<std::string>&)>;
  const std::pair<const char*, Resolve> sources[] = {
      {"NORV_PUBLISH_TOKEN", [](const auto& f) { return Credentials::resolve(f).token; }},
      {"NORV_ACCOUNT_TOKEN", [](const auto& f) { return accounts::resolve_token(f); }},
  };
  // The text after each control character, X-Forged or secret, is what the leak checks search for;
  // tok would not do, because the file name contains it. A letter from a to f straight after a \x
  // escape would become part of the escape.
  for (const char* token : {"tok\r\nX-Forged: 1", "tok\nX-Forged: 1", "tok\tsecret", "tok\x01secret", "tok\x7fsecret",
                            "tok\rX-Forged: 1"}) {
    // The added newline is trimmed as a line end, so the refusal comes from the character inside
    // the token.
    v.put("tok", std::string(token) + "\n");
    std::string file = (v.root / "tok").string();
    for (const auto& [var, resolve] : sources) {
      for (bool from_file : {false, true}) {
        // The variable holds the bad token in the file pass too, so the message must name the
        // source really used.
        EnvGuard g(var, token);
        std::string shown = std::string(from_file ? "token file" : var) + " / " + token;
        try {
          resolve(from_file ? std::optional<std::string>(file) : std::nullopt);
          ADD_FAILURE() << "accepted " << shown;
        } catch (const error::Error& e) {
          std::string msg = e.message();
          EXPECT_NE(msg.find(from_file ? file : "$" + std::string(var)), std::string::npos) << msg;
          EXPECT_NE(msg.find("control character"), std::string::npos) << msg;
          EXPECT_EQ(msg.find("X-Forged"), std::string::npos) << msg;
          EXPECT_EQ(msg.find("secret"), std::string::npos) << msg;
        }
      }
    }
  }
  // Line ends around the token are trimmed, as before.
  EnvGuard g("NORV_ACCOUNT_TOKEN", "\r\n tok \r\n");
  EXPECT_EQ(accounts::resolve_token(std::nullopt), "tok");
}

// Whatever the caller, an Authorization value with a line break never reaches the wire.
TEST(ServiceTokens, AgentSendsNoBrokenHeader) {
  agent::Agent a;
  try {
    // Nothing has to listen on that port: a Protocol error means the header value itself was
    // refused.
    a.send({"GET", "http://127.0.0.1:1/x", std::string("Bearer t\r\nX-Forged: 1"), std::nullopt, std::nullopt});
    ADD_FAILURE() << "sent";
  } catch (const error::Error& e) {
    EXPECT_EQ(e.kind(), Kind::Protocol) << e.message();
    EXPECT_EQ(e.message().find("X-Forged"), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace norv::service::config
