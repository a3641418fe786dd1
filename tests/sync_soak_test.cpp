// The sync soak (see tests/sync_soak.hpp): a short run of a few fixed seeds in the suite, and
// long runs by hand, chosen by the environment:
//   NORV_SOAK_SEEDS    seeds to run one after the other: "7", "1,5,9" or "100-104"
//   NORV_SOAK_OPS      operations per seed (default 2000)
//   NORV_SOAK_SECONDS  a time bound on each seed's work (default none)
//   NORV_SOAK_KEEP     1: keep the folders of a failed seed for a look
//   NORV_SOAK_DEVICES  3 (default), 2 to 8
//   NORV_SOAK_NFD      1: the second device names what it makes in NFD
//   NORV_SOAK_LEVEL    1 (default), 2 or 3: how often faults come and how often names meet
// for example
//   NORV_SOAK_SEEDS=100-102 NORV_SOAK_SECONDS=900 build/tests/norv_e2e_tests --gtest_filter='SyncSoakLong.*'
// A failing seed prints its problems, the end of its operations log and how to run it again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sync_soak.hpp"

namespace {

using norv::e2e::soak::Options;
using norv::e2e::soak::Soak;

std::string report(Soak& s, const std::vector<std::string>& problems, const Options& o) {
  std::string out = s.summary() + "\n";
  for (const auto& p : problems) out += "  " + p + "\n";
  out += "last operations:\n" + s.log_tail(150);
  out += "whole log: " + s.log_path() + "\n";
  out += "again: NORV_SOAK_SEEDS=" + std::to_string(o.seed) + " NORV_SOAK_OPS=" + std::to_string(o.ops) +
         (o.seconds > 0 ? " NORV_SOAK_SECONDS=" + std::to_string(int(o.seconds)) : "") +
         " NORV_SOAK_DEVICES=" + std::to_string(o.devices) + " NORV_SOAK_LEVEL=" + std::to_string(o.level) +
         (o.nfd ? " NORV_SOAK_NFD=1" : "") +
         " NORV_SOAK_KEEP=1 build/tests/norv_e2e_tests --gtest_filter='SyncSoakLong.*'\n";
  return out;
}

void run_seed(const Options& o) {
  Soak s(o);
  auto problems = s.run();
  if (!problems.empty() && o.keep) s.keep_folders();
  EXPECT_TRUE(problems.empty()) << report(s, problems, o);
  // At once: a long run stopped by hand still leaves the figures of the seeds it finished.
  std::fprintf(stderr, "%s\n", s.summary().c_str());
}

struct Seed {
  uint64_t seed;
  int devices, level;
  bool nfd;
};

class SyncSoak : public ::testing::TestWithParam<Seed> {};

// Bounded for the suite: small binaries, a short stretch of work per seed.
TEST_P(SyncSoak, EveryVersionIsKeptAndTheDevicesConverge) {
  Options o;
  o.seed = GetParam().seed;
  o.devices = GetParam().devices;
  o.level = GetParam().level;
  o.nfd = GetParam().nfd;
  o.ops = 90;
  o.seconds = 30;
  o.settle_seconds = 90;
  o.keep = norv::e2e::soak::env_or("NORV_SOAK_KEEP", "") == "1";
  run_seed(o);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncSoak,
                         ::testing::Values(Seed{3, 3, 1, false}, Seed{8, 3, 1, false}, Seed{21, 3, 1, false},
                                           Seed{34, 4, 2, false}, Seed{55, 4, 2, true}),
                         [](const ::testing::TestParamInfo<Seed>& i) {
                           const Seed& s = i.param;
                           return "seed" + std::to_string(s.seed) + "_" + std::to_string(s.devices) + "devices_level" +
                                  std::to_string(s.level) + (s.nfd ? "_nfd" : "");
                         });

std::vector<uint64_t> seeds_of(const std::string& text) {
  std::vector<uint64_t> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (size_t dash = part.find('-'); dash != std::string::npos && dash > 0) {
      uint64_t lo = std::stoull(part.substr(0, dash)), hi = std::stoull(part.substr(dash + 1));
      for (uint64_t s = lo; s <= hi; ++s) out.push_back(s);
    } else if (!part.empty()) {
      out.push_back(std::stoull(part));
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

// Long runs and replays, only when asked for: binaries of a few MB.
TEST(SyncSoakLong, SeedsFromTheEnvironment) {
  const std::string seeds = norv::e2e::soak::env_or("NORV_SOAK_SEEDS", "");
  if (seeds.empty()) GTEST_SKIP() << "set NORV_SOAK_SEEDS to run long soaks";
  for (uint64_t seed : seeds_of(seeds)) {
    Options o;
    o.seed = seed;
    o.ops = std::stoull(norv::e2e::soak::env_or("NORV_SOAK_OPS", "2000"));
    o.seconds = std::atof(norv::e2e::soak::env_or("NORV_SOAK_SECONDS", "0").c_str());
    o.big_min = 1 << 20;
    o.big_max = 4 << 20;
    o.settle_seconds = 300;
    o.keep = norv::e2e::soak::env_or("NORV_SOAK_KEEP", "") == "1";
    o.devices = std::atoi(norv::e2e::soak::env_or("NORV_SOAK_DEVICES", "3").c_str());
    o.level = std::atoi(norv::e2e::soak::env_or("NORV_SOAK_LEVEL", "1").c_str());
    o.nfd = norv::e2e::soak::env_or("NORV_SOAK_NFD", "") == "1";
    SCOPED_TRACE("seed " + std::to_string(seed));
    run_seed(o);
  }
}

}  // namespace
