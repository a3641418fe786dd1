// What service requests share: body excerpts, path segment encoding, the error texts, refusal codes,
// HTTP failures, reading an answer body, and decode failures.
#include "service/transport.hpp"

#include <gtest/gtest.h>

#include "core/text/hex.hpp"
#include "service/error.hpp"

namespace norv::service {
namespace {

using error::Error;
using error::Kind;

// White space is trimmed before the empty check, so a blank body and an empty one give the same
// text. Trimming also covers Unicode spaces such as U+2003 and U+3000.
TEST(BodyExcerpt, Cases) {
  // e400 sits exactly on the limit and comes back whole; e401 is one over, so its last character
  // gives way to an ellipsis.
  std::string e400(400, 'e'), e401 = e400 + "x";
  std::string acc;
  // U+00E9 takes two bytes in UTF-8, so acc is 400 characters but 800 bytes. Getting it back whole
  // shows that the limit counts characters, not bytes.
  for (int i = 0; i < 400; ++i) acc += "\u00e9";
  struct Case {
    std::string in, want;
  };
  for (const auto& c : {Case{"", "empty response body"}, Case{"  \n \r\n\t", "empty response body"},
                        Case{"\u2003 hi \u3000", "hi"}, Case{e400, e400}, Case{e401, e400 + "\u2026"},
                        Case{acc, acc}, Case{acc + "z", acc + "\u2026"},
                        // A refusal cannot steer the terminal: C0 controls and DEL are replaced,
                        // line feed and tab kept.
                        Case{"a\x1b[31mred\x07\x7f b\nc\td", "a\uFFFD[31mred\uFFFD\uFFFD b\nc\td"}})
    EXPECT_EQ(transport::body_excerpt(c.in), c.want) << c.in;
}

// A slash must be encoded or the value would split into two path segments, and a percent sign must
// be or "100%" would read as a broken escape. Non-ASCII text is encoded byte by byte, so U+00FC
// becomes two escapes.
TEST(EncodePathSegment, Cases) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : {Case{"a b", "a%20b"}, Case{"a/b", "a%2Fb"}, Case{"\xc3\xbc", "%C3%BC"}, Case{"100%", "100%25"},
                 Case{"~-._", "~-._"}, Case{"?+&=", "%3F%2B%26%3D"}, Case{"Az09", "Az09"}})
    EXPECT_EQ(text::percent_encode(c.in), c.want) << c.in;
}

TEST(ServiceError, TextsAndIntoCore) {
  EXPECT_EQ(Error::unreachable("x").message(), "cannot reach the norv server: x");
  EXPECT_EQ(Error::server(502, "m").message(), "norv server returned 502: m");
  EXPECT_EQ(Error::refused("c", "d").message(), "refused (c): d");
  EXPECT_EQ(Error::protocol("p").message(), "norv protocol: p");
  EXPECT_EQ(Error::not_configured("/v/.norv/publish/config.json").message(),
            "publishing is not configured for this vault: /v/.norv/publish/config.json is missing\n"
            "  Run: norv publish enrol --server <URL> --site-id <UUID> --workspace <SLUG>");
  EXPECT_EQ(Error::config_unreadable("p", "r").message(), "publish config p is unreadable: r");

  // A rejection gains the "invalid publish: " prefix from the argument and a second line of advice
  // that depends on the reason.
  auto q = Error::rejected(error::RejectReason::Quota, "D").into_core("publish");
  EXPECT_EQ(q.message(),
            "invalid publish: publish rejected (quota): D\n  The account is over its storage limit. Unpublish some pages "
            "or raise the limit.");
  // An error that already came from the core passes through unchanged, without the "invalid
  // publish" wrapper.
  auto missing = norv::error::Error::no_such_file("a.md");
  EXPECT_EQ(Error::core(missing).into_core("publish"), missing);
  EXPECT_EQ(Error::server(500, "m").into_core("auth").message(), "invalid auth: norv server returned 500: m");
}

// Each reason must survive the trip to its code and back. Matching is exact: a capital letter or a
// trailing space yields no reason.
TEST(RejectReason, CodesMatchExactly) {
  for (auto r : {error::RejectReason::MissingBlob, error::RejectReason::Quota, error::RejectReason::PathCollision,
                 error::RejectReason::UnknownGroup, error::RejectReason::BadVersion, error::RejectReason::ReservedWorkspace,
                 error::RejectReason::ReservedPath})
    EXPECT_EQ(error::reason_from_code(error::code(r)), r);
  EXPECT_FALSE(error::reason_from_code("Quota"));
  EXPECT_FALSE(error::reason_from_code("quota "));
}

TEST(HttpFailure, Cases) {
  // The body is 6 + 994 = 1000 characters, so the excerpt keeps the tag and 394 of the x's before
  // the ellipsis.
  std::string html = "<html>" + std::string(994, 'x');
  struct Case {
    int status;
    std::string body;
    Kind kind;
    std::string message;
  };
  // The text ends with an open parenthesis; the case that uses it adds the body excerpt and the
  // closing one.
  const std::string token = "the token was refused. Check $NORV_PUBLISH_TOKEN or --token-file, and that it belongs to this site. (";
  // A known reject code wins over the status, so the 401 array, read by position, gives a
  // rejection and no token hint. A null code, an unknown code or a repeated key gives no
  // rejection; the status then picks the text and the raw body is quoted.
  for (const auto& c : std::vector<Case>{
           {409, R"({"reject":"path_collision","detail":"D"})", Kind::Rejected, "publish rejected (path_collision): D"},
           {409, R"({"reject":"quota"})", Kind::Rejected,
            "publish rejected (quota): the server refused the request with HTTP 409 and no further detail"},
           {409, R"({"reject":"quota","detail":"   "})", Kind::Rejected,
            "publish rejected (quota): the server refused the request with HTTP 409 and no further detail"},
           {401, R"(["bad_version","x"])", Kind::Rejected, "publish rejected (bad_version): x"},
           {403, R"({"reject":null,"detail":"nope"})", Kind::Server,
            "norv server returned 403: " + token + R"({"reject":null,"detail":"nope"}))"},
           {422, R"({"reject":"weird"})", Kind::Server, R"(norv server returned 422: {"reject":"weird"})"},
           {404, "", Kind::Server,
            "norv server returned 404: no such site on this server. Check `site_id` in .norv/publish/config.json. (empty "
            "response body)"},
           {413, "big", Kind::Server,
            "norv server returned 413: one fragment is larger than the server accepts. A single page is capped at 4 MiB of "
            "HTML; split the note. (big)"},
           {500, html, Kind::Server, "norv server returned 500: " + html.substr(0, 400) + "\u2026"},
           {409, R"({"reject":"quota","reject":"quota"})", Kind::Server,
            R"(norv server returned 409: {"reject":"quota","reject":"quota"})"},
       }) {
    Error e = transport::http_failure(uint16_t(c.status), c.body);
    EXPECT_EQ(e.kind(), c.kind) << c.body;
    EXPECT_EQ(e.message(), c.message) << c.body;
  }
}

TEST(ReadResponseBody, Encoding) {
  // The byte 0xFF never occurs in valid UTF-8. With a JSON content type the body is refused rather
  // than repaired, since replacing bytes would silently change the data.
  agent::Response r{200, "application/json", "{\"a\":\"\xff\"}", std::nullopt, std::nullopt};
  try {
    transport::read_response_body(r);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Kind::Unreachable);
    EXPECT_EQ(e.message(), "cannot reach the norv server: reading the response body failed: the body is not valid UTF-8");
  }
  // The type is compared without regard to case, and the charset parameter plays no part: the bad
  // byte becomes U+FFFD instead of being decoded as Latin-1.
  r.content_type = "Text/Plain; charset=latin1";
  EXPECT_EQ(transport::read_response_body(r).text, "{\"a\":\"\uFFFD\"}");
  // A transport failure outranks the lenient text handling, so the same response that was just
  // accepted now throws.
  r.body_error = "the connection closed before the body ended";
  EXPECT_THROW(transport::read_response_body(r), Error);
}

// The object itself is complete and valid; the stray x after it is what makes decoding fail. The
// status 201 must still appear in the message, although it signals success.
TEST(Decode, FailureNamesStatusAndPosition) {
  transport::Answer a{201, "{\"ok\": true}  x"};
  try {
    transport::decode(a, [](const json::Content& c) { return c.b; });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Kind::Protocol);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // message has this prefix. The column number is left out of the comparison.
    EXPECT_EQ(e.message().rfind("norv protocol: server returned 201 with a body this client cannot read (trailing characters at line 1 column", 0), 0u) << e.message();
  }
}

}  // namespace
}  // namespace norv::service
