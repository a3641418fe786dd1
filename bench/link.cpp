// The sync link's throughput: 256 MiB as 4 MiB blobs sent by the loopback stand-in endpoint
// over wss and received through the link, and decoding 100,000 op frames. With a file name it
// writes the op frames there, one a line, so that other tools can be timed on the same text.
// Prints MB/s (10^6 bytes per second) and seconds, best of runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "proto/frames.hpp"
#include "proto/ws.hpp"
#include "tests/fakes/sync/server.hpp"

using namespace norv::proto;
using namespace std::chrono_literals;
namespace fake = norv::fakes::sync;

namespace {
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string op_line(std::mt19937_64& rng, int64_t seq) {
  auto hex = [&](size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += d[rng() & 15];
    return s;
  };
  std::string uuid = hex(8) + "-" + hex(4) + "-7" + hex(3) + "-8" + hex(3) + "-" + hex(12);
  return R"({"t":"op","seq":)" + std::to_string(seq) + R"(,"device_id":")" + uuid + R"(","author":null,"path_id":")" +
         uuid + R"(","path_hash":")" + hex(64) + R"(","enc_path":"c2VhbGVkIG5hbWUgYnl0ZXMgb2YgYSBwYXRoIGluIHRoZSB2YXVsdA==","kind":"put","cid":")" +
         hex(64) + R"(","size":)" + std::to_string(rng() % 100000) + R"(,"mtime_ms":1700000000000,"ctime_ms":1700000000000})";
}
}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const size_t blob = 4u << 20, count = 64;
  auto dir = std::filesystem::temp_directory_path() / ("norv-bench-link-" + std::to_string(::getpid()));
  auto ca = fake::make_test_ca(dir);
  ::unsetenv("SSL_CERT_DIR");
  ::setenv("SSL_CERT_FILE", ca.ca_pem.c_str(), 1);

  std::string payload(blob, '\0');
  std::mt19937_64 rng(256);
  for (char& c : payload) c = char(rng());
  std::string announce = R"({"t":"blob","cid":")" + std::string(64, 'a') + R"(","size":)" + std::to_string(blob) + R"(,"n_frames":1})";

  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    fake::Server::Options o;
    o.cert_pem = ca.cert_pem;
    o.key_pem = ca.key_pem;
    fake::Server server(o, {[&](fake::Session& s) {
      for (size_t i = 0; i < count; ++i) {
        s.send_text(announce);
        s.send_binary(payload);
      }
      s.read(10s);
    }});
    auto link = ws::WsTransport::connect(server.url());
    auto t0 = std::chrono::steady_clock::now();
    size_t got = 0;
    while (got < count) {
      auto in = link->recv(10s);
      if (std::holds_alternative<ws::InBlob>(in)) ++got;
      else if (!std::holds_alternative<ws::InFrame>(in)) break;
    }
    double t = seconds_since(t0);
    if (got != count) {
      std::fprintf(stderr, "bench_link: only %zu blobs arrived\n", got);
      return 1;
    }
    best = std::min(best, t);
  }
  std::printf("wss blobs: %.0f MB/s (%zu x %zu bytes, %.3f s)\n", double(blob * count) / best / 1e6, count, blob, best);

  std::vector<std::string> lines;
  lines.reserve(100000);
  for (int64_t i = 0; i < 100000; ++i) lines.push_back(op_line(rng, i + 1));
  if (argc > 1 && std::string(argv[1]) != "-") {
    std::ofstream out(argv[1]);
    for (auto& l : lines) out << l << '\n';
  }
  double decode = 1e30;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    size_t ops = 0;
    for (auto& l : lines) ops += frames::ServerFrame::decode(l).v.index() == 1;
    decode = std::min(decode, seconds_since(t0));
    if (ops != lines.size()) return 1;
  }
  std::printf("decode op frames: %.4f s (100000 frames)\n", decode);
  std::filesystem::remove_all(dir);
}
