// Writes the index rows of 10,000 notes (or of the .md files of a vault folder) in batches of
// 1,000 per transaction and prints notes/s. With --dump-sql FILE it also writes the same
// full-text values as plain SQL scripts (FILE: the unicode61 table; FILE.both: with the trigram
// table too), which index_write.sh feeds to the sqlite3 shell.
//
// usage: bench_index_write [--notes N] [--vault DIR] [--db FILE] [--dump-sql FILE]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/index/index.hpp"
#include "core/index/rows.hpp"
#include "core/text/hex.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/kind.hpp"
#include "core/types/note.hpp"

using norv::index::Index;
using norv::index::Tx;
using norv::types::FmValue;
using norv::types::ParsedNote;

namespace {

// Holds what one upsert needs, prepared before the clock starts. For a vault file, text is the
// whole file while note.body begins after the frontmatter; for a synthetic note the two are equal.
struct Record {
  std::string path;
  ParsedNote note;
  std::string hash;
  int64_t size = 0;
  std::string text;  // the file's text; a synthetic note's is its body
};

// The last three words carry accents, so the full-text tokenizer also meets letters outside ASCII,
// and body sizes count their UTF-8 bytes. Adding or moving words changes the generated notes.
const char* kWords[] = {
    "account", "action", "advice", "agenda", "agreement", "amount", "analysis", "answer", "approach", "archive",
    "area", "argument", "article", "aspect", "attempt", "audience", "author", "balance", "basis", "battery",
    "benefit", "bicycle", "board", "boundary", "branch", "bridge", "brief", "budget", "building", "cabin",
    "calendar", "camera", "campaign", "capacity", "career", "catalogue", "chapter", "chart", "circle", "claim",
    "client", "climate", "coffee", "column", "comment", "committee", "community", "company", "concept", "condition",
    "contract", "control", "council", "culture", "customer", "database", "deadline", "decision", "delivery",
    "design", "detail", "device", "diagram", "dinner", "direction", "document", "draft", "economy", "editor",
    "effort", "energy", "engine", "estimate", "evening", "evidence", "example", "exercise", "experiment", "feature",
    "feedback", "figure", "finance", "forest", "framework", "garden", "goal", "guide", "habit", "history",
    "holiday", "hypothesis", "idea", "image", "impact", "income", "index", "insight", "interview", "invoice",
    "journal", "journey", "kitchen", "knowledge", "language", "lecture", "library", "limit", "list", "market",
    "meeting", "memory", "method", "metric", "migration", "model", "moment", "morning", "mountain", "network",
    "notebook", "number", "objective", "office", "opinion", "option", "outline", "package", "painting", "paper",
    "parameter", "pattern", "payment", "people", "period", "person", "picture", "pipeline", "planning", "platform",
    "policy", "portfolio", "practice", "priority", "problem", "process", "product", "profile", "progress", "project",
    "proposal", "protocol", "quality", "question", "reading", "reason", "recipe", "record", "release", "report",
    "request", "research", "resource", "review", "river", "roadmap", "schedule", "science", "season", "section",
    "server", "session", "signal", "sketch", "software", "solution", "source", "sprint", "standard", "station",
    "status", "strategy", "structure", "student", "summary", "surface", "system", "table", "target", "teacher",
    "template", "theory", "thought", "ticket", "timeline", "topic", "training", "travel", "update", "version",
    "village", "vision", "weather", "website", "window", "workflow", "workshop", "writing", "élan", "café", "naïve"};
// Derived from the array, so the random picks cover the list whatever its length.
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

std::string hex_hash(uint64_t x) {
  char buf[65];
  for (int i = 0; i < 64; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    buf[i] = norv::text::lower_hex_digit(unsigned(x >> 60));
  }
  buf[64] = 0;
  return buf;
}

// Deterministic notes shaped like real ones: 0.5-20 KB, mostly small, with frontmatter, links,
// tags, headings, tasks and dates.
std::vector<Record> synthetic(int n) {
  // The fixed seed makes runs comparable. All choices draw from this one generator, so an added or
  // removed draw shifts everything generated after it.
  std::mt19937_64 rng(1);
  auto pick = [&](size_t k) { return static_cast<size_t>(rng() % k); };
  auto word = [&] { return std::string(kWords[pick(kWordCount)]); };
  std::vector<Record> out;
  out.reserve(static_cast<size_t>(n));
  std::vector<std::string> names;
  // All names exist before the first body is written, so a note can link to one that comes later.
  // The number at the end keeps names unique although words repeat.
  for (int i = 0; i < n; ++i) names.push_back(word() + "-" + std::to_string(i));
  for (int i = 0; i < n; ++i) {
    Record r;
    std::string folder;
    // Zero to four folder levels, each one of f0 to f5, so some notes lie at the top.
    int depth = static_cast<int>(pick(5));
    for (int d = 0; d < depth; ++d) folder += "f" + std::to_string(pick(6)) + "/";
    const std::string& name = names[static_cast<size_t>(i)];
    r.path = folder + name + ".md";
    ParsedNote& p = r.note;
    p.title = name;
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // Squaring u before the power favours small notes: u = 0 gives 500 bytes, u = 0.5 about 1,257
    // and u = 1 the full 20,000. Half of the notes thus aim below about 1.3 KB.
    size_t target = static_cast<size_t>(500.0 * std::pow(40.0, u * u));
    // Between 3 and 8 properties. The first three are status, created and tags, so the loop
    // further down starts at 3 and adds up to five numbers.
    int props = 3 + static_cast<int>(pick(6));
    p.fm["status"] = FmValue::text(pick(2) ? "active" : "done");
    // Months run from 01 to 09 and days from 10 to 18, so the pieces always join to a valid date
    // with two digits each.
    p.fm["created"] = FmValue::date("2024-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(9)));
    p.fm["tags"] = FmValue::list({FmValue::text(word()), FmValue::text(word())});
    for (int k = 3; k < props; ++k) p.fm["p" + std::to_string(k)] = FmValue::number(static_cast<double>(pick(1000)));
    for (auto& t : p.fm["tags"].items()) p.tags.push_back(t.str());
    std::string& body = p.body;
    // An upper bound of 5 to 20 links, not a promise: a word becomes a link with a chance of one
    // in 30, and a short body may end before the budget is used.
    int links = 5 + static_cast<int>(pick(16));
    // The length is tested only between rounds, so a body can pass its target by whatever the last
    // round adds.
    while (body.size() < target) {
      if (pick(8) == 0) {
        norv::types::Heading h;
        h.level = static_cast<uint8_t>(1 + pick(3));
        h.text = word() + " " + word();
        h.slug = h.text;
        h.b_start = body.size();
        body += std::string(h.level, '#') + " " + h.text + "\n\n";
        h.b_end = body.size();
        p.headings.push_back(std::move(h));
      }
      if (pick(6) == 0) {
        ++p.tasks_total;
        if (pick(2)) ++p.tasks_done;
        body += "- [ ] " + word() + " " + word() + "\n";
      }
      int sentence = 8 + static_cast<int>(pick(12));
      for (int w = 0; w < sentence; ++w) {
        if (links > 0 && pick(30) == 0) {
          norv::types::LinkRef l;
          // Mostly other notes by name, a few that do not exist.
          size_t j = pick(static_cast<size_t>(n) + static_cast<size_t>(n) / 50);
          // An index past the names makes a link with no target note. With 10,000 notes j is below
          // 10,200, so about 2% of links are unresolved; with fewer than 50 notes the division
          // gives 0 and none are.
          l.dst_path = j < names.size() ? names[j] : "missing-" + std::to_string(j);
          l.b_start = body.size();
          body += "[[" + l.dst_path + "]] ";
          // Leaves out the space appended after the brackets: a link "[[x]] " starting at byte 10
          // ends at 15, one past its last bracket.
          l.b_end = body.size() - 1;
          p.links.push_back(std::move(l));
          --links;
        } else {
          body += word() + " ";
        }
      }
      if (pick(10) == 0) {
        norv::types::DateRef d;
        // Days 10 to 28 need no padding and exist in May.
        d.day = "2024-05-" + std::to_string(10 + pick(19));
        d.b_start = body.size();
        body += d.day + " ";
        d.b_end = body.size() - 1;
        p.dates.push_back(std::move(d));
      }
      body += ".\n";
    }
    r.size = static_cast<int64_t>(body.size());
    // Seeded by the note's number, so the value is the same on every run and does not depend on
    // the body.
    r.hash = hex_hash(static_cast<uint64_t>(i) + 1);
    r.text = body;
    out.push_back(std::move(r));
  }
  return out;
}

// The .md files of a vault folder, with a light extraction: frontmatter lines "key: value" as
// text, "#" headings, [[links]] and #tags.
std::vector<Record> from_vault(const std::string& dir) {
  std::vector<Record> out;
  uint64_t n = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    std::string rel = std::filesystem::relative(e.path(), dir).string();
    // rfind from position 0 tests for a prefix, so the .norv folder at the top of the vault is
    // left out.
    if (rel.rfind(".norv/", 0) == 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    Record r;
    r.path = rel;
    r.size = static_cast<int64_t>(text.size());
    r.hash = hex_hash(++n);
    r.text = text;
    ParsedNote& p = r.note;
    size_t pos = 0;
    if (text.rfind("---\n", 0) == 0) {
      // Without a closing line pos stays 0 and the whole text is taken as the body.
      size_t end = text.find("\n---", 4);
      if (end != std::string::npos) {
        std::istringstream fm(text.substr(4, end - 4));
        std::string line;
        while (std::getline(fm, line)) {
          auto c = line.find(": ");
          // Splits at the first ": ", so a value may contain another one. Indented lines, which
          // belong to a nested value, are passed over, and numbers stay text. The npos test comes
          // first and keeps line[0] away from an empty line.
          if (c != std::string::npos && line[0] != ' ') p.fm[line.substr(0, c)] = FmValue::text(line.substr(c + 2));
        }
        // Steps past the closing dashes to the start of the next line. For "---\na: b\n---\nHi"
        // end is 8, the newline is found at 12 and the body starts at 13.
        pos = text.find('\n', end + 4);
        pos = pos == std::string::npos ? text.size() : pos + 1;
      }
    }
    p.body = text.substr(pos);
    std::istringstream lines(p.body);
    std::string line;
    // Starts at the body's position in the file, so heading and link offsets count from the start
    // of the file, not of the body.
    uint64_t off = pos;
    while (std::getline(lines, line)) {
      if (line.rfind("#", 0) == 0) {
        // The index of the first other character is the number of hashes. One to six followed by a
        // space make a heading, so "## Plan" has level 2, while "#tag" and a line of hashes alone
        // do not count.
        size_t lvl = line.find_first_not_of('#');
        if (lvl != std::string::npos && lvl <= 6 && line[lvl] == ' ') {
          norv::types::Heading h;
          h.level = static_cast<uint8_t>(lvl);
          h.text = line.substr(lvl + 1);
          h.slug = h.text;
          h.b_start = off;
          h.b_end = off + line.size();
          // The first heading becomes the title; a note without headings keeps none.
          if (!p.title) p.title = h.text;
          p.headings.push_back(std::move(h));
        }
      }
      // Looks for links within one line. An opening pair with no closing pair after it ends the
      // search for that line.
      for (size_t i = line.find("[["); i != std::string::npos; i = line.find("[[", i + 2)) {
        size_t j = line.find("]]", i);
        if (j == std::string::npos) break;
        norv::types::LinkRef l;
        l.dst_path = line.substr(i + 2, j - i - 2);
        // The display text is cut before the anchor is split off. "[[Plan#Goals|the plan]]" then
        // gives the path "Plan" and the anchor "Goals"; in the opposite order the anchor would
        // keep "|the plan".
        if (auto bar = l.dst_path.find('|'); bar != std::string::npos) l.dst_path.resize(bar);
        if (auto hash = l.dst_path.find('#'); hash != std::string::npos) {
          l.anchor = l.dst_path.substr(hash + 1);
          l.dst_path.resize(hash);
        }
        l.b_start = off + i;
        l.b_end = off + j + 2;
        p.links.push_back(std::move(l));
      }
      // Adds back the newline that getline removed. A carriage return stays in the line and is
      // already counted.
      off += line.size() + 1;
    }
    out.push_back(std::move(r));
  }
  // Directory iteration has no fixed order; sorting makes batches and the row numbers of the dump
  // the same from run to run.
  std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.path < b.path; });
  return out;
}

// Builds an SQL string literal by doubling each single quote: it's becomes 'it''s'.
std::string sql_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  int notes = 10000;
  std::string vault, db = "bench-index.sqlite3", dump;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i itself, so the loop does not see the value again as a flag. At the end of the
    // arguments it gives an empty string.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--notes") notes = std::stoi(next());
    else if (a == "--vault") vault = next();
    else if (a == "--db") db = next();
    else if (a == "--dump-sql") dump = next();
    else {
      std::fprintf(stderr, "usage: bench_index_write [--notes N] [--vault DIR] [--db FILE] [--dump-sql FILE]\n");
      return 2;
    }
  }
  std::vector<Record> recs = vault.empty() ? synthetic(notes) : from_vault(vault);
  // Clears the files of an earlier run, so inserts start from an empty database. The log goes too,
  // since SQLite could otherwise try to use it with the new file.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
  auto ix = Index::open(db);
  // Called ahead of the clock, so any setup done on the first request for the writer is not
  // measured.
  ix->writer();

  size_t bytes = 0, links = 0;
  for (auto& r : recs) bytes += r.note.body.size(), links += r.note.links.size();
  auto t0 = std::chrono::steady_clock::now();
  // Each pass commits up to 1,000 notes in its own transaction; 2,500 notes make batches of 1,000,
  // 1,000 and 500.
  for (size_t b = 0; b < recs.size(); b += 1000) {
    ix->write_tx([&](Tx& tx) {
      for (size_t i = b; i < std::min(recs.size(), b + 1000); ++i) {
        const Record& r = recs[i];
        Index::upsert(tx, r.path, norv::types::Kind::Md, r.size, 1700000000000, 1700000000000, r.hash, r.note,
                      r.text);
      }
    });
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("notes %zu, body bytes %zu, links %zu\n", recs.size(), bytes, links);
  std::printf("upsert: %.3f s, %.0f notes/s\n", secs, static_cast<double>(recs.size()) / secs);

  if (!dump.empty()) {
    // Two scripts: the unicode61 table alone, and beside it the trigram table over the bodies.
    for (bool both : {false, true}) {
      std::ofstream out(both ? dump + ".both" : dump, std::ios::binary);
      // Empty content makes FTS5 keep only its index and not a copy of the columns. The extra
      // token characters keep names such as "budget-12" whole, and the prefix option adds indexes
      // for prefixes of two and three characters.
      out << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n"
             "CREATE VIRTUAL TABLE notes_fts USING fts5(title, headings, body, props, content='', "
             "tokenize=\"unicode61 remove_diacritics 2 tokenchars '-_'\", prefix='2 3');\n";
      if (both) out << "CREATE VIRTUAL TABLE notes_tri USING fts5(body, content='', tokenize='trigram', detail=none);\n";
      for (size_t i = 0; i < recs.size(); ++i) {
        if (i % 1000 == 0) out << "BEGIN;\n";
        const ParsedNote& p = recs[i].note;
        // Row ids start at 1 and follow the record order, so a note has the same id in both
        // tables.
        out << "INSERT INTO notes_fts(rowid, title, headings, body, props) VALUES(" << i + 1 << ","
            << sql_quote(p.title.value_or("")) << "," << sql_quote(norv::index::rows::headings_text(p.headings))
            << "," << sql_quote(p.body) << "," << sql_quote(norv::index::rows::props_text(p.fm)) << ");\n";
        // Takes the record's full text, so for vault files the trigram table also covers the
        // frontmatter that the body column above leaves out.
        if (both) out << "INSERT INTO notes_tri(rowid, body) VALUES(" << i + 1 << "," << sql_quote(recs[i].text) << ");\n";
        // Closes a batch after 1,000 rows or at the last row. With 2,500 rows it commits after
        // rows 1,000, 2,000 and 2,500; a count that is an exact multiple still commits only once
        // at its end.
        if (i % 1000 == 999 || i + 1 == recs.size()) out << "COMMIT;\n";
      }
    }
  }
  auto r0 = std::chrono::steady_clock::now();
  // Runs once all notes are stored, so links to notes from later batches can be matched, and is
  // timed apart from the upserts.
  ix->resolve_links();
  double rsecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
  std::printf("resolve_links (whole index): %.3f s, %zu unresolved\n", rsecs, ix->unresolved().size());
  // The upsert time again with more digits on a line of its own; link resolution is not included.
  std::printf("seconds %.6f\n", secs);
  return 0;
}
