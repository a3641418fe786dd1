// The stand-in sync endpoint's state, shared by its sources: the listener and session threads
// (server.cpp), the upgrade and the WebSocket session over TLS and over plain TCP (upgrade_tls.cpp,
// upgrade_plain.cpp, session_tls.cpp, session_plain.cpp), each compiled on its own because each
// instantiates a large part of the network library.
#pragma once

#include "tests/fakes/sync/loop.hpp"
#include "tests/fakes/sync/server.hpp"

#include "proto/tls_stream.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace norv::fakes::sync {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Server::Impl {
  Options options;
  std::vector<Script> scripts;
  Script every;
  size_t max_connections = 0;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  std::atomic<bool> stopping{false};
  Clock::time_point end;
  std::unique_ptr<Loop> accept_loop;
  std::unique_ptr<tcp::acceptor> acceptor;
  uint16_t port = 0;
  std::thread thread;
  mutable std::mutex m;
  std::vector<std::thread> sessions;
  size_t running = 0;
  std::vector<Handshake> handshakes;
  std::string error;
  bool finished = false;
  std::condition_variable finished_cv;
  std::atomic<int64_t> pause_ms{-1};  // a restart asked for: the listener closes this long
  std::atomic<uint64_t> generation{0};

  const Script* script_for(size_t i) const {
    if (i < scripts.size()) return &scripts[i];
    if (every && i < max_connections) return &every;
    return nullptr;
  }
  void listen() {
    // Loopback only: nothing else is ever a target of these tests.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acceptor = std::make_unique<tcp::acceptor>(accept_loop->io);
    acceptor->open(ep.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(ep);
    acceptor->listen();
    port = acceptor->local_endpoint().port();
  }
};

// Bare sockets on the io of one thread: every wait here is bounded by the loop, so the timeouts of
// a timed stream and the type-erased executor would only add code.
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;
// Like the client, the stand-in never agrees to compression: the streams are built without it.
using TlsWs = websocket::stream<norv::proto::tls::Stream, false>;
using PlainWs = websocket::stream<Socket, false>;

// Reads the upgrade request (recording it) and accepts it; false when it does not arrive.
bool accept_upgrade(Server::Impl& srv, Loop& s, TlsWs& ws);
bool accept_upgrade(Server::Impl& srv, Loop& s, PlainWs& ws);
// Runs `script` on an accepted connection.
void run_script(Server::Impl& srv, Loop& s, TlsWs& ws, const Server::Script& script);
void run_script(Server::Impl& srv, Loop& s, PlainWs& ws, const Server::Script& script);

}  // namespace norv::fakes::sync
