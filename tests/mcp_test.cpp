// Whole-binary tests of `norv mcp`: JSON-RPC transcripts line by line, every tool the server
// can run, the result cap, and the index kept current while files change outside the server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/json/read.hpp"
#include "core/tests/sheet/fixture.hpp"
#include "core/write/hash.hpp"
#include "tests/support.hpp"
#include "tests/paths.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TempDir;
using norv::e2e::TestVault;
using norv::json::Value;

namespace fs = std::filesystem;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// getline returns a last line that has no line break and adds no empty entry after a final one, so
// "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Runs the server once over the given input lines; returns the run.
norv::e2e::Run serve(const TestVault& v, const std::string& input, std::map<std::string, std::string> env = {}) {
  // The input is a file, so the server meets the end of input after the last line and exits by
  // itself. Each call overwrites the file, and it lies under .norv/, away from the notes.
  const std::string in = v.dir.str(".norv/mcp-input");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the server is started on it.
  std::ofstream(in, std::ios::binary) << input;
  auto o = in_dir(v.dir.str(), std::move(env));
  o.stdin_path = in;
  return run_norv({"mcp"}, o);
}

// Builds a tools/call request on one line. Both tool and args go in as they are, without escaping,
// so args must be a JSON object already and any quotes inside it must be escaped by the caller.
std::string call(int id, const std::string& tool, const std::string& args) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + args + "}}";
}

// The text of a tool result reply, and whether it is an error.
std::pair<std::string, bool> result_text(const std::string& line) {
  // Folds the two ways a call can fail into one pair. A refusal by the protocol layer has no
  // "result" and gets the prefix "rpc error: "; a failure of the tool itself keeps its text and
  // sets isError. Tests can thus tell which layer said no.
  Value v = norv::json::parse(line);
  if (!v.contains("result")) return {"rpc error: " + v["error"]["message"].get<std::string>(), true};
  return {v["result"]["content"][0]["text"].get<std::string>(), v["result"]["isError"].get<bool>()};
}

// A server kept running across calls, for what happens between them.
class Session {
 public:
  // Starts the server with its standard input and output on two pipes: in carries requests to it,
  // out carries its replies back.
  explicit Session(const std::string& vault) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    // The child wires the pipes to its standard streams and becomes the server. It must close its
    // copy of in's write end, or it would keep its own input open and not see the end when the
    // parent closes it. A failed exec leaves with 127.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // Nothing here reads the server's log, and an unread pipe would fill up and block the
      // server, so the log is discarded.
      int err = ::open("/dev/null", O_WRONLY);
      ::dup2(err, 2);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("NORV_VAULT", vault.c_str(), 1);
      ::execl(NORV_BIN, NORV_BIN, "mcp", (char*)nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has just closed the child's ends. Were its copy of out's write end still open, a
    // read after the server's exit would wait instead of reporting the end.
    to_ = in[1];
    from_ = out[0];
  }
  // Closing the server's input asks it to exit. It has five seconds for that, then it is killed,
  // so a hanging server neither blocks the test run nor outlives it.
  ~Session() {
    ::close(to_);
    int st = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &st, WNOHANG) == 0 && std::chrono::steady_clock::now() < end) norv::test_support::exits_by(pid_, end);
    // If the loop above already reaped the server, this call returns -1 and not 0, so the kill
    // below reaches only a child that is still running.
    if (::waitpid(pid_, &st, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
    }
    ::close(from_);
  }
  // The reply line, or "" when none came within a generous bound (a hang fails, never blocks).
  std::string ask(const std::string& line) {
    // The protocol takes one message per line, so the caller passes the line without a line break
    // of its own.
    std::string l = line + "\n";
    if (::write(to_, l.data(), l.size()) != ssize_t(l.size())) return "";
    // One deadline for the whole reply, not one for each piece, so output that trickles in cannot
    // extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // The buffer is searched before the pipe is read, because an earlier read may have brought
      // more than one line; the rest stays in buf_ for the next call.
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string reply = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return reply;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{from_, POLLIN, 0};
      // Zero is the timeout and a negative value an error; both count as no reply.
      if (::poll(&p, 1, int(left.count())) <= 0) return "";
      char chunk[65536];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      // Zero means that the server closed its output, normally by exiting, so no more of the line
      // can come.
      if (n <= 0) return "";
      buf_.append(chunk, size_t(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  // Bytes read beyond the last line handed out. It has to survive between calls to ask, or the
  // start of the next reply would be lost.
  std::string buf_;
};

}  // namespace

TEST(McpServer, LoopTranscript) {
  TestVault v(Files{{"a.md", "# A\n"}});
  struct Line {
    std::string in, out;  // out "": no reply
  };
  // Arrays nested 128 deep, well formed in themselves. The parser refuses them at the 128th
  // opening bracket, hence column 128 in the expected reply.
  std::string deep(128, '[');
  deep += std::string(128, ']');
  // What decides on a reply is the presence of "id": without one the message is a notification and
  // gets none, while an id of null is answered. Ids that are an object, an array or a boolean are
  // invalid and come back as null. Columns count from 1: in {"id":01} the second digit is at
  // column 8.
  const std::vector<Line> t = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a","method":"ping","params":5})", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
      {R"({"method":"ping"})", ""},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {"", ""},
      {"    ", ""},
      {"5", ""},
      {"{}", ""},
      {R"({"id":1})", R"({"error":{"code":-32600,"message":"invalid request"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":"m","method":5})", R"({"error":{"code":-32600,"message":"invalid request"},"id":"m","jsonrpc":"2.0"})"},
      {R"({"id":null})", R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":2,"method":"Ping"})", R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":2,"jsonrpc":"2.0"})"},
      {"xx", R"({"error":{"code":-32700,"message":"parse error: expected value at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"ping"} {"id":4,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"parse error: trailing characters at line 1 column 26"},"id":null,"jsonrpc":"2.0"})"},
      {deep, R"({"error":{"code":-32700,"message":"parse error: recursion limit exceeded at line 1 column 128"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":01})", R"({"error":{"code":-32700,"message":"parse error: invalid number at line 1 column 8"},"id":null,"jsonrpc":"2.0"})"},
      {"[]", R"({"error":{"code":-32600,"message":"JSON-RPC batching is not part of MCP revision 2026-07-28; send one message per line"},"id":null,"jsonrpc":"2.0"})"},
      {R"([{"id":5,"method":"ping"}])", R"({"error":{"code":-32600,"message":"JSON-RPC batching is not part of MCP revision 2026-07-28; send one message per line"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"k":[1]},"method":"ping"})", R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":[1],"method":"ping"})", R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":true})", R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":"s","method":"ping","params":{"x":"\ud800"}})", R"({"id":"s","jsonrpc":"2.0","result":{}})"},
      {R"({"id":"t","method":"tools/call","params":{"name":"norv_note_read","arguments":{"path":"\udc00.md"}}})",
       R"({"id":"t","jsonrpc":"2.0","result":{"content":[{"text":"not_found: )" "\xEF\xBF\xBD" R"(.md","type":"text"}],"isError":true}})"},
      {"{\"id\":8,\"method\":\"ping\"}\r", R"({"id":8,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":9,"method":"tools/call","params":{"name":5}})", R"({"error":{"code":-32602,"message":"tools/call requires a string \"name\""},"id":9,"jsonrpc":"2.0"})"},
      {R"({"id":10,"method":"tools/call"})", R"({"error":{"code":-32602,"message":"tools/call requires a string \"name\""},"id":10,"jsonrpc":"2.0"})"},
      {R"({"id":11,"method":"tools/call","params":{"name":"nope","arguments":null}})", R"({"error":{"code":-32602,"message":"\"arguments\" must be an object"},"id":11,"jsonrpc":"2.0"})"},
      {R"({"id":12,"method":"tools/call","params":{"name":"norv_Map"}})", R"({"error":{"code":-32602,"message":"unknown tool: norv_Map"},"id":12,"jsonrpc":"2.0"})"},
      {R"({"id":13,"method":"tools/call","params":{"name":"norv_map "}})", R"({"error":{"code":-32602,"message":"unknown tool: norv_map "},"id":13,"jsonrpc":"2.0"})"},
      {R"({"id":14,"method":"tools/call","params":{"name":"norv_note_read","arguments":{}}})", R"({"error":{"code":-32602,"message":"\"path\" is required"},"id":14,"jsonrpc":"2.0"})"},
      // An argument the tool does not list is refused, not ignored: a misspelt guard would
      // otherwise make a write unguarded.
      {R"({"id":15,"method":"tools/call","params":{"name":"norv_tags","arguments":{"x":1}}})", R"({"error":{"code":-32602,"message":"\"x\" is not an argument of norv_tags"},"id":15,"jsonrpc":"2.0"})"},
      {R"({"id":16,"method":"tools/call","params":{"name":"norv_note_read","arguments":{"path":"gone.md"}}})", R"({"id":16,"jsonrpc":"2.0","result":{"content":[{"text":"not_found: gone.md","type":"text"}],"isError":true}})"},
  };
  // The whole table is sent to one server run, so a line that upset the server's state would also
  // spoil the replies after it.
  std::string input, want;
  for (const auto& l : t) {
    input += l.in + "\n";
    if (!l.out.empty()) want += l.out + "\n";
  }
  // The input ends without a line break, and that last request must be served all the same.
  input += R"({"id":17,"method":"ping"})";  // no final newline
  want += R"({"id":17,"jsonrpc":"2.0","result":{}})" "\n";
  auto r = serve(v, input);
  EXPECT_EQ(r.status, 0) << r.err;
  auto got = lines_of(r.out), expected = lines_of(want);
  // The counts must agree before the loop below indexes both lists with the same number.
  ASSERT_EQ(got.size(), expected.size()) << r.out;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "reply " << i;
  // The server logs the resolved path of the vault, which differs from the given one when the
  // temporary folder is reached through a link.
  const std::string root = fs::canonical(v.dir.path).string();
  // The whole log in order. The first of the two nameless notifications stands for the line "5",
  // the second for "{}". Blank lines, invalid requests and batches leave no entry, and the lone
  // surrogate in the path shows as U+FFFD.
  EXPECT_EQ(r.err, "norv mcp: protocol 2026-07-28, vault " + root +
                       "\n"
                       "norv mcp: notification ping\n"
                       "norv mcp: notification \n"
                       "norv mcp: notification \n"
                       "norv mcp: parse error: expected value at line 1 column 1\n"
                       "norv mcp: parse error: trailing characters at line 1 column 26\n"
                       "norv mcp: parse error: recursion limit exceeded at line 1 column 128\n"
                       "norv mcp: parse error: invalid number at line 1 column 8\n"
                       "norv mcp: norv_note_read failed: no such file in vault: \xEF\xBF\xBD.md\n"
                       "norv mcp: norv_note_read failed: no such file in vault: gone.md\n"
                       "norv mcp: client closed stdin; exiting\n");
}

// One search of a word repeated 150,000 times is refused by its bounds, with the message, and the
// server goes on to answer the next call.
TEST(McpServer, RefusesAnOversizedQueryAndServesTheNext) {
  TestVault v(Files{{"crops/Tomato.md", "# Tomato\n\nA red fruit.\n"}});
  std::string words;
  // The blank goes before every word but the first, so word n, counted from 0, starts at byte 7 *
  // n.
  for (int i = 0; i < 150000; ++i) words += i ? " budget" : "budget";
  // Escaped quotes, so that they survive the JSON string and the query itself is one quoted
  // phrase.
  const std::string phrase = "\\\"" + words + "\\\"";
  auto r = serve(v, call(1, "norv_search", R"({"query":")" + words + R"("})") + "\n" +
                        call(2, "norv_search", R"({"query":")" + phrase + R"("})") + "\n" +
                        call(3, "norv_search", R"({"query":"tomato"})") + "\n");
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out.substr(0, 500);
  struct Want {
    const char* what;
    bool failed;
    std::string text;
  };
  // 256 words of 7 bytes each, blank included, end at byte 1792, where the first word too many
  // starts. That is reached before the limit of 4096 bytes. The phrase is not stopped by the count
  // of terms, so for it the length limit applies.
  const Want wants[] = {
      {"150,000 words", true, "error: query has too many terms; at most 256 are searched (at byte 1792 of the query)"},
      {"a phrase of 150,000 words", true, "error: query is too long; at most 4096 bytes are searched (at byte 4096 of the query)"},
  };
  // The first two replies are the refusals; the third, to the ordinary query, is looked at on its
  // own below.
  for (size_t i = 0; i < 2; ++i) {
    auto [text, failed] = result_text(lines[i]);
    EXPECT_EQ(failed, wants[i].failed) << wants[i].what;
    EXPECT_EQ(text, wants[i].text) << wants[i].what;
  }
  auto [found, failed] = result_text(lines[2]);
  ASSERT_FALSE(failed) << found;
  EXPECT_EQ(norv::json::parse(found)["hits"][0]["path"], "crops/Tomato.md") << found;
}

// A workbook that declares more cells than any workbook is read with is a tool error, and the
// server, still there, answers the next request.
TEST(McpServer, RefusesAWorkbookOfTooManyCellsAndServesTheNext) {
  TestVault v(Files{{"people.csv", "name,n\nAda,2\n"}});
  // Added after the vault is made because it is binary content from a generator, unlike the text
  // files in the list.
  v.put("big.ods", sheet_fixture::full_tabs_ods(64));
  auto r = serve(v, call(1, "norv_sheet_read", R"({"path":"big.ods"})") + "\n" +
                        call(2, "norv_sheet_read", R"({"path":"people.csv","range":"B2"})") + "\n");
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out.substr(0, 500) << r.err.substr(0, 500);
  auto [refusal, failed] = result_text(lines[0]);
  // The refusal is a tool error with a message, not a missing reply: the server read enough of the
  // workbook to count its cells and stopped there.
  EXPECT_TRUE(failed);
  EXPECT_EQ(refusal, "error: invalid workbook: big.ods: the workbook declares more than 16000000 cells");
  auto [cell, cell_failed] = result_text(lines[1]);
  ASSERT_FALSE(cell_failed) << cell;
  // "cells" is a list of rows, each a list of cells, so [0][0] is the single cell of the range B2.
  // Its value is text, even for a number.
  EXPECT_EQ(norv::json::parse(cell)["cells"][0][0]["value"], "2") << cell;
}

// A read the load limits cut carries their notice; a cell past them is an error, read or written.
TEST(McpServer, SheetCellsPastTheLoadLimitsAreNotReadOrWrittenInSilence) {
  TestVault v(Files{{"people.csv", "name,n\nAda,2\n"}});
  // One row with two cells far apart. XER is column 24 * 676 + 5 * 26 + 18 = 16372, so the sheet
  // declares that many columns while holding two values.
  const std::string book = sheet_fixture::make_xlsx({{"S", sheet_fixture::sheet_xml(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XER1\"><v>7</v></c></row>")}});
  v.put("w.xlsx", book);
  // Four calls on one workbook: a read of the whole sheet, a read of a cell beyond the limit, a
  // write beyond it, and a read well inside it.
  auto r = serve(v, call(1, "norv_sheet_read", R"({"path":"w.xlsx"})") + "\n" +
                        call(2, "norv_sheet_read", R"({"path":"w.xlsx","range":"XER1"})") + "\n" +
                        call(3, "norv_sheet_set", R"({"path":"w.xlsx","cell":"AAA1","text":"5"})") + "\n" +
                        call(4, "norv_sheet_read", R"({"path":"w.xlsx","range":"A1"})") + "\n");
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out << r.err;
  // The same sentence appears in two places, as the "notice" of a read that was cut and at the end
  // of the error for a cell that was not loaded. Of the 16372 columns the first 512 are shown.
  const std::string notice = "`S` declares 1 rows \u00d7 16372 columns; this build holds at most 200000 rows, 512 "
                             "columns and 8000000 cells, so it shows the first 1 \u00d7 512 and has not loaded the rest";
  auto [whole, whole_failed] = result_text(lines[0]);
  ASSERT_FALSE(whole_failed) << whole;
  EXPECT_EQ(norv::json::parse(whole)["notice"], notice) << whole;
  auto [far, far_failed] = result_text(lines[1]);
  EXPECT_TRUE(far_failed);
  EXPECT_EQ(far, "error: invalid cell: XER1 is among the cells this program has not loaded: " + notice);
  auto [set, set_failed] = result_text(lines[2]);
  EXPECT_TRUE(set_failed);
  // AAA1 is column 703, past the 512 that are read. The cell is empty in the file, yet the write
  // is refused, because no later read could show what was written.
  EXPECT_EQ(set, "error: invalid cell: AAA1 lies past the part of `S` that this program reads (at most 200000 rows, 512 "
                 "columns and 8000000 cells), so it is not written: no read here would show it");
  auto [part, part_failed] = result_text(lines[3]);
  ASSERT_FALSE(part_failed) << part;
  // The notice depends on what was asked for: a range that lies within the loaded part is
  // complete, so it carries none although the sheet as a whole was cut.
  EXPECT_FALSE(norv::json::parse(part).contains("notice")) << part;
  // Compared byte for byte: the refused write must not have saved the workbook again, which could
  // drop the cells that were not loaded.
  EXPECT_EQ(v.get("w.xlsx"), book);
}

// A board of groups nested 100,000 deep is read as a flowchart and as an outline (each cut to
// the result cap), and the server, still there, answers the next call.
TEST(McpServer, ReadsABoardNestedHundredThousandDeepAndServesTheNext) {
  std::string deep = R"({"nodes":[)";
  const size_t depth = 100000;
  for (size_t i = 0; i < depth; ++i) {
    // Group i starts at 2 * i and ends at 2 * i + w = 400100 - 2 * i, so it lies 2 inside its
    // parent on every side. g0 spans 0 to 400100 and g1 spans 2 to 400098, which is a width of
    // 400096.
    size_t w = 4 * (depth - i) + 100;
    deep += R"({"id":"g)" + std::to_string(i) + R"(","type":"group","x":)" + std::to_string(2 * i) + R"(,"y":)" +
            std::to_string(2 * i) + R"(,"width":)" + std::to_string(w) + R"(,"height":)" + std::to_string(w) + "},";
  }
  // The innermost group spans 199998 to 200102, and this node, from 200010 to 200060, lies within
  // it. Being the last entry, it also closes the list after the trailing commas of the loop.
  deep += R"({"id":"c","type":"text","text":"inner","x":200010,"y":200010,"width":50,"height":50}]})";
  TestVault v(Files{{"deep.canvas", deep},
                    {"small.canvas", R"({"nodes":[{"id":"a","type":"text","text":"A","x":0,"y":0,"width":10,"height":10}]})"}});
  auto r = serve(v, call(1, "norv_canvas_read", R"({"path":"deep.canvas","format":"mermaid"})") + "\n" +
                        call(2, "norv_canvas_read", R"({"path":"deep.canvas"})") + "\n" +
                        call(3, "norv_canvas_read", R"({"path":"small.canvas","format":"mermaid"})") + "\n");
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  // Three replies show that neither read of the deep board ended the server. The messages quote a
  // prefix, since the replies are long.
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out.substr(0, 500) << r.err.substr(0, 500);
  auto [flow, flow_failed] = result_text(lines[0]);
  EXPECT_FALSE(flow_failed) << flow.substr(0, 300);
  // Just the start of the flowchart is compared, as its end is cut off. It shows that nesting is
  // kept: g1 opens inside g0, indented two blanks further.
  EXPECT_NE(flow.find("\nflowchart LR\n  subgraph g0[\"\"]\n    subgraph g1[\"\"]\n"), std::string::npos) << flow.substr(0, 300);
  auto [outline, outline_failed] = result_text(lines[1]);
  EXPECT_FALSE(outline_failed) << outline.substr(0, 300);
  // The parent is worked out from the geometry, for the board's JSON holds no parent field:
  // "in:g0" comes from g1 lying inside g0.
  EXPECT_NE(outline.find("\n[g1] group \"\" @2,2 400096x400096 in:g0\n"), std::string::npos) << outline.substr(0, 300);
  auto [small, small_failed] = result_text(lines[2]);
  ASSERT_FALSE(small_failed) << small;
  EXPECT_TRUE(small.ends_with("\nflowchart LR\n  a[\"A\"]\n")) << small;
}

// Text that looks like a number stays text in a workbook, set with as_text or after an
// apostrophe, and reads back in the form that sets it again.
TEST(McpServer, SetsWorkbookTextThatLooksLikeANumber) {
  TestVault v(Files{{"people.csv", "name,n\nAda,2\n"}});
  v.put("w.xlsx", sheet_fixture::make_xlsx({{"S", sheet_fixture::sheet_xml("")}}));
  // Three ways to enter digits with a leading zero: as_text, an apostrophe in front, and neither.
  // The third is taken as a number.
  auto r = serve(v, call(1, "norv_sheet_set", R"({"path":"w.xlsx","cell":"A1","text":"0597","as_text":true})") + "\n" +
                        call(2, "norv_sheet_set", R"({"path":"w.xlsx","cell":"A2","text":"'0042"})") + "\n" +
                        call(3, "norv_sheet_set", R"({"path":"w.xlsx","cell":"A3","text":"0597"})") + "\n" +
                        call(4, "norv_sheet_read", R"({"path":"w.xlsx","range":"A1:A3"})") + "\n");
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out.substr(0, 500) << r.err.substr(0, 500);
  auto [read, failed] = result_text(lines[3]);
  ASSERT_FALSE(failed) << read;
  Value cells = norv::json::parse(read)["cells"];
  // "raw" is what one would type to set the cell again, so the text cell gets an apostrophe even
  // though it was set with as_text. "value" is the text without it. For A3 the zero is gone, since
  // 597 was stored.
  EXPECT_EQ(cells[0][0]["raw"], "'0597") << read;
  EXPECT_EQ(cells[0][0]["value"], "0597") << read;
  EXPECT_EQ(cells[1][0]["raw"], "'0042") << read;
  EXPECT_EQ(cells[2][0]["raw"], "597") << read;
}

// A row inserted through the edit tool moves the references other tabs make to the edited one.
TEST(McpServer, RowEditsMoveReferencesFromOtherTabs) {
  TestVault v(Files{{"people.csv", "name,n\nAda,2\n"}});
  // Data!B3 holds 7, and Other!A1 doubles it with the stored result 14. The edit is made on Data,
  // while the formula under test sits on the other tab.
  v.put("w.xlsx",
        sheet_fixture::make_xlsx({{"Data", sheet_fixture::sheet_xml("<row r=\"3\"><c r=\"B3\"><v>7</v></c></row>")},
                                  {"Other", sheet_fixture::sheet_xml("<row r=\"1\"><c r=\"A1\"><f>Data!B3*2</f><v>14</v></c></row>")}}));
  // Inserting at row 2 pushes the old row 3 down to row 4.
  auto r = serve(v, call(1, "norv_sheet_edit", R"({"path":"w.xlsx","tab":"Data","edit":"insert-row","at":2})") + "\n" +
                        call(2, "norv_sheet_read", R"({"path":"w.xlsx","tab":"Other","range":"A1"})") + "\n");
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out.substr(0, 500) << r.err.substr(0, 500);
  auto [read, failed] = result_text(lines[1]);
  ASSERT_FALSE(failed) << read;
  Value cell = norv::json::parse(read)["cells"][0][0];
  // The reference follows the cell it meant, from B3 to B4. The value stays 14, which it would not
  // if the formula now pointed at the empty B3.
  EXPECT_EQ(cell["raw"], "=Data!B4*2") << read;
  EXPECT_EQ(cell["value"], "14") << read;
}

TEST(McpServer, BuildsANeverBuiltIndexBeforeReadingIt) {
  TestVault v(Files{{"crops/Tomato.md", "# Tomato\n\nA red fruit.\n"}, {"Home.md", "# Home\n\nSee [[Tomato]].\n"}});
  // The precondition of the test: with an index already in place it would prove nothing.
  ASSERT_FALSE(fs::exists(v.dir.path / ".norv/cache.sqlite3"));
  auto r = serve(v, call(1, "norv_search", R"({"query":"tomato"})") + "\n" + call(2, "norv_map", "{}") + "\n" +
                        call(3, "norv_links", R"({"path":"crops/Tomato.md"})") + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // Standard output carries the replies and nothing else: no notice, no progress.
  for (const auto& l : lines) EXPECT_EQ(norv::json::parse(l)["jsonrpc"], "2.0") << l;
  // The log goes to standard error. Having to build the index first is the server's own business,
  // so not even there may it report an empty cache.
  EXPECT_EQ(r.err.find("cache is empty"), std::string::npos) << r.err;

  auto [search, search_failed] = result_text(lines[0]);
  ASSERT_FALSE(search_failed) << search;
  std::vector<std::string> paths;
  const Value found = norv::json::parse(search);
  for (const auto& h : found["hits"]) paths.push_back(h["path"].get<std::string>());
  // The order of the hits is a matter of ranking, which is not tested here. After sorting,
  // "Home.md" comes first, as capitals precede small letters in byte order.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"Home.md", "crops/Tomato.md"})) << search;
  EXPECT_NE(result_text(lines[1]).first.find("2 notes"), std::string::npos) << lines[1];
  // [[Tomato]] names the note without its folder and still counts as a link to crops/Tomato.md.
  EXPECT_EQ(norv::json::parse(result_text(lines[2]).first)["count"], 1) << lines[2];
}

TEST(McpServer, PropertiesPastANonFiniteNumber) {
  TestVault v(Files{{"n.md", "---\na: 1\nb: .nan\nc: [1, -.inf, 2]\nz: -0.0\nt: text\n---\n# N\n"}});
  // The same properties are read three ways: all of them, a single key, and as the columns of a
  // query.
  auto r = serve(v, call(1, "norv_prop_get", R"({"path":"n.md"})") + "\n" +
                        call(2, "norv_prop_get", R"({"path":"n.md","key":"z"})") + "\n" +
                        call(3, "norv_query", R"({"spec_yaml":"select: [a, b, c, z, t]\n"})") + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  Value all = norv::json::parse(result_text(lines[0]).first);
  // JSON has no way to write NaN or infinity, so such values become null. They do not make the
  // front matter invalid, and the keys after them are still read.
  EXPECT_EQ(all["fm_ok"], true);
  Value props = all["properties"];
  Value row = norv::json::parse(result_text(lines[2]).first)["rows"][0]["cells"];
  // The same values through both tools: the finite ones as written, null for the others, and a
  // negative zero that keeps its sign.
  for (const Value& got : {Value::array({props["a"], props["b"], props["c"], props["z"], props["t"]}), row}) {
    ASSERT_EQ(got.size(), 5u) << got.dump();
    EXPECT_EQ(got[0], 1.0) << got.dump();
    EXPECT_TRUE(got[1].is_null()) << got.dump();
    // Compared as text, because the dump also shows that the numbers are floating point: 1.0 and
    // not 1. The infinite member becomes null in its place, without shortening the list.
    EXPECT_EQ(got[2].dump(), "[1.0,null,2.0]");
    // -0.0 == 0.0 holds, so the comparison alone would pass a lost sign; signbit tells the two
    // apart.
    EXPECT_TRUE(got[3].is_number_float() && got[3].get<double>() == 0.0 && std::signbit(got[3].get<double>()))
        << got.dump();
    EXPECT_EQ(got[4], "text");
  }
  // Looks at the text as sent, since parsing it first would not show how the number was written.
  EXPECT_NE(result_text(lines[0]).first.find("\"z\": -0.0"), std::string::npos) << lines[0];
  EXPECT_NE(result_text(lines[1]).first.find("\"value\": -0.0"), std::string::npos) << lines[1];
}

TEST(McpServer, InitializeAndListing) {
  TestVault v(Files{});
  // Three handshakes, with no revision stated, a supported older one and an unknown later one,
  // then the listing twice. Both listing requests use the id 4 so that their replies can be
  // compared whole.
  auto r = serve(v, R"({"id":1,"method":"initialize"})" "\n"
                    R"({"id":2,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"roots":false}}})" "\n"
                    R"({"id":3,"method":"initialize","params":{"protocolVersion":"2031-01-01"}})" "\n"
                    R"({"id":4,"method":"tools/list","params":{"cursor":"x"}})" "\n"
                    R"({"id":4,"method":"tools/list"})" "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 5u);
  struct Case {
    size_t line;
    const char* revision;
  };
  // A supported revision is served as asked. When none is stated, or one the server does not know,
  // it offers its own, 2026-07-28.
  for (auto c : {Case{0, "2026-07-28"}, Case{1, "2025-11-25"}, Case{2, "2026-07-28"}}) {
    Value init = norv::json::parse(out[c.line]);
    EXPECT_EQ(init["result"]["protocolVersion"], c.revision) << c.line;
    EXPECT_EQ(norv::json::compact(init["result"]["capabilities"]), R"({"tools":{"listChanged":false}})");
    EXPECT_EQ(norv::json::compact(init["result"]["serverInfo"]), R"({"name":"norv","title":"norv vault","version":"1.6.0"})");
    // Pins the length of the instructions in bytes, so any edit of that text has to change this
    // number too.
    EXPECT_EQ(init["result"]["instructions"].get<std::string>().size(), 1750u);
  }
  // The four lines must stand together in this order. The second client sent "roots" as false and
  // is logged as advertising it all the same: the member's presence counts, not its value.
  EXPECT_NE(r.err.find("norv mcp: client requested protocol (unstated); serving 2026-07-28\n"
                       "norv mcp: client requested protocol 2025-11-25; serving 2025-11-25\n"
                       "norv mcp: client advertises roots; serving the resolved vault only\n"
                       "norv mcp: client requested protocol 2031-01-01; serving 2026-07-28\n"),
            std::string::npos)
      << r.err;
  // The listing is the same on every call and names every tool in table order.
  EXPECT_EQ(out[3], out[4]);
  Value tools = norv::json::parse(out[3])["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  // The order is part of what is checked, so a new tool has to be entered here at its place in the
  // server's listing.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "norv_note_read", "norv_note_write", "norv_note_patch", "norv_note_move", "norv_note_delete",
                       "norv_prop_get", "norv_prop_set", "norv_prop_remove", "norv_search", "norv_links",
                       "norv_tags", "norv_tree", "norv_schema", "norv_map", "norv_check", "norv_query", "norv_base",
                       "norv_sheet_read", "norv_sheet_set", "norv_sheet_edit", "norv_sheet_convert",
                       "norv_design_system", "norv_shot", "norv_canvas_read", "norv_canvas_schema",
                       "norv_canvas_apply", "norv_canvas_layout", "norv_canvas_create", "norv_calendar", "norv_daily"}));
  EXPECT_EQ(out[3].find("paging"), std::string::npos);
}

// tools/list and tools/call read one table: every listed tool is run by its own handler, which
// given no arguments asks for one its listing requires, and none is an unknown tool.
TEST(McpServer, EveryListedToolIsCalled) {
  TestVault v(Files{});
  auto listing = serve(v, R"({"id":1,"method":"tools/list"})" "\n");
  ASSERT_EQ(listing.status, 0) << listing.err;
  const Value tools = norv::json::parse(listing.out)["result"]["tools"];
  ASSERT_FALSE(tools.empty()) << listing.out;
  std::string input;
  int id = 0;
  // The requests are built from the listing itself, so a tool added to the server is covered here
  // without a change to this test.
  for (const auto& t : tools) input += call(++id, t["name"].get<std::string>(), "{}") + "\n";
  auto r = serve(v, input);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto replies = lines_of(r.out);
  ASSERT_EQ(replies.size(), tools.size()) << r.out;
  // Replies come in the order of the requests, so reply i belongs to tool i.
  for (size_t i = 0; i < replies.size(); ++i) {
    const Value& t = tools[i];
    SCOPED_TRACE(t["name"].get<std::string>());
    const auto [text, failed] = result_text(replies[i]);
    EXPECT_EQ(text.find("unknown tool"), std::string::npos) << text;
    // Collects the message for each argument the schema requires. A handler may ask for any one of
    // them first, so one match is enough.
    std::set<std::string> asked;
    for (const auto& name : t["inputSchema"]["required"])
      asked.insert("rpc error: \"" + name.get<std::string>() + "\" is required");
    // Tools whose listing requires nothing are held only to being known. Whether the call without
    // arguments then succeeds is left open.
    if (!asked.empty()) EXPECT_TRUE(failed && asked.count(text)) << text;
  }
}

// Every tool the server runs, called at least once, with its success and its typical failures.
TEST(McpServer, ToolTranscripts) {
  // b.md has CRLF line ends and no final line break, which the patch below must keep. a.md has one
  // link that resolves and one that does not, and the last file declares the property "due", which
  // no note sets.
  TestVault v(Files{{"notes/a.md", "---\ntitle: A\ncount: 3\nwhen: 2025-01-31\n---\n# A\nSee [[b]] and [[missing]]. #alpha\n"},
               {"b.md", "b body mentions zebra\r\nsecond line\r\nthird line"},
               {"people.csv", "name,n\nann,2\nbob,3\n,=SUM(B2:B3)\n"},
               {"views.base", "views:\n  - type: table\n    name: All\n    filters: 'file.ext == \"md\"'\n"},
               {"list.table", "name: Notes\nfrom:\n  kind: md\n  folder: notes\nselect:\n  - file.name\n"},
               {"board.canvas", "{\"nodes\":[{\"id\":\"n1\",\"type\":\"text\",\"text\":\"hi\",\"x\":0,\"y\":0,\"width\":100,\"height\":40}],\"edges\":[]}\n"},
               {".norv/properties.yaml", "properties:\n  due:\n    type: date\n"}});
  ASSERT_EQ(v.run({"index"}).status, 0);
  // Taken before the server starts. Step 15 passes it as if_match, so it also proves that none of
  // the refused patches before it touched the file.
  const std::string b_hash = norv::write::hash_bytes(v.get("b.md"));
  // An empty want means that just the error flag is compared in the loop; for many of those steps
  // the reply is examined after it.
  struct Step {
    std::string request;
    std::string want;  // the tool text, or "rpc error: <message>"
    bool error = false;
  };
  // One server runs these in order, and later steps build on earlier ones: new/c.md is written in
  // 8, moved to new/d.md in 16 and deleted in 72. An if_match of "" demands that the file does not
  // exist yet, so step 8 succeeds and 9 is refused. The size 13 counts bytes, with two for the
  // accented letter.
  const std::vector<Step> steps = {
      {call(1, "norv_note_read", R"({"path":"b.md"})"), "b body mentions zebra\r\nsecond line\r\nthird line"},
      {call(2, "norv_note_read", R"({"path":"b.md","offset":2,"limit":1})"), "second line\n"},
      {call(3, "norv_note_read", R"({"path":"b.md","offset":3})"), "third line\n"},
      {call(4, "norv_note_read", R"({"path":"b.md","offset":9})"), "\n"},
      {call(5, "norv_note_read", R"({"path":"nope.md","offset":"x"})"), "rpc error: \"offset\" must be an integer, got string", true},
      {call(6, "norv_note_read", R"({"path":"b.md","offset":"x"})"), "rpc error: \"offset\" must be an integer, got string", true},
      {call(7, "norv_note_read", R"({"path":"/elsewhere/x.md"})"), "outside_vault: /elsewhere/x.md", true},
      {call(8, "norv_note_write", R"({"path":"new/c.md","content":"caf\u00e9 quokka\n","if_match":""})"),
       "{\n  \"hash\": \"" + norv::write::hash_bytes("caf\xc3\xa9 quokka\n") + "\",\n  \"path\": \"new/c.md\",\n  \"size\": 13\n}"},
      {call(9, "norv_note_write", R"({"path":"new/c.md","content":"x","if_match":""})"),
       "precondition_failed: new/c.md changed on disk since the hash you passed. Current hash is " +
           norv::write::hash_bytes("caf\xc3\xa9 quokka\n") + ". Retry with if_match \"" +
           norv::write::hash_bytes("caf\xc3\xa9 quokka\n") + "\" to overwrite that version, or read the note again first.",
       true},
      {call(10, "norv_note_write", R"({"path":".norv/cache.sqlite3","content":"x"})"), "outside_vault: .norv/cache.sqlite3", true},
      {call(11, "norv_search", R"({"query":"quokka"})"), "", false},  // checked below: the write re-indexed
      {call(12, "norv_note_patch", R"({"path":"new/c.md","find":"","replace":"x"})"), "rpc error: \"find\" must not be empty", true},
      {call(13, "norv_note_patch", R"({"path":"b.md","find":"line","replace":"row"})"),
       "error: invalid b.md: patch target occurs 2 times; include surrounding context to make it unique, or pass all=true", true},
      {call(14, "norv_note_patch", R"({"path":"b.md","find":"nothing here","replace":"x"})"),
       "error: invalid b.md: patch target not found in this note", true},
      {call(15, "norv_note_patch", R"({"path":"b.md","find":"line","replace":"row","all":true,"if_match":")" + b_hash + R"("})"),
       "", false},
      {call(16, "norv_note_move", R"({"from":"./new/c.md","to":"new/d.md"})"), "{\n  \"from\": \"new/c.md\",\n  \"to\": \"new/d.md\"\n}"},
      {call(17, "norv_note_move", R"({"from":"new/d.md","to":".norv/trash/d.md"})"), "outside_vault: .norv/trash/d.md", true},
      {call(18, "norv_prop_get", R"({"path":"notes/a.md","key":"count"})"),
       "{\n  \"declared\": false,\n  \"key\": \"count\",\n  \"path\": \"notes/a.md\",\n  \"present\": true,\n  \"type\": \"number\",\n  \"value\": 3.0\n}"},
      {call(19, "norv_prop_get", R"({"path":"notes/a.md","key":"due"})"),
       "{\n  \"declared\": true,\n  \"key\": \"due\",\n  \"path\": \"notes/a.md\",\n  \"present\": false,\n  \"type\": \"date\",\n  \"value\": null\n}"},
      {call(20, "norv_prop_get", R"({"path":"nowhere.md","key":5})"), "rpc error: \"key\" must be a string, got number", true},
      {call(21, "norv_prop_get", R"({"path":"notes/a.md","key":5})"), "rpc error: \"key\" must be a string, got number", true},
      {call(22, "norv_prop_set", R"({"path":"notes/a.md","key":"k"})"), "rpc error: \"value\" is required", true},
      {call(23, "norv_prop_set", R"({"path":"notes/a.md","key":"k","value":null})"),
       "error: invalid property k: null is not a value; a null property is an omitted key \u2014 use op `prop_remove`", true},
      {call(24, "norv_prop_set", R"({"path":"notes/a.md","key":"k","value":1,"if_match":""})"), "", true},
      {call(25, "norv_prop_set", R"({"path":"notes/a.md","key":"k","value":["x","y"]})"), "", false},
      {call(26, "norv_prop_remove", R"({"path":"notes/a.md","key":"k"})"), "", false},
      {call(27, "norv_links", "{}"), "rpc error: direction=backlinks requires \"path\"", true},
      {call(28, "norv_links", R"({"direction":"Outgoing"})"),
       "rpc error: invalid direction: \"Outgoing\" is not one of backlinks, outgoing, unresolved", true},
      {call(29, "norv_links", R"({"direction":"outgoing"})"), "rpc error: direction=outgoing requires \"path\"", true},
      {call(30, "norv_links", R"({"direction":"unresolved","path":"notes/a.md"})"),
       "{\n  \"count\": 1,\n  \"direction\": \"unresolved\",\n  \"links\": [\n    {\n      \"from\": \"notes/a.md\",\n      \"target\": \"missing\"\n    }\n  ]\n}"},
      {call(31, "norv_links", R"({"path":"nothing.md"})"),
       "{\n  \"count\": 0,\n  \"direction\": \"backlinks\",\n  \"links\": [],\n  \"path\": \"nothing.md\"\n}"},
      {call(32, "norv_tags", "{}"), "{\n  \"count\": 1,\n  \"tags\": [\n    {\n      \"notes\": 1,\n      \"tag\": \"alpha\"\n    }\n  ]\n}"},
      {call(33, "norv_tree", R"({"path":"notes","depth":1})"), "", false},
      {call(34, "norv_tree", R"({"path":"note"})"), "not_found: note", true},
      {call(35, "norv_schema", "{}"), "", false},
      {call(36, "norv_check", R"({"path":"b.md"})"), "{\n  \"count\": 0,\n  \"diagnostics\": [],\n  \"ok\": true\n}"},
      {call(37, "norv_query", "{}"), "rpc error: give exactly one of \"spec_path\" or \"spec_yaml\"", true},
      {call(38, "norv_query", R"({"spec_path":5})"), "rpc error: \"spec_path\" must be a string, got number", true},
      {call(39, "norv_query", R"({"spec_path":"list.table"})"), "", false},
      {call(40, "norv_base", R"({"spec_path":"views.base"})"), "", false},
      {call(41, "norv_base", R"({"spec_yaml":"views: []","this_path":"/elsewhere"})"), "outside_vault: /elsewhere", true},
      {call(42, "norv_sheet_read", R"({"path":"people.csv","range":"B4"})"),
       "{\n  \"cells\": [\n    [\n      {\n        \"raw\": \"=SUM(B2:B3)\",\n        \"ref\": \"B4\",\n        \"value\": \"5\"\n      }\n    ]\n  ],\n"
       "  \"cols\": 2,\n  \"kind\": \"sheet\",\n  \"outOfDate\": [],\n  \"path\": \"people.csv\",\n  \"range\": \"B4:B4\",\n  \"readOnly\": null,\n"
       "  \"rows\": 4,\n  \"tab\": \"people\",\n  \"tabs\": [\n    \"people\"\n  ]\n}"},
      {call(43, "norv_sheet_read", R"({"path":"people.csv","range":"A0"})"), "rpc error: \"range\": `A0` is not a cell reference", true},
      {call(44, "norv_sheet_set", R"({"path":"people.csv","cell":"B0","text":"1"})"),
       "rpc error: \"cell\": `B0` is not a cell reference like `B12`", true},
      {call(45, "norv_sheet_set", R"({"path":"people.csv","cell":" b2 ","text":"7"})"), "", false},
      {call(46, "norv_sheet_edit", R"({"path":"people.csv","edit":"insert-row","at":0})"),
       "rpc error: \"at\" must be at least 1, got 0", true},
      {call(47, "norv_sheet_edit", R"({"path":"people.csv","edit":"insert-row"})"), "rpc error: \"at\" is required and is 1-based", true},
      {call(48, "norv_sheet_edit", R"({"path":"people.csv","edit":"Insert-Row","at":1})"),
       "rpc error: invalid edit: \"Insert-Row\" is not one of insert-row, remove-row, insert-col, remove-col", true},
      {call(49, "norv_sheet_edit", R"({"path":"people.csv","edit":"remove-row","at":4})"), "", false},
      {call(50, "norv_sheet_convert", R"({"path":"people.csv","overwrite":"yes"})"),
       "rpc error: \"overwrite\" must be a boolean, got string", true},
      {call(51, "norv_canvas_read", R"({"path":"board.canvas","format":"xml"})"),
       "rpc error: invalid format: \"xml\" is not one of outline, json, mermaid", true},
      {call(52, "norv_canvas_read", R"({"path":"board.canvas"})"), "", false},
      {call(53, "norv_canvas_schema", "{}"), "", false},
      {call(54, "norv_canvas_apply", R"({"path":"board.canvas"})"), "rpc error: \"ops\" is required", true},
      {call(55, "norv_canvas_apply", R"({"path":"board.canvas","ops":{}})"), "rpc error: \"ops\" must be an array, got object", true},
      {call(56, "norv_canvas_apply", R"({"path":"board.canvas","ops":[]})"), "error: invalid canvas ops: no ops given", true},
      {call(57, "norv_canvas_apply", R"({"path":"board.canvas","ops":[{"op":"add_node","kind":"text","text":"two"}]})"), "", false},
      {call(58, "norv_canvas_layout", R"({"path":"board.canvas","algo":"Tree"})"), "rpc error: invalid algo: \"Tree\" is not one of tree, layered, grid", true},
      {call(59, "norv_canvas_layout", R"({"path":"board.canvas","algo":"grid","direction":"left"})"),
       "rpc error: invalid direction: \"left\" is not one of right, down", true},
      {call(60, "norv_canvas_layout", R"({"path":"board.canvas","algo":"grid"})"), "", false},
      {call(61, "norv_canvas_create", R"({"path":"new.canvas","depth":3})"), "rpc error: \"depth\" must be at most 2, got 3", true},
      {call(62, "norv_canvas_create", R"({"path":"new.canvas"})"), "", false},
      {call(63, "norv_canvas_create", R"({"path":"new.canvas"})"), "", true},
      {call(64, "norv_daily", R"({"date":"2025-02-03","create":"yes"})"), "rpc error: \"create\" must be a boolean, got string", true},
      {call(65, "norv_daily", R"({"date":"2025-02-03","create":true})"), "", false},
      {call(66, "norv_calendar", R"({"days":4294967296})"), "rpc error: \"days\" is too large", true},
      {call(67, "norv_calendar", R"({"from":"2025-02-01","to":"2025-02-05","sources":["daily"]})"), "", false},
      {call(68, "norv_shot", R"({"path":"page.html","out":"page.jpg"})"), "rpc error: \"out\" must be a .png path, not `page.jpg`", true},
      {call(69, "norv_shot", R"({"path":"page.html"})"), "", true},
      {call(70, "norv_map", "{}"), "", false},
      {call(71, "norv_design_system", "{}"), "{\n  \"count\": 0,\n  \"folder\": \"\",\n  \"system\": null,\n  \"systems\": []\n}"},
      {call(72, "norv_note_delete", R"({"path":"new/d.md"})"), "", false},
      // The vault's own configuration under .norv/ stays editable.
      {call(73, "norv_note_write", R"({"path":".norv/properties.yaml","content":"properties:\n  due:\n    type: date\n"})"), "", false},
      {call(74, "norv_note_write", R"({"path":".norv/trash/again.md","content":"x"})"), "outside_vault: .norv/trash/again.md", true},
      {call(75, "norv_canvas_create", R"({"path":"links.canvas","from_note":"notes/a.md"})"), "", false},
      {call(76, "norv_canvas_create", R"({"path":"g.canvas","from_glob":"*.md","depth":1})"), "", true},
      {call(77, "norv_check", R"({"path":"nope.md"})"), "not_found: nope.md", true},
      {call(78, "norv_canvas_create", R"({"path":"new.canvas","if_match":"0000"})"), "", true},
      {call(79, "norv_check", R"({"path":"sub/gone.md"})"), "not_found: sub/gone.md", true},
  };
  std::string input;
  for (const auto& s : steps) input += s.request + "\n";
  // The socket path lies in the fresh vault, and the test puts nothing there, so the app cannot be
  // reached even if one is running on the machine. Step 69 depends on that.
  auto r = serve(v, input, {{"NORV_AGENT", ""}, {"NORV_CLI_SOCKET", v.dir.str(".norv/no-app.sock")}, {"NORV_TZ_OFFSET_MINUTES", "0"}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), steps.size()) << r.out;
  std::map<int, std::string> text;
  for (size_t i = 0; i < steps.size(); ++i) {
    auto [got, is_error] = result_text(out[i]);
    // Keyed by position, counted from 1, which equals the id of the step. A step inserted in the
    // middle shifts the numbers used below.
    text[int(i) + 1] = got;
    EXPECT_EQ(is_error, steps[i].error) << steps[i].request << "\n" << got;
    if (!steps[i].want.empty()) EXPECT_EQ(got, steps[i].want) << steps[i].request;
  }
  // Step 11 searches for a word that came into the vault with the write in step 8, with no index
  // run between.
  EXPECT_NE(text[11].find("\"path\": \"new/c.md\""), std::string::npos) << text[11];
  EXPECT_NE(text[15].find("\"replacements\": 2"), std::string::npos) << text[15];
  // Both occurrences are replaced, and nothing else changes: the CRLF line ends remain and no line
  // break is added at the end.
  EXPECT_EQ(v.get("b.md"), "b body mentions zebra\r\nsecond row\r\nthird row");
  // The file exists, so an if_match of "" fails for a property just as it does for a whole note.
  EXPECT_EQ(text[24].rfind("precondition_failed: notes/a.md changed on disk", 0), 0u) << text[24];
  EXPECT_NE(text[25].find("\"key\": \"k\""), std::string::npos) << text[25];
  // Step 25 put the key in and step 26 took it out, so the file must not hold it any more.
  EXPECT_EQ(v.get("notes/a.md").find("k:"), std::string::npos) << "removed again";
  Value tree = norv::json::parse(text[33]);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["path"], "notes/a.md");
  // The schema lists a declared property even though no note in the vault has it.
  EXPECT_TRUE(norv::json::parse(text[35])["properties"].contains("due")) << text[35];
  Value q = norv::json::parse(text[39]);
  EXPECT_EQ(q["name"], "Notes");
  // "returned" must agree with the rows that are really in the reply.
  EXPECT_EQ(q["returned"], q["rows"].size());
  Value base = norv::json::parse(text[40]);
  std::vector<std::string> keys;
  for (const auto& [k, _] : base.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"diagnostics", "file_filters", "formula_exprs", "formulas", "path", "tabs", "views"}));
  // The request wrote the cell as " b2 ". The first "cell" member of the reply has to be the one
  // that reads B2, which is why the two positions are compared.
  EXPECT_EQ(text[45].find("\"cell\": \"B2\""), text[45].find("\"cell\""));
  // The outcome of two steps: 45 set B2 from 2 to 7, and 49 removed row 4, the one with the sum.
  EXPECT_EQ(v.get("people.csv"), "name,n\nann,7\nbob,3\n");
  EXPECT_NE(text[52].find("[n1] text \"hi\""), std::string::npos) << text[52];
  EXPECT_EQ(text[53].rfind("# norv canvas", 0), 0u);
  // A change made through the server is marked as such in the board's file.
  EXPECT_NE(v.get("board.canvas").find("\"by\":\"mcp\""), std::string::npos) << v.get("board.canvas");
  EXPECT_EQ(text[63], "already_exists: new.canvas");
  EXPECT_EQ(text[78].rfind("precondition_failed: new.canvas changed on disk since the hash you passed", 0), 0u) << text[78];
  EXPECT_NE(text[65].find("\"created\": true"), std::string::npos) << text[65];
  // The one entry is the daily note that step 65 created for 2025-02-03, inside the range asked
  // for.
  EXPECT_NE(text[67].find("\"count\": 1"), std::string::npos) << text[67];
  EXPECT_EQ(text[69].rfind("the norv app is not running, so it cannot serve this request (", 0), 0u) << text[69];
  // The map is the digest the map command prints, with nothing written to the vault.
  EXPECT_NE(text[70].find(" notes \xC2\xB7 "), std::string::npos) << text[70];
  // The digest is in the reply alone; asking for it must not leave a file in the vault.
  EXPECT_FALSE(fs::exists(v.dir.str(".norv/map.json")));
  // Deleting moves the note to the trash, and the reply names its new place, so the caller can get
  // it back.
  EXPECT_NE(text[72].find("\"trashed_to\": \".norv/trash/"), std::string::npos) << text[72];
  Value links = norv::json::parse(text[75]);
  EXPECT_EQ(links["created"].size(), 3u) << text[75];
  // The board built from a note has a card for the note it links to, by that note's path in the
  // vault.
  EXPECT_NE(v.get("links.canvas").find("\"file\":\"b.md\""), std::string::npos) << v.get("links.canvas");
  EXPECT_NE(text[76].find("depth applies to from_note only"), std::string::npos) << text[76];
}

// A huge argument is never echoed whole: each error reply and each log line quotes a bounded
// prefix of it, so a client that does not drain standard error is not stalled.
TEST(McpServer, MessagesQuoteABoundedPrefix) {
  TestVault v(Files{{"a.md", "# A\n"}});
  // 2 << 20 bytes is 2 MiB. The second string is made of a control character, which JSON has to
  // write as an escape of six characters.
  const std::string big(2 << 20, 'a'), ctrl(2 << 20, '\x01');
  std::string ctrl_json;
  for (size_t i = 0; i < ctrl.size(); ++i) ctrl_json += "\\u0001";
  // The large text is put where messages tend to quote it: as a path, an absolute path, a date, an
  // allowed value, an argument's name and the name of the tool.
  const std::vector<std::string> calls = {
      call(1, "norv_note_read", R"({"path":")" + big + R"("})"),
      call(2, "norv_note_read", R"({"path":")" + ctrl_json + R"("})"),
      call(3, "norv_note_write", R"({"path":"/etc/)" + big + R"(","content":"x"})"),
      call(4, "norv_calendar", R"({"date":")" + big + R"("})"),
      call(5, "norv_links", R"({"direction":")" + big + R"("})"),
      call(6, "norv_tags", R"({")" + big + R"(":1})"),
      call(7, big, "{}"),
      call(8, "norv_canvas_read", R"({"path":")" + big + R"(.canvas"})"),
  };
  std::string input;
  for (const auto& c : calls) input += c + "\n";
  auto r = serve(v, input);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  const auto replies = lines_of(r.out);
  ASSERT_EQ(replies.size(), calls.size());
  for (size_t i = 0; i < replies.size(); ++i) {
    // Holds for the control characters too, where each quoted byte takes six in the reply, so the
    // bound covers the text after escaping.
    EXPECT_LT(replies[i].size(), 16384u) << "reply " << i + 1 << ": " << replies[i].substr(0, 300);
    // The marker of a cut quotation, which tells the client that it does not see the whole.
    EXPECT_NE(replies[i].find("more bytes)"), std::string::npos) << "reply " << i + 1 << ": " << replies[i].substr(0, 300);
  }
  // 64 KiB is the usual capacity of a pipe on Linux. A log below it fits even when the client
  // reads none of it, so the server does not block on writing.
  EXPECT_LT(r.err.size(), 64u * 1024) << r.err.substr(0, 2000);
}

TEST(McpServer, CappedNoteRead) {
  std::string note;
  // Each line is 61 bytes with its line break, so the note has 3000 * 61 = 183000.
  for (int i = 0; i < 3000; ++i) note += std::string(60, 'n') + "\n";
  TestVault v(Files{{"long.md", note}});
  auto r = serve(v, call(1, "norv_note_read", R"({"path":"long.md"})") + "\n" +
                        call(2, "norv_note_read", R"({"path":"long.md","offset":1631})") + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 2u);
  auto [first, e1] = result_text(out[0]);
  // The cut falls between lines: 1630 * 61 = 99430 characters are given and 83570 are left out,
  // which add up to 183000. The notice names the next line, so a client can go on without a gap or
  // an overlap.
  EXPECT_TRUE(first.ends_with(
      "\n\n[norv: truncated after 99430 of 183000 characters; 83570 omitted. Covered lines 1-1630; continue with "
            "\"offset\": 1631.]"));
  auto [rest, e2] = result_text(out[1]);
  // The remaining 1370 lines, 83570 characters, come back in full without a notice. EXPECT_TRUE on
  // the comparison keeps a failure from printing both texts.
  EXPECT_TRUE(rest == note.substr(1630 * 61)) << rest.size();
}

TEST(McpServer, EndsOnBadInput) {
  TestVault v(Files{});
  // Bytes that are not UTF-8: the earlier reply stays written.
  auto r = serve(v, "{\"id\":1,\"method\":\"ping\"}\n\"\xff\"\n");
  // Input that is not UTF-8 ends the run with an error, unlike a line that is merely bad JSON,
  // which gets a reply.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_NE(r.err.find("norv: io error at <stdin>: stream did not contain valid UTF-8\n"), std::string::npos) << r.err;
  // A line past the bound is answered with a parse error and skipped; the next line is served.
  std::string huge = "{\"id\":2,\"method\":\"ping\",\"pad\":\"" + std::string((64u << 20) + 10, 'p') + "\"}\n";
  // The padding alone is 10 bytes over 64 MiB. The line is not parsed, so its id of 2 is unknown
  // to the reply, which carries null; the request after it is served as usual.
  r = serve(v, huge + "{\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"error\":{\"code\":-32700,\"message\":\"parse error: message line is longer than 67108864 bytes\"},"
            "\"id\":null,\"jsonrpc\":\"2.0\"}\n{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  // The client closing its end of standard output ends the run quietly.
  const std::string in = v.dir.str(".norv/mcp-input");
  // Written by hand because serve has no way to close the reader of standard output, which is what
  // this run needs.
  std::ofstream(in) << "{\"id\":1,\"method\":\"ping\"}\n";
  auto o = in_dir(v.dir.str()).closed_pipe();
  o.stdin_path = in;
  r = run_norv({"mcp"}, o);
  // A client that goes away is a normal end, so the status is 0 and the log says why the server
  // stopped.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("norv mcp: client closed the transport; exiting\n"), std::string::npos) << r.err;
}

// Edits made outside the server reach its answers without anyone running `norv index`.
TEST(McpServer, SeesOutsideEdits) {
  TestVault v(Files{{"a.md", "alpha note\n"}, {"b.md", "beta note\n"}});
  ASSERT_EQ(v.run({"index"}).status, 0);
  // Kept open for the whole test: a server started anew for each question could pick up the edits
  // at its start, and the test would show nothing.
  Session s(fs::canonical(v.dir.path).string());
  int id = 0;
  // Asks until the answer satisfies `ok`, within a generous bound.
  auto eventually = [&](const std::string& tool, const std::string& args, const std::function<bool(const Value&)>& ok) {
    // Changes may take a moment to be noticed, so the question is repeated every 100 ms for up to
    // 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string last;
    do {
      last = s.ask(call(++id, tool, args));
      // An empty reply means that the server is gone or has been silent for a minute, so asking
      // again is pointless.
      if (last.empty()) break;
      auto [text, is_error] = result_text(last);
      if (!is_error && ok(norv::json::parse(text))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    // Records the failure without ending the test, so the later kinds of edit are still tried.
    // Only the first question, on which the rest depends, is wrapped in an ASSERT.
    ADD_FAILURE() << tool << " " << args << " never satisfied; last reply: " << last;
    return false;
  };
  const auto hits = [](const Value& r) {
    std::vector<std::string> paths;
    for (const auto& h : r["hits"]) paths.push_back(h["path"]);
    return paths;
  };
  ASSERT_TRUE(eventually("norv_search", R"({"query":"alpha"})", [&](const Value& r) { return hits(r) == std::vector<std::string>{"a.md"}; }));
  v.put("a.md", "alpha changed to gamma\n");  // edit
  // "gamma" occurs only in the new text, so a hit proves that a.md was read again.
  eventually("norv_search", R"({"query":"gamma"})", [&](const Value& r) { return hits(r) == std::vector<std::string>{"a.md"}; });
  v.put("sub/c.md", "delta arrives\n");  // create
  eventually("norv_search", R"({"query":"delta"})", [&](const Value& r) { return hits(r) == std::vector<std::string>{"sub/c.md"}; });
  fs::rename(v.dir.path / "b.md", v.dir.path / "sub/b2.md");  // rename
  // The lists are compared whole: the new path must be there, and the old one must be gone.
  eventually("norv_search", R"({"query":"beta"})", [&](const Value& r) { return hits(r) == std::vector<std::string>{"sub/b2.md"}; });
  fs::remove(v.dir.path / "a.md");  // delete
  // Turns empty only once the deleted note has left the index; the edit above had made it a hit.
  eventually("norv_search", R"({"query":"gamma"})", [&](const Value& r) { return hits(r).empty(); });
  // The server's own write is answered at once and stays as written.
  std::string reply = s.ask(call(++id, "norv_note_write", R"({"path":"own.md","content":"epsilon\n"})"));
  EXPECT_FALSE(result_text(reply).second) << reply;
  // The write went through the server, so the note must be found without any edit from outside to
  // prompt a scan.
  eventually("norv_search", R"({"query":"epsilon"})", [&](const Value& r) { return hits(r) == std::vector<std::string>{"own.md"}; });
}

namespace {

// Notes enough that half of the index file holds rows a search reads.
Files many_notes(int n) {
  // The notes form a ring, each linking to the next and the last to n0, so every note has one
  // backlink: n5 gets its from n4. Tags run through t0, t1 and t2, and the padding gives the file
  // its size.
  Files files;
  for (int i = 0; i < n; ++i)
    files.emplace_back("n" + std::to_string(i) + ".md", "# Note " + std::to_string(i) + "\n\nhello world #t" +
                                                          std::to_string(i % 3) + " [[n" + std::to_string((i + 1) % n) +
                                                          "]] " + std::string(200, 'x') + "\n");
  return files;
}

// An error counts as no hits, so a test that expects some fails with a plain number instead of an
// exception from the parser.
size_t hit_count(const std::string& reply) {
  auto [text, is_error] = result_text(reply);
  if (is_error) return 0;
  return norv::json::parse(text)["hits"].size();
}

}  // namespace

// An index cut short under a running server is damage of the index, not a fault of the call:
// like a command that meets it at open, the server sets it aside, builds it anew from the notes
// and answers, whichever tool met it first; a write that met it keeps its note and is found.
TEST(McpServer, DamagedIndexUnderTheServerIsBuiltAnew) {
  struct Case {
    std::string tool, args, expect;
  };
  // Each expected text needs the rebuilt index to hold notes from beyond the cut: the last note,
  // the last tag, a certain backlink. For the write it is enough that a hash comes back.
  const std::vector<Case> cases = {
      {"norv_search", R"({"query":"hello","limit":500})", "\"n299.md\""},
      {"norv_tags", "{}", "\"t2\""},
      {"norv_links", R"({"path":"n5.md"})", "\"n4.md\""},
      {"norv_note_write", R"({"path":"new.md","content":"zebra\n"})", "\"hash\""},
  };
  for (const auto& c : cases) {
    // A fresh vault for each tool, so that the tool under test is the first to meet the damage.
    TestVault v(many_notes(300));
    ASSERT_EQ(v.run({"index"}).status, 0);
    const fs::path db = v.dir.path / ".norv" / "cache.sqlite3";
    Session s(fs::canonical(v.dir.path).string());
    // Makes the server open and read the index before it is cut. The limit of 500 lies above the
    // 300 notes, so the count shows them all.
    ASSERT_EQ(hit_count(s.ask(call(1, "norv_search", R"({"query":"hello","limit":500})"))), 300u) << c.tool;
    // Cuts the very file the running server has open, without going through SQLite.
    fs::resize_file(db, fs::file_size(db) / 2);
    const std::string reply = s.ask(call(2, c.tool, c.args));
    // ask gives "" for a server that crashed or hung, which is told apart here from an error in
    // the reply.
    ASSERT_FALSE(reply.empty()) << c.tool << ": no answer";
    auto [text, is_error] = result_text(reply);
    EXPECT_FALSE(is_error) << c.tool << ": " << text;
    EXPECT_NE(text.find(c.expect), std::string::npos) << c.tool << ": " << text;
    EXPECT_EQ(text.find("rejected"), std::string::npos) << c.tool << ": " << text;
    // Every note is found again, the server's own write included, without `norv index`.
    EXPECT_EQ(hit_count(s.ask(call(3, "norv_search", R"({"query":"hello","limit":500})"))), 300u) << c.tool;
    // The new note has no "hello", so the count above stays at 300 in this case too, and the note
    // needs a search of its own. Its word is found once: kept, and not entered twice.
    if (c.tool == "norv_note_write") EXPECT_EQ(hit_count(s.ask(call(4, "norv_search", R"({"query":"zebra"})"))), 1u);
    bool set_aside = false;
    for (const auto& e : fs::directory_iterator(db.parent_path()))
      set_aside |= e.path().filename().string().starts_with("cache.sqlite3.corrupt-");
    EXPECT_TRUE(set_aside) << c.tool;
  }
}

// The index's journal deleted under a running server: the server notices before its next call,
// opens the files at the path again and catches up with the notes, so that its own writes made
// before and after reach the commands, which do not stay stale or failing until `norv index`.
TEST(McpServer, DeletedJournalUnderTheServerIsNoticed) {
  // Commands run as processes of their own beside the server, so the test sees the index from both
  // sides.
  TestVault v(many_notes(50));
  ASSERT_EQ(v.run({"index"}).status, 0);
  const fs::path wal = v.dir.path / ".norv" / "cache.sqlite3-wal";
  Session s(fs::canonical(v.dir.path).string());
  EXPECT_FALSE(result_text(s.ask(call(1, "norv_note_write", R"({"path":"z1.md","content":"zebra one\n"})"))).second);
  // While the server has the database open, SQLite keeps the latest writes in this journal. The
  // check makes sure that there is something to delete.
  ASSERT_TRUE(fs::exists(wal));
  // On Unix a deleted file lives on for whoever has it open. A server that went on using it would
  // see its own writes while other processes would not.
  fs::remove(wal);
  // Whatever a command reads meanwhile, the server's next call sets it right.
  (void)v.run({"search", "zebra"});
  EXPECT_FALSE(result_text(s.ask(call(2, "norv_note_write", R"({"path":"z2.md","content":"zebra two\n"})"))).second);
  // Covers one write from before the deletion and one from after it.
  EXPECT_EQ(hit_count(s.ask(call(3, "norv_search", R"({"query":"zebra"})"))), 2u);
  for (const std::string word : {"zebra", "one", "two", "hello"}) {
    // The limit of 100 lies above the 50 notes that hold "hello", so each count below is complete.
    // "one" and "two" belong to one of the server's notes each, and "zebra" to both.
    auto r = v.run({"search", word, "--limit", "100", "--json"});
    EXPECT_EQ(r.status, 0) << word << ": " << r.err;
    // The output is parsed only after a success, since an exception here would hide which word
    // failed.
    const size_t hits = r.status == 0 ? norv::json::parse(r.out).size() : 0;
    EXPECT_EQ(hits, word == "zebra" ? 2u : word == "hello" ? 50u : 1u) << word << ": " << r.out;
  }
  // A later write of the server reaches the commands too.
  EXPECT_FALSE(result_text(s.ask(call(4, "norv_note_write", R"({"path":"z3.md","content":"zebra three\n"})"))).second);
  auto r = v.run({"search", "three", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status == 0) EXPECT_EQ(norv::json::parse(r.out).size(), 1u) << r.out;
}

// The reference client of the protocol (its stdio transport) speaks to the server end to end.
TEST(McpServer, ReferenceClient) {
  const fs::path sdk = fs::path(NORV_SOURCE_DIR) / "third_party/mcp-sdk";
  // A missing SDK fails the test instead of skipping it, and the message names the script that
  // fetches it.
  ASSERT_TRUE(fs::exists(sdk / "node_modules/@modelcontextprotocol/sdk/package.json"))
      << "scripts/install-deps fetches the MCP SDK into " << sdk;
  TestVault v(Files{{"a.md", "hello from a\n"}});
  // The client sees every tool the server lists, on every revision.
  const auto listing = serve(v, R"({"id":1,"method":"tools/list"})" "\n");
  ASSERT_EQ(listing.status, 0) << listing.err;
  // The count is taken from the server's own listing, so adding a tool does not call for a change
  // here.
  const std::string listed = std::to_string(norv::json::parse(listing.out)["result"]["tools"].size());
  const std::string script = std::string(NORV_SOURCE_DIR) + "/tests/mcp_client/sdk_client.mjs";
  // Here the wrapper is node with the client script. The vault and the SDK folder are meant for
  // that script, which starts the server itself, and not for norv.
  auto r = run_norv({fs::canonical(v.dir.path).string(), sdk.string()},
                    in_dir(v.dir.str()).wrapped({"/usr/bin/node", script}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string expected;
  // One line for each revision, in this order: the handshake has to succeed on every one, with the
  // same number of tools.
  for (const char* revision : {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"})
    expected += std::string("handshake ") + revision + " tools " + listed + "\n";
  expected += "server norv 1.6.0\nschemas " + listed + "\nread \"hello from a\\n\"\nguarded write ok\n";
  EXPECT_EQ(r.out, expected) << r.err;
  // Read from the disk, so the guarded write is confirmed by the file as well as by what the
  // client prints.
  EXPECT_EQ(v.get("new.md"), "second\n");
}

// A folder linked to somewhere outside the vault leads nowhere: reads and writes through it are
// refused as outside the vault, and nothing is written there.
TEST(McpServer, SymlinkedFolderStaysOutside) {
  TempDir outside;
  norv::e2e::put(outside, "x.md", "secret\n");
  TestVault v(Files{{"a.md", "# A\n"}});
  fs::create_directory_symlink(outside.path, v.dir.path / "out");
  // Three ways through the link: reading a file, creating one, and changing a property of an
  // existing one. The last needs both a read and a write.
  auto r = serve(v, call(1, "norv_note_read", R"({"path":"out/x.md"})") + "\n" +
                        call(2, "norv_note_write", R"({"path":"out/y.md","content":"z"})") + "\n" +
                        call(3, "norv_prop_set", R"({"path":"out/x.md","key":"k","value":1})") + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 3u);
  for (size_t i = 0; i < out.size(); ++i) {
    auto [text, is_error] = result_text(out[i]);
    EXPECT_TRUE(is_error) << i;
    // The refusal repeats the path as it was asked for and does not tell where the link leads.
    EXPECT_EQ(text.rfind("outside_vault: out/", 0), 0u) << text;
  }
  // The replies alone would not show a write that was made before the refusal, so the outside
  // folder itself is looked at.
  EXPECT_FALSE(fs::exists(outside.path / "y.md"));
  EXPECT_EQ(norv::e2e::slurp(outside.str("x.md")), "secret\n");
}

// The shot tool's page and picture are held to the vault as other tools' paths are, links
// resolved, before the app is asked: a folder or file linked outside, or the vault's own
// configuration, is refused; a plain page goes on to the app (not running here).
TEST(McpServer, ShotPathsStayInside) {
  TempDir outside;
  norv::e2e::put(outside, "s.html", "<p>elsewhere</p>\n");
  TestVault v(Files{{"page.html", "<p>page</p>\n"}, {"linked.html", "<p>linked</p>\n"}});
  // Three kinds of link out of the vault: a folder, a page, and a picture. The target of the last
  // does not exist, so it must be refused on where it points, not on what is found there.
  fs::create_directory_symlink(outside.path, v.dir.path / "linkdir");
  fs::create_symlink(outside.path / "s.html", v.dir.path / "away.html");
  fs::create_symlink(outside.path / "linked.png", v.dir.path / "linked.png");
  // The order of the checks shows in the expected texts. linked.html gives no "out" and is refused
  // for linked.png, so the picture's default name is taken from the page and checked like a given
  // one. The last case passes the path checks and fails only because no app answers.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"path":"linkdir/s.html"})", "outside_vault: linkdir/s.html"},
      {R"({"path":"away.html"})", "outside_vault: away.html"},
      {R"({"path":"page.html","out":"linkdir/shot.png"})", "outside_vault: linkdir/shot.png"},
      {R"({"path":"page.html","out":"linked.png"})", "outside_vault: linked.png"},
      {R"({"path":"linked.html"})", "outside_vault: linked.png"},
      {R"({"path":".norv/vault.yaml"})", "outside_vault: .norv/vault.yaml"},
      {R"({"path":".norv/vault.yaml","out":"v.png"})", "outside_vault: .norv/vault.yaml"},
      {R"({"path":"page.html","out":"shots/page.png"})", "the norv app is not running"},
  };
  std::string input;
  int id = 0;
  for (const auto& [args, _] : cases) input += call(++id, "norv_shot", args) + "\n";
  // Points to a socket that does not exist, so the one call that gets as far as the app has a
  // known answer and no picture is taken.
  auto r = serve(v, input, {{"NORV_CLI_SOCKET", v.dir.str(".norv/no-app.sock")}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), std::size(cases)) << r.out;
  for (size_t i = 0; i < out.size(); ++i) {
    auto [text, is_error] = result_text(out[i]);
    // Holds for the last case as well: its paths are accepted, but the app it needs is not there.
    EXPECT_TRUE(is_error) << cases[i].first;
    EXPECT_EQ(text.rfind(cases[i].second, 0), 0u) << cases[i].first << "\n" << text;
  }
  // Nothing may have been written through the linked folder, whatever the reply said.
  EXPECT_FALSE(fs::exists(outside.path / "shot.png"));
}
