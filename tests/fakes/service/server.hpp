// A stand-in for the hosted service in tests: an HTTPS (or plain HTTP) server on 127.0.0.1
// only, with a port the system picks, one thread per connection and kept-alive connections.
// It answers the account, publishing and custom-domain endpoints from an in-memory model,
// serves committed sites, records every request in a journal, and takes scripted answers
// (status, headers, body, once, hang, close mid-body, redirect) before the model sees a
// request. Control lives under /__fake/ as well as in the methods below. In proxy mode it is a
// CONNECT proxy that tunnels only to 127.0.0.1. With a sync port, a request for /v1/sync (the
// WebSocket upgrade) is handed on to the sync stand-in listening there, so that accounts, sites
// and sync share one origin.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norv::fakes::service {

struct Options {
  bool tls = true;
  std::string cert_pem, key_pem;
  bool proxy = false;
  // Where the port goes (decimal, no line feed), when given.
  std::filesystem::path port_file;
  // Longest a hang lasts and longest the server lives.
  std::chrono::milliseconds hang_limit{10000};
  // The plain ws:// sync stand-in on 127.0.0.1 that /v1/sync goes to (0: none, a 404).
  uint16_t sync_port = 0;
};

struct Entry {
  std::string method, target;  // target: path and query as sent
  std::optional<std::string> authorization, content_type, user_agent;
  std::string body;
  size_t connection = 0;  // 1 for the first connection accepted
  std::chrono::steady_clock::time_point at;
};

struct Script {
  enum class Action { Answer, Hang, CloseMidBody, Redirect };
  std::string method = "*";
  std::string pattern;  // a regular expression matched against the whole target
  Action action = Action::Answer;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string location;  // Redirect
  bool once = false;
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const;  // https://127.0.0.1:<port> (or http://)

  void script(Script s);
  std::vector<Entry> journal() const;
  // The journal without /__fake/ requests, for the methods below.
  void clear_journal();
  // Forgets scripts, journal and the model's state.
  void reset();
  // Seeds the model from a JSON scenario (see model.cpp for its keys); throws on a bad one.
  void seed(const std::string& scenario_json);
  size_t connections() const;
  // Whether `token` may sync `vault_id` (an account's vault or a shared space it is a member
  // of); none when the model knows no such vault.
  std::optional<bool> sync_access(const std::string& vault_id, const std::string& token) const;
  // Times at which v1/spaces was asked.
  std::vector<std::chrono::steady_clock::time_point> spaces_calls() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace norv::fakes::service
