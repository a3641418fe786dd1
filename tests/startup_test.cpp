// Whole-binary tests of what a process start loads: the program loads OpenSSL, libargon2 and
// the workbook libraries when a command first uses them, never at every start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TestVault;

namespace {

// The loader's own account (LD_DEBUG=files) of each library it loads, on standard error.
norv::e2e::Run run_traced(const TestVault& v, const std::vector<std::string>& args) {
  return run_norv(args, in_dir(v.dir.str(), {{"LD_DEBUG", "files"}}));
}

bool loads(const norv::e2e::Run& r, const std::string& soname) { return r.err.find("file=" + soname) != std::string::npos; }

const char* const kDeferred[] = {"libargon2.so", "libcrypto.so", "libssl.so", "libzip.so", "libxlsxwriter.so"};

}  // namespace

TEST(Startup, CommandsThatNeedNoDeferredLibraryLoadNone) {
  TestVault v({{"note.md", "---\ntags: [garden]\n---\n# Garden\n\nThe raised bed has tomatoes and basil.\n"},
               {"f.csv", "1,2\n"}});
  ASSERT_EQ(v.run({"index"}).status, 0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"},
           {"search", "basil"},
           {"note", "read", "note"},
           {"sheet", "show", "f.csv"},
           {"--json", "check"},
       }) {
    auto r = run_traced(v, args);
    EXPECT_NE(r.err.find("file=libc.so"), std::string::npos) << args[0] << ": no loader trace\n" << r.err;
    for (const char* lib : kDeferred) EXPECT_FALSE(loads(r, lib)) << args[0] << " loads " << lib;
  }
}

TEST(Startup, WorkbookCommandLoadsItsLibraryWhenUsed) {
  TestVault v({{"f.csv", "1,=A1+1\n"}, {"note.md", "# Note\n"}});
  auto r = run_traced(v, {"sheet", "export", "f.csv", "--format", "xlsx", "--out", "f.xlsx"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(loads(r, "libxlsxwriter.so"));
  EXPECT_FALSE(loads(r, "libssl.so"));
}
