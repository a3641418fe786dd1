// Whole-binary tests of open, shot and bootstrap against the fake desktop app.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/fakes/fake_app.hpp"
#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TempDir;
using norv::fakes::FakeApp;
using norv::fakes::Script;

namespace fs = std::filesystem;

namespace {

// The expected message is this text, then the purpose with an opening bracket and the detail, then
// kTail, which closes the bracket.
const std::string kNotRunning = "norv: the norv app is not running, so it cannot ";
const std::string kTail = "). Start norv and try again; every other norv command works without it.\n";
// This wording is for an app that took the connection but whose reply could not be read. It ends
// with the same status 3 as an absent app but gives other advice.
const std::string kWedged = "norv: the norv app is running but did not answer (";
const std::string kWedgedTail =
    "). It is wedged rather than absent, so restarting it is the fix; every other norv command works without it.\n";

struct Exchange {
  norv::e2e::Run run;
  std::string request;
};

// The fake must be listening before norv starts, so it is built first, and its request is read
// only after the run has ended. It goes away on return, which frees the socket path for the next
// call on the same folder.
Exchange with_app(const TempDir& t, Script script, const std::vector<std::string>& args) {
  const std::string sock = t.str("app.sock");
  FakeApp app(sock, std::move(script));
  Exchange e;
  e.run = run_norv(args, in_dir(t.str(), {{"NORV_CLI_SOCKET", sock}}));
  e.request = app.request();
  return e;
}

}  // namespace

TEST(DesktopApp, Requests) {
  TempDir t;
  const std::string cwd = t.str();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string request;
  };
  // Keys are sorted and the request is one line. Size, scale, wait and output options are left out
  // of a shot request when not given, while network is sent as false and a missing vault as null.
  // The option --wait 300 travels as waitMs.
  for (const auto& c : std::vector<Case>{
           {"shot without options", {"shot", "p.html"},
            R"({"cmd":"shot","cwd":")" + cwd + R"(","network":false,"path":"p.html","v":1,"vault":null})"},
           {"shot with every option",
            {"--vault", "v", "shot", "p.html", "--out", "o.png", "--width", "10", "--height", "20", "--scale", "1.5",
             "--wait", "300", "--network"},
            R"({"cmd":"shot","cwd":")" + cwd +
                R"(","height":20,"network":true,"out":"o.png","path":"p.html","scale":1.5,"v":1,"vault":"v","waitMs":300,"width":10})"},
           {"open", {"open", "a.md", "--focus"},
            R"({"cmd":"open","cwd":")" + cwd + R"(","focus":true,"path":"a.md","v":1,"vault":null})"},
           {"open without a path", {"open"},
            R"({"cmd":"open","cwd":")" + cwd + R"(","focus":false,"path":null,"v":1,"vault":null})"},
           {"bootstrap", {"bootstrap", "--harness", "a", "--harness", "b", "--vault-only", "--dry-run"},
            R"({"cmd":"bootstrap","cwd":")" + cwd +
                R"(","dryRun":true,"scope":"vault","targets":["a","b"],"v":1,"vault":null})"},
           {"bootstrap defaults", {"bootstrap"},
            R"({"cmd":"bootstrap","cwd":")" + cwd + R"(","dryRun":false,"scope":"all","targets":null,"v":1,"vault":null})"},
       }) {
    // No p.html or a.md exists in the folder: the paths are sent as typed, next to the working
    // directory that the app needs to resolve them.
    auto e = with_app(t, norv::fakes::reply(R"({"ok":true})"), c.args);
    EXPECT_EQ(e.request, c.request + "\n") << c.name;
  }
}

TEST(DesktopApp, Replies) {
  TempDir t;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Only a JSON true in ok counts as success. The string "true" is taken as a refusal, and so is
    // a reply that is an array.
    std::string reply;
    // A refusal's code becomes the exit status only when it is an integer: 4 ends the run with 4,
    // while 4.0 or no code at all ends it with 1.
    int status;
    // Sizes count in steps of 1024, so 1536 bytes print as 1.5 KB. A width of -1 or a missing
    // height prints as 0, and a shot reply without out falls back to the path that was asked for.
    std::string out;
    // Code 4 has its own wording, which takes the error text as the current hash. The other
    // refusals read "invalid", the command and the app's text, or a stock phrase when the app gave
    // none.
    std::string err;
  };
  // The reply says ok and yet lists a failure, so the table and the count are printed first and
  // the run still ends with status 1.
  const std::string two_actions =
      R"({"ok":true,"applied":1,"actions":[{"target":"alpha","file":"a/x.md","kind":"rules","effect":"write"},)"
      R"({"target":"b","file":"b.md","kind":"skill","effect":"unchanged","reason":"up to date"}],)"
      R"("failed":[{"file":"b.md","error":"read-only"}]})";
  // Actions may also arrive as arrays in the order target, file, kind, effect, so
  // ["t","f","k","e"] prints as e k t f. In the JSON case with a failure, standard output carries
  // two documents: the indented reply, then the error object on one line.
  for (const auto& c : std::vector<Case>{
           {"shot text", {"shot", "p.html"}, R"({"ok":true,"out":"page.png","width":1200,"height":800,"bytes":512})", 0,
            "wrote page.png (1200x800 px, 512 B)\n", ""},
           {"shot without out", {"shot", "p.html"}, R"({"ok":true,"width":-1,"bytes":1536})", 0,
            "wrote p.html (0x0 px, 1.5 KB)\n", ""},
           {"shot json", {"shot", "p.html", "--json"}, R"({"out":"x.png","ok":true,"bytes":5})", 0,
            "{\n  \"bytes\": 5,\n  \"ok\": true,\n  \"out\": \"x.png\"\n}\n", ""},
           {"open in root", {"open", "a.md"}, R"({"ok":true,"path":"a.md","root":"/v"})", 0, "opened a.md in /v\n", ""},
           {"open without path", {"open"}, R"({"ok":true})", 0, "opened the vault\n", ""},
           {"open json", {"open", "--json"}, R"({"ok":true})", 0, "{\n  \"ok\": true\n}\n", ""},
           {"refusal with code 4", {"bootstrap"}, R"({"ok":false,"code":4,"error":"abc"})", 4, "",
            "norv: bootstrap changed on disk (current hash abc)\n"},
           {"refusal without text", {"bootstrap"}, R"({"ok":false})", 1, "",
            "norv: invalid bootstrap: the app refused the request\n"},
           {"ok as a string", {"shot", "p.html"}, R"({"ok":"true","error":"no"})", 1, "", "norv: invalid shot: no\n"},
           {"code not an integer", {"shot", "p.html"}, R"({"ok":false,"code":4.0,"error":"h"})", 1, "",
            "norv: invalid shot: h\n"},
           {"not JSON", {"shot", "p.html"}, "ok", 1, "",
            "norv: invalid shot: the app sent something that is not a reply (expected value at line 1 column 1): ok\n"},
           {"not an object", {"open"}, "[1]", 1, "", "norv: invalid open: the app refused the request\n"},
           {"bootstrap nothing to do", {"bootstrap"}, R"({"ok":true})", 0,
            "nothing to set up: no supported harness was detected\n", ""},
           {"bootstrap two actions and a failure", {"bootstrap"}, two_actions, 1,
            "write      rules  alpha  a/x.md\nunchanged  skill  b      b.md  (up to date)\n\n"
            "1 file(s) written of 2 action(s)\nfailed  b.md  read-only\n",
            "norv: invalid bootstrap: 1 file(s) could not be written\n"},
           {"bootstrap dry run", {"bootstrap", "--dry-run"},
            R"({"ok":true,"actions":[["t","f","k","e"]]})", 0, "e  k  t  f\n\n1 action(s) planned; nothing written (--dry-run)\n", ""},
           {"bootstrap json then the failure", {"bootstrap", "--json"}, R"({"ok":true,"failed":[["x","y"]]})", 1,
            "{\n  \"failed\": [\n    [\n      \"x\",\n      \"y\"\n    ]\n  ],\n  \"ok\": true\n}\n"
            "{\"code\":1,\"error\":\"invalid bootstrap: 1 file(s) could not be written\",\"ok\":false}\n",
            "norv: invalid bootstrap: 1 file(s) could not be written\n"},
           {"bootstrap actions a string", {"bootstrap"}, R"({"ok":true,"actions":"x"})", 1, "",
            "norv: invalid bootstrap: unreadable reply: invalid type: string \"x\", expected a sequence\n"},
           {"bootstrap applied -1", {"bootstrap"}, R"({"ok":true,"applied":-1})", 1, "",
            "norv: invalid bootstrap: unreadable reply: invalid value: integer `-1`, expected u64\n"},
       }) {
    auto e = with_app(t, norv::fakes::reply(c.reply), c.args);
    EXPECT_EQ(e.run.status, c.status) << c.name;
    EXPECT_EQ(e.run.out, c.out) << c.name;
    EXPECT_EQ(e.run.err, c.err) << c.name;
  }
}

TEST(DesktopApp, BrokenExchanges) {
  TempDir t;
  struct Case {
    const char* name;
    Script script;
    int status;
    std::string err;
  };
  // An empty reply counts as a bad answer and gives status 1, whereas bytes that are not UTF-8
  // count as a failed read and give status 3. The last row ends without a line break, so closing
  // the connection must also end a reply, and its leading white space is not ASCII.
  for (const auto& c : std::vector<Case>{
           {"closed without a reply", {Script::Kind::CloseWithoutReply, ""}, 1,
            "norv: invalid shot: the app sent something that is not a reply (EOF while parsing a value at line 1 column 0): \n"},
           {"reply not UTF-8", {Script::Kind::Reply, "\xff\xfe\n"}, 3, kWedged + "stream did not contain valid UTF-8" + kWedgedTail},
           {"reply without line break, white space trimmed", {Script::Kind::Reply, "\xe3\x80\x80 {\"ok\":false,\"error\":\"e\"} "}, 1,
            "norv: invalid shot: e\n"},
       }) {
    auto e = with_app(t, c.script, {"shot", "p.html"});
    EXPECT_EQ(e.run.status, c.status) << c.name;
    EXPECT_EQ(e.run.err, c.err) << c.name;
  }
}

TEST(DesktopApp, Unreachable) {
  TempDir t;
  const std::string purpose = "render a page to an image (";
  {
    const std::string none = t.str("none.sock");
    auto r = run_norv({"--json", "shot", "p.html"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", none}}));
    // The message stands apart from its prefix because it is expected twice: inside the JSON error
    // on standard output and as plain text on standard error.
    const std::string msg = "the norv app is not running, so it cannot render a page to an image (no socket at " + none +
                            "). Start norv and try again; every other norv command works without it.";
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "{\"code\":3,\"error\":\"" + msg + "\",\"ok\":false}\n");
    EXPECT_EQ(r.err, "norv: " + msg + "\n");
  }
  {
    // A crashed app's socket is removed, and the next run finds nothing.
    const std::string stale = t.str("stale.sock");
    // This leaves a socket file that nobody listens on, which differs from a path where there is
    // no file at all.
    FakeApp::make_stale_socket(stale);
    auto r = run_norv({"bootstrap"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", stale}}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, kNotRunning + "set up your agent harnesses (nothing is listening on " + stale +
                         "; removed the stale socket left by a crashed app" + kTail);
    EXPECT_FALSE(fs::exists(stale));
    // The changed wording, from "nothing is listening" to "no socket", confirms that the first run
    // removed the file.
    r = run_norv({"bootstrap"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", stale}}));
    EXPECT_EQ(r.err, kNotRunning + "set up your agent harnesses (no socket at " + stale + kTail);
  }
  {
    // Anything else at the path refuses connections too, and must survive.
    const std::string notes = t.str("notes.md");
    // The temporary stream closes at the end of this statement, so the text is on disk before norv
    // starts.
    std::ofstream(notes) << "keep me";
    auto r = run_norv({"open"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", notes}}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, kNotRunning + "open a note in a window (nothing is listening on " + notes +
                         "; left it in place because it is not a socket owned by you" + kTail);
    EXPECT_EQ(norv::e2e::slurp(notes), "keep me");
  }
  {
    // On Linux a Unix socket address holds a path of at most 108 bytes. The 110 letters exceed
    // that whatever the temporary folder is called, so the attempt fails before any connection is
    // made.
    const std::string long_path = t.str(std::string(110, 's'));
    auto r = run_norv({"shot", "p.html"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", long_path}}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, kNotRunning + purpose + long_path + ": Invalid argument (os error 22)" + kTail);
  }
  {
    // An empty NORV_CLI_SOCKET falls back to the user's runtime folder.
    fs::create_directories(t.path / "run/norv");
    const std::string runtime_sock = t.str("run/norv/cli.sock");
    FakeApp app(runtime_sock, norv::fakes::reply(R"({"ok":true,"out":"h.png"})"));
    auto r = run_norv({"shot", "p.html"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", ""}, {"XDG_RUNTIME_DIR", t.str("run")}}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote h.png (0x0 px, 0 B)\n");
  }
  {
    // With no app there, the message names the socket where it was looked for.
    auto r = run_norv({"shot", "p.html"}, in_dir(t.str(), {{"NORV_CLI_SOCKET", ""}, {"XDG_RUNTIME_DIR", t.str("none")}}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, kNotRunning + purpose + "no socket at " + t.str("none/norv/cli.sock") + kTail);
  }
}
