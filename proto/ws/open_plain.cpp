// Opening a link over plain TCP (see open.hpp).
#include "proto/ws/open.hpp"

namespace norv::proto::ws::detail {

std::shared_ptr<PlainTask> open_plain(std::shared_ptr<Queues> q, asio::io_context& io, const Opening& o) {
  auto task = std::make_shared<PlainTask>(std::move(q), io);
  open_task(task, o);
  return task;
}

}  // namespace norv::proto::ws::detail
