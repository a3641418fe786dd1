// Blob reassembly: announcements, binary messages in order, replacement and the size bound.
#include "proto/link.hpp"

#include <gtest/gtest.h>

using namespace norv::proto;
using namespace norv::proto::link;

namespace {
// Each is 64 hex digits, and the two differ in the first one, which is the part of a cid that
// `describe` prints.
const std::string A(64, 'a'), B(64, 'b');
// `size` defaults to 1 even where the parts add up to more, since completion in these cases
// follows `n_frames` and the bytes fed.
std::string blob_frame(const std::string& cid, uint32_t n, uint64_t size = 1) {
  return R"({"t":"blob","cid":")" + cid + R"(","size":)" + std::to_string(size) + R"(,"n_frames":)" + std::to_string(n) + "}";
}
const std::string OP = R"({"t":"ops_end","seq":1})";
buffer::Bytes bytes(size_t n, uint8_t v) { return buffer::Bytes::copy_of(std::vector<uint8_t>(n, v)); }

// One step: a text ('T') or a binary message of n bytes of value v; what it gives.
struct Step {
  // Any value other than 'T' is fed as binary. A text step ignores `n` and `v`, and a binary step
  // ignores `text`.
  char kind;
  std::string text;
  size_t n = 0;
  uint8_t v = 0;
  // "" nothing, "frame", or "blob:<cid first char>:<size>:<bytes>"
  std::string want;
};

// Prints each byte as one character offset from '0', so step values must stay within 0 to 9 to
// read as digits: parts {1} and {2} under cid A give "blob:a:2:12".
std::string describe(const Fed& f) {
  if (std::holds_alternative<std::monostate>(f)) return "";
  if (std::holds_alternative<frames::ServerFrame>(f)) return "frame";
  const auto& b = std::get<BlobIn>(f);
  std::string s = "blob:" + b.cid.to_hex().substr(0, 1) + ":" + std::to_string(b.bytes.size()) + ":";
  for (uint8_t x : b.bytes) s += char('0' + x);
  return s;
}
}  // namespace

TEST(Reassembler, Sequences) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"one frame", {{'T', blob_frame(A, 1), 0, 0, "frame"}, {'B', "", 5, 1, "blob:a:5:11111"}}},
      {"three frames join in order",
       {{'T', blob_frame(A, 3), 0, 0, "frame"}, {'B', "", 2, 1, ""}, {'B', "", 3, 2, ""}, {'B', "", 4, 3, "blob:a:9:112223333"}}},
      {"zero frames complete on the first", {{'T', blob_frame(A, 0), 0, 0, "frame"}, {'B', "", 1, 4, "blob:a:1:4"}, {'B', "", 1, 5, ""}}},
      {"unannounced binary dropped", {{'B', "", 3, 1, ""}, {'T', OP, 0, 0, "frame"}}},
      {"new announcement replaces",
       {{'T', blob_frame(A, 2), 0, 0, "frame"}, {'B', "", 1, 1, ""}, {'T', blob_frame(B, 1), 0, 0, "frame"}, {'B', "", 2, 2, "blob:b:2:22"}}},
      {"frame between parts",
       {{'T', blob_frame(A, 2), 0, 0, "frame"}, {'B', "", 1, 1, ""}, {'T', OP, 0, 0, "frame"}, {'B', "", 1, 2, "blob:a:2:12"}}},
      {"size not compared", {{'T', blob_frame(A, 1, 100), 0, 0, "frame"}, {'B', "", 2, 7, "blob:a:2:77"}}},
      {"surrounding white space", {{'T', " \n" + OP + "\r\n\t", 0, 0, "frame"}}},
  };
  // A new Reassembler per case keeps a half-received blob from leaking into the next one; the
  // steps inside a case share it on purpose.
  for (auto& c : cases) {
    Reassembler r;
    for (auto& s : c.steps) {
      Fed f = s.kind == 'T' ? r.feed_text(s.text) : r.feed_binary(bytes(s.n, s.v));
      EXPECT_EQ(describe(f), s.want) << c.name;
    }
  }
}

TEST(Reassembler, UndecodableTextKeepsPendingBlob) {
  Reassembler r;
  r.feed_text(blob_frame(A, 2));
  r.feed_binary(bytes(1, 1));
  try {
    // A complete frame followed by more than white space must throw. One of two parts is already
    // held here, and the last check shows it survived.
    r.feed_text(OP + " x");
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.kind, LinkError::Kind::Transport);
    // `rfind` from position 0 tests for a prefix, leaving the column number free.
    EXPECT_EQ(std::string(e.what()).rfind("server sent a frame we cannot parse: trailing characters at line 1 column ", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(describe(r.feed_binary(bytes(1, 2))), "blob:a:2:12");
}

TEST(Reassembler, BlobPastTheLargestSealedSizeIsDiscarded) {
  Reassembler r;
  r.feed_text(blob_frame(A, 3));
  r.feed_binary(bytes(kMaxBlob - 1, 0));
  // The total is now kMaxBlob + 1, one byte over, with only two of three parts fed.
  EXPECT_EQ(describe(r.feed_binary(bytes(2, 0))), "");
  EXPECT_FALSE(r.pending());
  // This would have been the third part, but with nothing pending it counts as unannounced.
  EXPECT_EQ(describe(r.feed_binary(bytes(1, 1))), "");
  // Exactly the largest size still arrives.
  r.feed_text(blob_frame(B, 2));
  r.feed_binary(bytes(kMaxBlob - 1, 0));
  auto f = r.feed_binary(bytes(1, 0));
  // Must stop the test on failure, because `std::get` below throws on any other alternative.
  ASSERT_TRUE(std::holds_alternative<BlobIn>(f));
  EXPECT_EQ(std::get<BlobIn>(f).bytes.size(), kMaxBlob);
}
