// The packaged GFM library as an oracle: its HTML for a text with tables, strikethrough, task
// lists and footnotes.
#pragma once
#ifdef NORV_HAVE_CMARK_GFM
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace norv::markdown::testing {

inline cmark_parser* oracle_parser() {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* p = cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE);
    for (const char* name : {"table", "strikethrough", "tasklist"})
        cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(name));
    return p;
}

inline std::string oracle_html(std::string_view md) {
    cmark_parser* p = oracle_parser();
    cmark_parser_feed(p, md.data(), md.size());
    cmark_node* doc = cmark_parser_finish(p);
    char* html = cmark_render_html(doc, CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES, cmark_parser_get_syntax_extensions(p));
    std::string out(html);
    std::free(html);
    cmark_node_free(doc);
    cmark_parser_free(p);
    return out;
}

}  // namespace norv::markdown::testing
#endif
