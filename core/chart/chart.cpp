// A chart fence from its text through spec, data and resolution to the drawn chart or its failure box.
#include "core/chart/chart.hpp"

#include "core/chart/emit.hpp"
#include "core/crypto/blake3.hpp"
#include "core/text/hex.hpp"

namespace norv::chart {

// The id depends on the text alone, so equal fences get equal ids.
std::string id_for(std::string_view body) { return text::hex_lower(crypto::blake3(body)).substr(0, 8); }

// Each stage yields either its result or an error text, and the first error text ends in the
// failure box together with the fence body.
std::string render_fence(std::string_view body, const DataFn& fetch, std::string_view note_source) {
  ChartSpec spec;
  try {
    spec = spec::parse(body);
  } catch (const Error& e) {
    return emit::failed(e.message(), body);
  }
  ChartData data;
  if (auto* v = std::get_if<source::Values>(&spec.source)) {
    // Copied rather than moved, because spec is still needed whole for resolve and emit.
    data.columns = v->columns;
    data.rows = v->rows;
  } else if (auto* n = std::get_if<source::Note>(&spec.source)) {
    auto t = data::note_table(note_source, n->note);
    if (!t) return emit::failed("no markdown table at " + spec::quoted_text(n->note) + " in this note", body);
    data = std::move(*t);
  } else {
    // Calling an empty std::function would throw, so a host that gives no callback gets an error
    // text in the chart's place.
    DataResult r = fetch ? fetch(spec.source) : DataResult(std::string("chart data is not available here"));
    if (auto* err = std::get_if<std::string>(&r)) return emit::failed(*err, body);
    data = std::move(std::get<ChartData>(r));
  }
  ResolveResult resolved = data::resolve(spec, std::move(data));
  if (auto* err = std::get_if<std::string>(&resolved)) return emit::failed(*err, body);
  return emit::emit(spec, std::get<ResolvedChart>(resolved), id_for(body));
}

}  // namespace norv::chart
