// Opening a link over TLS (see open.hpp).
#include "proto/ws/open.hpp"

namespace norv::proto::ws::detail {

std::shared_ptr<TlsTask> open_tls(std::shared_ptr<Queues> q, asio::io_context& io, asio::ssl::context& ctx,
                                  const Opening& o) {
  auto task = std::make_shared<TlsTask>(std::move(q), io, ctx);
  open_task(task, o);
  return task;
}

}  // namespace norv::proto::ws::detail
