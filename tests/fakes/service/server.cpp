// The fake service's HTTPS server: connections, scripted answers, the journal and proxy mode.
#include "tests/fakes/service/server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/regex/regex.hpp"
#include "core/text/base64.hpp"
#include "core/text/unicode.hpp"
#include "tests/fakes/service/model.hpp"

namespace norv::fakes::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;
using J = nlohmann::ordered_json;

// State shared by the accept thread, the connection threads and the io thread. `m` guards the
// journal, scripts, model, connection count, `fds` and `stopping`; `options` is set before a
// thread starts and needs no lock. `m` isn't recursive, so no method that takes it may be called
// with it held.
struct Server::Impl {
  Options options;
  asio::io_context io;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  mutable std::mutex m;
  std::condition_variable stop_cv;
  bool stopping = false;
  // Descriptors of accepted connections, kept so that ~Server can shut them down and wake threads
  // blocked in a read.
  std::set<int> fds;
  std::vector<std::thread> threads;
  std::vector<Entry> journal;
  std::vector<Script> scripts;
  Model model;
  size_t connections = 0;

  // Runs the asynchronous half of /v1/sync tunnels; nothing else uses `io` asynchronously.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread io_thread;

  void serve(tcp::socket sock, size_t id);
  template <class Stream>
  void to_sync(Stream& stream, beast::flat_buffer& buf, http::request<http::string_body>& req);
  template <class Stream>
  void serve_http(Stream& stream, size_t id, int fd);
  template <class Stream>
  bool answer(Stream& stream, http::request<http::string_body>& req, size_t id, int fd);
  template <class Stream>
  void proxy(Stream& stream, beast::flat_buffer& buf, http::request<http::string_body>& req);
  Reply control(const Request& r);
};

namespace {

// Decodes one query key or value, plus signs included: "a%2Fb+c" gives "a/b c". A percent sign
// with fewer than two characters after it is kept, so "50%" stays "50%".
std::string decode_pct(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Splits the query before decoding it, so an encoded "&" or "=" stays inside its value. For
// "/a?x=1&y" the path is "/a" and the query holds x as "1" and y as the empty string; of a
// repeated key the last value stays.
Request to_request(const http::request<http::string_body>& req) {
  Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) {
    std::string_view qs = std::string_view(r.target).substr(q + 1);
    while (!qs.empty()) {
      size_t amp = qs.find('&');
      std::string_view kv = qs.substr(0, amp);
      size_t eq = kv.find('=');
      r.query[decode_pct(kv.substr(0, eq))] = eq == std::string_view::npos ? "" : decode_pct(kv.substr(eq + 1));
      // Needed before the next step: npos + 1 wraps to 0, which would remove nothing and loop
      // forever.
      if (amp == std::string_view::npos) break;
      qs.remove_prefix(amp + 1);
    }
  }
  if (auto f = req.find(http::field::authorization); f != req.end()) r.authorization = std::string(f->value());
  if (auto f = req.find(http::field::content_type); f != req.end()) r.content_type = std::string(f->value());
  r.body = req.body();
  return r;
}

// A header that the client did not send becomes null, which keeps it apart from one sent empty.
J entry_json(const Entry& e) {
  auto opt = [](const std::optional<std::string>& s) { return s ? J(*s) : J(nullptr); };
  J j = {{"method", e.method}, {"target", e.target}, {"authorization", opt(e.authorization)},
         {"content_type", opt(e.content_type)}, {"user_agent", opt(e.user_agent)}, {"connection", e.connection}};
  // JSON strings must be UTF-8 and the library's dump throws on other bytes by default, so a
  // binary body goes under a different key as base64.
  if (text::valid_utf8(e.body)) j["body"] = e.body;
  else j["body_base64"] = text::base64_encode({reinterpret_cast<const uint8_t*>(e.body.data()), e.body.size()});
  return j;
}

// Only `pattern` is required: without it `at` throws, which control turns into a 400. An unknown
// action counts as "answer", and a redirect with no status gets 307 instead of 200.
Script script_from(const nlohmann::json& j) {
  Script s;
  s.method = j.value("method", "*");
  s.pattern = j.at("pattern").get<std::string>();
  std::string a = j.value("action", "answer");
  s.action = a == "hang" ? Script::Action::Hang : a == "close" ? Script::Action::CloseMidBody
           : a == "redirect" ? Script::Action::Redirect : Script::Action::Answer;
  s.status = j.value("status", a == "redirect" ? 307 : 200);
  for (const auto& h : j.value("headers", nlohmann::json::array())) s.headers.emplace_back(h.at(0), h.at(1));
  s.body = j.value("body", "");
  s.location = j.value("location", "");
  s.once = j.value("once", false);
  return s;
}

bool matches(const Script& s, const std::string& method, const std::string& target) {
  if (s.method != "*" && s.method != method) return false;
  std::string err;
  // The group keeps an alternation inside both anchors: "a|b" becomes "^(?:a|b)$", not "^a|b$".
  // The target includes the query, so "/v1/spaces" does not match "/v1/spaces?x=1". A pattern that
  // does not compile matches nothing.
  auto re = regex::Regex::compile("^(?:" + s.pattern + ")$", {}, err);
  return re && re->matches(target);
}

}  // namespace

// Answers the /__fake/ requests with `m` held throughout, so answer must call it unlocked. Bad
// JSON gives a 400 with the parser's message, an unknown path a 404.
Reply Server::Impl::control(const Request& r) {
  std::lock_guard lock(m);
  if (r.path == "/__fake/reset") {
    // answer has already journalled the reset request itself, so that entry goes too.
    journal.clear();
    scripts.clear();
    model.reset();
    return Reply::empty(204);
  }
  if (r.path == "/__fake/journal") {
    J out = J::array();
    for (const auto& e : journal)
      if (e.target.rfind("/__fake/", 0) != 0) out.push_back(entry_json(e));
    return Reply::json(200, out);
  }
  try {
    if (r.path == "/__fake/script") {
      scripts.push_back(script_from(nlohmann::json::parse(r.body)));
      return Reply::empty(204);
    }
    if (r.path == "/__fake/seed") {
      model.seed(nlohmann::json::parse(r.body));
      return Reply::empty(204);
    }
  } catch (const std::exception& e) {
    return Reply::json(400, J{{"detail", e.what()}});
  }
  return Reply::empty(404);
}

template <class Stream>
void Server::Impl::proxy(Stream& stream, beast::flat_buffer& buf, http::request<http::string_body>& req) {
  std::string target(req.target());
  bool tunnel = req.method() == http::verb::connect;
  std::string hostport = tunnel ? target : target.substr(7, target.find('/', 7) - 7);
  size_t colon = hostport.rfind(':');
  std::string host = hostport.substr(0, colon), port = colon == std::string::npos ? "80" : hostport.substr(colon + 1);
  auto refuse = [&](http::status st) {
    http::response<http::string_body> res{st, 11};
    res.keep_alive(false);
    res.prepare_payload();
    error_code ec;
    http::write(stream, res, ec);
  };
  // Only loopback is ever a target.
  if (host != "127.0.0.1" && host != "localhost") return refuse(http::status::forbidden);
  tcp::socket up(io);
  error_code ec;
  tcp::resolver res(io);
  asio::connect(up, res.resolve("127.0.0.1", port, ec), ec);
  if (ec) return refuse(http::status::bad_gateway);
  if (!tunnel) {
    // The upstream server expects only the path and query, so scheme, host and port are cut off:
    // "/a" in the example above.
    req.target(target.substr(7 + hostport.size()));
    http::write(up, req, ec);
    beast::flat_buffer ub;
    http::response<http::string_body> back;
    http::read(up, ub, back, ec);
    if (ec) return refuse(http::status::bad_gateway);
    // serve_http returns after proxy, so the client must be told that the connection will not be
    // reused.
    back.keep_alive(false);
    http::write(stream, back, ec);
    return;
  }
  std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  asio::write(stream, asio::buffer(ok), ec);
  // The read of the CONNECT request may have taken in the first tunnel bytes as well. They have
  // left the socket, so the loop below would never see them.
  if (buf.size()) {
    asio::write(up, buf.data(), ec);
    buf.consume(buf.size());
  }
  int a = beast::get_lowest_layer(stream).native_handle(), b = up.native_handle();
  char chunk[16384];
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // The 200 ms timeout lets a quiet tunnel notice `stopping`. On a timeout no revents are set
    // and the loop just goes round again.
    if (::poll(p, 2, 200) < 0) break;
    {
      std::lock_guard lock(m);
      if (stopping) break;
    }
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(p[i].fd, chunk, sizeof chunk);
      // End of stream, an error or a short write in either direction ends the whole tunnel; there
      // is no half-closed state.
      if (n <= 0 || ::write(p[1 - i].fd, chunk, size_t(n)) != n) done = true;
    }
    if (done) break;
  }
}

namespace {

// Both directions of one tunnel, each a read then a write, until either side ends; then both
// sockets are shut so the other direction ends too.
template <class Stream>
struct Tunnel : std::enable_shared_from_this<Tunnel<Stream>> {
  // Not owned: to_sync keeps the stream alive by waiting for `done` before it returns.
  Stream& client;
  tcp::socket up;
  std::array<char, 16384> down_buf, up_buf;
  // Directions still running. Each calls end() once, and the one that brings this to 0 fulfils
  // `done`.
  int open = 2;
  std::promise<void> done;
  Tunnel(Stream& c, tcp::socket u) : client(c), up(std::move(u)) {}

  // Shutting both sockets makes the other direction's pending read or write fail, so it reaches
  // end() as well. The second shutdown may fail, which is why errors are ignored.
  void end() {
    error_code ignored;
    up.shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(client).shutdown(tcp::socket::shutdown_both, ignored);
    if (--open == 0) done.set_value();
  }
  // Each handler holds `self`, so the tunnel lives as long as an operation is pending. The next
  // read starts only after the write completes, since both use the same buffer.
  void client_to_up() {
    auto self = this->shared_from_this();
    client.async_read_some(asio::buffer(up_buf), [self](error_code ec, size_t n) {
      if (ec) return self->end();
      asio::async_write(self->up, asio::buffer(self->up_buf.data(), n), [self](error_code ec, size_t) {
        if (ec) return self->end();
        self->client_to_up();
      });
    });
  }
  // The mirror of client_to_up with its own buffer, so the two directions never overwrite each
  // other's data. The upgrade response reaches the client this way too.
  void up_to_client() {
    auto self = this->shared_from_this();
    up.async_read_some(asio::buffer(down_buf), [self](error_code ec, size_t n) {
      if (ec) return self->end();
      asio::async_write(self->client, asio::buffer(self->down_buf.data(), n), [self](error_code ec, size_t) {
        if (ec) return self->end();
        self->up_to_client();
      });
    });
  }
};

}  // namespace

// Hands an upgrade request to the sync port and blocks this connection's thread until the tunnel
// ends. Connecting and forwarding happen before anything is written to the client, so a failure
// can still be answered with a plain 502.
template <class Stream>
void Server::Impl::to_sync(Stream& stream, beast::flat_buffer& buf, http::request<http::string_body>& req) {
  auto refuse = [&](http::status st) {
    http::response<http::string_body> res{st, 11};
    res.keep_alive(false);
    res.prepare_payload();
    error_code ec;
    http::write(stream, res, ec);
  };
  if (!options.sync_port) return refuse(http::status::not_found);
  tcp::socket up(io);
  error_code ec;
  up.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.sync_port), ec);
  if (!ec) http::write(up, req, ec);
  // Bytes that arrived behind the request are already in `buf` and must go upstream before the
  // tunnel reads more from the client.
  if (!ec && buf.size()) asio::write(up, buf.data(), ec);
  if (ec) return refuse(http::status::bad_gateway);
  buf.consume(buf.size());
  auto t = std::make_shared<Tunnel<Stream>>(stream, std::move(up));
  auto finished = t->done.get_future();
  // Started on the io thread: from here on only it touches the tunnel.
  asio::post(io, [t] {
    t->client_to_up();
    t->up_to_client();
  });
  // The tunnel refers to `stream`, which belongs to the caller, so returning earlier would leave
  // it dangling.
  finished.wait();
}

// Journals the request, then picks the answer: control for /__fake/ paths, else the first matching
// script, else the model. Returns whether the connection may carry another request.
template <class Stream>
bool Server::Impl::answer(Stream& stream, http::request<http::string_body>& req, size_t id, int fd) {
  Request r = to_request(req);
  {
    Entry e{r.method, r.target, r.authorization, r.content_type, std::nullopt, r.body, id, std::chrono::steady_clock::now()};
    if (auto f = req.find(http::field::user_agent); f != req.end()) e.user_agent = std::string(f->value());
    std::lock_guard lock(m);
    journal.push_back(std::move(e));
  }
  std::optional<Script> chosen;
  Reply reply;
  if (r.path.rfind("/__fake/", 0) == 0) {
    // Called without the lock, because control takes `m` itself.
    reply = control(r);
  } else {
    std::lock_guard lock(m);
    for (size_t i = 0; i < scripts.size(); ++i)
      if (matches(scripts[i], r.method, r.target)) {
        // Copied, because a `once` script is erased next and the answer is sent after the lock is
        // released.
        chosen = scripts[i];
        if (scripts[i].once) scripts.erase(scripts.begin() + long(i));
        break;
      }
    if (!chosen) reply = model.handle(r);
    // A scripted answer bypasses the model, so the time of the call is noted here.
    if (r.path == "/v1/spaces" && chosen) model.spaces_calls.push_back(std::chrono::steady_clock::now());
  }
  error_code ec;
  if (chosen && chosen->action == Script::Action::Hang) {
    std::unique_lock lock(m);
    // Waiting releases `m`, so other connections are served meanwhile. The wait ends at hang_limit
    // or when the server stops, and the connection closes without a response.
    stop_cv.wait_for(lock, options.hang_limit, [&] { return stopping; });
    return false;
  }
  if (chosen && chosen->action == Script::Action::CloseMidBody) {
    // Announces more bytes than it sends: a 3-byte body claims 7. The added 1 makes the length
    // wrong for an empty body too, so the client sees a truncated response.
    std::string head = "HTTP/1.1 " + std::to_string(chosen->status) + " OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(chosen->body.size() * 2 + 1) + "\r\n\r\n" + chosen->body;
    asio::write(stream, asio::buffer(head), ec);
    ::shutdown(fd, SHUT_RDWR);
    return false;
  }
  if (chosen) {
    reply = Reply{chosen->status, chosen->headers, chosen->body};
    // Appended last, and `set` below replaces a header of the same name, so this location wins
    // over one given in the script's headers.
    if (chosen->action == Script::Action::Redirect) reply.headers.emplace_back("Location", chosen->location);
  }
  http::response<http::string_body> res{http::status(reply.status), 11};
  for (const auto& [k, v] : reply.headers) res.set(k, v);
  res.body() = reply.body;
  res.keep_alive(req.keep_alive());
  // Derives Content-Length from the body, so it comes after the body is set.
  res.prepare_payload();
  http::write(stream, res, ec);
  return !ec && req.keep_alive();
}

template <class Stream>
void Server::Impl::serve_http(Stream& stream, size_t id, int fd) {
  // Lives across requests, since a read may already hold the start of the next one.
  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::string_body> p;
    // Raises Beast's default limit of 1 MiB for request bodies so that larger uploads get through.
    // A body over 64 MiB fails the read and ends the connection.
    p.body_limit(64 * 1024 * 1024);
    error_code ec;
    http::read(stream, buf, p, ec);
    if (ec) return;
    auto req = p.release();
    if (options.proxy) {
      proxy(stream, buf, req);
      return;
    }
    // Checked before answer, so scripts and the model never see sync requests. The "?" keeps a
    // path such as /v1/synced out. The journal entry carries method and target but no headers or
    // body.
    if (req.target() == "/v1/sync" || req.target().starts_with("/v1/sync?")) {
      {
        Entry e{std::string(req.method_string()), std::string(req.target()), std::nullopt, std::nullopt, std::nullopt, "", id,
                std::chrono::steady_clock::now()};
        std::lock_guard lock(m);
        journal.push_back(std::move(e));
      }
      to_sync(stream, buf, req);
      return;
    }
    if (!answer(stream, req, id, fd)) return;
  }
}

void Server::Impl::serve(tcp::socket sock, size_t id) {
  // Taken before the socket is moved into the TLS stream; the move keeps the descriptor's number.
  int fd = sock.native_handle();
  // An exception leaving a thread function would end the whole test process; here it ends just
  // this connection.
  try {
    if (options.tls) {
      beast::ssl_stream<tcp::socket> s(std::move(sock), ssl);
      error_code ec;
      s.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) serve_http(s, id, fd);
    } else {
      serve_http(sock, id, fd);
    }
  } catch (const std::exception&) {
  }
  std::lock_guard lock(m);
  fds.erase(fd);
}

// Throws if the certificate or key cannot be loaded or the port cannot be bound. Both threads
// start only after the listening socket is ready.
Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    impl_->ssl.use_certificate_chain_file(impl_->options.cert_pem);
    impl_->ssl.use_private_key_file(impl_->options.key_pem, asio::ssl::context::pem);
  }
  // Loopback only: nothing else is ever a target of these tests.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Binding to port 0 lets the system choose, so the number is known only from the bound socket.
  port_ = impl_->acceptor.local_endpoint().port();
  // Must come before run(), which returns at once when the context has no work.
  impl_->work.emplace(impl_->io.get_executor());
  impl_->io_thread = std::thread([this] { impl_->io.run(); });
  // Written after listen(), so a process that reads the port can connect right away; the system
  // queues it until accept runs.
  if (!impl_->options.port_file.empty()) std::ofstream(impl_->options.port_file) << port_;
  impl_->accept_thread = std::thread([this] {
    Impl& s = *impl_;
    for (;;) {
      tcp::socket sock(s.io);
      error_code ec;
      s.acceptor.accept(sock, ec);
      std::lock_guard lock(s.m);
      // Tested before `ec`: shutting the acceptor down makes accept fail, and `continue` would
      // then spin. A connection accepted during the stop is dropped here and gets no thread.
      if (s.stopping) return;
      if (ec) continue;
      size_t id = ++s.connections;
      s.fds.insert(sock.native_handle());
      s.threads.emplace_back([&s, id, so = std::move(sock)]() mutable { s.serve(std::move(so), id); });
    }
  });
}

// The order matters: set `stopping` and shut the sockets, wake the hanging answers, then join the
// accept thread so that `threads` no longer grows. The io thread stops last, because connection
// threads in to_sync wait for handlers that run on it.
Server::~Server() {
  {
    std::lock_guard lock(impl_->m);
    impl_->stopping = true;
    for (int fd : impl_->fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stop_cv.notify_all();
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->accept_thread.join();
  for (auto& t : impl_->threads) t.join();
  impl_->work.reset();
  impl_->io.stop();
  impl_->io_thread.join();
}

std::string Server::origin() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void Server::script(Script s) {
  std::lock_guard lock(impl_->m);
  impl_->scripts.push_back(std::move(s));
}

// Returns copies, so the result stays valid while requests keep arriving. Control requests are
// stored too and are filtered out here.
std::vector<Entry> Server::journal() const {
  std::lock_guard lock(impl_->m);
  std::vector<Entry> out;
  for (const auto& e : impl_->journal)
    if (e.target.rfind("/__fake/", 0) != 0) out.push_back(e);
  return out;
}

void Server::clear_journal() {
  std::lock_guard lock(impl_->m);
  impl_->journal.clear();
}

// The connection count goes on, so connection numbers in later journal entries do not start again
// at 1.
void Server::reset() {
  std::lock_guard lock(impl_->m);
  impl_->journal.clear();
  impl_->scripts.clear();
  impl_->model.reset();
}

void Server::seed(const std::string& scenario) {
  std::lock_guard lock(impl_->m);
  // Parsing comes first, so malformed JSON throws to the caller and leaves the model as it was.
  impl_->model.seed(nlohmann::json::parse(scenario));
}

// Counts each accepted connection, including one whose TLS handshake fails or that sends no
// request.
size_t Server::connections() const {
  std::lock_guard lock(impl_->m);
  return impl_->connections;
}

std::optional<bool> Server::sync_access(const std::string& vault_id, const std::string& token) const {
  std::lock_guard lock(impl_->m);
  return impl_->model.sync_access(vault_id, token);
}

std::vector<std::chrono::steady_clock::time_point> Server::spaces_calls() const {
  std::lock_guard lock(impl_->m);
  return impl_->model.spaces_calls;
}

}  // namespace norv::fakes::service
