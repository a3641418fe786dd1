// BLAKE3 checked against the b3sum tool on every small size and on large random sizes, in all
// three modes, one-shot and fed in uneven pieces.
#include "core/crypto/blake3.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/text/hex.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using norv::crypto::Blake3;
using norv::crypto::Blake3Key;
using norv::text::hex_lower;
using norv::test_support::TempDir;
using norv::test_support::write_file;

namespace {

// Runs b3sum with `args` over `files` (one invocation) and returns one hex digest per file.
std::vector<std::string> b3sum(const std::string& args, const std::vector<fs::path>& files,
                               const std::string& stdin_file = "") {
  std::string cmd = "b3sum --no-names " + args;
  // Each path is wrapped in single quotes for the shell, so a path that contains a single quote
  // would break the command.
  for (auto& f : files) cmd += " '" + f.string() + "'";
  // Without an input file, standard input comes from /dev/null, so the child cannot wait on or
  // consume the test runner's own input.
  cmd += stdin_file.empty() ? " </dev/null" : " <'" + stdin_file + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen b3sum");
  std::vector<std::string> out;
  std::string line;
  char buf[4096];
  // fgets returns at most 4095 characters at a time, so a digest is complete only once its newline
  // arrives. Until then the pieces gather in line.
  while (std::fgets(buf, sizeof buf, p)) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      out.push_back(line);
      line.clear();
    }
  }
  // pclose waits for the child and returns its wait status. Zero means a normal exit with code 0,
  // so one unreadable file fails the whole batch here and no short list is returned.
  int rc = ::pclose(p);
  if (rc != 0) throw std::runtime_error("b3sum exited with " + std::to_string(rc) + ": " + cmd.substr(0, 200));
  return out;
}

// The period 251 is prime, so the pattern does not line up with 64-byte blocks or 1024-byte
// chunks. Byte 1024 is 1024 % 251 = 20, not 0, so the second chunk differs from the first and
// mixing them up would change the digest.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i % 251);
  return s;
}

// Each byte is the low eight bits of one generator step, so the content depends on the generator's
// state and advances it by n steps.
std::string random_bytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// The bytes climb by 7 from 0xA0 and wrap at 256: index 13 gives 251 and index 14 gives 2. Both
// sides of the comparison use this key, the hasher directly and b3sum through the key file.
Blake3Key test_key() {
  Blake3Key k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(0xA0 + i * 7);
  return k;
}

// Shared by the hasher and the b3sum arguments. It is put between single quotes in the shell
// command, so it must not contain one.
constexpr const char* context = "norv blake3 test 2026-01-01 derive";

// The three modes, each as a fresh hasher and as b3sum arguments.
struct Mode {
  const char* name;
  // A plain function pointer suffices because the lambdas capture nothing. A hasher keeps the data
  // it was fed, so every digest starts with a new call.
  Blake3 (*make)();
  // Blake3VsB3sum::run compares this text with "--keyed" to decide whether the key must be
  // supplied, so the two spellings must stay equal.
  std::string args;
};

std::vector<Mode> modes() {
  return {
      {"plain", [] { return Blake3(); }, ""},
      {"keyed", [] { return Blake3(test_key()); }, "--keyed"},
      {"derive", [] { return Blake3::derive_key(context); }, std::string("--derive-key '") + context + "'"},
  };
}

// The hasher is taken by value, so feeding it here leaves the caller's copy as it was. out_len
// sets how many bytes are extracted, and the returned text has twice as many hex digits.
std::string ours(Blake3 h, std::string_view data, size_t out_len = 32) {
  h.update(data);
  std::vector<uint8_t> out(out_len);
  h.finalize(out.data(), out.size());
  return hex_lower(out);
}

class Blake3VsB3sum : public ::testing::Test {
 protected:
  TempDir dir{"norv-blake3"};
  std::string key_file;
  void SetUp() override {
    key_file = (dir.path() / "key").string();
    // The key needs a named variable, because the string_view below points into its bytes until
    // write_file returns.
    auto k = test_key();
    write_file(key_file, std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
  }
  // In keyed mode b3sum reads the raw key from standard input, hence the redirect from key_file.
  // The extra text is joined straight onto the arguments and so must begin with a space. The mode
  // test looks at m.args alone, so extra options do not disturb it.
  std::vector<std::string> run(const Mode& m, const std::vector<fs::path>& files, const std::string& extra = "") {
    return b3sum(m.args + extra, files, m.args == "--keyed" ? key_file : "");
  }
};

}  // namespace

// These fixed digests need no b3sum, so they still check the hasher where the tool is not
// installed.
TEST(Blake3, KnownDigests) {
  struct Case { const char* in; const char* want; };
  for (auto c : {Case{"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
                 Case{"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"}})
    EXPECT_EQ(hex_lower(norv::crypto::blake3(c.in)), c.want) << '"' << c.in << '"';
}

TEST_F(Blake3VsB3sum, EverySizeUpTo2KiB) {
  std::vector<fs::path> files;
  std::vector<std::string> inputs;
  // Index n is at once the size, the position in files and the position in the b3sum output, which
  // follows the order of its arguments. The range crosses every 64-byte block edge in the first
  // two chunks, including the empty input.
  for (size_t n = 0; n <= 2048; ++n) {
    inputs.push_back(pattern(n));
    files.push_back(dir.path() / ("in-" + std::to_string(n)));
    write_file(files.back(), inputs.back());
  }
  for (const auto& m : modes()) {
    auto want = run(m, files);
    // The count must match before want is indexed below, so a mismatch ends the test instead of
    // reading past the end.
    ASSERT_EQ(want.size(), files.size()) << m.name;
    for (size_t n = 0; n < inputs.size(); ++n) ASSERT_EQ(ours(m.make(), inputs[n]), want[n]) << m.name << " size " << n;
  }
}

// Sizes around the chunk, block and multi-chunk boundaries plus random ones up to 4 MiB; each is
// also fed in random pieces, which must not change the digest.
TEST_F(Blake3VsB3sum, LargeAndRandomSizes) {
  // The fixed seed makes sizes, contents and piece lengths repeat from run to run, so a failure
  // can be reproduced.
  std::mt19937_64 rng(20260101);
  // For example, 8 * 1024 + 1 puts a single byte into a ninth chunk, and 9 * 1024 + 63 ends one
  // byte short of a full block.
  std::vector<size_t> sizes = {1023, 1025, 3 * 1024, 8 * 1024, 8 * 1024 + 1, 9 * 1024 + 63,
                               16 * 1024, 17 * 1024, (1u << 20) + 1, 4u << 20};
  // The remainder is taken first and 1 added after, so the sizes run from 1 to 4 MiB inclusive and
  // are never empty.
  for (int i = 0; i < 4; ++i) sizes.push_back(rng() % (4u << 20) + 1);
  std::vector<fs::path> files;
  std::vector<std::string> inputs;
  for (size_t n : sizes) {
    inputs.push_back(random_bytes(rng, n));
    files.push_back(dir.path() / ("big-" + std::to_string(n)));
    write_file(files.back(), inputs.back());
  }
  for (const auto& m : modes()) {
    auto want = run(m, files);
    ASSERT_EQ(want.size(), files.size()) << m.name;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const std::string& in = inputs[i];
      EXPECT_EQ(ours(m.make(), in), want[i]) << m.name << " size " << in.size();
      Blake3 h = m.make();
      for (size_t off = 0; off < in.size();) {
        // Pieces are 0 to 4999 bytes long and capped by what is left. A zero step feeds an empty
        // update, which must change nothing, and the loop simply draws again.
        size_t step = std::min<size_t>(in.size() - off, rng() % 5000);
        h.update(in.data() + off, step);
        off += step;
      }
      EXPECT_EQ(hex_lower(h.finalize()), want[i]) << m.name << " size " << in.size() << " in pieces";
    }
  }
}

// Extended output, and finalize leaving the hasher usable.
TEST_F(Blake3VsB3sum, LongOutputAndRepeatedFinalize) {
  // These cover no data, one byte, exactly one chunk, one byte into a second chunk, and ten chunks
  // with the last one partial.
  std::vector<size_t> sizes = {0, 1, 1024, 1025, 10000};
  std::vector<fs::path> files;
  std::vector<std::string> inputs;
  for (size_t n : sizes) {
    inputs.push_back(pattern(n));
    files.push_back(dir.path() / ("xof-" + std::to_string(n)));
    write_file(files.back(), inputs.back());
  }
  for (const auto& m : modes()) {
    // 131 bytes are two full 64-byte output blocks plus 3 bytes, so the output must continue
    // across blocks and stop inside one.
    auto want = run(m, files, " --length 131");
    ASSERT_EQ(want.size(), files.size()) << m.name;
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours(m.make(), inputs[i], 131), want[i]) << m.name << " " << sizes[i];
  }
  Blake3 h;
  h.update(pattern(700));
  auto first = h.finalize();
  EXPECT_EQ(h.finalize(), first);
  // Each pattern byte depends only on its index, so these 800 bytes continue the 700 already fed
  // and the total equals pattern(1500). This fails if finalize had altered the pending state.
  h.update(pattern(1500).substr(700));
  EXPECT_EQ(h.finalize(), norv::crypto::blake3(pattern(1500)));
  // After reset the 1500 bytes must be forgotten, so the digest equals that of empty input.
  h.reset();
  EXPECT_EQ(h.finalize(), norv::crypto::blake3(""));
}
