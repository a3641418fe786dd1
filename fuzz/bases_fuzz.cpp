// libFuzzer target for bases expressions: the first line is parsed and evaluated against a fake
// row; each further line becomes a formula f0, f1, ... that the expression (or another formula)
// may reference. Any input must give a Value or a BaseParseError, never a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/bases/eval.hpp"
#include "core/bases/parser.hpp"
#include "core/tests/bases/support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norv::bases;
    std::string_view src(reinterpret_cast<const char*>(data), size);
    testing::Env env;
    size_t nl = src.find('\n');
    std::string_view main = src.substr(0, nl);
    int k = 0;
    while (nl != std::string_view::npos) {
        size_t next = src.find('\n', nl + 1);
        std::string_view line = src.substr(nl + 1, next == std::string_view::npos ? std::string_view::npos : next - nl - 1);
        auto r = parse(line);
        if (auto* e = std::get_if<Expr>(&r)) env.formulas["f" + std::to_string(k)] = std::move(*e);
        ++k;
        nl = next;
    }
    auto r = parse(main);
    if (auto* err = std::get_if<BaseParseError>(&r)) {
        if (err->offset > main.size()) {
            std::fprintf(stderr, "parse error offset %zu past the text (%zu bytes)\n", err->offset, main.size());
            std::abort();
        }
        return 0;
    }
    env.reset();
    Value v = eval(std::get<Expr>(r), env.ctx);
    if (!env.ctx.frames.empty() || !env.ctx.formula_stack.empty() || env.ctx.depth != 0) {
        std::fprintf(stderr, "evaluation left state behind\n");
        std::abort();
    }
    (void)v.display();
    (void)v.to_json();
    return 0;
}
