// Test doubles for the watcher: a temporary folder and a vault that indexes into a map and
// records what the watcher asked of it.
#pragma once

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/write/atomic.hpp"
#include "core/write/hash.hpp"
#include "watch/vault_port.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::watch::testing {

namespace fs = std::filesystem;

// Pairs a real folder on disk with an in-memory index, so a test can make genuine file changes and
// check exactly what the watcher did about them. A re-index compares the disk with the remembered
// file hashes and folders, updates them and returns the difference. Own writes are kept apart as
// path and hash pairs that the echo test uses up. Re-index and echo calls are logged in order
// until a test takes the log. One mutex guards the changing state, because the watcher thread and
// the test thread use the same vault.
struct TempDir {
  test_support::TempDir tmp{"norv-watch"};
  std::string path = tmp.str();
  std::string abs(const std::string& rel) const { return path + "/" + rel; }
  void write(const std::string& rel, const std::string& bytes) const { tmp.write(rel, bytes); }
};

class FakeVault : public VaultPort {
 public:
  explicit FakeVault(std::string root) : root_(std::move(root)) {}

  const std::string& root() const override { return root_; }

  bool is_indexable(const std::string& abs) const override {
    if (fs::path(abs).filename().string().find(".norv-tmp-") != std::string::npos) return false;
    if (abs == root_) return true;
    // The added slash keeps siblings out: with root /tmp/a, the path /tmp/ab/x.md does not match.
    if (abs.rfind(root_ + "/", 0) != 0) return false;
    std::string rel = abs.substr(root_.size() + 1);
    return rel != ".norv" && rel.rfind(".norv/", 0) != 0;
  }

  std::string hash_file(const std::string& abs) const override {
    {
      // The lock covers only the flag, so the file is read without holding the mutex.
      std::lock_guard lock(mu_);
      if (fail_hash_) throw Error::io(abs, "unreadable");
    }
    return write::hash_file(abs);
  }

  ReindexReport reindex_tree(const std::string& vp) override {
    std::lock_guard lock(mu_);
    // Logged before the failure check, so a re-index that throws still shows up in the log.
    calls_.push_back("reindex " + vp);
    if (fail_reindex_.count(vp)) throw Error::index("database is locked");
    std::map<std::string, std::string> files;
    std::set<std::string> dirs;
    fs::path abs = root_ + "/" + vp;
    std::error_code ec;
    // A path that is gone is neither file nor folder, so both sets stay empty and the loops below
    // remove whatever was indexed at or under it.
    if (fs::is_regular_file(abs, ec)) {
      // Uses the free function because the member hash_file would lock mu_ a second time, and
      // would also fail under fail_hash, which must not stop a re-index.
      files[vp] = write::hash_file(abs.string());
    } else if (fs::is_directory(abs, ec)) {
      dirs.insert(vp);
      for (auto it = fs::recursive_directory_iterator(abs, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = vp + "/" + fs::relative(it->path(), abs).string();
        if (it->is_directory()) dirs.insert(rel);
        else if (it->is_regular_file()) files[rel] = write::hash_file(it->path().string());
      }
    }
    // For "d" this accepts "d" and "d/one.md" but not "dx.md", so a re-index never removes entries
    // outside its subtree.
    auto within = [&](const std::string& p) { return p == vp || p.rfind(vp + "/", 0) == 0; };
    ReindexReport r;
    for (auto& [p, h] : files) {
      auto it = indexed_.find(p);
      // Only new or changed files are reported, in the map's sorted order: "d/e/two.md" comes
      // before "d/one.md".
      if (it == indexed_.end() || it->second != h) r.reindexed.push_back(p);
      indexed_[p] = h;
    }
    for (auto& d : dirs)
      if (folders_.insert(d).second) r.reindexed.push_back(d);
    for (auto it = indexed_.begin(); it != indexed_.end();) {
      if (within(it->first) && !files.count(it->first)) {
        r.removed.push_back(it->first);
        it = indexed_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (within(*it) && !dirs.count(*it)) {
        r.removed.push_back(*it);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
    return r;
  }

  bool consume_echo(const std::string& vp, const std::string& hash) override {
    std::lock_guard lock(mu_);
    calls_.push_back("echo " + vp);
    auto it = echoes_.find(vp);
    if (it == echoes_.end()) return false;
    bool own = it->second == hash;
    echoes_.erase(it);
    return own;
  }

  void forget_echo(const std::string& vp) override {
    std::lock_guard lock(mu_);
    calls_.push_back("forget " + vp);
    echoes_.erase(vp);
  }

  // What the vault's own write does: replace the file atomically, then record the pair. Both
  // under the fake's mutex, which the echo test takes too, so a slow test thread cannot let a
  // batch check the path in between (the vault records right after its replace, and a batch
  // comes a debounce later).
  void own_write(const std::string& vp, const std::string& bytes) {
    std::lock_guard lock(mu_);
    echoes_[vp] = write::write_atomic(root_ + "/" + vp, bytes);
  }
  void record_echo(const std::string& vp, const std::string& hash) {
    std::lock_guard lock(mu_);
    echoes_[vp] = hash;
  }
  bool has_echo(const std::string& vp) const {
    std::lock_guard lock(mu_);
    return echoes_.count(vp) > 0;
  }
  // Seeds the index and empties the whole log, so a test's later expectations start from nothing.
  // It takes no lock itself because both calls do.
  void index(const std::string& vp) { (void)reindex_tree(vp); take_calls(); }
  void fail_reindex(const std::string& vp) {
    std::lock_guard lock(mu_);
    fail_reindex_.insert(vp);
  }
  void fail_hash(bool on) {
    std::lock_guard lock(mu_);
    fail_hash_ = on;
  }
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }

 private:
  std::string root_;
  // Mutable so that const methods can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> echoes_;
  std::map<std::string, std::string> indexed_;
  std::set<std::string> folders_;
  std::set<std::string> fail_reindex_;
  bool fail_hash_ = false;
};

}  // namespace norv::watch::testing
