// Client::status against the stand-in service over loopback TLS: the median of many calls on
// one client (one kept-alive connection) beside a fresh client per call (a new connection, TLS
// handshake and trust store each time). Prints both medians in microseconds and their ratio.
// Usage: bench_service [calls]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "service/client.hpp"
#include "tests/fakes/service/server.hpp"
#include "tests/fakes/sync/server.hpp"

using namespace norv;
using Clock = std::chrono::steady_clock;

static double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("norv-bench-service-" + std::to_string(::getpid()));
  auto ca = fakes::sync::make_test_ca(dir, "IP:127.0.0.1,DNS:localhost");
  ::setenv("SSL_CERT_FILE", ca.ca_pem.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  for (const char* p : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(p);

  fakes::service::Options o;
  o.cert_pem = ca.cert_pem;
  o.key_pem = ca.key_pem;
  fakes::service::Server server(o);
  const std::string site = "0f8fad5b-d9cb-469f-a165-70867728950e";
  server.seed(R"({"sites":[{"id":")" + site + R"(","workspace":"demo","token":"t"}]})");
  service::config::Config cfg;
  cfg.server = server.origin();
  cfg.site_id = proto::Uuid::parse(site);
  cfg.workspace = "demo";

  auto time_one = [](auto&& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  };
  std::vector<double> reused, fresh;
  service::Client one(cfg, {"t"});
  one.status();  // the connection is made once, outside the timings
  for (int i = 0; i < calls; ++i) reused.push_back(time_one([&] { one.status(); }));
  for (int i = 0; i < calls; ++i)
    fresh.push_back(time_one([&] {
      service::Client c(cfg, {"t"});
      c.status();
    }));
  double r = median_us(reused), f = median_us(fresh);
  std::printf("status on one client: %.0f us (median of %d)\n", r, calls);
  std::printf("status on a fresh client: %.0f us (median of %d)\n", f, calls);
  std::printf("connections opened by the one client: %zu\n", one.agent().connections_opened());
  std::printf("ratio fresh/reused: %.1f (goal >= 5); reused under 1000 us: %s\n", f / r, r < 1000 ? "yes" : "no");
  fs::remove_all(dir);
  return 0;
}
