// norv_fake_service_server: the stand-in hosted service as a process of its own, for
// whole-binary tests and for driving the service commands by hand. One HTTPS origin serves the
// accounts, vaults, shared spaces, publishing, custom domains and published sites, and hands
// /v1/sync on to the sync stand-in, which accepts the session and device tokens the accounts
// were issued for their own vaults and spaces. It prints one JSON line with its URLs, then
// takes one command a line on standard input and answers each with one JSON line. It ends at
// "quit", when standard input closes, or when its lifetime is over, whichever comes first.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/service/server.hpp"
#include "tests/fakes/sync/commands.hpp"
#include "tests/fakes/sync/fake.hpp"

namespace fake = norv::fakes::sync;
namespace service = norv::fakes::service;
using nlohmann::ordered_json;

namespace {

const char* kName = "norv_fake_service_server";

void usage(FILE* to) {
  std::fprintf(to,
               "usage: %s --tls-dir DIR [--lifetime SECONDS] [--seed FILE]\n"
               "  --tls-dir DIR       the test authority and server key (ca.pem, server.pem, server.key);\n"
               "                      made there when ca.pem is missing\n"
               "  --lifetime SECONDS  the server ends by itself after this long, 1 to 86400 (600)\n"
               "  --seed FILE         a JSON scenario to start from (accounts, sites, shared_spaces, ...)\n"
               "commands on standard input, one a line:\n"
               "  seed JSON | journal | reset\n%s",
               kName, fake::kCommandHelp);
}

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kName, why.c_str());
  std::exit(2);
}

uint16_t port_of(const std::string& url) {
  size_t colon = url.rfind(':');
  return uint16_t(std::stoul(url.substr(colon + 1, url.find('/', colon) - colon - 1)));
}

ordered_json journal_json(const service::Server& s) {
  ordered_json out = ordered_json::array();
  auto opt = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  for (const auto& e : s.journal())
    out.push_back({{"method", e.method}, {"target", e.target}, {"authorization", opt(e.authorization)},
                   {"content_type", opt(e.content_type)}, {"connection", e.connection}});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string tls_dir, seed_file;
  uint64_t lifetime = 600;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) refuse(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--tls-dir") {
      tls_dir = value();
    } else if (a == "--seed") {
      seed_file = value();
    } else if (a == "--lifetime") {
      std::string v = value();
      if (!fake::whole(v, 1, 86400, lifetime)) refuse("--lifetime takes whole seconds from 1 to 86400, not \"" + v + "\"");
    } else {
      refuse("unexpected argument \"" + a + "\" (see --help)");
    }
  }
  if (tls_dir.empty()) refuse("--tls-dir DIR is needed: the service speaks https only");
  fake::TestCa ca;
  try {
    ca = fake::test_ca_in(tls_dir, "IP:127.0.0.1,DNS:localhost");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kName, e.what());
    return 1;
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);

  // The sync stand-in listens on a port of its own (plain ws, behind the service's TLS); its
  // hellos are judged by the accounts the service holds.
  std::atomic<service::Server*> accounts{nullptr};
  fake::Fake::Options so;
  so.tls = false;
  so.cert_pem = ca.cert_pem;
  so.key_pem = ca.key_pem;
  so.lifetime = std::chrono::seconds(lifetime);
  so.authorize = [&accounts](const std::string& vault, const std::string& token) -> std::optional<bool> {
    service::Server* s = accounts.load();
    return s ? s->sync_access(vault, token) : std::nullopt;
  };
  std::unique_ptr<fake::Fake> sync;
  std::unique_ptr<service::Server> server;
  try {
    sync = std::make_unique<fake::Fake>(so);
    service::Options o;
    o.cert_pem = ca.cert_pem;
    o.key_pem = ca.key_pem;
    o.sync_port = port_of(sync->url());
    server = std::make_unique<service::Server>(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot start: %s\n", kName, e.what());
    return 1;
  }
  accounts = server.get();
  if (!seed_file.empty()) {
    std::ifstream in(seed_file);
    std::stringstream text;
    text << in.rdbuf();
    try {
      if (!in) throw std::runtime_error("cannot read " + seed_file);
      server->seed(text.str());
    } catch (const std::exception& e) {
      refuse(std::string("bad seed: ") + e.what());
    }
  }
  std::string sync_url = "wss://127.0.0.1:" + std::to_string(server->port()) + "/v1/sync";
  fake::reply({{"origin", server->origin()}, {"sync", sync_url}, {"blob_host", sync->blob_host()}, {"ca", ca.ca_pem},
               {"pid", ::getpid()}});

  fake::command_loop(end, [&](const std::string& line) {
    std::vector<std::string> words = fake::words_of(line);
    if (!words.empty() && words[0] == "seed") {
      try {
        server->seed(line.substr(line.find("seed") + 4));
        fake::reply({{"ok", true}});
      } catch (const std::exception& e) {
        fake::reply(fake::failed(std::string("bad seed: ") + e.what()));
      }
      return true;
    }
    if (words.size() == 1 && words[0] == "journal") {
      fake::reply({{"ok", true}, {"journal", journal_json(*server)}});
      return true;
    }
    if (words.size() == 1 && words[0] == "reset") {
      server->reset();
      fake::reply({{"ok", true}});
      return true;
    }
    return fake::command(*sync, line);
  });
  // The sync side goes first: a hello still being judged needs the accounts.
  sync.reset();
  accounts = nullptr;
  server.reset();
  return 0;
}
