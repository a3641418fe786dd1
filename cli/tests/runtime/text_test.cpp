// The command line's text helpers: widths, sizes, value type names, reading a whole input, root
// prefixes and lists, and vault paths from what the user typed.
#include <gtest/gtest.h>

#include <unistd.h>

#include "cli/output/text.hpp"
#include "cli/runtime/errors.hpp"
#include "core/error.hpp"
#include "core/vault/path.hpp"

using namespace norv::cli;

// Compares the helpers' output with literal text, spelling non-ASCII input as bytes so that the
// difference between bytes and characters shows. Helpers that can fail throw norv::Error; the
// loops turn it into "error: " plus its message, so results and failures fit in one table. The
// path helpers get "/v" as the vault root, a folder that no test here creates.
TEST(Text, Widths) {
  EXPECT_EQ(output::pad_to_width("ab", 5), "ab   ");
  // Width counts characters: the text is five bytes but three characters, so one space fills it to
  // 4.
  EXPECT_EQ(output::pad_to_width("\xC3\xA9t\xC3\xA9", 4), "\xC3\xA9t\xC3\xA9 ");
  EXPECT_EQ(output::pad_to_width("abcdef", 3), "abcdef");
  // An "e" followed by a combining accent counts as two, although it is drawn as one letter.
  EXPECT_EQ(output::char_count("e\xCC\x81"), 2u);
  // The width is that of the widest cell or of the header, whichever is larger; with no cells the
  // header's 5 remains.
  EXPECT_EQ(output::column_width({"a", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}, "slots"), 5u);
  EXPECT_EQ(output::column_width({}, "slots"), 5u);
}

TEST(Text, FormatSize) {
  struct Case { uint64_t in; const char* want; };
  // One decimal is printed from 1024 up, and an exact half can go down: 1280 / 1024 is 1.25 and
  // gives 1.2. The unit is chosen before rounding, so 1048575 stays in KB and reads 1024.0 KB. TB
  // is the largest unit, so 1024 times a terabyte is still given in TB.
  for (auto c : {Case{0, "0 B"}, Case{512, "512 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"}, Case{1280, "1.2 KB"},
                 Case{1536, "1.5 KB"}, Case{1048575, "1024.0 KB"}, Case{1048576, "1.0 MB"},
                 Case{1099511627776ull, "1.0 TB"}, Case{1125899906842624ull, "1024.0 TB"}})
    EXPECT_EQ(output::format_size(c.in), c.want) << c.in;
}

TEST(Text, ValueTypeName) {
  using norv::bases::Value;
  struct Case { Value v; const char* want; };
  // A Rich value has no type name of its own; its kind gives the name, hence three rows for it.
  const Case cases[] = {
      {Value(), "null"}, {Value(true), "boolean"}, {Value(1), "number"}, {Value("x"), "string"},
      {Value(norv::bases::DateTime{}), "date"}, {Value(norv::bases::Span{}), "duration"}, {Value::list({}), "list"},
      {Value(norv::bases::Object{}), "object"}, {Value(norv::bases::Link{}), "link"}, {Value(norv::bases::File{}), "file"},
      {Value(norv::bases::RegExp{}), "regexp"}, {Value(norv::bases::Rich{"", norv::bases::RichKind::Html}), "html"},
      {Value(norv::bases::Rich{"", norv::bases::RichKind::Image}), "image"},
      {Value(norv::bases::Rich{"", norv::bases::RichKind::Icon}), "icon"}, {Value::error("x"), "error"},
  };
  for (const auto& c : cases) EXPECT_EQ(output::value_type_name(c.v), c.want) << c.want;
}

TEST(Text, ReadAll) {
  struct Case { std::string in; std::string want; };
  for (const auto& c : {Case{"", ""}, Case{"h\xC3\xA9", "h\xC3\xA9"},
                        Case{"\xff\xfe", "error: io error at <stdin>: stream did not contain valid UTF-8"}}) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Nothing reads the pipe yet, so the input must fit in its buffer or this write would block.
    ASSERT_EQ(::write(p[1], c.in.data(), c.in.size()), static_cast<ssize_t>(c.in.size()));
    ::close(p[1]);
    std::string got;
    try {
      // Reading runs to the end of input, which comes only because the write end was closed just
      // before. The error names <stdin> even though the descriptor is a pipe.
      got = output::read_all(p[0]);
    } catch (const norv::Error& e) {
      got = "error: " + e.message();
    }
    ::close(p[0]);
    EXPECT_EQ(got, c.want) << c.in;
  }
}

TEST(Text, RootPrefixAndLists) {
  struct Case { const char* path; output::RootPrefix::Kind kind; const char* text; };
  using K = output::RootPrefix::Kind;
  // A path inside the vault gets one "../" for each folder above the file, so a/b/c.canvas gives
  // two. Dots are resolved first, so ./a/b/../b/c.canvas also counts two folders. An empty path or
  // one outside the vault has no relative way back and gets the absolute root.
  for (auto c : {Case{"c.canvas", K::Relative, ""}, Case{"a/b/c.canvas", K::Relative, "../../"},
                 Case{"./a/b/../b/c.canvas", K::Relative, "../../"}, Case{"/elsewhere/c.canvas", K::Absolute, "/v"},
                 Case{"", K::Absolute, "/v"}, Case{"../x", K::Absolute, "/v"}}) {
    auto r = output::root_prefix("/v", c.path);
    EXPECT_EQ(r.kind, c.kind) << c.path;
    EXPECT_EQ(r.text, c.text) << c.path;
  }
  auto all = [](std::string_view text, bool trimmed) {
    std::vector<std::string> out;
    // split_list_next keeps its place in pos and returns no value at the end of the text, so pos
    // must start at 0 and be kept between calls.
    size_t pos = 0;
    while (auto x = output::split_list_next(text, pos, trimmed)) out.push_back(*x);
    return out;
  };
  EXPECT_EQ(all(" a, ,b ,,", true), (std::vector<std::string>{"a", "b"}));
  // Without trimming, items keep their spaces, yet an item of spaces alone is still dropped, just
  // like an empty one.
  EXPECT_EQ(all(" a, ,b ,,", false), (std::vector<std::string>{" a", "b "}));
  EXPECT_TRUE(all("", true).empty());
  EXPECT_TRUE(all(" , ,", false).empty());
  EXPECT_EQ(norv::json::compact(output::check_fix_line_json("a.md", 2, "x", "y")),
            R"({"after":"y","before":"x","line":2,"path":"a.md"})");
  std::array<uint8_t, 32> cid{};
  cid[0] = 0xAB;
  cid[3] = 0x01;
  // The short form is the first four bytes in lower-case hex: AB 00 00 01.
  EXPECT_EQ(output::short_cid(cid), "cid:ab000001");
}

TEST(VaultPaths, Cases) {
  struct Case { const char* in; const char* want; };
  // Dots and doubled slashes are resolved before the check. A path that ends at the root itself,
  // such as "a/..", is called empty, while one that climbs past it is called outside, even if it
  // begins with /v. The root is matched as a whole component, so /vx/a.md is not inside /v. In the
  // last case "e" and its combining accent come back as the single character é.
  for (auto c : {Case{"notes/a.md", "notes/a.md"}, Case{"/v/notes/a.md", "notes/a.md"},
                 Case{"./notes//a.md/", "notes/a.md"}, Case{"a/./b/../c", "a/c"},
                 Case{"", "error: invalid path: empty vault path"}, Case{".", "error: invalid path: empty vault path"},
                 Case{"/v", "error: invalid path: empty vault path"}, Case{"a/..", "error: invalid path: empty vault path"},
                 Case{"../x", "error: ../x is not inside the vault"},
                 Case{"a/../../x", "error: a/../../x is not inside the vault"},
                 Case{"/w/a.md", "error: /w/a.md is not inside the vault"},
                 Case{"/vx/a.md", "error: /vx/a.md is not inside the vault"},
                 Case{"/v/../x", "error: /v/../x is not inside the vault"},
                 Case{"e\xCC\x81.md", "\xC3\xA9.md"}}) {
    std::string got;
    try {
      got = norv::vault::vault_relative_path("/v", c.in);
    } catch (const norv::Error& e) {
      got = "error: " + e.message();
    }
    EXPECT_EQ(got, c.want) << c.in;
  }
  // invalid_error puts "invalid" and the subject before its text, and patch_target_not_found reads
  // the same way with the path as subject; refusal_error leaves the text as given.
  EXPECT_EQ(runtime::invalid_error("out", "name a .svg or a .png file").message(),
            "invalid out: name a .svg or a .png file");
  EXPECT_EQ(runtime::patch_target_not_found("a.md").message(), "invalid a.md: patch target not found in this note");
  EXPECT_EQ(runtime::refusal_error("totp_required", "a code is required").message(), "a code is required");
}
