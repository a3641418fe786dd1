// Test fixture for the index: a temporary folder with an Index, filled through Index::upsert
// from ParsedNote records built with a small chainable builder.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "core/index/index.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/kind.hpp"
#include "core/types/note.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::index::testing {

using types::FmValue;
using types::Kind;
using types::LinkKind;
using types::ParsedNote;

// An empty temporary folder for an index file.
class TempDir {
 public:
  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return tmp_.abs(rel); }

 private:
  test_support::TempDir tmp_{"norv-index"};
  std::string path_ = tmp_.str();
};

// Builds a ParsedNote; byte offsets of links, headings and blocks follow their order.
class Note {
 public:
  Note& title(std::string t) { n_.title = std::move(t); return *this; }
  Note& body(std::string b) { n_.body = std::move(b); return *this; }
  Note& prop(std::string k, FmValue v) { n_.fm[std::move(k)] = std::move(v); return *this; }
  Note& tag(std::string t) { n_.tags.push_back(std::move(t)); return *this; }
  Note& link(std::string dst, LinkKind k = LinkKind::Wiki, std::optional<std::string> anchor = std::nullopt) {
    types::LinkRef l;
    l.dst_path = std::move(dst);
    l.kind = k;
    l.anchor = std::move(anchor);
    l.b_start = next_;
    l.b_end = next_ + 5;
    next_ += 10;
    n_.links.push_back(std::move(l));
    return *this;
  }
  Note& heading(std::string text, uint8_t level = 1) {
    types::Heading h;
    h.level = level;
    h.slug = text;
    h.text = std::move(text);
    h.b_start = next_;
    h.b_end = next_ + 5;
    next_ += 10;
    n_.headings.push_back(std::move(h));
    return *this;
  }
  Note& block(std::string id) {
    types::BlockRef b;
    b.block_id = std::move(id);
    b.b_start = next_;
    b.b_end = next_ + 5;
    b.line_start = b.line_end = static_cast<uint32_t>(next_ / 10 + 1);
    next_ += 10;
    n_.blocks.push_back(std::move(b));
    return *this;
  }
  Note& date(std::string day, std::optional<std::string> at = std::nullopt) {
    types::DateRef d;
    d.day = std::move(day);
    d.at = std::move(at);
    d.b_start = next_;
    d.b_end = next_ + 10;
    next_ += 20;
    n_.dates.push_back(std::move(d));
    return *this;
  }
  Note& tasks(uint32_t total, uint32_t done) { n_.tasks_total = total; n_.tasks_done = done; return *this; }
  Note& fm_failed() { n_.fm_ok = false; return *this; }
  const ParsedNote& parsed() const { return n_; }

 private:
  ParsedNote n_;
  uint64_t next_ = 0;
};

struct Fixture {
  TempDir dir;
  std::unique_ptr<Index> ix = Index::open(dir.file(".norv/cache.sqlite3"));

  // Writes one file's rows in a transaction of its own; the hash defaults to one per path.
  int64_t put(const std::string& path, const Note& n = Note(), std::string hash = "") {
    return ix->write_tx([&](Tx& tx) { return upsert(tx, path, n, hash); });
  }
  static int64_t upsert(Tx& tx, const std::string& path, const Note& n = Note(), std::string hash = "") {
    if (hash.empty()) hash = "h-" + path;
    // The note's body stands for the whole file.
    return Index::upsert(tx, path, types::vault_file_kind(path), 100, 1000, 900, hash, n.parsed(), n.parsed().body);
  }
  bool remove(const std::string& path) {
    return ix->write_tx([&](Tx& tx) { return Index::remove_path(tx, path); });
  }

  // Rows of a query, columns joined by "|", NULL shown as "~".
  std::vector<std::string> rows(const std::string& sql) {
    return ix->with_reader([&](Connection& db) {
      std::vector<std::string> out;
      Stmt s = db.prepare(sql);
      int n = 0;
      while (s.step()) {
        if (!n) n = s.columns();
        std::string r;
        for (int i = 0; i < n; ++i) {
          if (i) r += '|';
          r += s.is_null(i) ? std::string("~") : s.col_text(i);
        }
        out.push_back(r);
      }
      return out;
    });
  }
};

}  // namespace norv::index::testing
