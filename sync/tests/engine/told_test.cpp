// What a device tells its user when a pulled edit meets one made here: an edit of this device
// that a merge dropped for the newer one is named, with whose version was kept.
#include <limits>

#include "core/crypto/seal.hpp"
#include "core/vault/batch.hpp"
#include "core/write/hash.hpp"
#include "sync/tests/engine/support.hpp"

namespace enginetest {
namespace {

using norv::crypto::as_bytes;

const norv::json::Uuid kOther = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-111111111111");
const norv::json::Uuid kId = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000001");

class Told : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    e = open();
  }
  Cid hold(std::string_view bytes) {
    Cid c = norv::sync::content_id(keys, as_bytes(bytes));
    e->pull_side.take(c, norv::crypto::Bytes(bytes.begin(), bytes.end()));
    return c;
  }
  // `base` as the version both sides last agreed on, `ours` the file here now, and the other
  // device's newer `theirs` applied over it.
  void meet(const std::string& path, const std::string& base, const std::string& ours, const std::string& theirs) {
    state::PathState ps;
    ps.path_id = kId;
    ps.path = path;
    ps.cid = hold(base);
    ps.hash = norv::write::hash_bytes(base);
    ps.size = base.size();
    e->state.upsert(ps);
    put(path, ours);
    PulledOp p;
    p.op.path_id = norv::proto::Uuid{kId};
    p.op.enc_path = norv::crypto::seal_name(keys, path);
    p.op.path_hash = norv::crypto::path_hash(keys, path);
    p.op.kind = state::OpKind::Put;
    p.op.cid = hold(theirs);
    p.op.prev_cid = ps.cid;
    p.op.size = theirs.size();
    p.op.mtime_ms = std::numeric_limits<int64_t>::max() / 2;
    p.seq = 1;
    p.device_id = kOther;
    p.author = "Sam";
    norv::vault::Batch batch;
    std::vector<norv::sync::engine::Applied> out;
    e->apply_wave({p}, batch, out);
    vault->commit(std::move(batch));
  }
  norv::crypto::VaultKeys keys = test_keys();
  std::unique_ptr<Engine<VaultCrypto>> e;
};

TEST_F(Told, AnEditHereThatTheNewerOneReplacedIsNamed) {
  struct Case {
    const char* name;
    std::string base, ours, theirs;
    bool told;
  };
  const std::string lost =
      "n.md was edited here and by Sam at once; where both changed the same line, Sam's newer version was kept and "
      "this device's edit there was dropped";
  for (const auto& c : {
           Case{"one property changed on both", "---\nstatus: draft\n---\nbody\n", "---\nstatus: mine\n---\nbody\n",
                "---\nstatus: theirs\n---\nbody\n", true},
           Case{"one property on both, other lines apart", "---\nstatus: draft\n---\none\ntwo\nthree\n",
                "---\nstatus: mine\n---\none here\ntwo\nthree\n", "---\nstatus: theirs\n---\none\ntwo\nthree there\n", true},
           Case{"different lines", "one\ntwo\nthree\nfour\nfive\n", "one here\ntwo\nthree\nfour\nfive\n",
                "one\ntwo\nthree\nfour\nfive there\n", false},
       }) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(events_m);
      events.clear();
    }
    meet("n.md", c.base, c.ours, c.theirs);
    auto m = messages();
    EXPECT_EQ(std::count(m.begin(), m.end(), lost), c.told ? 1 : 0) << ::testing::PrintToString(m);
  }
}

}  // namespace
}  // namespace enginetest
