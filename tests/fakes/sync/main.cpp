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

#include "tests/fakes/sync/protocol.hpp"

namespace fake = norv::fakes::sync;
using nlohmann::ordered_json;

namespace {

const char* kName = "norv_fake_sync_server";

void usage(FILE* to) {
  std::fprintf(to,
               "usage: %s --tls-dir DIR [--plain] [--lifetime SECONDS] [--NAME VALUE]... [--fault NAME[=N]]...\n"
               "  --tls-dir DIR       the test authority and server key (ca.pem, server.pem, server.key);\n"
               "                      made there with openssl when ca.pem is missing\n"
               "  --plain             the sync endpoint speaks ws:// instead of wss:// (the blob host stays https)\n"
               "  --lifetime SECONDS  the server ends by itself after this long, 1 to 86400 (600)\n"
               "%s"
               "commands on standard input, one a line:\n"
               "  set NAME VALUE | fault NAME [N] | vault ID KEY_HASH [TOKEN]... | restart [MS] | state | quit\n",
               kName, fake::switch_help().c_str());
}

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kName, why.c_str());
  std::exit(2);
}

bool whole(const std::string& s, uint64_t lo, uint64_t hi, uint64_t& out) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoull(s);
  return out >= lo && out <= hi;
}

void reply(const ordered_json& j) {
  std::string line = j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

ordered_json failed(const std::string& why) { return {{"ok", false}, {"error", why}}; }

// One command line; false after quit.
bool command(fake::Fake& f, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return true;
  const std::string& verb = words[0];
  try {
    if (verb == "set" && words.size() == 3) f.set(words[1], words[2]);
    else if (verb == "fault" && (words.size() == 2 || words.size() == 3)) f.fault(words[1], words.size() == 3 ? words[2] : "");
    else if (verb == "vault" && words.size() >= 3) f.add_vault(words[1], words[2], {words.begin() + 3, words.end()});
    else if (verb == "restart" && words.size() <= 2) {
      uint64_t ms = 200;
      if (words.size() == 2 && !whole(words[1], 0, 60000, ms))
        return reply(failed("restart takes a pause from 0 to 60000 ms, not \"" + words[1] + "\"")), true;
      f.restart(std::chrono::milliseconds(ms));
    } else if (verb == "state" && words.size() == 1) {
      return reply({{"ok", true}, {"state", f.snapshot()}}), true;
    } else if (verb == "quit" && words.size() == 1) {
      return reply({{"ok", true}}), false;
    } else if (verb == "set" || verb == "fault" || verb == "vault" || verb == "restart" || verb == "state" || verb == "quit") {
      return reply(failed("wrong number of words for " + verb)), true;
    } else {
      return reply(failed("there is no command called \"" + verb + "\"")), true;
    }
  } catch (const fake::SwitchError& e) {
    return reply(failed(e.what())), true;
  }
  reply({{"ok", true}});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fake::Fake::Options o;
  std::string tls_dir;
  uint64_t lifetime = 600;
  std::vector<std::pair<std::string, std::string>> switches, faults;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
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
      if (!whole(v, 1, 86400, lifetime)) refuse("--lifetime takes whole seconds from 1 to 86400, not \"" + v + "\"");
    } else if (a == "--fault") {
      std::string v = value();
      size_t eq = v.find('=');
      faults.emplace_back(v.substr(0, eq), eq == std::string::npos ? "" : v.substr(eq + 1));
    } else if (a.rfind("--", 0) == 0 && a.size() > 2) {
      switches.emplace_back(a.substr(2), value());
    } else {
      refuse("unexpected argument \"" + a + "\" (see --help)");
    }
  }
  if (tls_dir.empty()) refuse("--tls-dir DIR is needed: the blob host always speaks https");
  fake::TestCa ca;
  std::filesystem::path dir(tls_dir);
  if (std::filesystem::exists(dir / "ca.pem")) {
    ca = {(dir / "ca.pem").string(), (dir / "server.pem").string(), (dir / "server.key").string()};
  } else {
    try {
      ca = fake::make_test_ca(dir);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", kName, e.what());
      return 1;
    }
  }
  o.cert_pem = ca.cert_pem;
  o.key_pem = ca.key_pem;
  o.lifetime = std::chrono::seconds(lifetime);
  auto end = std::chrono::steady_clock::now() + o.lifetime;
  std::unique_ptr<fake::Fake> f;
  try {
    f = std::make_unique<fake::Fake>(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot start: %s\n", kName, e.what());
    return 1;
  }
  try {
    for (const auto& [n, v] : switches) f->set(n, v);
    for (const auto& [n, v] : faults) f->fault(n, v);
  } catch (const fake::SwitchError& e) {
    f.reset();
    refuse(e.what());
  }
  reply({{"sync", f->url()}, {"blob_host", f->blob_host()}, {"ca", ca.ca_pem}, {"pid", ::getpid()}});

  std::string pending;
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = ::poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;  // the test that started us is gone
    pending.append(buf, size_t(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!command(*f, line)) return 0;
    }
  }
  return 0;
}
