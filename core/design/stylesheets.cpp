#include "core/design/stylesheets.hpp"

namespace norv::design {

namespace {

constexpr std::string_view kTokens = R"css(/* norv tokens: the custom properties the other stylesheets use. */
:root {
  --norv-fg: #1a1a1a;
  --norv-bg: #ffffff;
  --norv-muted: #6b6b6b;
  --norv-rule: #d8d8d8;
  --norv-surface: #f5f5f4;
  --norv-accent: #3b6ea5;
  --norv-danger: #b3261e;
  --norv-font-sans: system-ui, -apple-system, "Segoe UI", sans-serif;
  --norv-font-serif: Georgia, "Times New Roman", serif;
  --norv-font-mono: ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace;
  --norv-measure: 42rem;
  --norv-space: 1rem;
  --norv-radius: 6px;
  --norv-series-1: #3b6ea5;
  --norv-series-2: #d9822b;
  --norv-series-3: #3f9a5c;
  --norv-series-4: #c2413b;
  --norv-series-5: #8a63b5;
  --norv-series-6: #8c6d4f;
  --norv-series-7: #d16ba5;
  --norv-series-8: #6f7782;
  color-scheme: light dark;
}
@media (prefers-color-scheme: dark) {
  :root {
    --norv-fg: #e6e6e6;
    --norv-bg: #161616;
    --norv-muted: #9a9a9a;
    --norv-rule: #3a3a3a;
    --norv-surface: #222222;
    --norv-accent: #7aa7d9;
    --norv-danger: #f2827a;
  }
}
)css";

constexpr std::string_view kComponents = R"css(/* norv components: rules for the norv- classes of rendered notes, charts, diagrams and boards. */
body { margin: 0; color: var(--norv-fg); background: var(--norv-bg); font: 16px/1.6 var(--norv-font-sans); }
.norv-note { max-width: var(--norv-measure); margin: 0 auto; padding: var(--norv-space); }
.norv-note[data-width="full"] { max-width: none; }
.norv-note[data-prose="serif"] { font-family: var(--norv-font-serif); }
.norv-note[data-prose="mono"] { font-family: var(--norv-font-mono); }
.norv-hr { border: 0; border-top: 1px solid var(--norv-rule); }
.norv-note[data-norv-rule="dotted"] .norv-hr { border-top-style: dotted; }
.norv-note[data-norv-rule="dashed"] .norv-hr { border-top-style: dashed; }
.norv-note[data-norv-rule="thick"] .norv-hr { border-top-width: 3px; }
.norv-link, .norv-external { color: var(--norv-accent); }
.norv-unresolved { color: var(--norv-muted); text-decoration: underline dotted; }
.norv-code { background: var(--norv-surface); padding: .75em 1em; border-radius: var(--norv-radius); overflow-x: auto; font: .9em/1.5 var(--norv-font-mono); }
.norv-code-inline { background: var(--norv-surface); padding: 0 .25em; border-radius: 3px; font: .9em var(--norv-font-mono); }
.norv-quote { margin-left: 0; padding-left: 1em; border-left: 3px solid var(--norv-rule); color: var(--norv-muted); }
.norv-table { border-collapse: collapse; }
.norv-table th, .norv-table td { border: 1px solid var(--norv-rule); padding: .25em .6em; text-align: left; }
.norv-table [data-norv-numeric="true"], .norv-numeric { text-align: right; font-variant-numeric: tabular-nums; }
.norv-tasks { list-style: none; padding-left: 1.2em; }
.norv-math-block { overflow-x: auto; }
.norv-footnote { font-size: .9em; color: var(--norv-muted); }
.norv-callout { margin: 1em 0; padding: .6em 1em; border-left: 4px solid var(--norv-accent); background: var(--norv-surface); border-radius: var(--norv-radius); }
.norv-callout-title { font-weight: 600; }
.norv-callout-foldable .norv-callout-title { cursor: pointer; }
.norv-embed { margin: 1em 0; padding: .5em 1em; border: 1px solid var(--norv-rule); border-radius: var(--norv-radius); }
.norv-embed-notice { color: var(--norv-muted); font-style: italic; }
.norv-asset { max-width: 100%; }

.norv-chart { display: block; margin: 1.5em 0; }
.norv-chart-title { font-weight: 600; margin-bottom: .5em; }
.norv-chart-frame { display: grid; grid-template-columns: auto auto 1fr; grid-template-rows: var(--norv-chart-height, 260px) auto auto; gap: 0 .5em; }
.norv-chart-axis-title[data-axis="y"] { grid-row: 1; grid-column: 1; writing-mode: vertical-rl; transform: rotate(180deg); text-align: center; color: var(--norv-muted); font-size: .85em; }
.norv-chart-axis-title[data-axis="x"] { grid-row: 3; grid-column: 3; text-align: center; color: var(--norv-muted); font-size: .85em; }
.norv-chart-axis-y { grid-row: 1; grid-column: 2; position: relative; min-width: 2.5em; font-size: .8em; color: var(--norv-muted); }
.norv-chart-axis-y > span { position: absolute; right: 0; top: var(--norv-at); transform: translateY(-50%); white-space: nowrap; }
.norv-chart-plot { grid-row: 1; grid-column: 3; position: relative; }
.norv-chart-plot > svg { position: absolute; inset: 0; width: 100%; height: 100%; overflow: visible; }
.norv-chart-plot[data-radial="true"] { grid-column: 1 / -1; }
.norv-chart-axis-x { grid-row: 2; grid-column: 3; position: relative; height: 1.6em; font-size: .8em; color: var(--norv-muted); }
.norv-chart-axis-x > span { position: absolute; left: var(--norv-at); transform: translateX(-50%); white-space: nowrap; }
.norv-chart-axis-x[data-rotate="45"] > span { transform: translateX(-100%) rotate(-45deg); transform-origin: right top; }
.norv-chart-axis-x[data-rotate="90"] > span { transform: translateX(-100%) rotate(-90deg); transform-origin: right top; }
.norv-chart-grid { stroke: var(--norv-rule); stroke-width: 1; }
[data-paint="1"] { --norv-chart-ink: var(--norv-series-1); }
[data-paint="2"] { --norv-chart-ink: var(--norv-series-2); }
[data-paint="3"] { --norv-chart-ink: var(--norv-series-3); }
[data-paint="4"] { --norv-chart-ink: var(--norv-series-4); }
[data-paint="5"] { --norv-chart-ink: var(--norv-series-5); }
[data-paint="6"] { --norv-chart-ink: var(--norv-series-6); }
[data-paint="7"] { --norv-chart-ink: var(--norv-series-7); }
[data-paint="8"] { --norv-chart-ink: var(--norv-series-8); }
.norv-chart-bar, .norv-chart-slice { fill: var(--norv-chart-ink); }
.norv-chart-line { fill: none; stroke: var(--norv-chart-ink); stroke-width: 2; }
.norv-chart-area { fill: var(--norv-chart-ink); opacity: .25; }
.norv-chart-mark { position: absolute; left: var(--norv-at-x); top: var(--norv-at-y); width: 7px; height: 7px; margin: -3.5px 0 0 -3.5px; border-radius: 50%; background: var(--norv-chart-ink); }
.norv-chart-label { position: absolute; left: var(--norv-at-x); top: var(--norv-at-y); transform: translate(-50%, -130%); font-size: .75em; white-space: nowrap; }
.norv-chart-legend { display: flex; flex-wrap: wrap; gap: .3em 1em; list-style: none; padding: 0; margin: .5em 0; font-size: .85em; }
.norv-chart-swatch { display: inline-block; width: .8em; height: .8em; margin-right: .35em; border-radius: 2px; background: var(--norv-chart-ink); }
.norv-chart-caption, .norv-chart-note { color: var(--norv-muted); font-size: .85em; margin: .4em 0; }
.norv-chart-data { margin-top: .5em; font-size: .85em; }
.norv-chart-failed { border: 1px solid var(--norv-danger); border-radius: var(--norv-radius); padding: .5em 1em; }

.norv-diagram { display: block; margin: 1.5em 0; }
.norv-diagram-view { aspect-ratio: var(--norv-diagram-ratio, auto); }
.norv-diagram-view > svg { width: 100%; height: 100%; }
.norv-diagram-dark { display: none; }
@media (prefers-color-scheme: dark) {
  .norv-diagram-light { display: none; }
  .norv-diagram-dark { display: block; }
}
.norv-diagram-src > summary { color: var(--norv-muted); font-size: .85em; cursor: pointer; }
)css";

}  // namespace

std::string_view tokens_css() { return kTokens; }
std::string_view components_css() { return kComponents; }

}  // namespace norv::design
