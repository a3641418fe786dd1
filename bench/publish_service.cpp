// The stand-in hosted service for bench/publish.sh: a test authority and an HTTPS server on
// 127.0.0.1 with one site (workspace "demo", publish token "t"), until SIGINT or SIGTERM.
// Writes DIR/port and DIR/ca.pem for the script; /__fake/reset and /__fake/seed start a site over.
// Usage: bench_publish_service DIR
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fakes/service/server.hpp"
#include "tests/fakes/sync/server.hpp"

using namespace norv;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_publish_service DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  auto ca = fakes::sync::make_test_ca(dir / "ca", "IP:127.0.0.1,DNS:localhost");
  fs::copy_file(ca.ca_pem, dir / "ca.pem", fs::copy_options::overwrite_existing);

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server's threads start, so only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  fakes::service::Options o;
  o.cert_pem = ca.cert_pem;
  o.key_pem = ca.key_pem;
  fakes::service::Server server(o);
  server.seed(R"({"sites":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","workspace":"demo","token":"t"}]})");
  std::ofstream(dir / "port.tmp") << server.port();
  fs::rename(dir / "port.tmp", dir / "port");
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
