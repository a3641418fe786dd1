#include "pages/agent.hpp"

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cstdlib>
#include <map>

#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "pages/error.hpp"
#include "proto/link_error.hpp"
#include "proto/tls.hpp"

namespace norv::pages::agent {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;
using error::Error;

namespace {

std::string ms_text(std::chrono::milliseconds d) {
  // Whole seconds are shown as seconds: 30000 ms gives "30 s", while 1500 ms stays "1500 ms".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::optional<uint16_t> parse_port(std::string_view s) {
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
  // "00080" gives 80; "65536" and "0" are refused.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return uint16_t(v);
}

// 101 is left out because it ends the exchange of HTTP messages on the connection, so no further
// answer would follow it.
bool interim(unsigned s) { return s >= 100 && s < 200 && s != 101; }

// Other 3xx codes, such as 300 and 304, go back to the caller as they are, even with a Location.
bool redirect_status(unsigned s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

std::string resolve_location(const Url& from, const std::string& loc) {
  std::string lower = text::ascii_lower(loc.substr(0, 8));
  if (lower.starts_with("http://") || lower.starts_with("https://")) return loc;
  // Must be tested before the single slash: "//b.org/x" names another host and takes over just the
  // scheme, while "/x" stays on the same origin.
  if (loc.starts_with("//")) return from.scheme + ":" + loc;
  if (loc.starts_with("/")) return from.origin() + loc;
  // A relative location replaces what follows the last slash of the path, and the query is cut
  // first because it may hold slashes. From "/a/b?p=/c", the location "d" gives "/a/d".
  std::string path = from.target.substr(0, from.target.find('?'));
  return from.origin() + path.substr(0, path.rfind('/') + 1) + loc;
}

}  // namespace

std::string Url::host_port() const {
  // The host is stored without brackets, so a colon in it marks an IPv6 address, which needs them
  // back: "::1" with port 8080 gives "[::1]:8080".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}
std::string Url::origin() const { return scheme + "://" + host_port(); }
// The form for messages; it leaves a default port out and so must not be compared with origin().
std::string Url::shown() const {
  bool default_port = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  if (!default_port) return origin();
  return scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
}

// Splits an absolute http or https URL, or returns nullopt. Scheme and host come out in lower
// case, the host without brackets, the port filled in and the target starting with "/"; the other
// functions here rely on that form.
std::optional<Url> parse_url(const std::string& text) {
  size_t sep = text.find("://");
  if (sep == std::string::npos) return std::nullopt;
  Url u;
  u.scheme = text::ascii_lower(std::string_view(text).substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  std::string_view rest = std::string_view(text).substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // User information is dropped, not sent. The search is from the right because a password may
  // itself hold "@": "u:p@q@host" leaves "host".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    // Colons inside the brackets belong to the address, so a port is looked for after the closing
    // bracket, where just ":" or nothing may follow.
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  u.host = text::ascii_lower(host);
  if (port.empty()) {
    u.port = u.scheme == "https" ? 443 : 80;
  } else {
    auto p = parse_port(port);
    if (!p) return std::nullopt;
    u.port = *p;
  }
  // A fragment is meant for the client and is not part of a request.
  if (size_t hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  u.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  // The target is written into the request line, where a space or a line break would end it early.
  if (u.target.find_first_of(" \r\n") != std::string::npos) return std::nullopt;
  return u;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // ".localhost" has 10 characters, so the length test asks for something before the dot.
  if (host.size() > 10 && host.ends_with(".localhost")) return true;
  boost::system::error_code ec;
  auto a = asio::ip::make_address(host, ec);
  return !ec && a.is_loopback();
}

namespace {

// An unset variable and an empty one look the same to callers, which lets both fall through to the
// next name.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// NO_PROXY: comma-separated host names or addresses; "*" exempts every host; a name exempts
// itself and every host below it; a ":port" on an entry is ignored.
bool exempt(const std::string& host) {
  std::string list = env("no_proxy");
  if (list.empty()) list = env("NO_PROXY");
  size_t p = 0;
  // The last entry sets p to one past the size, which ends the loop; an empty list yields one
  // empty entry, which is skipped.
  while (p <= list.size()) {
    size_t c = list.find(',', p);
    std::string e(text::trim_ascii_ws(list.substr(p, c == std::string::npos ? std::string::npos : c - p)));
    p = c == std::string::npos ? list.size() + 1 : c + 1;
    if (e.empty()) continue;
    if (e == "*") return true;
    if (e.front() == '[') {
      size_t close = e.find(']');
      e = close == std::string::npos ? e.substr(1) : e.substr(1, close - 1);
    } else if (size_t colon = e.rfind(':'); colon != std::string::npos && e.find(':') == colon) {
      // Reached only with a single colon, so "a.org:8080" loses its port while a bare IPv6 address
      // such as "::1" stays whole.
      e = e.substr(0, colon);
    }
    e = text::ascii_lower(e);
    while (!e.empty() && e.front() == '.') e.erase(0, 1);
    if (e.empty()) continue;
    if (host == e) return true;
    // The character before the suffix must be a dot: "api.example.com" matches "example.com",
    // "notexample.com" does not.
    if (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace

// Returns the proxy for this URL, or nullopt for a direct connection. An unusable proxy setting
// throws, so that traffic does not quietly go around a proxy the user asked for.
std::optional<Url> proxy_for(const Url& u) {
  if (exempt(u.host)) return std::nullopt;
  const char* names[2][4] = {{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"},
                             {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}};
  // The first variable that is not blank decides: the scheme's own names come before all_proxy,
  // and lower case before upper case.
  for (const char* name : names[u.scheme == "https" ? 0 : 1]) {
    std::string v(text::trim_ascii_ws(env(name)));
    if (v.empty()) continue;
    if (v.find("://") == std::string::npos) v = "http://" + v;
    else if (!text::ascii_lower(v).starts_with("http://"))
      throw Error::unreachable("the proxy named by $" + std::string(name) + " is not an http:// proxy");
    // A proxy without a port listens on 1080, as other HTTP clients assume.
    bool has_port = false;
    {
      std::string_view auth = std::string_view(v).substr(7);
      auth = auth.substr(0, auth.find_first_of("/?#"));
      if (size_t at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
      size_t close = auth.rfind(']');
      size_t colon = auth.rfind(':');
      // A colon counts as a port separator only after the closing bracket: "[::1]" has no port,
      // "[::1]:3128" has one.
      has_port = colon != std::string_view::npos && (close == std::string_view::npos || colon > close);
    }
    auto p = parse_url(v);
    if (!p) throw Error::unreachable("the proxy named by $" + std::string(name) + " is not a URL");
    // parse_url has already filled in 80 by now, which is why the missing port had to be noticed
    // from the text.
    if (!has_port) p->port = 1080;
    p->target = "/";
    return p;
  }
  return std::nullopt;
}

// The state behind an Agent. The streams refer to io, so io is declared before the pool and
// outlives it on destruction; holding Impl by pointer keeps io in place when the Agent moves.
struct Agent::Impl {
  Options options;
  asio::io_context io{1};
  std::shared_ptr<asio::ssl::context> tls_context;
  size_t opened = 0;

  // One connection: connect fills either plain or tls, and lowest() gives the TCP stream under
  // both, where time-outs are set. The buffer holds bytes read beyond what a parser has consumed,
  // so it must stay with its connection.
  struct Conn {
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer;
    beast::tcp_stream& lowest() { return tls ? tls->next_layer() : *plain; }
  };
  std::map<std::string, std::unique_ptr<Conn>> pool;

  // Runs one asynchronous operation to its end on this thread.
  template <class Start>
  error_code run(Start start) {
    error_code result;
    bool done = false;
    // The handler writes to locals by reference, so run must not return while the operation is
    // pending. Values after the error code are dropped; a caller that needs them wraps the
    // handler, as open_tcp does for the look-up.
    start([&](error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    // An io_context that ran out of work stays stopped, and run_one would return at once without
    // this.
    io.restart();
    while (!done && io.run_one() > 0) {
    }
    return result;
  }

  asio::ssl::context& ssl() {
    // Made on the first https connection and then shared, so plain http needs no TLS set-up.
    if (!tls_context) {
      try {
        tls_context = proto::tls::client_context();
      } catch (const proto::LinkError& e) {
        throw Error::unreachable(e.what());
      }
    }
    return *tls_context;
  }

  // A kept connection is worth reusing only while the peer has neither closed it nor sent
  // anything unasked.
  static bool alive(Conn& c) {
    // Left-over bytes would be read as the start of the next answer.
    if (c.buffer.size() != 0) return false;
    auto& sock = c.lowest().socket();
    if (!sock.is_open()) return false;
    pollfd p{sock.native_handle(), POLLIN, 0};
    // With a zero time-out poll does not wait. A result of 0 means nothing to read; a close by the
    // peer also makes the socket readable, so it gives 1.
    return ::poll(&p, 1, 0) == 0;
  }

  // `what` names the peer in messages: the host, or "the proxy" and its host.
  beast::tcp_stream open_tcp(const Url& to, const std::string& what) {
    tcp::resolver resolver(io);
    tcp::resolver::results_type results;
    // The look-up counts against the connect time-out too.
    asio::steady_timer timer(io);
    bool timer_done = false, timed_out = false;
    timer.expires_after(options.connect_timeout);
    timer.async_wait([&](error_code e) {
      timer_done = true;
      if (!e) {
        timed_out = true;
        resolver.cancel();
      }
    });
    error_code ec = run([&](auto h) {
      resolver.async_resolve(to.host, std::to_string(to.port), [&results, h](error_code e, tcp::resolver::results_type r) mutable {
        results = std::move(r);
        h(e);
      });
    });
    // The timer's handler refers to locals of this function, so it is cancelled and then run out
    // before they go. A cancelled wait reports an error and leaves timed_out false.
    timer.cancel();
    io.restart();
    while (!timer_done && io.run_one() > 0) {
    }
    if (timed_out)
      throw Error::unreachable("looking up " + to.host + " timed out after " + ms_text(options.connect_timeout));
    if (ec) throw Error::unreachable("cannot look up " + to.host + ": " + ec.message());
    beast::tcp_stream s(io);
    // One deadline covers the tries at all the addresses found. It starts after the look-up, which
    // had its own.
    s.expires_after(options.connect_timeout);
    ec = run([&](auto h) { s.async_connect(results, h); });
    if (ec == beast::error::timeout)
      throw Error::unreachable("connecting to " + what + " timed out after " + ms_text(options.connect_timeout));
    if (ec) throw Error::unreachable("connecting to " + what + " failed: " + ec.message());
    // A request goes out as a header and a body; without this the body waits for the header's
    // acknowledgement, which the peer delays.
    s.socket().set_option(asio::ip::tcp::no_delay(true), ec);
    // Counts TCP connections, including those to a proxy and those whose TLS handshake fails
    // later.
    ++opened;
    return s;
  }

  std::string tls_failure(const error_code& ec) {
    std::string m = ec.message();
    if (ec.category() == asio::error::get_ssl_category()) {
      // The library's text ends with its own location in parentheses; the reason is enough.
      if (size_t p = m.find(" ("); p != std::string::npos) m = m.substr(0, p);
    }
    return m;
  }

  // Builds a connection ready for requests: TCP to the proxy or the host, then a CONNECT tunnel
  // for https through a proxy, then TLS. The look-up, the TCP connect and the handshake each get
  // the full connect time-out, so 10 s may add up to 30 s, and the tunnel's steps run on the idle
  // limit.
  std::unique_ptr<Conn> connect(const Url& u, const std::optional<Url>& proxy) {
    auto c = std::make_unique<Conn>();
    beast::tcp_stream s = proxy ? open_tcp(*proxy, "the proxy " + proxy->host_port()) : open_tcp(u, u.host_port());
    if (proxy && u.scheme == "https") {
      http::request<http::empty_body> req{http::verb::connect, u.host_port(), 11};
      req.set(http::field::host, u.host_port());
      req.set(http::field::user_agent, kUserAgent);
      s.expires_after(options.idle_timeout);
      error_code ec = run([&](auto h) { http::async_write(s, req, h); });
      if (ec) throw Error::unreachable("the proxy " + proxy->host_port() + " failed: " + ec.message());
      unsigned status = 0;
      do {
        http::response_parser<http::empty_body> p;
        // A successful answer to CONNECT has no body; what follows its header is the tunnel.
        p.skip(true);
        s.expires_after(options.idle_timeout);
        ec = run([&](auto h) { http::async_read_header(s, c->buffer, p, h); });
        if (ec) throw Error::unreachable("the proxy " + proxy->host_port() + " failed: " + ec.message());
        status = p.get().result_int();
      } while (interim(status));
      if (status / 100 != 2)
        throw Error::unreachable("the proxy " + proxy->host_port() + " refused a tunnel to " + u.host_port() +
                                 " with HTTP " + std::to_string(status));
      // These bytes sit in the HTTP buffer, where the TLS layer would not see them.
      if (c->buffer.size() != 0) throw Error::unreachable("the proxy " + proxy->host_port() + " sent data before the tunnel opened");
    }
    if (u.scheme == "https") {
      c->tls.emplace(std::move(s), ssl());
      try {
        // Takes the origin's host even behind a proxy, since TLS runs through the tunnel to the
        // origin, and must come before the handshake.
        proto::tls::bind_host(c->tls->native_handle(), u.host);
      } catch (const proto::LinkError& e) {
        throw Error::unreachable(e.what());
      }
      c->tls->next_layer().expires_after(options.connect_timeout);
      error_code ec = run([&](auto h) { c->tls->async_handshake(asio::ssl::stream_base::client, h); });
      if (ec == beast::error::timeout)
        throw Error::unreachable("TLS with " + u.host_port() + " timed out after " + ms_text(options.connect_timeout));
      if (ec) throw Error::unreachable("TLS with " + u.host_port() + " failed: " + tls_failure(ec));
    } else {
      c->plain.emplace(std::move(s));
    }
    return c;
  }

  template <class Stream>
  Response exchange_on(Stream& stream, Conn& c, const Url& u, const http::request<http::string_body>& req, bool& keep) {
    auto& low = c.lowest();
    low.expires_after(options.idle_timeout);
    // A request body is written in pieces so that the idle limit means no byte moving.
    http::serializer<true, http::string_body> sr{req};
    error_code ec;
    while (!sr.is_done()) {
      // The deadline is renewed for each piece, so a long upload may exceed the idle limit in
      // total as long as bytes keep moving.
      low.expires_after(options.idle_timeout);
      ec = run([&](auto h) { http::async_write_some(stream, sr, h); });
      if (ec) break;
    }
    if (ec == beast::error::timeout)
      throw Error::unreachable(u.host_port() + " took no data for " + ms_text(options.idle_timeout));
    if (ec) throw Error::unreachable("sending the request to " + u.host_port() + " failed: " + ec.message());

    // Interim answers (100 Continue, 103 Early Hints, ...) come before the final one and are
    // passed over; each gets a fresh parser. A 101 is final: nothing here asks to switch.
    std::optional<http::response_parser<http::string_body>> parser;
    for (;;) {
      parser.emplace();
      parser->body_limit(options.body_limit);
      parser->header_limit(64 * 1024);
      while (!parser->is_header_done()) {
        low.expires_after(options.idle_timeout);
        ec = run([&](auto h) { http::async_read_some(stream, c.buffer, *parser, h); });
        if (ec) break;
      }
      if (ec || !interim(parser->get().result_int())) break;
    }
    auto& p = *parser;
    if (ec == http::error::body_limit) {
      // A declared length over the limit is refused before any of the body is read.
      Response r;
      // The status is 0 when the limit was hit before the parser counted the header as done.
      r.status = p.is_header_done() ? uint16_t(p.get().result_int()) : 0;
      r.body_error = "the body is larger than the 10 MiB limit";
      keep = false;
      return r;
    }
    if (ec == beast::error::timeout)
      throw Error::unreachable("no answer from " + u.host_port() + " within " + ms_text(options.idle_timeout));
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
      throw Error::unreachable(u.host_port() + " closed the connection without an answer");
    if (ec) throw Error::unreachable("reading the answer of " + u.host_port() + " failed: " + ec.message());

    // From here on there is a status to report, so a failure no longer throws: the caller gets
    // status, content type and location with body_error set and the body empty.
    Response r;
    r.status = uint16_t(p.get().result_int());
    if (auto ct = p.get().find(http::field::content_type); ct != p.get().end()) r.content_type = std::string(ct->value());
    if (auto loc = p.get().find(http::field::location); loc != p.get().end()) r.location = std::string(loc->value());
    if (req.method() == http::verb::head) p.skip(true);
    while (!p.is_done()) {
      low.expires_after(options.idle_timeout);
      ec = run([&](auto h) { http::async_read_some(stream, c.buffer, p, h); });
      if (ec) break;
    }
    if (ec) {
      if (ec == http::error::body_limit) r.body_error = "the body is larger than the 10 MiB limit";
      else if (ec == beast::error::timeout) r.body_error = "no data for " + ms_text(options.idle_timeout);
      else if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == asio::error::eof ||
               ec == asio::ssl::error::stream_truncated)
        r.body_error = "the connection closed before the body ended";
      else r.body_error = ec.message();
      keep = false;
      return r;
    }
    r.body = std::move(p.get().body());
    // Set only after the whole body was read; otherwise the rest of it would be taken for the next
    // answer.
    keep = p.get().keep_alive();
    return r;
  }

  Response exchange(const Url& u, const std::optional<Url>& proxy, const Request& rq) {
    std::string key = u.origin();
    if (proxy) key += " via " + proxy->origin();
    auto it = pool.find(key);
    std::unique_ptr<Conn> c;
    if (it != pool.end()) {
      // The connection leaves the pool while in use and returns only if it can be kept, so an
      // exception simply destroys it.
      c = std::move(it->second);
      pool.erase(it);
      if (!alive(*c)) c.reset();
    }
    if (!c) c = connect(u, proxy);

    auto verb = http::string_to_verb(rq.method);
    bool absolute = proxy && u.scheme == "http";
    http::request<http::string_body> req{verb, absolute ? u.origin() + u.target : u.target, 11};
    bool default_port = (u.scheme == "https" && u.port == 443) || (u.scheme == "http" && u.port == 80);
    std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
    req.set(http::field::host, default_port ? host : u.host_port());
    req.set(http::field::user_agent, kUserAgent);
    if (rq.authorization) req.set(http::field::authorization, *rq.authorization);
    if (rq.body) {
      if (rq.content_type) req.set(http::field::content_type, *rq.content_type);
      req.body() = *rq.body;
      // Sets Content-Length from the body, so it must follow the assignment.
      req.prepare_payload();
    }
    bool keep = false;
    Response r;
    if (c->tls) r = exchange_on(*c->tls, *c, u, req, keep);
    else r = exchange_on(*c->plain, *c, u, req, keep);
    if (keep) pool[key] = std::move(c);
    return r;
  }
};

Agent::Agent(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = options; }
Agent::~Agent() = default;
// A moved-from agent has no Impl, so it may only be destroyed or assigned to.
Agent::Agent(Agent&&) noexcept = default;
Agent& Agent::operator=(Agent&&) noexcept = default;
size_t Agent::connections_opened() const { return impl_->opened; }

Response Agent::send(const Request& request) {
  auto u = parse_url(request.url);
  if (!u) throw Error::unreachable("`" + request.url + "` is not an http:// or https:// URL");
  // A copy that redirects may change. A token removed on the way to another origin stays removed,
  // even if a later hop leads back.
  Request cur = request;
  for (int redirects = 0;; ++redirects) {
    // Chosen anew for each hop, because a redirect can change the scheme or reach an exempt host.
    auto proxy = proxy_for(*u);
    // A token never travels in clear beyond this machine, not even to a proxy.
    if (cur.authorization && u->scheme == "http") {
      if (!is_loopback(u->host))
        throw Error::unreachable("refusing to send a token over plain http to " + u->shown() + "; use https://");
      if (proxy && !is_loopback(proxy->host))
        throw Error::unreachable("refusing to send a token over plain http through the proxy " + proxy->host_port() +
                                 "; use https:// or exempt " + u->host + " in $NO_PROXY");
    }
    Response r = [&] {
      try {
        return impl_->exchange(*u, proxy, cur);
      } catch (...) {
        // A failed exchange leaves no half-used connection behind.
        impl_->pool.erase(u->origin() + (proxy ? " via " + proxy->origin() : std::string()));
        throw;
      }
    }();
    if (!redirect_status(r.status) || !r.location) return r;
    // With a limit of 5, five redirects are followed and the sixth throws; with 0 the first one
    // does.
    if (redirects >= impl_->options.max_redirects)
      throw Error::unreachable("stopped after " + std::to_string(impl_->options.max_redirects) + " redirects");
    auto next = parse_url(resolve_location(*u, *r.location));
    if (!next) throw Error::unreachable(u->host_port() + " redirected to something that is not an http:// or https:// URL");
    if (u->scheme == "https" && next->scheme == "http")
      throw Error::unreachable("refusing to follow a redirect from https to http (" + next->shown() + ")");
    // Credentials stay with the origin they were meant for.
    if (next->origin() != u->origin()) cur.authorization.reset();
    // 301, 302 and 303 turn the request into a GET without a body, while HEAD stays HEAD. 307 and
    // 308 repeat the method and body unchanged.
    if (r.status <= 303 && cur.method != "HEAD") {
      cur.method = "GET";
      cur.body.reset();
      cur.content_type.reset();
    }
    // Later relative locations resolve against this URL, not the first one; cur.url keeps its old
    // value and is not read again.
    u = std::move(next);
  }
}

Agent http_agent(Options options) { return Agent(options); }

}  // namespace norv::pages::agent
