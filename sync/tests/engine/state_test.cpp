// Building engines: the operation limit, a shared space's mount recorded and checked, records
// outside the scope forgotten, the lease mirroring the link, and what a space's hello and ops
// carry.
#include "core/reindex/reindex.hpp"
#include "sync/lease.hpp"
#include "sync/tests/engine/support.hpp"

namespace enginetest {
namespace {

// The limit is the configured number held between 1 and 512: 0 becomes 1, 100 passes through and
// 10000 becomes 512. Each round opens a new engine over the one vault the fixture keeps.
TEST_F(EngineTest, OpsLimitFromTheConfiguration) {
  for (auto [configured, limit] : {std::pair{0ull, 1ull}, std::pair{100ull, 100ull}, std::pair{10000ull, 512ull}}) {
    config::Config c = test_config();
    c.max_ops_per_commit = configured;
    EXPECT_EQ(open(c)->push_side.ops_limit, limit) << configured;
  }
}

// A hole at shared takes that folder out of the scope. The engine is opened with an empty scope
// first, so the records can be planted before forget_out_of_scope drops them from paths, blocked
// and reserved alike.
TEST_F(EngineTest, OutOfScopeRecordsAreForgottenAndTheFilesStay) {
  put("shared/s.md", "s\n");
  auto e = open();
  state::PathState in, out;
  // a.md gets a record but no file, so its survival shows that the scope decides what is
  // forgotten, not what lies on disk.
  in.path_id = state::new_uuid_v7(), in.path = "a.md";
  out.path_id = state::new_uuid_v7(), out.path = "shared/s.md";
  e->state.upsert(in);
  e->state.upsert(out);
  e->state.blocked["shared/big.bin"] = {};
  e->state.reserved["shared/new.md"] = state::new_uuid_v7();
  scope::Scope s;
  s.holes = {scope::Mount{"shared"}};
  e->forget_out_of_scope(s);
  EXPECT_EQ(e->state.paths.size(), 1u);
  EXPECT_TRUE(e->state.blocked.empty());
  EXPECT_TRUE(e->state.reserved.empty());
  EXPECT_FALSE(e->state.by_id(out.path_id));
  EXPECT_TRUE(e->state.by_id(in.path_id));
  EXPECT_TRUE(fs::exists(fs::path(dir.path) / "shared/s.md"));
}

// The link goes up before the lease is attached and does not change afterwards, so attaching has
// to carry the state over by itself. Reading the lease back from the folder shows that it reached
// the disk too.
TEST_F(EngineTest, AttachingTheLeaseMirrorsTheLink) {
  auto e = open();
  config::ensure_sync_dir(dir.path);
  auto shared = std::make_shared<state::LeaseShared>();
  shared->root = dir.path;
  shared->device_id = e->state.device_id;
  e->link_side.up(0);
  e->attach_lease(state::LeaseLink(shared));
  EXPECT_TRUE(shared->connected);
  auto lease = state::Lease::read(dir.path);
  ASSERT_TRUE(lease);
  EXPECT_TRUE(lease->connected);
}

class SpaceEngine : public EngineTest {
 protected:
  // Keys for epochs 2 and 3 are held, with 3 current; the tests use 9 as an epoch without a key.
  // Each master is filled with its epoch number, so test_keys(n) gives a test the matching keys.
  std::unique_ptr<Engine<EpochKeys>> open_space(const std::string& folder) {
    if (!vault) vault = norv::Vault::open_with(dir.path);
    std::map<uint32_t, norv::crypto::VaultKeys> keys;
    keys.emplace(2, test_keys(2));
    keys.emplace(3, test_keys(3));
    return Engine<EpochKeys>::open_scoped(vault, EpochKeys::make(3, std::move(keys)), test_config(),
                                          scope::Scope::space(scope::Mount{folder}));
  }
};

TEST_F(SpaceEngine, MountIsRecordedThenChecked) {
  open_space("team");
  auto st = state::State::load_space(dir.path, kVaultId);
  EXPECT_EQ(st.mount, "team") << "recorded and saved at once";
  // The engines are dropped as soon as they are opened, so the mount this open is checked against
  // comes from the saved state.
  open_space("team");
  try {
    open_space("elsewhere");
    ADD_FAILURE();
  } catch (const error::Error& e) {
    EXPECT_EQ(e.kind(), error::Kind::SpaceMoved);
    EXPECT_EQ(e.first(), "team");
    EXPECT_EQ(e.second(), "elsewhere");
  }
  EXPECT_EQ(state::State::load_space(dir.path, kVaultId).mount, "team");
}

TEST_F(SpaceEngine, HelloAndOpsCarryTheCurrentEpoch) {
  put("team/n.md", "n\n");
  put("mine.md", "m\n");
  World w;
  auto server = serve(w);
  auto e = open_space("team");
  e->state.rebound = true;
  auto t = link_up(*e, *server);
  EXPECT_EQ(w.frames_of("hello").at(0)["epoch"], 3);
  e->run_cycle(*t);
  // The server thread appends to ops under this mutex. frames_of above takes it too, and it is not
  // recursive, so that call has to come before the lock.
  std::lock_guard lock(w.m);
  ASSERT_EQ(w.ops.size(), 1u);
  const json& op = w.ops[0].frame;
  EXPECT_EQ(op["epoch"], 3);
  EXPECT_EQ(norv::crypto::open_name(test_keys(3), b64(op["enc_path"].get<std::string>())), "n.md")
      << "the space names its files without the mount folder";
  // An incoming op is checked under the keys of its own epoch.
  state::FileOp in;
  in.epoch = 2;
  in.enc_path = norv::crypto::seal_name(test_keys(2), "x.md");
  in.path_hash = norv::crypto::path_hash(test_keys(2), "x.md");
  EXPECT_EQ(e->check_op_path_hash(in), "team/x.md");
  in.epoch = 9;
  try {
    e->check_op_path_hash(in);
    ADD_FAILURE();
  } catch (const error::Error& err) {
    EXPECT_EQ(err.message(), "this device holds no key for epoch 9 of this shared space yet");
  }
}

TEST_F(SpaceEngine, BlobUnderAnEpochNotHeldWaitsForItsKey) {
  const std::string text = "sealed under epoch 9\n";
  VaultCrypto later(test_keys(9));
  const Cid cid = later.content_id(norv::crypto::as_bytes(text));
  const auto sealed = later.seal(norv::crypto::as_bytes(text));
  auto e = open_space("team");
  // Asking marks the cid as wanted, which the check after store_blob relies on: a blob whose key
  // may still come is neither kept nor given up.
  e->pull_side.asked_over_link(cid, e->timing->now());
  e->store_blob(cid, sealed);
  EXPECT_TRUE(e->pull_side.blobs.empty());
  EXPECT_TRUE(e->pull_side.wanted.count(cid)) << "still wanted";
  EXPECT_EQ(e->state.last_error, "a blob of this shared space is sealed under a key epoch this device does not hold yet");
  // The personal vault has one key: such a blob is damaged there, and set apart rather than
  // ending the run.
  auto v = open();
  v->store_blob(cid, sealed);
  EXPECT_TRUE(v->pull_side.blobs.empty());
  EXPECT_EQ(v->pull_side.bad_blobs.count(cid), 1u);
}

}  // namespace
}  // namespace enginetest
