// The HTTP agent's URLs, proxies from the environment, and its send loop, which follows redirects and
// keeps a token from travelling in clear or to another origin.
#include "service/agent/agent.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "service/agent/impl.hpp"
#include "service/error.hpp"

namespace norv::service::agent {

using error::Error;

namespace {

// The five-character cap keeps v at 99999 or less, so it cannot overflow before the range check.
// Signs, spaces and port 0 are refused.
std::optional<uint16_t> parse_port(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return uint16_t(v);
}

bool redirect_status(unsigned s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

std::string resolve_location(const Url& from, const std::string& loc) {
  std::string lower = text::ascii_lower(loc.substr(0, 8));
  if (lower.starts_with("http://") || lower.starts_with("https://")) return loc;
  if (loc.starts_with("//")) return from.scheme + ":" + loc;
  if (loc.starts_with("/")) return from.origin() + loc;
  // The query goes first, so that a slash inside it is not taken for a path separator: from
  // "/a/b?x=/c", the location "d" gives "/a/d".
  std::string path = from.target.substr(0, from.target.find('?'));
  return from.origin() + path.substr(0, path.rfind('/') + 1) + loc;
}

}  // namespace

std::string Url::host_port() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}
std::string Url::origin() const { return scheme + "://" + host_port(); }
std::string Url::shown() const {
  bool default_port = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  if (!default_port) return origin();
  return scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
}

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
  // User info is dropped, so a Url never carries it. The last '@' is the one that counts, as a
  // password may contain another.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  // An IPv6 address has colons of its own, so the port is looked for only after the closing
  // bracket.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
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
  // Lower case here lets the origin comparison, is_loopback and the NO_PROXY match use plain
  // string equality.
  u.host = text::ascii_lower(host);
  if (port.empty()) {
    u.port = u.scheme == "https" ? 443 : 80;
  } else {
    auto p = parse_port(port);
    if (!p) return std::nullopt;
    u.port = *p;
  }
  if (size_t hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  u.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  // A space or line break would end the target early in the HTTP request line.
  if (u.target.find_first_of(" \r\n") != std::string::npos) return std::nullopt;
  return u;
}

// Judges by the text alone, without a name lookup. Expects the host as parse_url leaves it: lower
// case, no brackets.
bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // ".localhost" is ten characters long, so the size test asks for at least one character before
  // it.
  if (host.size() > 10 && host.ends_with(".localhost")) return true;
  boost::system::error_code ec;
  // A host that is not a literal address sets ec and counts as not loopback.
  auto a = asio::ip::make_address(host, ec);
  return !ec && a.is_loopback();
}

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// NO_PROXY: comma-separated host names or addresses; "*" exempts every host; a name exempts
// itself and every host below it; a ":port" on an entry is ignored.
bool exempt(const std::string& host) {
  // The upper-case variable is read only when the lower-case one is unset or empty; the two lists
  // are not merged.
  std::string list = env("no_proxy");
  if (list.empty()) list = env("NO_PROXY");
  size_t p = 0;
  while (p <= list.size()) {
    size_t c = list.find(',', p);
    std::string e(text::trim_ascii_ws(list.substr(p, c == std::string::npos ? std::string::npos : c - p)));
    // After the last entry p moves past list.size(), which ends the loop. For "a,b" it goes 0, 2,
    // 4.
    p = c == std::string::npos ? list.size() + 1 : c + 1;
    if (e.empty()) continue;
    if (e == "*") return true;
    if (e.front() == '[') {
      size_t close = e.find(']');
      e = close == std::string::npos ? e.substr(1) : e.substr(1, close - 1);
    } else if (size_t colon = e.rfind(':'); colon != std::string::npos && e.find(':') == colon) {
      // Reached only when the entry has a single colon, so a bare IPv6 address such as ::1 stays
      // whole.
      e = e.substr(0, colon);
    }
    e = text::ascii_lower(e);
    while (!e.empty() && e.front() == '.') e.erase(0, 1);
    if (e.empty()) continue;
    if (host == e) return true;
    // The dot must stand right before the suffix: "example.com" covers "api.example.com" but not
    // "myexample.com". The size test comes first so that the index cannot wrap.
    if (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace

// NO_PROXY is consulted first, then the first non-blank variable decides. If its value is unusable
// this throws instead of trying the next one or connecting directly.
std::optional<Url> proxy_for(const Url& u) {
  if (exempt(u.host)) return std::nullopt;
  const char* names[2][4] = {{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"},
                             {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}};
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
      // A colon counts only after the closing bracket: "[::1]" has no port, "[::1]:3128" has one.
      has_port = colon != std::string_view::npos && (close == std::string_view::npos || colon > close);
    }
    auto p = parse_url(v);
    if (!p) throw Error::unreachable("the proxy named by $" + std::string(name) + " is not a URL");
    if (!has_port) p->port = 1080;
    p->target = "/";
    return p;
  }
  return std::nullopt;
}


Agent::Agent(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = options; }
// The destructor and moves are defined here, where Impl is complete, as unique_ptr needs that to
// delete it. A moved-from Agent has a null impl_ and must not be used for sending.
Agent::~Agent() = default;
Agent::Agent(Agent&&) noexcept = default;
Agent& Agent::operator=(Agent&&) noexcept = default;
size_t Agent::connections_opened() const { return impl_->opened; }

Response Agent::send(const Request& request) {
  auto u = parse_url(request.url);
  if (!u) throw Error::unreachable("`" + request.url + "` is not an http:// or https:// URL");
  // A line break in a header value would end it and start another: nothing such is sent.
  if (request.authorization &&
      std::any_of(request.authorization->begin(), request.authorization->end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    throw Error::protocol("the token for " + u->shown() + " holds a control character; nothing was sent");
  // Redirects alter this copy: the method, body and token may change from hop to hop, while the
  // caller's request stays as it was.
  Request cur = request;
  // The first exchange is not a redirect, so a limit of 10 allows 11 exchanges; a redirect in the
  // eleventh answer throws.
  for (int redirects = 0;; ++redirects) {
    // Chosen anew for each hop, since a redirect may lead to another scheme or an exempt host.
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
    // A redirect status without a Location is handed back like any other answer.
    if (!redirect_status(r.status) || !r.location) return r;
    if (redirects >= impl_->options.max_redirects)
      throw Error::unreachable("stopped after " + std::to_string(impl_->options.max_redirects) + " redirects");
    auto next = parse_url(resolve_location(*u, *r.location));
    if (!next) throw Error::unreachable(u->host_port() + " redirected to something that is not an http:// or https:// URL");
    if (u->scheme == "https" && next->scheme == "http")
      throw Error::unreachable("refusing to follow a redirect from https to http (" + next->shown() + ")");
    // Tested before the method is rewritten, so even a 303 that would drop the body is refused.
    // The flag stays set for later hops too.
    if (cur.secret_body && next->origin() != u->origin())
      throw Error::unreachable(u->shown() + " redirected a request that carries a password or code to another origin, " +
                               next->shown() + "; refusing to follow it, so nothing was sent there");
    // Credentials stay with the origin they were meant for.
    if (next->origin() != u->origin()) cur.authorization.reset();
    // 301, 302 and 303 continue as a GET without a body; 307 and 308 repeat the method and body
    // unchanged.
    if (r.status <= 303 && cur.method != "HEAD") {
      cur.method = "GET";
      cur.body.reset();
      cur.content_type.reset();
    }
    // Replaced last, because the checks above compare the new URL with the hop that sent the
    // redirect.
    u = std::move(next);
  }
}

Agent http_agent(Options options) { return Agent(options); }

}  // namespace norv::service::agent
