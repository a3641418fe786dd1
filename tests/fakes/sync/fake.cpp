// The stand-in sync service: its store, switches and faults, and the protocol it speaks.
#include "tests/fakes/sync/fake.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "tests/fakes/sync/loop.hpp"

namespace norv::fakes::sync {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Plays a sync server for tests: vaults with an op log and blobs, spoken to over WebSocket frames,
// with large files moved through signed URLs on a BlobHost. Each connection runs a Conn, whose
// loop reads frames, answers them and pushes ops that other devices committed. All connections and
// the blob host's answers share one Fake::Impl guarded by its mutex m. That mutex is not recursive
// and sending takes it too, so methods collect what to send under the lock and send after
// releasing it. Switches stay set, while most faults are used up by the first step that meets
// them.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Client text may be anything; what the fake shows must still be JSON text.
std::string dump(const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

// The one list of mode names: set looks a name up here, and both its error text and switch_help
// print the names in this order.
const std::vector<std::pair<std::string, BlobMode>> kModes = {
    {"length", BlobMode::Length},       {"chunked", BlobMode::Chunked},    {"close", BlobMode::Close},
    {"continue", BlobMode::Continue},   {"no-content", BlobMode::NoContent}, {"redirect", BlobMode::Redirect},
    {"not-found", BlobMode::NotFound},  {"http10", BlobMode::Http10},      {"idle-close", BlobMode::IdleClose},
    {"drip", BlobMode::Drip},           {"bad-utf8", BlobMode::BadUtf8},
};
const std::vector<std::string> kRefusals = {"stale", "quota", "too_big", "too_many_ops", "stale_epoch"};

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
  return s;
}

// Twenty digits is the length of the largest 64-bit value, so longer text is refused at once. A
// 20-digit number that is still too large makes stoull throw, and that ends in the same
// SwitchError as a value out of range.
uint64_t whole(const std::string& name, const std::string& value, uint64_t lo, uint64_t hi) {
  bool ok = !value.empty() && value.size() <= 20 && value.find_first_not_of("0123456789") == std::string::npos;
  uint64_t v = 0;
  if (ok) {
    try {
      v = std::stoull(value);
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok || v < lo || v > hi)
    throw SwitchError(name + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" +
                      value + "\"");
  return v;
}

bool on_off(const std::string& name, const std::string& value) {
  if (value == "on") return true;
  if (value == "off") return false;
  throw SwitchError(name + " takes on or off, not \"" + value + "\"");
}

struct Op {
  int64_t seq;
  std::string device;
  std::string frame;  // the op frame as sent
};

// What is kept of an accepted commit, so that the same client_op_id from the same device can be
// answered again without adding its ops twice.
struct Commit {
  std::string digest;  // the ops as received
  int64_t seq;
  std::vector<std::string> cids;
};

struct Vault {
  std::string key_hash;
  std::vector<std::string> tokens;  // empty: the server's
  // Kept in ascending seq, which is why head can read the last entry. Neighbours share a seq when
  // seq_per_commit is on.
  std::vector<Op> ops;
  std::map<std::string, std::string> blobs;  // cid to sealed bytes
  // Filled at commit time from the size an op declares, so a cid can be here before its bytes
  // exist in blobs.
  std::set<std::string> large;               // cids of files that move through URLs
  std::map<std::pair<std::string, std::string>, Commit> commits;
  int64_t head() const { return ops.empty() ? 0 : ops.back().seq; }
  // Storage in use is the sum of the stored bytes, each cid counted once, and not the sizes that
  // ops declare.
  uint64_t used() const {
    uint64_t n = 0;
    for (const auto& [cid, bytes] : blobs) n += bytes.size();
    return n;
  }
};

// A non-empty chunks list wins over cid. An op with chunks [a, b] and cid c gives a and b; with an
// empty chunks list it gives c. Entries that are not strings are skipped.
std::vector<std::string> cids_of(const ordered_json& op) {
  std::vector<std::string> out;
  if (op.contains("chunks") && op["chunks"].is_array() && !op["chunks"].empty()) {
    for (const auto& c : op["chunks"])
      if (c.is_string()) out.push_back(c.get<std::string>());
  } else if (op.contains("cid") && op["cid"].is_string()) {
    out.push_back(op["cid"].get<std::string>());
  }
  return out;
}

}  // namespace

struct Fake::Impl : std::enable_shared_from_this<Fake::Impl> {
  Options options;
  mutable std::mutex m;
  Switches sw;
  Faults faults;
  std::map<std::string, Vault> vaults;
  // The map sorts by id, so the order of registration is kept here; the first entry is the vault
  // that head() reports.
  std::vector<std::string> vault_order;
  std::vector<std::string> frames;
  std::vector<std::string> pongs;
  std::vector<std::string> errors;
  std::set<std::string> sigs;  // signatures of URLs handed out
  size_t hellos = 0;
  uint64_t next_sig = 1;
  std::unique_ptr<BlobHost> host;
  std::unique_ptr<Server> server;

  // The caller must hold m. The key hash is stored only when the vault is new; for a known vault
  // the argument is ignored, and hello compares the two itself.
  Vault& vault(const std::string& id, const std::string& key_hash) {
    auto [it, fresh] = vaults.try_emplace(id);
    if (fresh) {
      it->second.key_hash = key_hash;
      vault_order.push_back(id);
    }
    return it->second;
  }

  // A verdict from options.authorize settles the matter. Otherwise a vault's own token list
  // replaces the server's, and an empty list or an unknown vault falls back to options.tokens. It
  // runs with m held, so authorize must not call back into a Fake method that locks m.
  bool token_ok(const std::string& vault, const std::string& token) const {
    if (options.authorize)
      if (auto verdict = options.authorize(vault, token)) return *verdict;
    auto it = vaults.find(vault);
    const auto& tokens = it != vaults.end() && !it->second.tokens.empty() ? it->second.tokens : options.tokens;
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
  }

  // The caller must hold m. Signatures are a running count, so every URL differs, and they stay in
  // sigs, so one URL serves repeated requests.
  std::string signed_url(const std::string& cid) {
    std::string sig = std::to_string(next_sig++);
    sigs.insert(sig);
    return host->url("/blob/" + cid + "?sig=" + sig);
  }

  BlobHost::Reply answer(const BlobHost::Request& req);
  void serve(Session& s);
};

namespace {

// One connection's view: the client's device, its vault, what it has been sent.
class Conn {
 public:
  Conn(Fake::Impl& f, Session& s) : f_(f), s_(s) {}

  void run() {
    auto last_heard = Clock::now(), last_ping = Clock::now();
    uint64_t pings = 0;
    // Bounded: a quiet client is closed, and the server's lifetime ends every read anyway.
    for (size_t turn = 0; turn < 10'000'000 && !gone_; ++turn) {
      // The short timeout is the clock of the connection: on an idle link it is what leads to the
      // restart check, the pings and the push of other devices' ops, about every 20 ms.
      Message m = s_.read(20ms);
      if (m.kind == Message::Kind::Closed) return;
      if (m.kind == Message::Kind::Timeout) {
        if (s_.restarted()) return;
        std::chrono::milliseconds quiet, ping_every;
        {
          std::lock_guard lock(f_.m);
          quiet = f_.sw.quiet;
          ping_every = f_.sw.ping_every;
          // Pongs are moved out of the session into the shared list, where snapshot can show them
          // after the connection has ended.
          for (auto& p : s_.pongs) f_.pongs.push_back(p);
          s_.pongs.clear();
        }
        if (Clock::now() - last_heard > quiet) return s_.close();
        // The first ping comes one full interval after the start. The test runs once per timeout,
        // so on an idle link an interval of 50 ms fires at about 60 ms.
        if (ping_every.count() > 0 && Clock::now() - last_ping >= ping_every) {
          last_ping = Clock::now();
          s_.ping("norv-fake-" + std::to_string(++pings));
        }
        live();
        continue;
      }
      last_heard = Clock::now();
      if (m.kind == Message::Kind::Binary) {
        binary(std::move(m.data));
        continue;
      }
      {
        std::lock_guard lock(f_.m);
        // Recorded before parsing, so malformed frames show up in the snapshot as well.
        f_.frames.push_back(m.data);
      }
      try {
        text(m.data);
      } catch (const nlohmann::json::exception&) {
        err("bad_frame", "a field of this frame has the wrong type", true);
      }
      live();
    }
  }

 private:
  // Sends one frame; false once the connection is gone (a fault may end it here).
  bool send(const std::string& frame) {
    if (gone_) return false;
    bool bad = false, stray = false;
    {
      std::lock_guard lock(f_.m);
      // The count is shared by all connections. With 2, two more frames go out and the third
      // attempt drops the link instead; -1 means the fault is off. The extra messages of the two
      // faults below are not counted.
      if (f_.faults.close_after_frames == 0) {
        f_.faults.close_after_frames = -1;
        gone_ = true;
      } else if (f_.faults.close_after_frames > 0) {
        --f_.faults.close_after_frames;
      }
      // Swapping with a local false reads the flag and clears it in one step under the lock, so
      // each of these faults hits one frame.
      std::swap(bad, f_.faults.bad_text);
      std::swap(stray, f_.faults.unannounced_binary);
    }
    if (gone_) {
      s_.drop();
      return false;
    }
    if (bad) s_.send_text("this is not a frame");
    if (stray) s_.send_binary("no blob frame announced these bytes");
    s_.send_text(frame);
    return true;
  }

  void err(const std::string& code, const std::string& msg, bool fatal) {
    send(dump(ordered_json{{"t", "err"}, {"code", code}, {"msg", msg}, {"fatal", fatal}}));
  }

  // An announcement and its binary messages; faults may corrupt the bytes or cut the blob.
  void send_blob(const std::string& cid, std::string bytes) {
    uint32_t n;
    bool wrong, cut;
    {
      std::lock_guard lock(f_.m);
      n = std::max<uint32_t>(1, f_.sw.n_frames);
      // Both faults are taken here, before the announcement, so they apply to this blob alone even
      // while other connections send theirs.
      wrong = std::exchange(f_.faults.wrong_bytes, false);
      cut = std::exchange(f_.faults.close_mid_blob, false);
    }
    // The XOR with a non-zero value is certain to change the first byte; an empty blob gets one
    // byte instead. This comes before the announcement, so the announced size fits the altered
    // bytes.
    if (wrong) bytes.empty() ? bytes.push_back('x') : void(bytes[0] = char(bytes[0] ^ 0x5a));
    if (!send(dump(ordered_json{{"t", "blob"}, {"cid", cid}, {"size", bytes.size()}, {"n_frames", n}}))) return;
    // Rounded up so that n parts cover everything: 10 bytes in 4 messages give parts of 3, 3, 3
    // and 1. When there are fewer bytes than messages the last ones are empty but still sent, to
    // keep the announced count.
    size_t part = (bytes.size() + n - 1) / n;
    for (uint32_t i = 0; i < n; ++i) {
      size_t at = std::min(bytes.size(), size_t(i) * part);
      std::string piece = bytes.substr(at, std::min(part, bytes.size() - at));
      // With four messages the cut falls in the third: two go out whole, then the start of a
      // message carrying half of its part.
      if (cut && (n == 1 || i == n / 2)) {
        // Half of a binary message, then the connection goes.
        s_.send_binary_start(piece.substr(0, piece.size() / 2));
        gone_ = true;
        s_.drop();
        return;
      }
      s_.send_binary(piece);
    }
  }

  // Op frames of one burst, in log order unless a fault duplicates or reorders them.
  void burst(std::vector<std::string> ops) {
    bool dup, reorder;
    {
      std::lock_guard lock(f_.m);
      // The flags are taken only by a burst that can show them: one op is enough to duplicate, but
      // reordering stays armed until a burst has at least two. Both together send the reversed
      // list with each op twice in a row.
      dup = !ops.empty() && std::exchange(f_.faults.dup_ops, false);
      reorder = ops.size() > 1 && std::exchange(f_.faults.reorder_ops, false);
    }
    if (reorder) std::reverse(ops.begin(), ops.end());
    for (const auto& op : ops) {
      if (!send(op)) return;
      if (dup && !send(op)) return;
    }
  }

  // Ops of other devices that arrived since this connection was last brought up to date.
  void live() {
    if (!vault_ || gone_) return;
    std::vector<std::string> out;
    {
      std::lock_guard lock(f_.m);
      Vault& v = f_.vaults[*vault_];
      for (const auto& op : v.ops)
        if (op.seq > delivered_ && op.device != device_) out.push_back(op.frame);
      delivered_ = v.head();
    }
    burst(std::move(out));
  }

  void binary(std::string bytes) {
    if (upload_cid_.empty()) {
      // Before hello an unannounced binary message is ignored without an answer; afterwards it
      // gets a non-fatal error.
      if (vault_) err("unexpected_binary", "no blob frame announced this binary message", false);
      return;
    }
    upload_buf_ += bytes;
    // The blob is stored only when the last announced message has arrived, so other connections
    // never see part of an upload.
    if (--upload_left_ > 0) return;
    std::lock_guard lock(f_.m);
    // Here the damage is done to the stored copy, in its middle byte, so later readers of this cid
    // keep getting the wrong bytes.
    if (std::exchange(f_.faults.corrupt_stored, false) && !upload_buf_.empty())
      upload_buf_[upload_buf_.size() / 2] = char(upload_buf_[upload_buf_.size() / 2] ^ 0x5a);
    f_.vaults[*vault_].blobs[upload_cid_] = std::move(upload_buf_);
    // An empty upload_cid_ is the sign that no upload is open. The buffer is cleared explicitly
    // because it has just been moved from.
    upload_cid_.clear();
    upload_buf_.clear();
  }

  void text(const std::string& data) {
    // With exceptions turned off, unparsable text comes back as a discarded value and gets the
    // same answer as a frame of the wrong shape.
    ordered_json f = ordered_json::parse(data, nullptr, false);
    if (f.is_discarded() || !f.is_object() || !f.contains("t") || !f["t"].is_string())
      return err("bad_frame", "a client frame is a JSON object with a text \"t\"", true);
    std::string t = f["t"].get<std::string>();
    if (t == "hello") return hello(f);
    // The handlers below dereference vault_ unchecked and rely on this test.
    if (!vault_) return err("hello_first", "the first frame must be hello", true);
    if (t == "ping") {
      int64_t head;
      {
        std::lock_guard lock(f_.m);
        head = f_.vaults[*vault_].head();
      }
      send(dump(ordered_json{{"t", "pong"}, {"seq", head}}));
      return;
    }
    if (t == "commit") return commit(f);
    if (t == "blob") {
      upload_cid_ = f.value("cid", "");
      // At least 1, because binary counts down before it compares and an unsigned 0 would wrap
      // round. A second announcement replaces an upload that is still unfinished.
      upload_left_ = std::max<uint32_t>(1, f.value("n_frames", 1u));
      upload_buf_.clear();
      return;
    }
    if (t == "want") return want(f);
    if (t == "history") return void(send(R"({"t":"history","items":[],"more":false})"));
    if (t == "restore") return err("not_supported", "this server does not restore versions", false);
    err("unknown_frame", "no client frame is called \"" + t + "\"", false);
  }

  void hello(const ordered_json& f) {
    std::vector<std::string> backlog;
    std::string ready;
    struct Refusal {
      std::string code, msg;
      bool fatal;
    };
    // The refusal is only noted under the lock and sent after it, since err goes through send,
    // which locks m again.
    std::optional<Refusal> refusal;
    {
      std::lock_guard lock(f_.m);
      ++f_.hellos;
      // The client gets no answer at all. The vault is not set either, so its next frame of
      // another kind is told that hello must come first.
      if (std::exchange(f_.faults.no_ready, false)) return;
      std::string token = f.value("token", "");
      std::string id = f.value("vault_id", "");
      std::string key = f.value("key_hash", "");
      if (std::exchange(f_.faults.fatal_err, false)) {
        refusal = Refusal{"server_error", "the server failed on purpose", true};
      } else if (f.value("v", 0) != 1) {
        refusal = Refusal{"bad_version", "this server speaks protocol version 1", true};
      } else if (!f_.token_ok(id, token)) {
        refusal = Refusal{"bad_token", "the token is not known here", true};
      } else if (id.empty()) {
        refusal = Refusal{"bad_hello", "hello names no vault_id", true};
      } else if (Vault& v = f_.vault(id, key); v.key_hash != key) {
        refusal = Refusal{"key_mismatch", "the key hash differs from the one this vault was registered with", false};
      } else {
        vault_ = id;
        device_ = f.value("device_id", "");
        int64_t since = f.value("since_seq", int64_t(0));
        // With storage_full the client is told that the whole limit is used, which agrees with the
        // quota refusal commit gives under the same fault.
        uint64_t used = f_.faults.storage_full ? f_.sw.storage_limit : v.used();
        ready = dump(ordered_json{{"t", "ready"},
                                  {"seq", v.head()},
                                  {"storage_used", used},
                                  {"storage_limit", f_.sw.storage_limit},
                                  {"server_time_ms", now_ms()}});
        // Unlike live, the backlog includes the device's own ops, so a client starting from 0 can
        // rebuild everything.
        for (const auto& op : v.ops)
          if (op.seq > since) backlog.push_back(op.frame);
        // Taken under the same lock as the backlog: an op committed from here on has a higher seq
        // and is left to live, so none is skipped or sent twice.
        delivered_ = v.head();
      }
    }
    if (refusal) return err(refusal->code, refusal->msg, refusal->fatal);
    bool ends = true;
    {
      std::lock_guard lock(f_.m);
      ends = !std::exchange(f_.faults.no_ops_end, false);
    }
    if (!send(ready)) return;
    burst(std::move(backlog));
    if (ends) send(dump(ordered_json{{"t", "ops_end"}, {"seq", delivered_}}));
  }

  // Returns the cids without a stored blob, each once and in the order given: for a, b, a with
  // only b stored, the result is a.
  std::vector<std::string> missing(const Vault& v, const std::vector<std::string>& cids) {
    std::vector<std::string> need;
    for (const auto& c : cids)
      if (!v.blobs.count(c) && std::find(need.begin(), need.end(), c) == need.end()) need.push_back(c);
    return need;
  }

  void commit(const ordered_json& f) {
    std::string id = f.value("client_op_id", "");
    // A base_seq that is absent or not an integer counts as 0, which makes any op of another
    // device look newer for the stale check.
    int64_t base = f.contains("base_seq") && f["base_seq"].is_number_integer() ? f["base_seq"].get<int64_t>() : 0;
    const ordered_json ops = f.contains("ops") && f["ops"].is_array() ? f["ops"] : ordered_json::array();
    // The digest is the ops written out again as JSON. Spacing in the frame makes no difference,
    // but the order of keys does, because ordered_json keeps it.
    std::string digest = dump(ops);
    std::string answer;
    std::vector<std::string> urls, before;
    auto rejected = [&](const std::string& code, int64_t head) {
      return dump(ordered_json{{"t", "rejected"}, {"client_op_id", id}, {"code", code}, {"head_seq", head}, {"head_cid", nullptr}});
    };
    // Builds the answer for new and repeated commits alike and must run with m held. The need list
    // is worked out afresh, so a repeat after some uploads asks only for what is still missing.
    auto accepted = [&](Vault& v, const Commit& c) {
      // Lower seqs of other devices reach this client before its answer.
      for (const auto& op : v.ops)
        if (op.seq > delivered_ && op.device != device_ && op.seq < c.seq) before.push_back(op.frame);
      delivered_ = std::max(delivered_, c.seq);
      auto need = missing(v, c.cids);
      for (const auto& cid : need)
        if (v.large.count(cid))
          urls.push_back(dump(ordered_json{{"t", "url"},
                                           {"cid", cid},
                                           {"method", "put"},
                                           {"url", f_.signed_url(cid)},
                                           {"expires_at", now_ms() / 1000 + 3600}}));
      return dump(ordered_json{{"t", "accepted"}, {"client_op_id", id}, {"seq", c.seq}, {"need", need}});
    };
    {
      // A unique_lock, because some refusals below have to release m before err can send.
      std::unique_lock lock(f_.m);
      Vault& v = f_.vaults[*vault_];
      auto key = std::make_pair(device_, id);
      // A repeat is recognised before any refusal is considered. It gets its first seq back even
      // if the log has moved on since, and it does not use up a queued refusal.
      if (auto known = v.commits.find(key); known != v.commits.end()) {
        if (known->second.digest != digest) {
          lock.unlock();
          return err("replay_mismatch", "other ops were committed under this client_op_id", false);
        }
        answer = accepted(v, known->second);
      } else {
        std::string code;
        // One queued code is spent per new commit. It takes the place of the checks further down
        // and is then answered in the same way as a code they would have found.
        if (!f_.faults.refuse.empty()) {
          code = f_.faults.refuse.front();
          f_.faults.refuse.pop_front();
        }
        std::vector<std::string> cids;
        uint64_t bytes = 0;
        bool big = false, old_epoch = false, puts = false;
        for (const auto& op : ops) {
          uint64_t size = op.contains("size") && op["size"].is_number_unsigned() ? op["size"].get<uint64_t>() : 0;
          // A move may carry new content as well as a put does; only a delete names none.
          const std::string kind = op.value("kind", "");
          if (kind != "del") {
            auto c = cids_of(op);
            cids.insert(cids.end(), c.begin(), c.end());
            // Only content that is not stored yet adds to bytes. With 900 of 1000 bytes used, a
            // put of 200 new bytes fails the quota, while the same put of a blob already held adds
            // 0 and passes. Any put still sets puts, so storage_full refuses both.
            const bool lacking = !missing(v, c).empty();
            if (lacking) bytes += size;
            if (kind == "put" || lacking) puts = true;
          }
          if (f_.sw.max_file && size > f_.sw.max_file) big = true;
          // An op without an epoch counts as epoch 0, so it is too old as soon as the switch is
          // above 0. A switch of 0 turns the check off.
          if (f_.sw.epoch && op.value("epoch", 0u) < f_.sw.epoch) old_epoch = true;
        }
        bool stale = false;
        if (f_.sw.stale)
          for (const auto& op : v.ops)
            if (op.seq > base && op.device != device_) stale = true;
        if (code.empty()) {
          // The first rule that matches gives the code, so a commit that is both too big and stale
          // is reported as too_big.
          if (f_.sw.max_ops && ops.size() > f_.sw.max_ops) code = "too_many_ops";
          else if (old_epoch) code = "stale_epoch";
          else if (big) code = "too_big";
          else if (stale) code = "stale";
          else if (puts && (f_.faults.storage_full || v.used() + bytes > f_.sw.storage_limit)) code = "quota";
        }
        // This code and stale_epoch go out as err frames; the remaining codes use a rejected
        // frame, which carries the current head.
        if (code == "too_many_ops") {
          lock.unlock();
          return err(code, "a commit may carry at most " + std::to_string(std::max<uint32_t>(1, f_.sw.max_ops)) + " ops", false);
        }
        if (code == "stale_epoch") {
          lock.unlock();
          return err(code, "the key epoch is now " + std::to_string(f_.sw.epoch), false);
        }
        if (!code.empty()) {
          answer = rejected(code, v.head());
        } else {
          int64_t seq = v.head();
          bool first = true;
          for (const auto& op : ops) {
            // From head 7, three ops get 8, 9 and 10, or all three get 8 when seq_per_commit is
            // on.
            if (!f_.sw.seq_per_commit || first) ++seq;
            first = false;
            ordered_json frame{{"t", "op"}, {"seq", seq}, {"device_id", device_}, {"author", nullptr}};
            for (const auto& [k, val] : op.items()) frame[k] = val;
            v.ops.push_back({seq, device_, dump(frame)});
            uint64_t size = op.contains("size") && op["size"].is_number_unsigned() ? op["size"].get<uint64_t>() : 0;
            // Decided by the declared size, as the bytes have not arrived yet. It has to come
            // before accepted, which hands out URLs for the cids marked here.
            if (size >= f_.sw.url_threshold)
              for (const auto& c : cids_of(op)) v.large.insert(c);
          }
          if (ops.empty()) ++seq;  // an empty commit still takes a seq of its own
          Commit c{digest, seq, cids};
          v.commits[key] = c;
          answer = accepted(v, c);
          // The commit is already stored at this point, so a client that sends it again is
          // answered as a repeat, with the same seq.
          if (std::exchange(f_.faults.no_answer, false)) return;
        }
      }
    }
    // The order matters to the client: earlier ops of other devices, then the answer, then the
    // URLs for cids that the answer lists under need.
    burst(std::move(before));
    if (!send(answer)) return;
    for (const auto& u : urls)
      if (!send(u)) return;
  }

  void want(const ordered_json& f) {
    if (!f.contains("cids") || !f["cids"].is_array()) return err("bad_frame", "want carries a list of cids", false);
    {
      std::lock_guard lock(f_.m);
      // One use silences one whole want frame, however many cids it lists.
      if (std::exchange(f_.faults.withhold_blobs, false)) return;
    }
    for (const auto& c : f["cids"]) {
      std::string cid = c.is_string() ? c.get<std::string>() : "";
      std::string bytes, url;
      bool known = false;
      {
        // The lock is taken anew for each cid and the bytes are copied out, so a long transfer
        // does not hold up other connections.
        std::lock_guard lock(f_.m);
        Vault& v = f_.vaults[*vault_];
        auto it = v.blobs.find(cid);
        if (it != v.blobs.end()) {
          known = true;
          if (v.large.count(cid)) url = f_.signed_url(cid);
          else bytes = it->second;
        }
      }
      if (!known) err("blob_absent", "no blob " + cid, false);
      else if (!url.empty())
        send(dump(ordered_json{{"t", "url"}, {"cid", cid}, {"method", "get"}, {"url", url}, {"expires_at", now_ms() / 1000 + 3600}}));
      else send_blob(cid, std::move(bytes));
      // A fault may have dropped the link while this cid was being sent, so the rest of the list
      // is given up.
      if (gone_) return;
    }
  }

  Fake::Impl& f_;
  Session& s_;
  std::optional<std::string> vault_;
  std::string device_;
  // Ops up to this seq have been sent to this client or deliberately passed over. hello sets it to
  // the head, and live and commit move it on from there.
  int64_t delivered_ = 0;
  std::string upload_cid_, upload_buf_;
  uint32_t upload_left_ = 0;
  bool gone_ = false;
};

std::string status_line(int code) {
  switch (code) {
    case 200: return "HTTP/1.1 200 OK\r\n";
    case 403: return "HTTP/1.1 403 Forbidden\r\n";
    default: return "HTTP/1.1 404 Not Found\r\n";
  }
}

}  // namespace

void Fake::Impl::serve(Session& s) { Conn(*this, s).run(); }

// The blob host: PUT and GET of /blob/<cid>?sig=<n> for signatures it handed out, framed as
// the blob mode says.
BlobHost::Reply Fake::Impl::answer(const BlobHost::Request& req) {
  std::string line = req.head.substr(0, req.head.find("\r\n"));
  std::string method = line.substr(0, line.find(' '));
  std::string target = line.substr(line.find(' ') + 1);
  // Cuts off the HTTP version. For "PUT /blob/abc?sig=3 HTTP/1.1" the target is "/blob/abc?sig=3",
  // the cid "abc" and the signature "3".
  target = target.substr(0, target.rfind(' '));
  std::string cid, sig;
  if (target.rfind("/blob/", 0) == 0) {
    size_t q = target.find("?sig=");
    cid = target.substr(6, q == std::string::npos ? std::string::npos : q - 6);
    if (q != std::string::npos) sig = target.substr(q + 5);
  }
  std::string body;
  BlobMode mode;
  int status = 200;
  {
    std::lock_guard lock(m);
    mode = sw.blob_mode;
    Vault* v = nullptr;
    // URLs are handed out for large cids only, so a cid that no vault lists as large is refused
    // like an unknown signature. If several vaults list it, the last in id order is used.
    for (auto& [id, vault] : vaults)
      if (vault.large.count(cid)) v = &vault;
    if (!sigs.count(sig) || !v) {
      status = method == "PUT" ? 403 : 404;
    } else if (method == "PUT") {
      // The upload is stored whole and replaces earlier bytes for the cid. Its empty answer is
      // still framed by the blob mode, as a download is.
      v->blobs[cid] = req.body;
    } else if (method == "GET" && v->blobs.count(cid)) {
      body = v->blobs[cid];
      // The same flag as in send_blob: whichever delivers a blob first uses it up.
      if (std::exchange(faults.wrong_bytes, false)) body.empty() ? body.push_back('x') : void(body[0] = char(body[0] ^ 0x5a));
    } else {
      status = 404;
    }
  }
  auto length = [](const std::string& b) { return "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b; };
  // Refusals are framed with a plain length whatever the mode, so the mode shapes successful
  // requests only.
  if (status != 200) {
    std::string text = status == 403 ? "this URL was not signed here" : "no such blob";
    return {status_line(status) + length(text)};
  }
  switch (mode) {
    case BlobMode::Length: return {status_line(200) + length(body)};
    case BlobMode::Chunked: {
      std::string raw = status_line(200) + "Transfer-Encoding: chunked\r\n\r\n";
      char size[32];
      // A body of 70000 bytes becomes chunks of 10000 and 1170 in hex, that is 65536 and 4464
      // bytes, each with a piece number as chunk extension. An empty body gives the closing chunk
      // alone.
      for (size_t at = 0; at < body.size(); at += 65536) {
        std::string piece = body.substr(at, 65536);
        std::snprintf(size, sizeof size, "%zx", piece.size());
        raw += std::string(size) + ";piece=" + std::to_string(at / 65536) + "\r\n" + piece + "\r\n";
      }
      return {raw + "0\r\n\r\n"};
    }
    // No length is sent, so the end of the connection marks the end of the body; that is why
    // close_after is set.
    case BlobMode::Close: return {status_line(200) + "\r\n" + body, true};
    case BlobMode::Continue: return {"HTTP/1.1 100 Continue\r\n\r\n" + status_line(200) + length(body)};
    // A 204 answer has no body by the HTTP rules, so a client must not wait for the 10 bytes this
    // header speaks of.
    case BlobMode::NoContent: return {"HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n"};
    // The location is the same target on this host, so a client that follows it is redirected
    // again while the mode stays.
    case BlobMode::Redirect: return {"HTTP/1.1 302 Found\r\nLocation: " + host->url(target) + "\r\nContent-Length: 0\r\n\r\n"};
    case BlobMode::NotFound: return {status_line(404) + length("no such blob")};
    case BlobMode::Http10: return {"HTTP/1.0 200 OK\r\n" + length(body), true};
    case BlobMode::IdleClose: return {status_line(200) + length(body), false, 0, 0ms, 200ms};
    case BlobMode::Drip: return {status_line(200) + length(body), false, 256, 5ms};
    case BlobMode::BadUtf8: return {status_line(200) + "X-Name: \xff\xfe\r\n" + length(body)};
  }
  return {status_line(200) + length(body)};
}

Fake::Fake(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  // The host lives inside Impl and keeps this callback, so a shared pointer in it would make a
  // cycle and Impl would never be freed.
  std::weak_ptr<Impl> weak = impl_;
  impl_->host = std::make_unique<BlobHost>(
      impl_->options.cert_pem, impl_->options.key_pem,
      [weak](const BlobHost::Request& r) {
        auto self = weak.lock();
        return self ? self->answer(r) : BlobHost::Reply{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", true};
      },
      impl_->options.lifetime);
  Server::Options so;
  so.tls = impl_->options.tls;
  so.cert_pem = impl_->options.cert_pem;
  so.key_pem = impl_->options.key_pem;
  so.lifetime = impl_->options.lifetime;
  so.path = "/v1/sync";
  // Built after the blob host, which sessions need for signed URLs. The callback holds a plain
  // pointer, so the server must be gone before Impl is.
  impl_->server = std::make_unique<Server>(so, [impl = impl_.get()](Session& s) { impl->serve(s); },
                                           impl_->options.max_connections);
}

Fake::~Fake() {
  // The server goes first because its sessions ask the blob host for URLs. Resetting the host then
  // joins its threads while impl_ still holds the state they work on.
  impl_->server.reset();
  impl_->host.reset();
}

std::string Fake::url() const { return impl_->server->url(); }
std::string Fake::blob_host() const { return impl_->host->url(""); }

void Fake::restart(std::chrono::milliseconds pause) { impl_->server->restart(pause); }

void Fake::add_vault(const std::string& vault_id, const std::string& key_hash, const std::vector<std::string>& tokens) {
  std::lock_guard lock(impl_->m);
  Vault& v = impl_->vault(vault_id, key_hash);
  // For a vault that already exists this replaces the key hash and the tokens but keeps its ops
  // and blobs, so a later hello with the old key hash gets key_mismatch.
  v.key_hash = key_hash;
  v.tokens = tokens;
}

void Fake::set(const std::string& name, const std::string& value) {
  std::lock_guard lock(impl_->m);
  Switches& sw = impl_->sw;
  if (name == "seq-per-commit") sw.seq_per_commit = on_off(name, value);
  else if (name == "stale") sw.stale = on_off(name, value);
  else if (name == "storage-limit") sw.storage_limit = whole(name, value, 0, uint64_t(1) << 50);
  else if (name == "max-file") sw.max_file = whole(name, value, 0, uint64_t(1) << 50);
  else if (name == "max-ops") sw.max_ops = uint32_t(whole(name, value, 0, 1'000'000));
  else if (name == "epoch") sw.epoch = uint32_t(whole(name, value, 0, 4'294'967'295u));
  else if (name == "url-threshold") sw.url_threshold = whole(name, value, 0, uint64_t(1) << 50);
  else if (name == "n-frames") sw.n_frames = uint32_t(whole(name, value, 1, 1000));
  else if (name == "ping-ms") sw.ping_every = std::chrono::milliseconds(whole(name, value, 0, 3'600'000));
  else if (name == "quiet-ms") sw.quiet = std::chrono::milliseconds(whole(name, value, 100, 3'600'000));
  else if (name == "token") {
    if (value.empty()) throw SwitchError("token takes a text that is not empty");
    // Adds to the server's list and removes nothing. Vaults with tokens of their own do not look
    // at this list.
    impl_->options.tokens.push_back(value);
  } else if (name == "blob-mode") {
    auto it = std::find_if(kModes.begin(), kModes.end(), [&](const auto& p) { return p.first == value; });
    if (it == kModes.end()) {
      std::vector<std::string> names;
      for (const auto& [n, mode] : kModes) names.push_back(n);
      throw SwitchError("blob-mode takes one of " + joined(names) + ", not \"" + value + "\"");
    }
    sw.blob_mode = it->second;
  } else {
    throw SwitchError("there is no switch called \"" + name + "\"");
  }
}

void Fake::fault(const std::string& name, const std::string& arg) {
  std::lock_guard lock(impl_->m);
  Faults& f = impl_->faults;
  const auto* kind = std::find_if(kFaultNames.begin(), kFaultNames.end(), [&](const FaultName& k) { return k.name == name; });
  if (kind == kFaultNames.end()) throw SwitchError("there is no fault called \"" + name + "\"");
  switch (kind->value) {
    case FaultValue::None:
      if (!arg.empty()) throw SwitchError("the fault " + name + " takes no value");
      // The table entry holds a pointer to the member flag, so a new fault without a value needs
      // an entry there but no case here.
      f.*kind->flag = true;
      break;
    case FaultValue::Count: f.close_after_frames = int(whole(name, arg, 0, 1'000'000)); break;
    case FaultValue::Code:
      if (std::find(kRefusals.begin(), kRefusals.end(), arg) == kRefusals.end())
        throw SwitchError("the fault " + name + " takes one of " + joined(kRefusals) + ", not \"" + arg + "\"");
      // Codes queue up: two calls refuse the next two new commits, in the order given.
      f.refuse.push_back(arg);
      break;
  }
}

int64_t Fake::head() const {
  std::lock_guard lock(impl_->m);
  return impl_->vault_order.empty() ? 0 : impl_->vaults[impl_->vault_order[0]].head();
}

ordered_json Fake::snapshot() const {
  ordered_json out;
  auto handshakes = impl_->server->handshakes();
  // The HTTP log is copied before m is taken, so an upload finishing in between can appear among
  // the blobs without its request in this snapshot.
  auto http = impl_->host->log();
  std::lock_guard lock(impl_->m);
  out["head"] = impl_->vault_order.empty() ? 0 : impl_->vaults[impl_->vault_order[0]].head();
  ordered_json vaults = ordered_json::object();
  for (const auto& id : impl_->vault_order) {
    const Vault& v = impl_->vaults[id];
    ordered_json blobs = ordered_json::object();
    for (const auto& [cid, bytes] : v.blobs) blobs[cid] = bytes.size();
    ordered_json ops = ordered_json::array();
    for (const auto& op : v.ops) ops.push_back(ordered_json::parse(op.frame));
    vaults[id] = {{"head", v.head()}, {"key_hash", v.key_hash}, {"ops", ops}, {"blobs", blobs}, {"commits", v.commits.size()}};
  }
  out["vaults"] = vaults;
  out["frames"] = impl_->frames;
  out["hellos"] = impl_->hellos;
  out["connections"] = impl_->server->connections();
  ordered_json hs = ordered_json::array();
  for (const auto& h : handshakes) {
    ordered_json headers = ordered_json::array();
    for (const auto& [n, val] : h.headers) headers.push_back({n, val});
    hs.push_back({{"target", h.target}, {"headers", headers}});
  }
  out["handshakes"] = hs;
  ordered_json log = ordered_json::array();
  for (const auto& r : http) {
    std::string line = r.head.substr(0, r.head.find("\r\n"));
    ordered_json headers = ordered_json::array();
    // Starts after the request line and its line break and stops at the empty line that ends the
    // head. A line without a colon becomes a name with an empty value.
    for (size_t at = line.size() + 2; at < r.head.size();) {
      size_t end = r.head.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      std::string h = r.head.substr(at, end - at);
      size_t colon = h.find(':');
      std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      headers.push_back({h.substr(0, colon), value});
      at = end + 2;
    }
    log.push_back({{"connection", r.connection},
                   {"method", line.substr(0, line.find(' '))},
                   {"target", line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1)},
                   {"headers", headers},
                   {"body_size", r.body.size()}});
  }
  out["http"] = log;
  out["http_connections"] = impl_->host->connections();
  out["http_closed"] = impl_->host->closed();
  out["pongs"] = impl_->pongs;
  out["errors"] = impl_->errors;
  if (std::string e = impl_->server->error(); !e.empty()) out["errors"].push_back(e);
  return out;
}

bool Fake::wait_http_closed(size_t connection, std::chrono::milliseconds limit) const {
  return impl_->host->wait_closed(connection, limit);
}

namespace {

// The fault names with their values, wrapped to lines of at most 100 columns.
std::string fault_listing() {
  std::string out, line = " ";
  for (size_t i = 0; i < kFaultNames.size(); ++i) {
    const FaultName& k = kFaultNames[i];
    std::string item(k.name);
    if (k.value == FaultValue::Count) item += " N";
    else if (k.value == FaultValue::Code) item += " CODE (" + joined(kRefusals) + ")";
    if (i + 1 < kFaultNames.size()) item += ",";
    // The comma counts towards the width: 90 columns plus a space and an item of 10 make 101, so
    // the item starts a new line. The first test keeps an item that is too long by itself from
    // leaving an empty line before it.
    if (line.size() > 1 && line.size() + 1 + item.size() > 100) {
      out += line + "\n";
      line = " ";
    }
    line += " " + item;
  }
  return out + line + "\n";
}

}  // namespace

// Mode and fault names come from their tables, but the switches and the defaults in brackets are
// written out here and must be kept in step with set and Switches by hand.
std::string switch_help() {
  std::vector<std::string> modes;
  for (const auto& [n, mode] : kModes) modes.push_back(n);
  return "switches (at start as --NAME VALUE, later as \"set NAME VALUE\"):\n"
         "  seq-per-commit on|off   one seq for all ops of a commit (off)\n"
         "  stale on|off            refuse commits planned before another device's op (on)\n"
         "  storage-limit BYTES     the storage every vault may use (1073741824)\n"
         "  max-file BYTES          ops larger than this are too_big (0: no limit)\n"
         "  max-ops N               commits with more ops get too_many_ops (0: no limit)\n"
         "  epoch N                 the key epoch; commits of an older one get stale_epoch (0)\n"
         "  url-threshold BYTES     files this large move through signed URLs (1048576)\n"
         "  n-frames N              binary messages per blob sent over the link, 1 to 1000 (1)\n"
         "  blob-mode MODE          how the blob host frames answers: " +
         joined(modes) +
         " (length)\n"
         "  ping-ms MS              WebSocket pings from the server every MS (0: none)\n"
         "  quiet-ms MS             a client silent this long is closed (120000)\n"
         "  token TEXT              one more token the server accepts (good-token)\n"
         "faults (at start as --fault NAME[=N], later as \"fault NAME [N]\"):\n" +
         fault_listing();
}

}  // namespace norv::fakes::sync
