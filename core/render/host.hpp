// What a render needs from outside: the callbacks of a RenderHost, and the state one render
// shares with every render nested in it (the embed stack, the file cache, the embed budget).
// The renderer itself touches no file, database or clock; the builder of the host does.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/canvas/document/json.hpp"
#include "core/chart/chart.hpp"
#include "core/diagram/diagram.hpp"
#include "core/types/note.hpp"

namespace norv::render {

// A borrowed callable: the builder owns it and keeps it alive for the render.
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef>>>
  FnRef(F& f) : obj_(static_cast<void*>(&f)), call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

using diagram::CachedDiagram;

struct EmbedState;
struct RenderHost;
// Draws a board embedded in a page as its bare svg element. The drawer sits above the renderer
// (its note cards are rendered Markdown), so the builder of the host plugs it in.
using BoardDrawFn = std::string (*)(const canvas::CJson& board, const std::string& path, const RenderHost& inner,
                                    const std::optional<std::string>& anchor, EmbedState& state, bool xml);

struct RenderHost {
  FnRef<std::optional<std::string>(std::string_view)> resolve;     // link target -> vault path
  FnRef<std::string(std::string_view)> link_href;                  // vault path -> href
  FnRef<std::string(std::string_view)> asset_url;                  // vault path -> image URL
  FnRef<std::optional<std::string>(std::string_view)> read;        // vault path -> text
  FnRef<std::optional<CachedDiagram>(std::string_view)> diagram;   // mermaid fence text -> drawing
  unsigned depth = 0;  // 0 from every builder; one higher inside each note or board embed
  // Pages that reach a browser as documents (render --document, published pages) filter the
  // top-level note's raw HTML as embedded HTML always is.
  bool filter_html = false;
  // Table, base and sheet sources of chart fences; without it such a chart shows why it has no data.
  const chart::DataFn* chart_data = nullptr;
  // Boards embedded in a note; without it such an embed shows the unreadable-board notice.
  BoardDrawFn draw_board = nullptr;
  // The file a link of the given kind names from the file being rendered, as the index stores
  // it; hosts over a vault give it, so every reader of a note agrees. Without it, `resolve`.
  const std::function<std::optional<std::string>(std::string_view, types::LinkKind)>* resolve_link = nullptr;
};

// The host's answer for a link of kind `kind` to `target`.
inline std::optional<std::string> resolve_target(const RenderHost& host, std::string_view target, types::LinkKind kind) {
  return host.resolve_link ? (*host.resolve_link)(target, kind) : host.resolve(target);
}

using SharedText = std::shared_ptr<const std::string>;

// Shared by one render and every render nested in it.
struct EmbedState {
  std::vector<std::string> stack;                       // paths being embedded, innermost last
  std::unordered_map<std::string, SharedText> cache;    // texts read in this render
  std::size_t rendered = 0;                             // embeds rendered so far
};

// Notes that embed each other many times multiply their work; past this many rendered embeds
// in one render the rest become notices.
inline constexpr std::size_t kEmbedBudget = 1000;

}  // namespace norv::render
