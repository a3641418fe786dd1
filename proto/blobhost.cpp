// The blob host client: HTTP/1.1 over TLS to signed URLs, with kept-alive connections.
#include "proto/blobhost.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

#include "core/text/hex.hpp"
#include "core/text/unicode.hpp"
#include "proto/link.hpp"
#include "proto/tls.hpp"

namespace norv::proto::blobhost {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

[[noreturn]] void protocol(const std::string& m) { throw LinkError::protocol(m); }

// Reads an unsigned number with one optional leading plus; empty text, a foreign character or a
// value above max gives nullopt. It serves ports, status codes, Content-Length and, in base 16,
// chunk sizes.
std::optional<uint64_t> read_number(std::string_view s, int base, uint64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = text::radix_digit(c, base);
    if (d < 0) return std::nullopt;
    // Tests before multiplying, so v never wraps, even with max at UINT64_MAX. With max 65535 and
    // base 10, "65535" reaches v = 6553 and d = 5, where the bound is 6553 and passes; "65536" has
    // d = 6 and bound 6552, and is refused.
    if (v > (max - uint64_t(d)) / uint64_t(base)) return std::nullopt;
    v = v * uint64_t(base) + uint64_t(d);
  }
  return v;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Errors a kept connection can give when the host has closed it. On the first response line
// exchange marks them stale, which lets request try again on a new connection.
bool closed_early(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
         ec == asio::error::broken_pipe || ec == asio::ssl::error::stream_truncated;
}

bool is_eof(const error_code& ec) { return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated; }

// Response lines must be UTF-8; one that is not fails like a read error, with this text.
const error_code kNotUtf8 = make_error_code(boost::system::errc::illegal_byte_sequence);
std::string error_text(const error_code& ec) { return ec == kNotUtf8 ? "stream did not contain valid UTF-8" : ec.message(); }

}  // namespace

void validate_signed_url(const std::string& url) {
  if (url.rfind("https://", 0) != 0) protocol("a signed blob URL must be https");
  std::string rest = url.substr(8);
  if (rest.substr(0, rest.find('/')).find('@') != std::string::npos) protocol("a signed blob URL must not carry userinfo");
}

// Relies on validate_signed_url having passed, since the scheme is cut off by length alone. For
// the authority [::1]:8443 the port is 8443, host is ::1, and host_header stays [::1]:8443.
BlobTarget BlobTarget::parse(const std::string& url) {
  BlobTarget t;
  std::string rest = url.substr(8);
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) t.path = rest.substr(slash);
  std::string host_text = authority;
  bool bracketed = !authority.empty() && authority[0] == '[';
  // A bracketed address holds colons of its own, so the port's colon is looked for only after the
  // closing bracket.
  size_t colon = bracketed ? authority.find(':', authority.find(']')) : authority.rfind(':');
  if (colon != std::string::npos) {
    auto port = read_number(std::string_view(authority).substr(colon + 1), 10, 65535);
    if (!port) protocol("a signed blob URL has an unreadable port");
    t.port = uint16_t(*port);
    host_text = authority.substr(0, colon);
  }
  t.host = host_text;
  // An address in brackets names IPv6; the brackets are not part of the host.
  if (bracketed && host_text.size() >= 2 && host_text.back() == ']') t.host = host_text.substr(1, host_text.size() - 2);
  if (t.host.empty()) protocol("a signed blob URL has no host");
  t.host_header = colon != std::string::npos ? host_text + ":" + std::to_string(t.port) : host_text;
  return t;
}

struct BlobResponse {
  uint16_t status = 0;
  bool keep_alive = false;
  std::vector<uint8_t> body;
};

// Failure of one exchange, which BlobPool::request catches and turns into a LinkError. stale marks
// a failure to send, or a connection closed before the first response line, where a new connection
// may still succeed.
struct ExchangeError {
  bool stale;
  std::string text;
};

// One TLS connection to one host and port. Its io_context runs only inside run, so each operation
// blocks the caller. BlobPool::connect connects the socket before the first exchange, and
// exchanges follow one at a time, since they share the read window buf_ and pos_.
class BlobConn {
 public:
  BlobConn(asio::ssl::context& ctx, const BlobTarget& t, Timeouts to)
      : stream_(io_, ctx), host_(t.host), port_(t.port), timeouts_(to) {}

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  asio::io_context& io() { return io_; }
  tcp::socket& socket() { return stream_.next_layer(); }
  SSL* ssl() { return stream_.native_handle(); }

  // Runs one operation on this connection's own context within `limit`; on expiry the
  // socket is closed and the operation fails with timed_out.
  template <class Start>
  error_code run(std::chrono::milliseconds limit, Start start, size_t* n = nullptr) {
    // A timer already due when the operation completes can no longer be cancelled; its handler
    // then finds done set and leaves the socket open.
    bool done = false, expired = false;
    error_code result;
    asio::steady_timer timer(io_, limit);
    timer.async_wait([&](error_code ec) {
      if (ec || done) return;
      expired = true;
      error_code ignored;
      socket().close(ignored);
    });
    start([&](error_code ec, size_t got) {
      result = ec;
      if (n) *n = got;
      done = true;
      timer.cancel();
    });
    // A context that ran out of work is stopped, and without restart the next run would return at
    // once.
    io_.restart();
    io_.run();
    // Closing the socket makes the pending operation fail with an abort error; callers get
    // timed_out in its place.
    if (expired && result) result = asio::error::timed_out;
    return result;
  }

  BlobResponse exchange(const std::string& method, const BlobTarget& t, std::optional<std::span<const uint8_t>> body) {
    std::string head = method + " " + t.path + " HTTP/1.1\r\nHost: " + t.host_header + "\r\nUser-Agent: norv-sync\r\n";
    if (body) head += "Content-Length: " + std::to_string(body->size()) + "\r\nContent-Type: application/octet-stream\r\n";
    head += "\r\n";
    auto stale_send = [](const error_code& ec) { return ExchangeError{true, "cannot send the blob request: " + ec.message()}; };
    // The handshake is put off from connect to the first exchange and runs once per connection;
    // its failure counts as a failed send.
    if (!handshaken_) {
      error_code ec = run(timeouts_.io, [&](auto h) {
        stream_.async_handshake(asio::ssl::stream_base::client, [h](error_code ec) mutable { h(ec, 0); });
      });
      if (ec) throw stale_send(ec);
      handshaken_ = true;
    }
    std::vector<asio::const_buffer> out{asio::buffer(head)};
    if (body && !body->empty()) out.push_back(asio::buffer(body->data(), body->size()));
    error_code ec = run(timeouts_.io, [&](auto h) { asio::async_write(stream_, out, h); });
    if (ec) throw stale_send(ec);

    BlobResponse r;
    bool first = true, close = false, chunked = false;
    // A count and a flag rather than an optional: g++ cannot follow an optional's engaged flag
    // through the loop below and reports its value as maybe read unset, which it never is.
    bool has_length = false;
    uint64_t length = 0;
    for (;;) {
      std::string line;
      size_t total = 0;
      error_code lec = read_line(line);
      if (lec) {
        // A timeout is not in closed_early, so a host that is slow to answer does not get the
        // request a second time.
        if (first && closed_early(lec)) throw ExchangeError{true, "the blob host closed the connection: " + error_text(lec)};
        throw ExchangeError{false, "cannot read the blob response: " + error_text(lec)};
      }
      // read_line gives an empty line only at the end of the stream; a blank line still holds its
      // newline.
      if (line.empty()) {
        if (first) throw ExchangeError{true, "the blob host closed the connection: unexpected end of file"};
        throw ExchangeError{false, "the blob host sent no status line"};
      }
      first = false;
      total = line.size();
      std::string status_line = trim(line);
      size_t sp = status_line.find_first_of(" \t");
      std::string version = status_line.substr(0, sp);
      // "HTTP/1.1 200 OK" leaves "200 OK" here and "200" after the next line. Without a blank the
      // text is empty, which read_number refuses.
      std::string code_text = sp == std::string::npos ? "" : trim(status_line.substr(sp));
      code_text = code_text.substr(0, code_text.find_first_of(" \t"));
      auto code = read_number(code_text, 10, 65535);
      if (!code) throw ExchangeError{false, "the blob host sent no status line"};
      r.status = uint16_t(*code);
      // Each head starts afresh, so nothing an interim 1xx response declared carries over to the
      // final one.
      close = version == "HTTP/1.0";
      chunked = false;
      has_length = false;
      for (;;) {
        std::string h;
        error_code hec = read_line(h);
        if (hec && !is_eof(hec)) throw ExchangeError{false, "cannot read the blob response head: " + error_text(hec)};
        total += h.size();
        // total counts the status line and the header lines with their line ends. A stream that
        // ends before the blank line fails here too.
        if (hec || h.empty() || total > 65536) throw ExchangeError{false, "the blob host sent no complete response head"};
        while (!h.empty() && (h.back() == '\r' || h.back() == '\n')) h.pop_back();
        if (h.empty()) break;
        size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower(h.substr(0, colon));
        std::string value = lower(trim(std::string_view(h).substr(colon + 1)));
        if (name == "connection") {
          if (value.find("close") != std::string::npos) close = true;
          else if (value.find("keep-alive") != std::string::npos) close = false;
        } else if (name == "transfer-encoding") {
          chunked = value.find("chunked") != std::string::npos;
        } else if (name == "content-length") {
          const auto n = read_number(value, 10, UINT64_MAX);
          if (!n) throw ExchangeError{false, "the blob host sent an unreadable Content-Length"};
          length = *n;
          has_length = true;
        }
      }
      if (r.status < 100 || r.status > 199) break;
    }
    r.keep_alive = !close;
    if (r.status == 204 || r.status == 304) return r;
    if (chunked) {
      read_chunked(r.body);
    } else if (has_length) {
      // Checked before reserve, so an announced length cannot ask for more memory than one blob
      // may take.
      if (length > link::kMaxBlob) throw ExchangeError{false, "the blob host sent more than a blob"};
      r.body.reserve(size_t(length));
      read_exact(size_t(length), r.body);
    } else {
      for (;;) {
        if (pos_ < buf_.size()) {
          r.body.insert(r.body.end(), buf_.begin() + long(pos_), buf_.end());
          pos_ = buf_.size();
        }
        if (r.body.size() > link::kMaxBlob) throw ExchangeError{false, "the blob host sent more than a blob"};
        error_code fec = fill();
        if (is_eof(fec)) break;
        if (fec) throw ExchangeError{false, "cannot read the blob response: " + fec.message()};
      }
      r.keep_alive = false;
    }
    return r;
  }

  void close() {
    error_code ignored;
    socket().close(ignored);
  }

 private:
  // Reads more bytes into the 8 KiB window.
  error_code fill() {
    // The window restarts only once it is fully consumed, so unread bytes are not lost. The
    // readers here drain it before filling, which keeps it at 8 KiB.
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    }
    size_t old = buf_.size();
    buf_.resize(old + 8192);
    size_t n = 0;
    error_code ec = run(timeouts_.io, [&](auto h) { stream_.async_read_some(asio::buffer(buf_.data() + old, 8192), h); }, &n);
    // Cuts the room back to the bytes that arrived; filler left behind would be read as response
    // data.
    buf_.resize(old + (ec ? 0 : n));
    return ec;
  }

  // A line with its "\n"; empty with no error at the end of the stream before any byte.
  error_code read_line(std::string& line) {
    error_code ec = read_raw_line(line);
    if (!ec && !norv::text::valid_utf8(line)) return kNotUtf8;
    return ec;
  }

  // A line may span several windows: what is held moves to line, the window is refilled and the
  // search repeats. Bytes after the newline stay for the next read.
  error_code read_raw_line(std::string& line) {
    line.clear();
    for (;;) {
      auto nl = std::find(buf_.begin() + long(pos_), buf_.end(), '\n');
      if (nl != buf_.end()) {
        line.append(buf_.begin() + long(pos_), nl + 1);
        pos_ = size_t(nl + 1 - buf_.begin());
        return {};
      }
      line.append(buf_.begin() + long(pos_), buf_.end());
      pos_ = buf_.size();
      // Ends a line that never breaks. Up to 65536 bytes may be held when one more window is
      // added, so a line has at most 73728.
      if (line.size() > 65536) return {};  // the head bound decides
      error_code ec = fill();
      if (ec) {
        if (is_eof(ec) && line.empty()) return {};
        if (is_eof(ec)) return {};  // a last line without its end
        return ec;
      }
    }
  }

  void read_exact(size_t n, std::vector<uint8_t>& out) {
    while (n > 0) {
      if (pos_ < buf_.size()) {
        size_t take = std::min(n, buf_.size() - pos_);
        out.insert(out.end(), buf_.begin() + long(pos_), buf_.begin() + long(pos_ + take));
        pos_ += take;
        n -= take;
        continue;
      }
      error_code ec = fill();
      if (is_eof(ec)) throw ExchangeError{false, "the blob host closed the connection mid-body"};
      if (ec) throw ExchangeError{false, "cannot read the blob response: " + ec.message()};
    }
  }

  void read_chunked(std::vector<uint8_t>& out) {
    for (;;) {
      std::string line;
      error_code ec = read_line(line);
      if (ec) throw ExchangeError{false, "cannot read the blob response: " + error_text(ec)};
      if (line.empty()) throw ExchangeError{false, "the blob host closed the connection mid-body"};
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      // A chunk extension after the semicolon is dropped: "1a;x=1" gives 26.
      auto size = read_number(trim(line.substr(0, line.find(';'))), 16, UINT64_MAX);
      if (!size) throw ExchangeError{false, "the blob host sent an unreadable chunk size"};
      if (*size == 0) {
        // Trailers are read and discarded, or they would be taken for the next response's status
        // line.
        for (;;) {
          std::string trailer;
          error_code tec = read_line(trailer);
          if (tec) throw ExchangeError{false, "cannot read the blob response: " + error_text(tec)};
          while (!trailer.empty() && (trailer.back() == '\r' || trailer.back() == '\n')) trailer.pop_back();
          if (trailer.empty()) return;
        }
      }
      // out starts empty and each chunk passes this test, so it never exceeds kMaxBlob and the
      // subtraction cannot wrap.
      if (*size > link::kMaxBlob - out.size()) throw ExchangeError{false, "the blob host sent more than a blob"};
      read_exact(size_t(*size), out);
      // Consumes the line end that read_exact leaves after the chunk's data; otherwise it would be
      // read as the next size line.
      std::string end;
      error_code eec = read_line(end);
      if (eec) throw ExchangeError{false, "cannot read the blob response: " + error_text(eec)};
      if (end.empty()) throw ExchangeError{false, "the blob host closed the connection mid-body"};
    }
  }

  // Declared before stream_, which is built on it and must be destroyed first.
  asio::io_context io_{1};
  asio::ssl::stream<tcp::socket> stream_;
  std::string host_;
  uint16_t port_;
  Timeouts timeouts_;
  bool handshaken_ = false;
  std::vector<char> buf_;
  size_t pos_ = 0;

  friend class BlobPool;
};

BlobPool::BlobPool(std::shared_ptr<asio::ssl::context> tls, Timeouts t) : tls_(std::move(tls)), timeouts_(t) {}
BlobPool::~BlobPool() = default;

size_t BlobPool::idle_count() const {
  std::lock_guard lock(m_);
  return idle_.size();
}

// Returns a connected socket whose TLS handshake is still to come. Addresses are tried in the
// resolver's order, each with the full connect timeout; when all fail, only the last error is
// reported.
std::unique_ptr<BlobConn> BlobPool::connect(const BlobTarget& t) {
  auto conn = std::make_unique<BlobConn>(*tls_, t, timeouts_);
  try {
    tls::bind_host(conn->ssl(), t.host);
  } catch (const LinkError&) {
    protocol("a signed blob URL has an unusable host name");
  }
  tcp::resolver resolver(conn->io());
  error_code ec;
  auto results = resolver.resolve(t.host, std::to_string(t.port), ec);
  if (ec) throw LinkError::transport("cannot resolve the blob host: " + ec.message());
  if (results.empty()) throw LinkError::transport("cannot reach the blob host: it resolved to no address");
  error_code last;
  bool connected = false;
  for (const auto& entry : results) {
    error_code ignored;
    // A failed attempt may leave the socket open. Once closed, async_connect opens it anew for the
    // next address's family, so IPv6 and IPv4 entries can follow each other.
    conn->socket().close(ignored);
    last = conn->run(timeouts_.connect, [&](auto h) {
      conn->socket().async_connect(entry.endpoint(), [h](error_code ec) mutable { h(ec, 0); });
    });
    if (!last) {
      connected = true;
      break;
    }
  }
  if (!connected) throw LinkError::transport("cannot reach the blob host: " + last.message());
  conn->socket().set_option(tcp::no_delay(true), ec);  // a failure only costs latency
  return conn;
}

// Takes an idle connection to the same host and port or opens a new one, runs the exchange, judges
// the status, and keeps the connection if it can be reused. A status outside 2xx closes it and
// throws.
std::vector<uint8_t> BlobPool::request(const std::string& method, const std::string& url,
                                       std::optional<std::span<const uint8_t>> body) {
  validate_signed_url(url);
  BlobTarget t = BlobTarget::parse(url);
  std::unique_ptr<BlobConn> conn;
  {
    // The lock covers only the move out of idle_. After that this call alone owns the connection,
    // so requests on other threads can run meanwhile.
    std::lock_guard lock(m_);
    for (size_t i = idle_.size(); i-- > 0;) {
      if (idle_[i]->host() == t.host && idle_[i]->port() == t.port) {
        conn = std::move(idle_[i]);
        // Fills the gap with the last entry instead of shifting. When i is the last one, the
        // self-move leaves an empty pointer for pop_back to drop.
        idle_[i] = std::move(idle_.back());
        idle_.pop_back();
        break;
      }
    }
  }
  BlobResponse r;
  bool done = false;
  if (conn) {
    try {
      r = conn->exchange(method, t, body);
      done = true;
    } catch (const ExchangeError& e) {
      conn->close();
      conn.reset();
      // A stale failure falls through to a new connection below; any other is final.
      if (!e.stale) throw LinkError::transport(e.text);
    }
  }
  if (!done) {
    conn = connect(t);
    try {
      // stale no longer matters on a new connection: each failure is reported, so a request is
      // tried at most twice.
      r = conn->exchange(method, t, body);
    } catch (const ExchangeError& e) {
      conn->close();
      throw LinkError::transport(e.text);
    }
  }
  // Tested before the general status check, because a redirect is a protocol error while other bad
  // statuses, such as 404 or 500, are transport errors.
  if (r.status >= 300 && r.status <= 399) {
    conn->close();
    protocol(
        "the blob host answered with a redirect; norv never follows one, because a signed URL authorises exactly one host to "
        "receive this vault's ciphertext");
  }
  if (r.status < 200 || r.status > 299) {
    conn->close();
    throw LinkError::transport("the blob host answered " + std::to_string(r.status));
  }
  if (r.keep_alive) {
    std::lock_guard lock(m_);
    // With kMaxIdle connections already waiting, conn is not moved and gets closed below; once
    // moved it is null and the close is skipped.
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(conn));
  }
  if (conn) conn->close();
  return std::move(r.body);
}

std::vector<uint8_t> BlobPool::get(const std::string& url) { return request("GET", url, std::nullopt); }

void BlobPool::put(const std::string& url, std::span<const uint8_t> bytes) { request("PUT", url, bytes); }

}  // namespace norv::proto::blobhost
