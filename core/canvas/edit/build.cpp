// New boards from vault files: a note and its links as a tree, or a glob's matches as a grid.
#include "core/canvas/edit/build.hpp"

#include <fmt/format.h>

#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/canvas/document/ids.hpp"
#include "core/canvas/layout/layout.hpp"
#include "core/error.hpp"
#include "core/glob/glob.hpp"
#include "core/index/index.hpp"
#include "core/vault/vault.hpp"

namespace norv::canvas::build {

namespace {

// Turns a note's links or a glob's matches into the JSON of a new board. from_notes checks the
// options and picks a mode; note_mode walks links breadth first and takes positions from the tree
// layout, while glob_mode filters the indexed paths and takes positions from the grid layout. Both
// end in finish with two parallel lists, the card paths and their top-left corners, matched by
// index. There ids are drawn first, because the edges name their cards by id. A card's index thus
// ties together its path, id, position and edges, so the order of the cards must not change once
// positions are computed.
constexpr double kCard = 400;
// Goes to the grid only; the tree layout is called without a gap.
constexpr double kGap = 40;

// Lists the files a path links to, in the order the links stand in the note, each file once at its
// first link. The inner join on dst_file drops links that have no file row. With links to b, c, b
// and the note itself, the result is b, c.
std::vector<std::string> outgoing(Vault& vault, const std::string& path) {
  index::Index& ix = vault.index();
  ix.writer();
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  ix.with_reader([&](index::Connection& db) {
    index::Stmt s = db.prepare(
        "SELECT dst.path FROM links l\n"
        "JOIN files src ON src.id = l.src\n"
        "JOIN files dst ON dst.id = l.dst_file\n"
        "WHERE src.path = ?1\n"
        "ORDER BY l.b_start");
    s.bind(1, path);
    while (s.step()) {
      std::string dst = s.col_text(0);
      // A link to itself is skipped here, so edges never has to deal with a card joined to itself.
      if (dst == path || !seen.insert(dst).second) continue;
      out.push_back(std::move(dst));
    }
  });
  return out;
}

// Takes x and y as the top-left corner. Width and height are written as number text, so a change
// of kCard must be repeated here or the layout will space the cards for a different size than the
// board shows.
CJson file_node(const std::string& id, const std::string& path, double x, double y) {
  return CJson::object({{"id", CJson::string(id)},
                        {"type", CJson::string("file")},
                        {"file", CJson::string(path)},
                        {"x", layout::int_number(x)},
                        {"y", layout::int_number(y)},
                        {"width", CJson::number("400")},
                        {"height", CJson::number("400")}});
}

// Joins cards wherever one links to another, not just along the tree of note_mode, so two
// neighbours of the start note that link to each other get an edge as well. Links to files without
// a card are left out. It runs outgoing once per card, and every card needs an entry in id_of,
// since at() throws otherwise.
std::vector<CJson> edges(Vault& vault, const std::vector<std::string>& cards,
                         const std::unordered_map<std::string, std::string>& id_of, ids::IdSet& used) {
  // The keys are views into the strings of cards, which must stay unchanged while this map is in
  // use.
  std::unordered_map<std::string_view, size_t> number;
  for (size_t i = 0; i < cards.size(); ++i) number.emplace(cards[i], i);
  // The set answers whether a link or its reverse was seen; the vector beside it keeps the order
  // of discovery, which the sorted set would lose and which decides the order of the edges.
  std::set<std::pair<size_t, size_t>> recorded;
  std::vector<std::pair<size_t, size_t>> order;
  for (size_t i = 0; i < cards.size(); ++i)
    for (const std::string& dst : outgoing(vault, cards[i]))
      if (auto it = number.find(dst); it != number.end() && recorded.insert({i, it->second}).second)
        order.emplace_back(i, it->second);
  std::vector<CJson> out;
  // Starts only after all links are recorded, because whether a pair is mutual may depend on a
  // card that comes later.
  for (auto [i, j] : order) {
    bool mutual = recorded.count({j, i}) > 0;
    // Two cards linking to each other share one edge, made from the lower index. For cards 0 and
    // 2, the pair (0, 2) yields an edge with an arrow at both ends and (2, 0) is skipped.
    if (mutual && j < i) continue;
    std::string id = ids::new_id(used);
    // The same set already holds the node ids, so an edge id differs from those as well as from
    // earlier edge ids.
    used.insert(id);
    CJson e = CJson::object({{"id", CJson::string(id)}, {"fromNode", CJson::string(id_of.at(cards[i]))}});
    if (mutual) e.set("fromEnd", CJson::string("arrow"));
    e.set("toNode", CJson::string(id_of.at(cards[j])));
    out.push_back(std::move(e));
  }
  return out;
}

CJson board(std::vector<CJson> nodes, std::vector<CJson> edges) {
  return CJson::object({{"nodes", CJson::array(std::move(nodes))}, {"edges", CJson::array(std::move(edges))}});
}

// Expects one position per card, in the same order, and distinct paths in cards. The edges come
// last because they need the finished id_of map and the used ids.
CJson finish(Vault& vault, const std::vector<std::string>& cards, const std::vector<std::pair<double, double>>& pos) {
  ids::IdSet used;
  std::unordered_map<std::string, std::string> id_of;
  std::vector<std::string> card_ids;
  for (const std::string& p : cards) {
    std::string id = ids::new_id(used);
    used.insert(id);
    id_of.emplace(p, id);
    card_ids.push_back(std::move(id));
  }
  std::vector<CJson> nodes;
  for (size_t i = 0; i < cards.size(); ++i) nodes.push_back(file_node(card_ids[i], cards[i], pos[i].first, pos[i].second));
  return board(std::move(nodes), edges(vault, cards, id_of, used));
}

// Matches every indexed path except those of kind config against the pattern. Unlike note_mode,
// which cuts off at the limit, it refuses a result that is too large: 300 matches make a board,
// 301 are an error that reports the count.
CJson glob_mode(Vault& vault, const std::string& pattern) {
  std::string fault;
  auto g = glob::Glob::compile(pattern, glob::Options{.literal_separator = true}, &fault);
  if (!g) throw Error::invalid("glob", fmt::format("{}: {}", pattern, fault));
  index::Index& ix = vault.index();
  ix.writer();
  std::vector<std::string> cards;
  ix.with_reader([&](index::Connection& db) {
    // The sort fixes the order of the cards and with it their places in the grid, their order in
    // the nodes array and the order of the edges.
    index::Stmt s = db.prepare("SELECT path FROM files WHERE kind != 'config' ORDER BY path");
    while (s.step()) {
      std::string p = s.col_text(0);
      if (g->is_match(p)) cards.push_back(std::move(p));
    }
  });
  if (cards.empty()) throw Error::invalid("glob", fmt::format("no file in the vault matches {}", pattern));
  if (cards.size() > kBoardLimit)
    throw Error::invalid("glob", fmt::format("{} matches {} files; a board holds at most {}, so narrow it", pattern,
                                             cards.size(), kBoardLimit));
  std::vector<layout::Size> sizes(cards.size(), {kCard, kCard});
  return finish(vault, cards, layout::grid(sizes, kGap));
}

// Walks breadth first from the start note, following links in both directions. The vectors cards,
// card_depth and children grow in step, with index 0 for the start. A card becomes the child of
// the card that first reached it, so each has one parent and the result is a tree even where the
// links form loops.
CJson note_mode(Vault& vault, const std::string& start, uint64_t depth) {
  index::Index& ix = vault.index();
  // A note missing from the index gets one attempt at indexing before it is reported as not found.
  if (!ix.file_id(start)) {
    vault.reindex_path(start);
    if (!ix.file_id(start)) throw Error::no_such_file(start);
  }
  std::vector<std::string> cards{start};
  std::unordered_map<std::string, size_t> seen{{start, 0}};
  std::vector<uint64_t> card_depth{0};
  std::vector<std::vector<size_t>> children(1);
  std::deque<size_t> queue{0};
  bool full = false;
  while (!queue.empty() && !full) {
    size_t c = queue.front();
    queue.pop_front();
    // Cards at the depth limit stay on the board but are not expanded. With depth 1 the start has
    // depth 0 and is expanded; its neighbours have depth 1 and are passed over.
    if (card_depth[c] >= depth) continue;
    std::string path = cards[c];
    std::vector<std::string> neighbours = outgoing(vault, path);
    std::unordered_set<std::string> sources;
    // Linked files come before linking ones. A file that is both appears twice in the list, and
    // the check against seen below drops the second.
    for (const auto& b : ix.backlinks(path))
      if (b.from != path && sources.insert(b.from).second) neighbours.push_back(b.from);
    for (const std::string& n : neighbours) {
      if (seen.count(n)) continue;
      // The start note counts towards the 300. Reaching the limit is not an error: the walk ends
      // and the board keeps the nearest cards found so far. Already seen files are skipped first,
      // so only a card that would be the 301st ends it.
      if (cards.size() >= kBoardLimit) {
        full = true;
        break;
      }
      size_t k = cards.size();
      cards.push_back(n);
      seen.emplace(n, k);
      card_depth.push_back(card_depth[c] + 1);
      children.emplace_back();
      children[c].push_back(k);
      queue.push_back(k);
    }
  }
  std::vector<layout::Size> sizes(cards.size(), {kCard, kCard});
  auto offs = layout::tree(sizes, children, 0, layout::LayoutDirection::Right);
  std::vector<std::pair<double, double>> pos;
  for (const auto& o : offs) {
    // An empty offset stands for a card the layout did not reach from index 0. The walk gives each
    // card other than the start a parent, so this guards against the two getting out of step.
    if (!o) throw Error::other("", "internal error: every card is in the walk's tree");
    // Converts a centre to a top-left corner: an offset of 0, 0 becomes -200, -200.
    pos.emplace_back(o->first - kCard / 2, o->second - kCard / 2);
  }
  return finish(vault, cards, pos);
}

}  // namespace

// Contradictory options are refused before the index is touched. The depth defaults to 1 and is an
// error with a glob or with no source at all, rather than being ignored. With no source the board
// has empty nodes and edges arrays.
CJson from_notes(Vault& vault, const CanvasSource& src) {
  if (src.from_note && src.from_glob) throw Error::invalid("canvas source", "give from_note or from_glob, not both");
  if (src.from_note) {
    uint64_t depth = src.depth.value_or(1);
    if (depth != 1 && depth != 2) throw Error::invalid("canvas source", "depth must be 1 or 2");
    return note_mode(vault, *src.from_note, depth);
  }
  if (src.depth) throw Error::invalid("canvas source", "depth applies to from_note only");
  if (src.from_glob) return glob_mode(vault, *src.from_glob);
  return board({}, {});
}

}  // namespace norv::canvas::build
