// The sync link's throughput: 256 MiB as 64 blobs of 4 MiB, sealed before the clock starts, sent
// by the loopback stand-in endpoint over wss and received through the link; once the link alone,
// once end to end with every blob opened as it arrives. The stand-in seals its TLS records before
// the clock starts too, so that the clock times the link's receiving, not the stand-in's sealing
// on its own thread. And decoding 100,000 op frames. With a file name it writes the op frames
// there, one a line, so that other tools can be timed on the same text. Prints MB/s (10^6 bytes
// per second, of sealed bytes) and seconds, best of runs, with the CPU time and page faults of the
// whole process (link and stand-in endpoint) in that run: they swing less than the wall time on a
// busy machine.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "core/crypto/keys.hpp"
#include "core/crypto/seal.hpp"
#include "core/crypto/secret.hpp"
#include "core/text/hex.hpp"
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

// CPU seconds (user and system, every thread) and minor page faults of the process so far.
struct Usage {
  double cpu = 0;
  long faults = 0;
};
Usage usage_now(int who = RUSAGE_SELF) {
  rusage u{};
  ::getrusage(who, &u);
  return {double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec), u.ru_minflt};
}

// Run time in seconds of each thread of the process, by thread id (the scheduler's own count,
// in nanoseconds, not the tick-rounded CPU times).
std::map<pid_t, double> thread_times() {
  std::map<pid_t, double> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "schedstat");
    double ns = 0;
    if (in >> ns) out[pid_t(std::stol(e.path().filename().string()))] = ns / 1e9;
  }
  return out;
}

std::string op_line(std::mt19937_64& rng, int64_t seq) {
  auto hex = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += norv::text::lower_hex_digit(unsigned(rng() & 15));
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

  std::array<uint8_t, 32> master;
  master.fill(7);
  auto keys = norv::crypto::VaultKeys::from_master(norv::crypto::Secret::copy_of(master).view<32>());
  // Distinct blobs, as a pull brings them: the same bytes again and again would stay in cache.
  std::mt19937_64 rng(256);
  std::vector<std::string> sealed;
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> plain(blob);
    for (size_t k = 0; k < blob; k += 8) {
      uint64_t w = rng();
      std::memcpy(plain.data() + k, &w, 8);
    }
    auto s = norv::crypto::seal(keys.content(), plain);
    sealed.emplace_back(s.begin(), s.end());
  }
  const size_t sealed_size = sealed[0].size();
  std::string announce = R"({"t":"blob","cid":")" + std::string(64, 'a') + R"(","size":)" + std::to_string(sealed_size) +
                         R"(,"n_frames":1})";

  // The best time of runs to take every blob from the link, and with `open` each opened too;
  // `spent` gets what that run cost, `sender` the CPU time of the stand-in's thread sending its
  // sealed records (when it nears the whole wall time, the sender sets the pace), `socket` that of
  // the link's socket thread: the busiest thread started by the connect other than the sender's.
  auto timed = [&](bool open, Usage& spent, double& sender, double& socket) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
    fake::Server::Options o;
    o.cert_pem = ca.cert_pem;
    o.key_pem = ca.key_pem;
      std::atomic<double> sent_cpu{-1};
      std::atomic<pid_t> sender_tid{0};
      std::atomic<bool> sealed_all{false};
      fake::Server server(o, {[&](fake::Session& s) {
        sender_tid = ::gettid();
        // The stand-in seals its TLS records before the clock starts and sends them when it
        // runs: sealing them as it sends would make its own thread, not the link, set the pace.
        s.hold(size_t(double(sealed_size * count) * 1.01) + (1u << 20));
        for (size_t i = 0; i < count; ++i) {
          s.send_text(announce);
          s.send_binary(sealed[i]);
        }
        Usage s0 = usage_now(RUSAGE_THREAD);
        sealed_all = true;
        s.release();
        sent_cpu = usage_now(RUSAGE_THREAD).cpu - s0.cpu;
        s.read(10s);
      }});
      auto before = thread_times();
      auto link = ws::WsTransport::connect(server.url());
      for (int i = 0; i < 10000 && !sealed_all; ++i) std::this_thread::sleep_for(1ms);
      auto t0 = std::chrono::steady_clock::now();
      Usage u0 = usage_now();
      auto at_start = thread_times();
      size_t got = 0, opened = 0;
      while (got < count) {
        auto in = link->recv(10s);
        if (auto* b = std::get_if<ws::InBlob>(&in)) {
          ++got;
          if (open) opened += norv::crypto::open(keys.content(), b->bytes).size() == blob;
        } else if (!std::holds_alternative<ws::InFrame>(in)) {
          break;
        }
      }
      double t = seconds_since(t0);
      Usage u1 = usage_now();
      double socket_cpu = 0;
      for (auto [tid, ran] : thread_times())
        if (!before.count(tid) && tid != sender_tid) socket_cpu = std::max(socket_cpu, ran - at_start[tid]);
      if (got != count || (open && opened != count)) {
        std::fprintf(stderr, "bench_link: only %zu blobs arrived, %zu opened\n", got, opened);
        std::exit(1);
      }
      // Every blob has arrived; the sender's last step (after its bytes left) may still be running.
      for (int i = 0; i < 2000 && sent_cpu < 0; ++i) std::this_thread::sleep_for(1ms);
      if (t < best) {
        spent = {u1.cpu - u0.cpu, u1.faults - u0.faults};
        sender = sent_cpu;
        socket = socket_cpu;
      }
      best = std::min(best, t);
    }
    return best;
  };
  Usage link_use, open_use;
  double link_sender = 0, open_sender = 0, link_socket = 0, open_socket = 0;
  double link_only = timed(false, link_use, link_sender, link_socket);
  double end_to_end = timed(true, open_use, open_sender, open_socket);
  const double total = double(sealed_size * count);
  std::printf("wss blobs: %.0f MB/s (%zu x %zu bytes, %.3f s; %.3f s CPU, %ld page faults; sender %.3f s CPU; link thread %.3f s CPU)\n",
              total / link_only / 1e6, count, sealed_size, link_only, link_use.cpu, link_use.faults, link_sender, link_socket);
  std::printf("wss blobs opened: %.0f MB/s (%zu x %zu bytes received and opened, %.3f s; %.3f s CPU, %ld page faults; sender %.3f s CPU; link thread %.3f s CPU)\n",
              total / end_to_end / 1e6, count, sealed_size, end_to_end, open_use.cpu, open_use.faults, open_sender, open_socket);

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
