// The HTTP client's connections, shared by its sources: connecting (connect.cpp) and the
// exchange over plain TCP or TLS (exchange.cpp, exchange_tls.cpp), compiled apart
// from the URL and proxy rules (agent.cpp) because each instantiates much of the network library.
#pragma once

#include "service/agent/agent.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace norv::service::agent {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

inline std::string ms_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

inline bool interim(unsigned s) { return s >= 100 && s < 200 && s != 101; }

struct Agent::Impl {
  Options options;
  asio::io_context io{1};
  std::shared_ptr<asio::ssl::context> tls_context;
  size_t opened = 0;

  struct Conn {
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer;
    beast::tcp_stream& lowest() { return tls ? tls->next_layer() : *plain; }
  };
  std::map<std::string, std::unique_ptr<Conn>> pool;

  // The completion of every operation run here. One type for all of them: each operation is
  // instantiated per completion type, so two reads of the same stream share one instantiation.
  struct Done {
    error_code* result;
    bool* done;
    template <class... A>
    void operator()(error_code ec, A&&...) const {
      *result = ec;
      *done = true;
    }
  };

  // Runs one asynchronous operation to its end on this thread.
  template <class Start>
  error_code run(Start start) {
    error_code result;
    bool done = false;
    start(Done{&result, &done});
    io.restart();
    while (!done && io.run_one() > 0) {
    }
    return result;
  }

  asio::ssl::context& ssl();
  // A kept connection is worth reusing only while the peer has neither closed it nor sent
  // anything unasked.
  static bool alive(Conn& c);
  // `what` names the peer in messages: the host, or "the proxy" and its host.
  beast::tcp_stream open_tcp(const Url& to, const std::string& what);
  std::string tls_failure(const error_code& ec);
  std::unique_ptr<Conn> connect(const Url& u, const std::optional<Url>& proxy);
  template <class Stream>
  Response exchange_on(Stream& stream, Conn& c, const Url& u, const http::request<http::string_body>& req, bool& keep);
  Response exchange(const Url& u, const std::optional<Url>& proxy, const Request& rq);
};

}  // namespace norv::service::agent
