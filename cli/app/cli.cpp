// Provisional parser: the global options, the command name and the desktop-app commands'
// arguments only. Replaced by the full grammar.
#include "cli/app/cli.hpp"

#include <cstdlib>

namespace norv::cli::app {

namespace {
constexpr const char* kNames[] = {"auth",     "note",   "prop",   "search",  "links",  "tags",   "tree",
                                  "schema",   "check",  "index",  "query",   "base",   "sheet",  "canvas",
                                  "calendar", "daily",  "render", "map",     "migrate", "design", "sync",
                                  "spaces",   "publish", "open",  "shot",    "bootstrap", "mcp"};

template <size_t I = 0>
Commands make_by_index(size_t i) {
  if constexpr (I < std::variant_size_v<Commands>) {
    if (i == I) return Commands(std::in_place_index<I>);
    return make_by_index<I + 1>(i);
  } else {
    return Commands();
  }
}
}  // namespace

const char* command_name(const Commands& c) { return kNames[c.index()]; }

ParseOutcome parse(const std::vector<std::string>& args) {
  ParseOutcome o;
  Cli cli;
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--version" || a == "-V") {
      o.exit_code = 0;
      o.out = std::string("norv ") + NORV_VERSION + "\n";
      return o;
    }
    if (a == "--json") { cli.json = true; continue; }
    if (a == "--vault" && i + 1 < args.size()) { cli.vault = args[++i]; continue; }
    if (a.rfind("--vault=", 0) == 0) { cli.vault = a.substr(8); continue; }
    rest.push_back(a);
  }
  if (rest.empty()) {
    o.exit_code = 2;
    o.err = "Usage: norv [OPTIONS] <COMMAND>\n";
    return o;
  }
  size_t idx = 0;
  for (; idx < std::size(kNames); ++idx)
    if (rest[0] == kNames[idx]) break;
  if (idx == std::size(kNames)) {
    o.exit_code = 2;
    o.err = "error: unrecognized subcommand '" + rest[0] + "'\n";
    return o;
  }
  cli.command = make_by_index(idx);
  if (auto* op = std::get_if<OpenArgs>(&cli.command)) {
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] == "--focus") op->focus = true;
      else op->path = rest[i];
    }
  } else if (auto* sh = std::get_if<ShotArgs>(&cli.command)) {
    for (size_t i = 1; i < rest.size(); ++i) {
      const auto& a = rest[i];
      auto next = [&]() -> std::string { return i + 1 < rest.size() ? rest[++i] : std::string(); };
      if (a == "--out") sh->out = next();
      else if (a == "--width") sh->width = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
      else if (a == "--height") sh->height = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
      else if (a == "--scale") sh->scale = std::strtod(next().c_str(), nullptr);
      else if (a == "--network") sh->network = true;
      else if (a == "--wait") sh->wait = std::strtoull(next().c_str(), nullptr, 10);
      else sh->path = a;
    }
  } else if (auto* bs = std::get_if<BootstrapArgs>(&cli.command)) {
    for (size_t i = 1; i < rest.size(); ++i) {
      const auto& a = rest[i];
      if (a == "--harness" && i + 1 < rest.size()) bs->harness.push_back(rest[++i]);
      else if (a == "--global-only") bs->global_only = true;
      else if (a == "--vault-only") bs->vault_only = true;
      else if (a == "--dry-run") bs->dry_run = true;
    }
  }
  o.cli = std::move(cli);
  return o;
}

}  // namespace norv::cli::app
