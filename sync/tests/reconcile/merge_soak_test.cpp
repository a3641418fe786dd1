// Seeded random merges of notes edited as the sync soak edits them.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "sync/reconcile/reconcile.hpp"

using namespace norv::sync::reconcile;

namespace {

// Makes random edits that can be traced by their tokens. n runs on when side changes, so no token
// repeats within a seed, and the letter in it tells who wrote the edit.
struct Gen {
  std::mt19937_64 rng;
  int n = 0;
  char side;
  size_t pick(size_t k) { return k ? size_t(rng() % k) : 0; }
  std::string tok() {
    char b[32];
    // Eleven characters while n has at most five digits, as in tok-o00003. with its full stop;
    // tokens() cuts exactly that length.
    std::snprintf(b, sizeof b, "tok-%c%05d.", side, ++n);
    std::string w = b;
    for (int i = 0; i < 3; ++i) {
      w += ' ';
      for (size_t k = 4 + pick(5); k; --k) w += char('a' + pick(26));
    }
    return w;
  }
  // One edit: an append, an editor's insert after the first line, or a property.
  std::string edit(std::string s) {
    switch (pick(3)) {
      case 0: return s + "L " + tok() + "\n";
      case 1: {
        size_t at = s.find('\n');
        at = at == std::string::npos ? s.size() : at + 1;
        return s.insert(at, "E " + tok() + "\n");
      }
      default: {
        // tok() raises n afterwards, so n + 1 gives the key its token's number: k3o holds
        // tok-o00003. Each key is new, so the two sides never set the same property.
        std::string k = "k" + std::to_string(n + 1) + std::string(1, side);
        std::string v = tok();
        // The + 1 steps past the line feed, placing the property right before the closing fence.
        if (s.rfind("---\n", 0) == 0) return s.insert(s.find("\n---\n") + 1, k + ": " + v + "\n");
        return "---\n" + k + ": " + v + "\n---\n" + s;
      }
    }
  }
};

// The set drops repeats, so a caller looking for lines written twice passes counts.
std::set<std::string> tokens(const std::string& s, std::map<std::string, int>* counts = nullptr) {
  std::set<std::string> out;
  for (size_t at = s.find("tok-"); at != std::string::npos; at = s.find("tok-", at + 1)) {
    std::string t = s.substr(at, 11);
    out.insert(t);
    if (counts) ++(*counts)[t];
  }
  return out;
}

// KeepOurs carries no text, so ours has to be passed in. A Conflict gives an empty string, and
// callers test for it first.
std::string bytes_of(const Reconciled& r, const std::string& ours) {
  if (std::holds_alternative<KeepOurs>(r)) return ours;
  if (auto* t = std::get_if<TakeTheirs>(&r)) return t->bytes;
  if (auto* m = std::get_if<Merged>(&r)) return m->bytes;
  return "";
}

}  // namespace

TEST(MergeSoak, EveryEditOnceAndAgainChangesNothing) {
  int failures = 0;
  // The seed alone fixes the texts, so a reported seed can be replayed. The run stops early once
  // five failures are counted.
  for (uint64_t seed = 1; seed <= 1000 && failures < 5; ++seed) {
    Gen g{std::mt19937_64(seed), 0, 'b'};
    std::string base = "# note\n\nL first line here\n";
    for (size_t i = g.pick(4); i; --i) base = g.edit(base);
    // Sometimes both sides share edits the base does not have (a stale base).
    const bool stale = seed % 4 == 0;
    std::string common = base;
    // These edits reach both sides but not the base, and the merge must still write each of them
    // once.
    if (stale) for (size_t i = 1 + g.pick(2); i; --i) g.side = 's', common = g.edit(common);
    std::string ours = common, theirs = common;
    g.side = 'o';
    for (size_t i = 1 + g.pick(3); i; --i) ours = g.edit(ours);
    g.side = 't';
    for (size_t i = 1 + g.pick(3); i; --i) theirs = g.edit(theirs);
    for (bool newer : {true, false}) {
      auto r = reconcile(base, ours, theirs, ReconcileCtx{"n.md", "x", newer});
      // Only clean merges are held to the checks below.
      if (std::holds_alternative<Conflict>(r)) continue;
      std::string m = bytes_of(r, ours);
      std::map<std::string, int> counts;
      auto got = tokens(m, &counts);
      std::string why;
      for (auto& [t, c] : counts)
        if (c > 1) why += " twice: " + t;
      // No edit removes text, so every token of either side must be in the result.
      for (auto& t : tokens(ours))
        if (!got.count(t)) why += " lost ours: " + t;
      for (auto& t : tokens(theirs))
        if (!got.count(t)) why += " lost theirs: " + t;
      // Merging the result with the same theirs again must give it back byte for byte; a conflict
      // at this point counts as a difference.
      auto again = reconcile(base, m, theirs, ReconcileCtx{"n.md", "x", newer});
      std::string m2 = std::holds_alternative<Conflict>(again) ? "CONFLICT" : bytes_of(again, m);
      if (m2 != m) why += " again differs";
      if (!why.empty()) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << (stale ? " stale" : "") << (newer ? " newer" : " older") << ":" << why
                      << "\n--- base\n" << base << "--- ours\n" << ours << "--- theirs\n" << theirs << "--- merged\n" << m
                      << "--- again\n" << m2;
      }
    }
  }
}
