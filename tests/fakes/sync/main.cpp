// norv_fake_sync_server: the stand-in sync service as a process of its own, for whole-binary
// tests. It prints one JSON line with its URLs, then takes one command a line on standard input
// and answers each with one JSON line. It ends at "quit", when standard input closes, or when
// its lifetime is over, whichever comes first.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/sync/commands.hpp"
#include "tests/fakes/sync/fake.hpp"

namespace fake = norv::fakes::sync;
using nlohmann::ordered_json;

namespace {

const char* kName = "norv_fake_sync_server";

// The three %s take the program name, the switch list and the command help, in that order. The
// string from switch_help() lives until fprintf returns, so its c_str() stays valid.
void usage(FILE* to) {
  std::fprintf(to,
               "usage: %s --tls-dir DIR [--plain] [--lifetime SECONDS] [--NAME VALUE]... [--fault NAME[=N]]...\n"
               "  --tls-dir DIR       the test authority and server key (ca.pem, server.pem, server.key);\n"
               "                      made there when ca.pem is missing\n"
               "  --plain             the sync endpoint speaks ws:// instead of wss:// (the blob host stays https)\n"
               "  --lifetime SECONDS  the server ends by itself after this long, 1 to 86400 (600)\n"
               "%s"
               "commands on standard input, one a line:\n%s",
               kName, fake::switch_help().c_str(), fake::kCommandHelp);
}

// Exit status 2 marks a refused command line, while main returns 1 when the certificates or the
// server cannot be set up. std::exit does not destroy main's locals.
[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kName, why.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fake::Fake::Options o;
  std::string tls_dir;
  uint64_t lifetime = 600;
  // Kept in command-line order until the fake exists, since only it can judge the names and
  // values.
  std::vector<std::pair<std::string, std::string>> switches, faults;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value, so the loop's own increment then steps past it. The next argument is
    // taken even when it starts with "--".
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) refuse(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--plain") {
      o.tls = false;
    } else if (a == "--tls-dir") {
      tls_dir = value();
    } else if (a == "--lifetime") {
      std::string v = value();
      if (!fake::whole(v, 1, 86400, lifetime)) refuse("--lifetime takes whole seconds from 1 to 86400, not \"" + v + "\"");
    } else if (a == "--fault") {
      std::string v = value();
      // Splits at the first "=": "refuse=x=y" gives "refuse" and "x=y", and a name without "="
      // gets an empty argument.
      size_t eq = v.find('=');
      faults.emplace_back(v.substr(0, eq), eq == std::string::npos ? "" : v.substr(eq + 1));
    } else if (a.rfind("--", 0) == 0 && a.size() > 2) {
      // Must stay after the named options, because this branch takes every other "--" name as a
      // switch with a value.
      switches.emplace_back(a.substr(2), value());
    } else {
      refuse("unexpected argument \"" + a + "\" (see --help)");
    }
  }
  if (tls_dir.empty()) refuse("--tls-dir DIR is needed: the blob host always speaks https");
  fake::TestCa ca;
  try {
    ca = fake::test_ca_in(tls_dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kName, e.what());
    return 1;
  }
  o.cert_pem = ca.cert_pem;
  o.key_pem = ca.key_pem;
  o.lifetime = std::chrono::seconds(lifetime);
  // Taken before the server starts, so start-up time counts against the command loop's deadline.
  auto end = std::chrono::steady_clock::now() + o.lifetime;
  std::unique_ptr<fake::Fake> f;
  try {
    f = std::make_unique<fake::Fake>(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot start: %s\n", kName, e.what());
    return 1;
  }
  try {
    // Switches go in before faults, however the two were mixed on the command line.
    for (const auto& [n, v] : switches) f->set(n, v);
    for (const auto& [n, v] : faults) f->fault(n, v);
  } catch (const fake::SwitchError& e) {
    // Destroyed by hand, as refuse() exits without running the destructor of f.
    f.reset();
    refuse(e.what());
  }
  // Printed only once every switch and fault is accepted; FakeSyncProcess takes a missing first
  // line as a start that failed.
  fake::reply({{"sync", f->url()}, {"blob_host", f->blob_host()}, {"ca", ca.ca_pem}, {"pid", ::getpid()}});

  fake::command_loop(end, [&](const std::string& line) { return fake::command(*f, line); });
  return 0;
}
