// Events of the extensions the note parser and the renderer switch on: math, the metadata
// block, alerts and wiki links, plus the attributes and ranges their walkers read.
#include <gtest/gtest.h>

#include "core/tests/markdown/dump.hpp"
#include "core/tests/markdown/invariants.hpp"

namespace {

using norv::markdown::Options;
using norv::markdown::testing::dump;

// Parses short Markdown texts under a chosen set of options and compares the dumped events with a
// literal, one table row per behaviour. run_cases takes each row through parse, dump and
// check_ranges. Most tables print offsets, which count bytes of the source from an inclusive start
// to an exclusive end. Several tests also run one input with an extension switched off, to show
// that the same characters then stay ordinary Markdown.
struct Case {
    const char* name;
    const char* markdown;
    const char* events;
};

// Failures don't stop the loop, so one run reports all the rows that differ. The ranges flag only
// decides whether offsets appear in the dump; their nesting is checked in either case.
void run_cases(const Options& opt, const std::vector<Case>& cases, bool ranges) {
    for (const Case& c : cases) {
        auto doc = norv::markdown::parse(c.markdown, opt);
        EXPECT_EQ(dump(doc, ranges), c.events) << "case: " << c.name;
        EXPECT_EQ(norv::markdown::testing::check_ranges(doc, c.markdown), "") << "case: " << c.name;
    }
}

// The range of a math event covers its dollar signs while its text leaves them out: "$x$" gives x
// at 0-3. The closing rules show best in "$a$5 and $b$": the second dollar stands before a digit
// and the third follows a space, so neither can close, and the span runs to the last one.
TEST(MarkdownMath, InlineAndDisplay) {
    // Double dollars are free of the space rules, so "$$ a $$" keeps both spaces and may run
    // across lines. An escaped dollar is a text event of its own, whose range 0-2 includes the
    // backslash.
    run_cases(norv::markdown::note_options(), {
        {"inline and display", "$x$ and $$y^2$$",
         "<Paragraph>@0-15 math'x'@0-3 ' and '@3-8 dmath'y^2'@8-15 </Paragraph>@0-15"},
        // A single dollar opens before a non-space and closes after a non-space, not before a
        // digit: prices and shell variables stay text.
        {"prices", "The text $5 and #cheap for $10",
         "<Paragraph>@0-30 'The text $5 and #cheap for $10'@0-30 </Paragraph>@0-30"},
        {"shell variables", "Use $HOME with x, then $PATH.",
         "<Paragraph>@0-29 'Use $HOME with x, then $PATH.'@0-29 </Paragraph>@0-29"},
        {"closer before a digit", "$a$5 and $b$", "<Paragraph>@0-12 math'a$5 and $b'@0-12 </Paragraph>@0-12"},
        {"space after the opener", "$ a$ b", "<Paragraph>@0-6 '$ a$ b'@0-6 </Paragraph>@0-6"},
        {"space before the closer", "$a $ b$", "<Paragraph>@0-7 math'a $ b'@0-7 </Paragraph>@0-7"},
        {"display keeps its spaces", "$$ a $$", "<Paragraph>@0-7 dmath' a '@0-7 </Paragraph>@0-7"},
        {"escaped dollar", "\\$5 and $6", "<Paragraph>@0-10 '$'@0-2 '5 and $6'@2-10 </Paragraph>@0-10"},
        {"unclosed", "$x", "<Paragraph>@0-2 '$x'@0-2 </Paragraph>@0-2"},
        {"inside code", "`$x$`", "<Paragraph>@0-5 code'$x$'@0-5 </Paragraph>@0-5"},
        {"binds tighter than emphasis", "$a*b$ *c*",
         "<Paragraph>@0-9 math'a*b'@0-5 ' '@5-6 <Emphasis>@6-9 'c'@7-8 </Emphasis>@6-9 </Paragraph>@0-9"},
        {"display across lines", "$$\na\n$$", "<Paragraph>@0-7 dmath'\na\n'@0-7 </Paragraph>@0-7"},
        {"three dollars are text", "$$$x$$$", "<Paragraph>@0-7 '$$$x$$$'@0-7 </Paragraph>@0-7"},
    }, true);
    // Default options leave math off, so the dollars stay in the text.
    Options off;
    run_cases(off, {{"off", "$x$", "<Paragraph> '$x$' </Paragraph>"}}, false);
}

// A block needs its opening dashes at offset 0, a line that is not blank right after them, and a
// closing line of dashes or dots. If one of these fails, the dashes go back to their Markdown
// meaning: a rule, or the underline that turns the text above into a level 2 heading.
TEST(MarkdownMetadata, BlockAtTheVeryStart) {
    // The block's range includes both fence lines and the text event only what lies between. In
    // the first row the lines take 4 + 9 + 4 bytes, so the block is 0-17, its text 4-13, and the
    // heading starts at 17.
    run_cases(norv::markdown::render_options(), {
        {"closed by dashes", "---\ntitle: x\n---\n# H\r\n",
         "<MetadataBlock>@0-17 'title: x\n'@4-13 </MetadataBlock>@0-17 <Heading 1>@17-22 'H'@19-20 </Heading>@17-22"},
        {"closed by dots", "---\na: 1\n...\nbody", "<MetadataBlock>@0-13 'a: 1\n'@4-9 </MetadataBlock>@0-13 <Paragraph>@13-17 'body'@13-17 </Paragraph>@13-17"},
        {"unclosed is Markdown", "---\na\n", "rule@0-4 <Paragraph>@4-6 'a'@4-5 </Paragraph>@4-6"},
        {"blank first line is no block", "---\n\nb\n---", "rule@0-4 <Heading 2>@5-10 'b'@5-6 </Heading>@5-10"},
        {"not at the start", "x\n---\na: 1\n---\n",
         "<Heading 2>@0-6 'x'@0-1 </Heading>@0-6 <Heading 2>@6-15 'a: 1'@6-10 </Heading>@6-15"},
    }, true);
    // Note parsing leaves it off: the frontmatter is cut before parsing.
    run_cases(norv::markdown::note_options(), {{"off", "---\na: 1\n---\n", "rule <Heading 2> 'a: 1' </Heading>"}}, false);
}

// The marker must be alone on the first line of the quote, in upper or lower case. An unknown
// word, or a title after the marker, leaves a plain quote that keeps the marker as text.
TEST(MarkdownAlerts, KindsAndPlainQuotes) {
    // A recognised marker gives no text event, yet the quote's range still covers it. In the first
    // row the marker line takes 10 bytes and the next "> " two more, so the paragraph starts at 12
    // while the quote starts at 0. With nothing after the marker, the quote has no paragraph at
    // all.
    run_cases(norv::markdown::render_options(), {
        {"note", "> [!NOTE]\n> body\n",
         "<BlockQuote note>@0-17 <Paragraph>@12-17 'body'@12-16 </Paragraph>@12-17 </BlockQuote>@0-17"},
        {"lower-case tip", "> [!tip]\n> x", "<BlockQuote tip>@0-12 <Paragraph>@11-12 'x'@11-12 </Paragraph>@11-12 </BlockQuote>@0-12"},
        {"every kind", "> [!Important]\n> a\n\n> [!WARNING]\n> b\n\n> [!caution]\n> c",
         "<BlockQuote important>@0-19 <Paragraph>@17-19 'a'@17-18 </Paragraph>@17-19 </BlockQuote>@0-19 "
         "<BlockQuote warning>@20-37 <Paragraph>@35-37 'b'@35-36 </Paragraph>@35-37 </BlockQuote>@20-37 "
         "<BlockQuote caution>@38-54 <Paragraph>@53-54 'c'@53-54 </Paragraph>@53-54 </BlockQuote>@38-54"},
        {"unknown kind stays text", "> [!UNKNOWN]\n> x",
         "<BlockQuote>@0-16 <Paragraph>@2-16 '[!UNKNOWN]'@2-12 soft@12-13 'x'@15-16 </Paragraph>@2-16 </BlockQuote>@0-16"},
        {"marker only", "> [!NOTE]", "<BlockQuote note>@0-9 </BlockQuote>@0-9"},
        {"callout with a title is a plain quote", "> [!note] Title\n> x",
         "<BlockQuote>@0-19 <Paragraph>@2-19 '[!note] Title'@2-15 soft@15-16 'x'@18-19 </Paragraph>@2-19 </BlockQuote>@0-19"},
    }, true);
    // Without the option the marker is ordinary text, followed by a soft break.
    run_cases(norv::markdown::note_options(), {{"off", "> [!NOTE]\n> x", "<BlockQuote> <Paragraph> '[!NOTE]' soft 'x' </Paragraph> </BlockQuote>"}}, false);
}

// Without a pipe the target doubles as the shown text. With one, only the part after it is shown,
// and it is parsed as inline Markdown, so "Shown *x*" contains an emphasis. The target leaves out
// a backslash before the pipe, inside a table or not: in the table row Note ends at 8, the
// backslash and pipe take 8 and 9, and the alias starts at 10.
TEST(MarkdownWikiLinks, TargetsPipesAndEmbeds) {
    // An empty target, a single closing bracket or a line feed inside the brackets makes the whole
    // thing text, while a lone carriage return is kept. "[[a]]]" closes at the first pair and
    // leaves one bracket over. In the last row the unclosed backtick and dollar belong to the
    // alias only; if they were matched beyond the link, they would swallow the start of the later
    // code and math.
    run_cases(norv::markdown::render_options(), {
        {"plain", "[[Note]]", "<Paragraph>@0-8 <Link wiki 'Note'>@0-8 'Note'@2-6 </Link>@0-8 </Paragraph>@0-8"},
        {"pipe with inline text", "[[Note|Shown *x*]]",
         "<Paragraph>@0-18 <Link wiki 'Note' pipe>@0-18 'Shown '@7-13 <Emphasis>@13-16 'x'@14-15 </Emphasis>@13-16 </Link>@0-18 </Paragraph>@0-18"},
        {"embed", "![[img.png]]", "<Paragraph>@0-12 <Image wiki 'img.png'>@0-12 'img.png'@3-10 </Image>@0-12 </Paragraph>@0-12"},
        {"heading target", "[[folder/Note#Part]]",
         "<Paragraph>@0-20 <Link wiki 'folder/Note#Part'>@0-20 'folder/Note#Part'@2-18 </Link>@0-20 </Paragraph>@0-20"},
        {"escaped pipe in a table cell leaves the backslash out of the target", "| [[Note\\|shown]] |\n|---|",
         "<Table none>@0-25 <TableHead>@0-20 <TableCell>@2-17 <Link wiki 'Note' pipe>@2-17 'shown'@10-15 </Link>@2-17 "
         "</TableCell>@2-17 </TableHead>@0-20 </Table>@0-25"},
        {"empty", "[[]]", "<Paragraph>@0-4 '[[]]'@0-4 </Paragraph>@0-4"},
        {"escaped pipe outside a table", "[[Note\\|shown]]",
         "<Paragraph>@0-15 <Link wiki 'Note' pipe>@0-15 'shown'@8-13 </Link>@0-15 </Paragraph>@0-15"},
        {"only an escaped pipe before the alias is no target", "[[\\|x]]", "<Paragraph>@0-7 '[['@0-2 '|'@2-4 'x]]'@4-7 </Paragraph>@0-7"},
        {"a lone closing bracket ends the inner text", "[[a]b]]", "<Paragraph>@0-7 '[[a]b]]'@0-7 </Paragraph>@0-7"},
        {"the first two closing brackets close", "[[a]]]",
         "<Paragraph>@0-6 <Link wiki 'a'>@0-5 'a'@2-3 </Link>@0-5 ']'@5-6 </Paragraph>@0-6"},
        {"a lone carriage return stays inside", "[[a\rb]]",
         "<Paragraph>@0-7 <Link wiki 'a\rb'>@0-7 'a\rb'@2-5 </Link>@0-7 </Paragraph>@0-7"},
        {"no line break inside", "[[a\nb]]", "<Paragraph>@0-7 '[[a'@0-3 soft@3-4 'b]]'@4-7 </Paragraph>@0-7"},
        {"inside code", "`[[x]]`", "<Paragraph>@0-7 code'[[x]]'@0-7 </Paragraph>@0-7"},
        {"unclosed code and math in the alias leave later ones alone", "[[a|`x $y]] `c` $m$",
         "<Paragraph>@0-19 <Link wiki 'a' pipe>@0-11 '`x $y'@4-9 </Link>@0-11 ' '@11-12 code'c'@12-15 ' '@15-16 math'm'@16-19 </Paragraph>@0-19"},
    }, true);
    // With the option off, the brackets come through as one text event.
    run_cases(norv::markdown::note_options(), {{"off", "[[Note]]", "<Paragraph> '[[Note]]' </Paragraph>"}}, false);
}

// Offsets are left out here because the rows are about the fields that attrs prints and the shape
// of the event list.
TEST(MarkdownEvents, AttributesTheWalkersRead) {
    // A blank line between two items makes the whole list loose, and the list keeps its first
    // number, 3. Items of a tight list still contain Paragraph events, so a walker must look at
    // the tight flag. A short table row is filled up to the column count: "| 1 |" under four
    // columns gives three empty cells. Indented code arrives as one text event per line, while the
    // HTML block arrives as a single event. An email link carries the bare address as its
    // destination.
    run_cases(norv::markdown::render_options(), {
        {"task markers", "- [ ] a\n- [x] b",
         "<List bullet tight> <Item> <Paragraph> task( ) 'a' </Paragraph> </Item> <Item> <Paragraph> task(x) 'b' </Paragraph> </Item> </List>"},
        {"ordered loose list", "3. x\n4. y\n\n5. z",
         "<List ordered 3 loose> <Item> <Paragraph> 'x' </Paragraph> </Item> <Item> <Paragraph> 'y' </Paragraph> </Item> "
         "<Item> <Paragraph> 'z' </Paragraph> </Item> </List>"},
        {"fence info", "```js title\ncode\n```", "<CodeBlock fenced 'js title'> 'code\n' </CodeBlock>"},
        {"indented code", "    a\n    b\n", "<CodeBlock indented> 'a\n' 'b\n' </CodeBlock>"},
        {"link kinds", "[a](</my url> \"T\") [b][r] <http://x.y> <me@x.org>\n\n[r]: /r",
         "<Paragraph> <Link inline '/my url' title='T'> 'a' </Link> ' ' <Link reference '/r'> 'b' </Link> ' ' "
         "<Link autolink 'http://x.y'> 'http://x.y' </Link> ' ' <Link email 'me@x.org'> 'me@x.org' </Link> </Paragraph>"},
        {"footnote", "x[^n]\n\n[^n]: note", "<Paragraph> 'x' fn'n' </Paragraph> <FootnoteDefinition 'n'> <Paragraph> 'note' </Paragraph> </FootnoteDefinition>"},
        {"footnote reference without definition is text", "x[^n]", "<Paragraph> 'x[^n]' </Paragraph>"},
        {"table alignments", "| a | b | c | d |\n|---|:--|:-:|--:|\n| 1 |",
         "<Table none left center right> <TableHead> <TableCell> 'a' </TableCell> <TableCell> 'b' </TableCell> <TableCell> 'c' </TableCell> "
         "<TableCell> 'd' </TableCell> </TableHead> <TableRow> <TableCell> '1' </TableCell> <TableCell> </TableCell> <TableCell> </TableCell> "
         "<TableCell> </TableCell> </TableRow> </Table>"},
        {"strikethrough", "~~a~~", "<Paragraph> <Strikethrough> 'a' </Strikethrough> </Paragraph>"},
        {"breaks", "a  \nb\\\nc\nd", "<Paragraph> 'a' hard 'b' hard 'c' soft 'd' </Paragraph>"},
        {"inline html", "<b>x</b>", "<Paragraph> ihtml'<b>' 'x' ihtml'</b>' </Paragraph>"},
        {"html block lines", "<div>\nhi\n</div>", "<HtmlBlock> html'<div>\nhi\n</div>' </HtmlBlock>"},
        {"rule", "***", "rule"},
    }, false);
}

// Text and range can differ in length, so a walker can't always add an offset within the text to
// the start of the range. The entity "&amp;" is one character over 5-10, and the code line "x\r\n"
// covers 5-8 but reads as x and a line feed.
TEST(MarkdownEvents, RangesOfTextAndBlocks) {
    // Quote prefixes and indentation fall between events: in the row with the quoted list the soft
    // break ends at 10, and c starts at 14, after "> " and two spaces. A block id line ends the
    // table even inside a quote and with a space after it, but only if nothing else is on the
    // line; "^x y" and "b ^x" remain rows.
    run_cases(norv::markdown::note_options(), {
        // Escapes and entities are their own events so a walker can tell verbatim text.
        {"escapes and entities split text", "a\\*b &amp; c",
         "<Paragraph>@0-12 'a'@0-1 '*'@1-3 'b '@3-5 '&'@5-10 ' c'@10-12 </Paragraph>@0-12"},
        {"heading range includes its line ending", "# Title\r\nx",
         "<Heading 1>@0-9 'Title'@2-7 </Heading>@0-9 <Paragraph>@9-10 'x'@9-10 </Paragraph>@9-10"},
        {"quote and list ranges", "> a\n> - b\n>   c\n",
         "<BlockQuote>@0-16 <Paragraph>@2-4 'a'@2-3 </Paragraph>@2-4 <List bullet tight>@6-16 <Item>@6-16 <Paragraph>@8-16 'b'@8-9 "
         "soft@9-10 'c'@14-15 </Paragraph>@8-16 </Item>@6-16 </List>@6-16 </BlockQuote>@0-16"},
        {"link range covers destination", "[Docs](notes/guide.md#setup)",
         "<Paragraph>@0-28 <Link inline 'notes/guide.md#setup'>@0-28 'Docs'@1-5 </Link>@0-28 </Paragraph>@0-28"},
        {"image", "![Chart](img/c.png)", "<Paragraph>@0-19 <Image inline 'img/c.png'>@0-19 'Chart'@2-7 </Image>@0-19 </Paragraph>@0-19"},
        {"empty destination", "[x]()", "<Paragraph>@0-5 <Link inline ''>@0-5 'x'@1-2 </Link>@0-5 </Paragraph>@0-5"},
        {"fenced code", "```\n#tag [[N]]\n```\n",
         "<CodeBlock fenced ''>@0-19 '#tag [[N]]\n'@4-15 </CodeBlock>@0-19"},
        {"code lines end in a line feed", "```\r\nx\r\n```\r\n\n    y",
         "<CodeBlock fenced ''>@0-13 'x\n'@5-8 </CodeBlock>@0-13 <CodeBlock indented>@14-19 'y\n'@18-19 </CodeBlock>@14-19"},
        {"task marker range", "- [x] done", "<List bullet tight>@0-10 <Item>@0-10 <Paragraph>@2-10 task(x)@2-5 'done'@6-10 </Paragraph>@2-10 </Item>@0-10 </List>@0-10"},
        // A line of only a block id ends the table; other rows without pipes stay rows.
        {"block id line ends a table", "|a|\n|-|\n^tbl\n",
         "<Table none>@0-8 <TableHead>@0-4 <TableCell>@1-2 'a'@1-2 </TableCell>@1-2 </TableHead>@0-4 </Table>@0-8 "
         "<Paragraph>@8-13 '^tbl'@8-12 </Paragraph>@8-13"},
        {"block id line in a quoted table", "> |a|\n> |-|\n> ^t \n",
         "<BlockQuote>@0-18 <Table none>@2-12 <TableHead>@2-6 <TableCell>@3-4 'a'@3-4 </TableCell>@3-4 </TableHead>@2-6 </Table>@2-12 "
         "<Paragraph>@14-18 '^t'@14-16 </Paragraph>@14-18 </BlockQuote>@0-18"},
        {"caret words stay a row", "|a|\n|-|\n^x y\n",
         "<Table none>@0-13 <TableHead>@0-4 <TableCell>@1-2 'a'@1-2 </TableCell>@1-2 </TableHead>@0-4 "
         "<TableRow>@8-13 <TableCell>@8-12 '^x y'@8-12 </TableCell>@8-12 </TableRow>@8-13 </Table>@0-13"},
        {"an id after words stays a row", "|a|\n|-|\nb ^x\n",
         "<Table none>@0-13 <TableHead>@0-4 <TableCell>@1-2 'a'@1-2 </TableCell>@1-2 </TableHead>@0-4 "
         "<TableRow>@8-13 <TableCell>@8-12 'b ^x'@8-12 </TableCell>@8-12 </TableRow>@8-13 </Table>@0-13"},
    }, true);
    // Without the option the id line is a row, as GFM has it.
    norv::markdown::Options gfm = norv::markdown::note_options();
    // Only this one option differs from the set used above, so the changed result comes from it
    // alone.
    gfm.block_id_lines = false;
    run_cases(gfm, {{"block id line is a row without the option", "|a|\n|-|\n^tbl\n",
                     "<Table none> <TableHead> <TableCell> 'a' </TableCell> </TableHead> <TableRow> <TableCell> '^tbl' </TableCell> "
                     "</TableRow> </Table>"}}, false);
}

// The source is built here and not in a table row, because a row holds a plain C string, which
// would end at the first zero byte.
TEST(MarkdownEvents, NulReadsAsReplacementCharacter) {
    // The length must be given, since the constructor would otherwise stop at the first zero byte.
    // The 21 bytes are 9 for the paragraph and blank line, 5 for the opening fence, 3 for the code
    // line and 4 for the closing fence.
    const std::string src("a\0b `\0`\n\n```\0\nx\0\n```\n", 21);
    auto doc = norv::markdown::parse(src, norv::markdown::note_options());
    // The replacement character takes three bytes in the text but stands for one in the source, so
    // the first text event is six bytes long over the range 0-4. The expected literal is split
    // before "b" because the letter is a hex digit and would be read as part of the escape.
    EXPECT_EQ(dump(doc, true),
              "<Paragraph>@0-8 'a\xef\xbf\xbd" "b '@0-4 code'\xef\xbf\xbd'@4-7 </Paragraph>@0-8 "
              "<CodeBlock fenced '\xef\xbf\xbd'>@9-21 'x\xef\xbf\xbd\n'@14-17 </CodeBlock>@9-21");
    // Ranges are checked against the original bytes, zeros included, not against the replaced
    // text.
    EXPECT_EQ(norv::markdown::testing::check_ranges(doc, src), "");
}

}  // namespace
