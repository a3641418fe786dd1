// The sync protocol's text frames: what the client writes (compact JSON, keys in a fixed order,
// "t" first) and what it reads from the server (an object with "t" anywhere, or an array with
// the tag first), with the JSON reader's exact messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/record.hpp"
#include "proto/cas.hpp"
#include "proto/values.hpp"

namespace norv::proto::frames {

enum class OpKind { Put, Del, Mv };
enum class RejectCode { Stale, Quota, TooBig };
enum class UrlMethod { Get, Put };

std::string_view text_of(OpKind k);
std::string_view text_of(RejectCode c);
std::string_view text_of(UrlMethod m);

struct FileOp {
  Uuid path_id;
  PathHash path_hash{};
  std::vector<uint8_t> enc_path;
  OpKind kind = OpKind::Put;
  std::optional<cas::Cid> cid;
  std::vector<cas::Cid> chunks;
  std::optional<cas::Cid> prev_cid;
  uint64_t size = 0;
  int64_t mtime_ms = 0;
  int64_t ctime_ms = 0;
  uint32_t epoch = 0;

  void write(std::string& out) const;
  // The object form, as a commit, an op frame or a state file holds it.
  static FileOp read(const json::Content& object);
  bool operator==(const FileOp&) const = default;
};

// FileOp's fields, one row each: how a commit, an op frame and a state file hold one.
std::span<const json::Field<FileOp>> file_op_fields();

struct HistoryItem {
  int64_t seq = 0;
  OpKind kind = OpKind::Put;
  uint64_t size = 0;
  int64_t mtime_ms = 0;
  Uuid device_id;
  std::optional<cas::Cid> cid;
  bool operator==(const HistoryItem&) const = default;
};

namespace client {
struct Hello {
  uint32_t v = 1;
  std::string token;
  Uuid vault_id;
  std::vector<uint8_t> key_hash;
  int64_t since_seq = 0;
  Uuid device_id;
  std::string device_name;
  std::vector<std::string> caps;
  uint32_t epoch = 0;
};
struct Commit {
  Uuid client_op_id;
  int64_t base_seq = 0;
  std::vector<FileOp> ops;
};
struct Blob {
  cas::Cid cid;
  uint64_t size = 0;
  uint32_t n_frames = 1;
};
struct Want {
  std::vector<cas::Cid> cids;
};
struct History {
  Uuid path_id;
  int64_t before_seq = 0;
  uint32_t limit = 0;
};
struct Restore {
  Uuid path_id;
  int64_t seq = 0;
};
struct Ping {};
}  // namespace client

struct ClientFrame {
  std::variant<client::Hello, client::Commit, client::Blob, client::Want, client::History, client::Restore,
               client::Ping>
      v;
  // Compact JSON, no white space, no line end.
  std::string to_json() const;
};

namespace server {
struct Ready {
  int64_t seq = 0;
  uint64_t storage_used = 0, storage_limit = 0;
  int64_t server_time_ms = 0;
  bool operator==(const Ready&) const = default;
};
struct Op {
  int64_t seq = 0;
  Uuid device_id;
  std::optional<Uuid> author;
  FileOp op;
  bool operator==(const Op&) const = default;
};
struct OpsEnd {
  int64_t seq = 0;
  bool operator==(const OpsEnd&) const = default;
};
struct Accepted {
  Uuid client_op_id;
  int64_t seq = 0;
  std::vector<cas::Cid> need;
  bool operator==(const Accepted&) const = default;
};
struct Rejected {
  Uuid client_op_id;
  RejectCode code = RejectCode::Stale;
  int64_t head_seq = 0;
  std::optional<cas::Cid> head_cid;
  bool operator==(const Rejected&) const = default;
};
struct Blob {
  cas::Cid cid;
  uint64_t size = 0;
  uint32_t n_frames = 0;
  bool operator==(const Blob&) const = default;
};
struct Url {
  cas::Cid cid;
  UrlMethod method = UrlMethod::Get;
  std::string url;
  int64_t expires_at = 0;
  bool operator==(const Url&) const = default;
};
struct History {
  std::vector<HistoryItem> items;
  bool more = false;
  bool operator==(const History&) const = default;
};
struct Pong {
  int64_t seq = 0;
  bool operator==(const Pong&) const = default;
};
struct Err {
  std::string code, msg;
  bool fatal = false;
  bool operator==(const Err&) const = default;
};
}  // namespace server

struct ServerFrame {
  std::variant<server::Ready, server::Op, server::OpsEnd, server::Accepted, server::Rejected, server::Blob,
               server::Url, server::History, server::Pong, server::Err>
      v;
  // One whole text message; json::JsonReadError whose what() is the full message with position.
  static ServerFrame decode(std::string_view text);
  bool operator==(const ServerFrame&) const = default;
};

}  // namespace norv::proto::frames
