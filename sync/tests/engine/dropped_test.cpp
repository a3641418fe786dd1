// Ops of another device whose names this device refuses: kept in the state file and told at
// every new link until a later op for the same file brings a name this device can hold, or
// deletes it.
#include "core/crypto/seal.hpp"
#include "core/vault/batch.hpp"
#include "sync/engine/status.hpp"
#include "sync/tests/engine/support.hpp"

namespace enginetest {
namespace {

using norv::crypto::as_bytes;

const norv::json::Uuid kOther = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-111111111111");

class Dropped : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    e = open();
  }
  // An op of another device for `path`, sealed without the sender's name checks.
  PulledOp op(const std::string& path, const norv::json::Uuid& id, int64_t seq, bool del = false) {
    PulledOp p;
    p.op.path_id = norv::proto::Uuid{id};
    p.op.enc_path = norv::crypto::seal(keys.name(), as_bytes(path));
    p.op.path_hash = norv::crypto::path_hash(keys, path);
    p.op.kind = del ? state::OpKind::Del : state::OpKind::Put;
    if (!del) {
      const std::string bytes = "from the other device\n";
      Cid c = norv::sync::content_id(keys, as_bytes(bytes));
      p.op.cid = c;
      p.op.size = bytes.size();
      e->pull_side.take(c, norv::crypto::Bytes(bytes.begin(), bytes.end()));
    }
    p.seq = seq;
    p.device_id = kOther;
    return p;
  }
  void apply(const std::vector<PulledOp>& wave) {
    norv::vault::Batch batch;
    std::vector<norv::sync::engine::Applied> out;
    EXPECT_EQ(e->apply_wave(wave, batch, out), wave.size());
    vault->commit(std::move(batch));
    e->state.save(dir.path);
  }
  std::vector<std::string> dropped_paths() {
    std::vector<std::string> out;
    for (const auto& d : norv::sync::engine::status::offline_status(dir.path).dropped) out.push_back(d.path);
    return out;
  }
  size_t told(const std::string& path) {
    auto m = messages();
    return size_t(std::count_if(m.begin(), m.end(), [&](const std::string& s) {
      return s.starts_with("Could not apply " + path + " from another device: invalid sealed path: ");
    }));
  }
  norv::crypto::VaultKeys keys = test_keys();
  std::unique_ptr<Engine<VaultCrypto>> e;
};

TEST_F(Dropped, ARefusedNameStaysReportedUntilALaterOpSettlesIt) {
  struct Case {
    const char* name;
    std::string bad;
    bool settled_by_delete;
  };
  const auto id = [](int n) { return *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-00000000000" + std::to_string(n)); };
  const Case cases[] = {{"backslash, renamed there", "a\\b.md", false}, {"drive letter, deleted there", "C:/x.md", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path_id = id(++n);
    apply({op(c.bad, path_id, 10 * n)});
    EXPECT_EQ(told(c.bad), 1u) << ::testing::PrintToString(messages());
    EXPECT_EQ(dropped_paths(), std::vector<std::string>{c.bad});

    // Read back by another process's status, and told again at the next link.
    e = open();
    World w;
    auto server = serve(w);
    auto t = link_up(*e, *server);
    EXPECT_EQ(told(c.bad), 2u) << ::testing::PrintToString(messages());
    EXPECT_EQ(dropped_paths(), std::vector<std::string>{c.bad});

    if (c.settled_by_delete) {
      apply({op(c.bad, path_id, 10 * n + 1, true)});
    } else {
      apply({op("a b.md", path_id, 10 * n + 1)});
      EXPECT_TRUE(fs::exists(fs::path(dir.path) / "a b.md"));
    }
    EXPECT_TRUE(dropped_paths().empty());
    EXPECT_TRUE(e->state.dropped.empty());
  }
}

}  // namespace
}  // namespace enginetest
