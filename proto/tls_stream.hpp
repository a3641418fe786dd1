// The TLS stream under the link's WebSocket. OpenSSL reads and writes the non-blocking
// socket itself through a BIO of ours that reads ahead in large gulps: records go from the
// kernel into the BIO's buffer, each is handed to OpenSSL whole, decrypted in its record buffer
// and its plaintext copied once into the caller's buffer, and one read returns every record that
// has already arrived. (Asio's TLS stream moves each record through two more buffers and returns
// one record per read; OpenSSL's own read-ahead moves what is left of its buffer to the front
// before every record, a cost that grows with the square of the gulp.)
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace norv::proto::tls {

namespace detail {
// What the socket BIOs of one stream share: the socket and the gulp read ahead of OpenSSL.
struct SocketState {
  int fd = -1;
  std::unique_ptr<uint8_t[]> ahead;  // never zeroed: only bytes that came from the socket are read
  size_t size = 0, at = 0, end = 0;
};

// A socket BIO that writes with MSG_NOSIGNAL: a peer gone away is an error to report, never a
// SIGPIPE that ends the process.
inline SocketState& state_of(BIO* b) { return *static_cast<SocketState*>(BIO_get_data(b)); }
inline bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }
inline int bio_write(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t r = ::send(state_of(b).fd, data, size_t(len), MSG_NOSIGNAL);
  if (r < 0 && would_block(errno)) BIO_set_retry_write(b);
  return int(r);
}
// OpenSSL asks for a record's head, then for its body: both come from the gulp, which one
// system call refills with whatever has arrived once it is used up.
inline int bio_read(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  if (len <= 0) return 0;
  SocketState& st = state_of(b);
  if (st.at == st.end) {
    st.at = st.end = 0;
    ssize_t r = ::recv(st.fd, st.ahead.get(), st.size, 0);
    if (r <= 0) {
      if (r < 0 && would_block(errno)) BIO_set_retry_read(b);
      return int(r);
    }
    st.end = size_t(r);
  }
  size_t n = std::min(size_t(len), st.end - st.at);
  std::memcpy(data, st.ahead.get() + st.at, n);
  st.at += n;
  return int(n);
}
inline long bio_ctrl(BIO* b, int cmd, long, void*) {
  if (cmd == BIO_CTRL_FLUSH) return 1;
  // Bytes read ahead but not yet taken count as pending, as for OpenSSL's own buffers.
  if (cmd == BIO_CTRL_PENDING) {
    SocketState& st = state_of(b);
    return long(st.end - st.at);
  }
  return 0;
}
// SSL_get_error looks at the error queue only for an entry: a queue where none is found is as
// good as empty. Clearing one that is already empty still walks every slot, once per record.
inline void clear_errors() {
  if (ERR_peek_last_error() != 0) ERR_clear_error();
}
inline int bio_puts(BIO* b, const char* s) { return bio_write(b, s, int(std::strlen(s))); }
inline BIO* socket_bio(SocketState& state) {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "norv socket");
    if (m) {
      BIO_meth_set_write(m, bio_write);
      BIO_meth_set_read(m, bio_read);
      BIO_meth_set_puts(m, bio_puts);
      BIO_meth_set_ctrl(m, bio_ctrl);
    }
    return m;
  }();
  BIO* b = method ? BIO_new(method) : nullptr;
  if (!b) return nullptr;
  BIO_set_data(b, &state);
  BIO_set_init(b, 1);
  return b;
}
}  // namespace detail

// Over a socket of any executor: the link's own loop names its executor's type, which spares
// every operation the type-erased executor's code.
template <class Executor>
class BasicStream {
 public:
  using socket_type = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
  using executor_type = typename socket_type::executor_type;
  using next_layer_type = socket_type;
  using error_code = boost::system::error_code;

  // Records are read ahead into a buffer this large (many records per system call).
  static constexpr size_t kReadAhead = 1u << 20;
  // Small leading buffers (a WebSocket frame head) are joined with what follows up to this much,
  // so that a head never travels as a TLS record of its own.
  static constexpr size_t kJoin = 16u << 10;
  static constexpr size_t kWriteGulp = 256u << 10;

  BasicStream(boost::asio::io_context& io, boost::asio::ssl::context& ctx) : sock_(io), ssl_(make_ssl(ctx)) {}
  // Over a socket already connected (the serving end of a test stand-in).
  BasicStream(socket_type sock, boost::asio::ssl::context& ctx) : sock_(std::move(sock)), ssl_(make_ssl(ctx)) {}
  ~BasicStream() {
    *alive_ = false;
    SSL_free(ssl_);
  }
  BasicStream(const BasicStream&) = delete;
  BasicStream& operator=(const BasicStream&) = delete;

  executor_type get_executor() { return sock_.get_executor(); }
  socket_type& next_layer() { return sock_; }
  SSL* native_handle() { return ssl_; }

  // After the TCP connection is made: OpenSSL takes over the socket's reads and writes.
  template <class Handler>
  auto async_handshake(Handler&& handler) {
    return boost::asio::async_compose<Handler, void(error_code)>(HandshakeOp<false>{{*this}}, handler, sock_);
  }
  template <class Handler>
  auto async_accept(Handler&& handler) {
    return boost::asio::async_compose<Handler, void(error_code)>(HandshakeOp<true>{{*this}}, handler, sock_);
  }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(error_code, size_t)>(ReadOp<MutableBuffers>{*this, buffers}, handler,
                                                                          sock_);
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(error_code, size_t)>(WriteOp<ConstBuffers>{*this, buffers}, handler,
                                                                          sock_);
  }

  // Bytes written are gathered and go to the socket when the gulp is full or, for the rest, on the
  // loop's next turn unless another write comes first: a composed write hands its bytes over
  // 64 KiB at a time, and a flush after each piece would send a blob as that many small sends.
  // True while written bytes wait in the stream to be sent.
  bool gathered() { return attached_ && !held_ && !flush_failed_ && BIO_wpending(SSL_get_wbio(ssl_)) > 0; }

  // Keeps every record written, up to `most` bytes, until release(), which sends them all: a
  // sender whose records are sealed before the first one leaves (the test stand-in, when its own
  // sealing must not set the pace of what it sends). False when bytes are already gathered.
  bool hold(size_t most) {
    BIO* wbio = attached_ ? SSL_get_wbio(ssl_) : nullptr;
    if (!wbio || held_ || BIO_wpending(wbio) > 0 || most > size_t(INT_MAX) || most < kWriteGulp) return false;
    // The buffer BIO drops what it holds when resized: it is empty here.
    if (BIO_set_write_buffer_size(wbio, long(most)) != 1) return false;
    held_ = grown_ = true;
    return true;
  }
  void release() {
    if (!held_) return;
    held_ = false;
    flush_soon();
  }
  // Sends what is gathered on the loop's next turn, waiting for room in the socket if need be.
  void flush_soon() {
    // A flush already waiting for room in the socket sends what is gathered by then.
    if (flush_posted_ || flush_waiting_ || !gathered()) return;
    flush_posted_ = true;
    boost::asio::post(sock_.get_executor(), [this, alive = alive_] {
      if (!*alive) return;
      flush_posted_ = false;
      flush_gathered();
    });
  }

  // Sends close_notify when the socket takes it at once; never waits for the peer's. A socket
  // the close timer already closed gets none: its number may name another thread's file by now.
  void close_notify() {
    if (!attached_ || SSL_in_init(ssl_) || !sock_.is_open()) return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    BIO_flush(SSL_get_wbio(ssl_));
    ERR_clear_error();
  }

 private:
  enum class Step { Done, WantRead, WantWrite, Failed };

  static SSL* make_ssl(boost::asio::ssl::context& ctx) {
    SSL* ssl = SSL_new(ctx.native_handle());
    if (!ssl) throw std::bad_alloc();
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ssl;
  }

  // Maps an OpenSSL failure to the error codes Asio's own TLS stream reports, so that callers
  // tell an orderly end (eof, stream_truncated) from a failure the same way.
  static error_code failure(int ssl_error) {
    namespace err = boost::asio::error;
    if (ssl_error == SSL_ERROR_ZERO_RETURN) return err::eof;
    unsigned long e = ERR_peek_last_error();
    if (ssl_error == SSL_ERROR_SYSCALL) {
      int sys = errno;
      ERR_clear_error();
      if (e == 0 && sys == 0) return boost::asio::ssl::error::stream_truncated;
      if (e == 0) return error_code(sys, boost::system::system_category());
      return error_code(int(e), err::get_ssl_category());
    }
    ERR_clear_error();
    if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return boost::asio::ssl::error::stream_truncated;
    if (e == 0) return boost::asio::ssl::error::unspecified_system_error;
    return error_code(int(e), err::get_ssl_category());
  }

  // What an OpenSSL call that returned `r` asks for next; `ec` is set on failure.
  Step step(int r, error_code& ec) {
    if (r == 1) return Step::Done;
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ) return Step::WantRead;
    if (e == SSL_ERROR_WANT_WRITE) return Step::WantWrite;
    ec = failure(e);
    return Step::Failed;
  }

  // A write under way sends the rest itself and asks for a flush when it ends. A socket that fails
  // here fails the next read or write too, which reports it.
  void flush_gathered() {
    if (writing_ || flush_waiting_ || !gathered()) return;
    // The BIOs hold the descriptor's number: once the socket is closed it may name another file.
    if (!sock_.is_open()) {
      flush_failed_ = true;
      return;
    }
    BIO* wbio = SSL_get_wbio(ssl_);
    ERR_clear_error();
    if (BIO_flush(wbio) == 1) {
      // Once what was held has left, the gulp shrinks back (it is empty, so nothing is lost).
      if (grown_ && BIO_set_write_buffer_size(wbio, long(kWriteGulp)) == 1) grown_ = false;
      return;
    }
    bool retry = BIO_should_retry(wbio);
    ERR_clear_error();
    if (!retry) {
      flush_failed_ = true;
      return;
    }
    flush_waiting_ = true;
    sock_.async_wait(socket_type::wait_write, [this, alive = alive_](error_code ec) {
      if (!*alive) return;
      flush_waiting_ = false;
      if (!ec) flush_gathered();
    });
  }

  bool attach(error_code& ec) {
    if (attached_) return true;
    sock_.non_blocking(true, ec);
    if (ec) return false;
    // Records written are gathered up to kWriteGulp and sent together: one system call per gulp
    // rather than one per 16 KiB record (see flush_soon). Reads go through the gulp of `io_`.
    io_.fd = int(sock_.native_handle());
    io_.ahead.reset(new (std::nothrow) uint8_t[kReadAhead]);
    io_.size = kReadAhead;
    BIO* rbio = io_.ahead ? detail::socket_bio(io_) : nullptr;
    BIO* sink = detail::socket_bio(io_);
    BIO* wbio = BIO_new(BIO_f_buffer());
    if (!rbio || !sink || !wbio || BIO_set_write_buffer_size(wbio, kWriteGulp) != 1) {
      BIO_free(rbio);
      BIO_free(sink);
      BIO_free(wbio);
      ec = failure(SSL_ERROR_SSL);
      return false;
    }
    BIO_push(wbio, sink);
    SSL_set_bio(ssl_, rbio, wbio);  // the SSL owns the BIOs; the socket stays Asio's
    attached_ = true;
    return true;
  }

  // The common end of the operations below: a result found before any wait is posted, so that
  // no handler runs inside the call that started its operation.
  struct OpBase {
    BasicStream& s;
    bool waited = false, posted = false;
    error_code result{};
    size_t bytes = 0;

    template <class Self>
    void wait(Self& self, Step st) {
      waited = true;
      s.sock_.async_wait(st == Step::WantRead ? socket_type::wait_read : socket_type::wait_write, std::move(self));
    }
    template <class Self>
    void finish(Self& self, error_code ec, size_t n) {
      if (waited) return complete(self, ec, n);
      posted = true;
      result = ec;
      bytes = n;
      boost::asio::post(s.sock_.get_executor(), std::move(self));
    }
    template <class Self>
    void complete(Self& self, error_code ec, size_t n) {
      if constexpr (requires { self.complete(ec, n); }) self.complete(ec, n);
      else self.complete(ec);
    }
  };

  template <bool Server>
  struct HandshakeOp : OpBase {
    template <class Self>
    void operator()(Self& self, error_code ec = {}) {
      if (this->posted) return this->complete(self, this->result, 0);
      if (!ec) this->s.attach(ec);
      if (ec) return this->finish(self, ec, 0);
      ERR_clear_error();
      Step st = this->s.step(Server ? SSL_accept(this->s.ssl_) : SSL_connect(this->s.ssl_), ec);
      if (st == Step::WantRead || st == Step::WantWrite) return this->wait(self, st);
      this->finish(self, ec, 0);
    }
  };

  template <class MutableBuffers>
  struct ReadOp : OpBase {
    MutableBuffers buffers;
    ReadOp(BasicStream& s, const MutableBuffers& b) : OpBase{s}, buffers(b) {}

    template <class Self>
    void operator()(Self& self, error_code ec = {}) {
      if (this->posted) return this->complete(self, this->result, this->bytes);
      if (ec) return this->finish(self, ec, 0);
      boost::asio::mutable_buffer b;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
        b = boost::asio::mutable_buffer(*it);
        if (b.size() > 0) break;
      }
      if (b.size() == 0) return this->finish(self, ec, 0);
      auto* p = static_cast<uint8_t*>(b.data());
      size_t got = 0;
      // Everything already arrived, up to the buffer's end: one wake-up per gulp, not per record.
      while (got < b.size()) {
        size_t n = 0;
        detail::clear_errors();
        int r = SSL_read_ex(this->s.ssl_, p + got, b.size() - got, &n);
        if (r == 1) {
          got += n;
          continue;
        }
        Step st = this->s.step(r, ec);
        // Bytes in hand go first; a failure shows again on the next read.
        if (got > 0) {
          ec = {};
          break;
        }
        if (st == Step::WantRead || st == Step::WantWrite) return this->wait(self, st);
        break;
      }
      this->s.flush_soon();  // a read may have answered the peer (a key update)
      this->finish(self, ec, got);
    }
  };

  template <class ConstBuffers>
  struct WriteOp : OpBase {
    ConstBuffers buffers;
    const uint8_t* p = nullptr;
    size_t len = 0, written = 0;
    bool started = false;
    std::shared_ptr<bool> alive;  // a failed wait may come after the stream has gone
    WriteOp(BasicStream& s, const ConstBuffers& b) : OpBase{s}, buffers(b), alive(s.alive_) {}

    template <class Self>
    void operator()(Self& self, error_code ec = {}) {
      if (this->posted) return completed(self, this->result, this->bytes);
      if (ec) return done(self, ec, 0);
      if (!started) {
        started = true;
        this->s.writing_ = true;
        choose();
        if (len == 0) return done(self, ec, 0);
      }
      while (written < len) {
        size_t n = 0;
        detail::clear_errors();
        int r = SSL_write_ex(this->s.ssl_, p + written, len - written, &n);
        if (r == 1) {
          written += n;
          continue;
        }
        Step st = this->s.step(r, ec);
        if (st == Step::WantRead || st == Step::WantWrite) return this->wait(self, st);
        return done(self, ec, 0);
      }
      done(self, ec, written);
    }

    // The write counts as under way until its completion has run, and the flush is asked for
    // after it, so that a write the completion starts goes out in the same gulp.
    template <class Self>
    void done(Self& self, error_code ec, size_t n) {
      if (!this->waited) return this->finish(self, ec, n);
      completed(self, ec, n);
    }
    template <class Self>
    void completed(Self& self, error_code ec, size_t n) {
      if (!*alive) return this->complete(self, ec, n);
      BasicStream& s = this->s;
      s.writing_ = false;
      auto still = alive;  // the completion may end the stream, and this operation with it
      this->complete(self, ec, n);
      if (*still) s.flush_soon();
    }

    // The bytes this write sends: the first buffer as it stands, or, when it is small and more
    // follow, the leading bytes joined in the stream's own buffer.
    void choose() {
      auto it = boost::asio::buffer_sequence_begin(buffers), end = boost::asio::buffer_sequence_end(buffers);
      while (it != end && boost::asio::const_buffer(*it).size() == 0) ++it;
      if (it == end) return;
      boost::asio::const_buffer first(*it);
      size_t total = boost::asio::buffer_size(buffers);
      if (first.size() >= kJoin || first.size() == total) {
        p = static_cast<const uint8_t*>(first.data());
        len = first.size();
        return;
      }
      auto& j = this->s.join_;
      j.resize(std::min(total, kJoin));
      len = boost::asio::buffer_copy(boost::asio::buffer(j), buffers);
      p = j.data();
    }
  };

  socket_type sock_;
  bool writing_ = false, flush_posted_ = false, flush_waiting_ = false, flush_failed_ = false;
  bool held_ = false, grown_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for handlers that outlive the stream
  detail::SocketState io_;  // the SSL's BIOs point here; the SSL is freed first
  SSL* ssl_;
  bool attached_ = false;
  std::vector<uint8_t> join_;
};

// The WebSocket's closing handshake ends here: close_notify is offered, the socket is left to
// the link, which closes it.
template <class Executor>
void teardown(boost::beast::role_type, BasicStream<Executor>& s, boost::system::error_code& ec) {
  s.close_notify();
  ec = {};
}

template <class Executor, class Handler>
void async_teardown(boost::beast::role_type, BasicStream<Executor>& s, Handler&& handler) {
  s.close_notify();
  boost::asio::post(s.get_executor(), boost::beast::bind_front_handler(std::forward<Handler>(handler), boost::system::error_code{}));
}

using Stream = BasicStream<boost::asio::any_io_executor>;
// The link's: over its own loop.
using LoopStream = BasicStream<boost::asio::io_context::executor_type>;

}  // namespace norv::proto::tls
