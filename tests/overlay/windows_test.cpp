// Window text without a device: wrapping, scrolling, ids, flags, sizes and
// the bad inputs a caller can give.
#include <string>
#include <vector>

#include "tests/overlay/overlay_fixture.h"

using overlaytest::Lines;
using Text = std::vector<std::string>;

namespace {

// Exercises the text windows through their public calls alone. Each test creates windows, sends
// them text or settings, and reads the result back as visible lines, cursor, flags or size. The
// windows live in state shared by the whole process, so the fixture empties it after each test.
// Because of that shared state the tests keep the id a creation returns and do not assume its
// number; the one that needs id 1 walks round to it first.
class Windows : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has left the test body early, so windows from a failed test do not
  // reach the next one.
  void TearDown() override { D3DTDedav3UDeleteAllWindows(); }
};

// Each case runs in a new window, and the wanted list has one string per window line, empty ones
// included. The frame rate case shows that a newline on the last line does not scroll yet: the
// scroll waits for the next character, otherwise the single line would read back empty. Words of
// up to columns - 1 characters move whole; with 10 columns, 123456789 moves but 0123456789 is cut
// after the seven characters that fit.
TEST_F(Windows, WrapAndScrollTable) {
  struct Case {
    const char* what;
    unsigned columns, lines;
    Text writes;
    Text want;
  } cases[] = {
      {"a full line", 10, 3, {"0123456789"}, {"0123456789", "", ""}},
      {"one more starts the next line", 10, 3, {"0123456789A"}, {"0123456789", "A", ""}},
      {"a word that does not fit moves without its space", 10, 3, {"abc defgh ij"}, {"abc defgh", "ij", ""}},
      {"a word that just fits stays", 10, 3, {"abcd efghi"}, {"abcd efghi", "", ""}},
      {"a word one shorter than a line moves", 10, 3, {"ab 123456789"}, {"ab", "123456789", ""}},
      {"a word as long as a line is cut", 10, 3, {"ab 0123456789"}, {"ab 0123456", "789", ""}},
      {"words wrap over several lines", 12, 3, {"the quick brown fox jumps over"},
       {"the quick", "brown fox", "jumps over"}},
      {"newlines", 10, 3, {"a\nb"}, {"a", "b", ""}},
      {"a leading newline leaves the first line empty", 10, 3, {"\nab"}, {"", "ab", ""}},
      {"separate writes continue at the cursor", 10, 3, {"ab", "cd\n", "ef"}, {"abcd", "ef", ""}},
      {"the line after the last scrolls by one", 10, 3, {"1\n2\n3\n", "x"}, {"2", "3", "x"}},
      {"a long text keeps its last lines", 4, 2, {"abcdefghijklmnop"}, {"ijkl", "mnop"}},
      {"a wrap on the last line scrolls", 10, 1, {"abcdefgh ijk"}, {"ijk"}},
      {"the frame rate line shows the latest value", 50, 1, {"FPS = 10 \n", "FPS = 9 \n", "FPS = 123 \n"},
       {"FPS = 123 "}},
      {"zero columns and lines hold one character", 0, 0, {"abc"}, {"c"}},
      {"characters outside the font are kept", 10, 2, {"#<>\x7f\xe9"}, {"#<>\x7f\xe9", ""}},
  };
  for (const Case& c : cases) {
    unsigned id = D3DTDedav3UCreateWindow(c.columns, c.lines);
    ASSERT_NE(0u, id) << c.what;
    // The text goes in as an argument of "%s", so a percent sign in a case would be written and
    // not read as a format.
    for (const std::string& s : c.writes) D3DTDedav3UWindowOutput(id, "%s", s.c_str());
    EXPECT_EQ(c.want, Lines(id)) << c.what;
    D3DTDedav3UDeleteWindow(id);
  }
}

TEST_F(Windows, CursorMovesOnlyInsideTheWindow) {
  unsigned id = D3DTDedav3UCreateWindow(10, 3);
  D3DTDedav3UWindowOutput(id, "a\nb\nc");
  // The arguments are column, then line, so Q overwrites the b on the second line and leaves the
  // others alone.
  D3DTDedav3USetWindowCursor(id, 0, 1);
  D3DTDedav3UWindowOutput(id, "Q");
  EXPECT_EQ((Text{"a", "Q", "c"}), Lines(id));
  unsigned before = D3DTDedav3UGetWindow(id)->cursor;
  D3DTDedav3USetWindowCursor(id, 12, 0);
  D3DTDedav3USetWindowCursor(id, 0, 4);
  EXPECT_EQ(before, D3DTDedav3UGetWindow(id)->cursor) << "out-of-range cursor requests are ignored";
  // The farthest allowed cursor (one row length past the last line) writes
  // inside the window after scrolling.
  D3DTDedav3USetWindowCursor(id, 11, 3);
  D3DTDedav3UWindowOutput(id, "z");
  EXPECT_EQ((Text{"c", "", "z"}), Lines(id));
  D3DTDedav3UClearWindow(id);
  EXPECT_EQ((Text{"", "", ""}), Lines(id));
  EXPECT_EQ(0u, D3DTDedav3UGetWindow(id)->cursor);
}

TEST_F(Windows, TheFiveHundredthCreationWrapsToOne) {
  // Walk the ids until the one before the wrap, with a marked window 1.
  unsigned id = 0;
  // The walk may begin at an id past 1. It must then go through a wrap to meet window 1 before the
  // last id counts as the end.
  bool sawOne = false;
  // The limit of 1000 ends the walk if the ids never cycle; the assertion after the loop then
  // fails.
  for (int i = 0; i < 1000 && !(sawOne && id == DEDAV3U_MAX_WINDOWS - 1); i++) {
    id = D3DTDedav3UCreateWindow(4, 1);
    ASSERT_NE(0u, id);
    ASSERT_LT(id, unsigned(DEDAV3U_MAX_WINDOWS));
    if (id == 1) {
      sawOne = true;
      D3DTDedav3UWindowOutput(1, "old");
    }
  }
  ASSERT_EQ(unsigned(DEDAV3U_MAX_WINDOWS - 1), id);
  EXPECT_EQ(Text{"old"}, Lines(1));
  // Window 1 is still in use here, so the wrap has to take over an occupied id and not skip to a
  // free one.
  EXPECT_EQ(1u, D3DTDedav3UCreateWindow(8, 2));
  EXPECT_EQ((Text{"", ""}), Lines(1)) << "the old window 1 is replaced";
  // A row holds one more byte than its columns: 8 columns give 9.
  EXPECT_EQ(9u, D3DTDedav3UGetWindow(1)->rowLength);
  EXPECT_EQ(2u, D3DTDedav3UCreateWindow(4, 1));
  EXPECT_EQ(3u, D3DTDedav3UCreateWindow(4, 1));
}

TEST_F(Windows, BadIdsAndTextsChangeNothing) {
  unsigned id = D3DTDedav3UCreateWindow(10, 2);
  D3DTDedav3UWindowOutput(id, "keep");
  unsigned gone = D3DTDedav3UCreateWindow(10, 2);
  D3DTDedav3UDeleteWindow(gone);
  // The four ids are zero, one in range but already deleted, the first past the end, and the
  // largest unsigned value.
  for (unsigned bad : {0u, gone, unsigned(DEDAV3U_MAX_WINDOWS), 0xFFFFFFFFu}) {
    D3DTDedav3UWindowOutput(bad, "x");
    D3DTDedav3USetTitle(bad, 0, 1.0f, 0, "t", 0, "u");
    D3DTDedav3USetWindow(bad, 0, 0, 1.0f, 1, 1, 1, 1);
    D3DTDedav3USetWindowFlags(bad, 0xFF);
    D3DTDedav3USetWindowCursor(bad, 0, 0);
    D3DTDedav3UAdjustWindowSize(bad, 0);
    D3DTDedav3UClearWindow(bad);
    D3DTDedav3UDeleteWindow(bad);
    D3DTDedav3UDisplayWindow(bad);
    EXPECT_EQ(nullptr, D3DTDedav3UGetWindow(bad)) << bad;
  }
  EXPECT_EQ((Text{"keep", ""}), Lines(id));
  // Null texts leave the title alone; a title is cut at 999 characters.
  D3DTDedav3USetTitle(id, 0xFF000000, 0.5f, 0, "left", 0, "right");
  // One call mixes a null text with an overlong one: the first title text must survive while the
  // second is replaced and cut.
  D3DTDedav3USetTitle(id, 0xFF000000, 0.5f, 0, nullptr, 0, std::string(5000, 'r').c_str());
  const Dedav3UWindow* w = D3DTDedav3UGetWindow(id);
  EXPECT_STREQ("left", w->titleText1);
  EXPECT_EQ(999u, strlen(w->titleText2));
  D3DTDedav3UWindowOutput(id, nullptr);
  EXPECT_EQ((Text{"keep", ""}), Lines(id));
}

TEST_F(Windows, AWindowTooLargeToHoldIsRefused) {
  // The product of the two sizes is 2 to the power 32, which is 0 in 32-bit arithmetic, so a size
  // check done after such a multiplication would let it through. In the next call adding one to
  // either size wraps to 0 as well.
  EXPECT_EQ(0u, D3DTDedav3UCreateWindow(1u << 16, 1u << 16));
  EXPECT_EQ(0u, D3DTDedav3UCreateWindow(0xFFFFFFFFu, 0xFFFFFFFFu));
  unsigned id = D3DTDedav3UCreateWindow(10, 1);
  ASSERT_NE(0u, id);
  D3DTDedav3UWindowOutput(id, "fine");
  EXPECT_EQ(Text{"fine"}, Lines(id));
}

TEST_F(Windows, OutputLongerThanAnyBufferIsCut) {
  // A 2x2 window formats into (3 + 1) x (2 + 1) bytes: the first 11
  // characters are written, and the window keeps their last two lines.
  unsigned id = D3DTDedav3UCreateWindow(2, 2);
  // The first 11 characters differ from the filler, so a z among the lines would show that the cut
  // came too late.
  std::string huge = "abcdefghijk" + std::string(100000, 'z');
  D3DTDedav3UWindowOutput(id, "%s", huge.c_str());
  EXPECT_EQ((Text{"ij", "k"}), Lines(id));
}

TEST_F(Windows, FlagRequestsApplyInOrder) {
  struct Case {
    unsigned request, want;
  } cases[] = {
      {0x00, 0x07},                   // new window: in use, body, title
      {WINREQ_HIDE_BODY, 0x05},       {WINREQ_HIDE_TITLE, 0x03},
      {WINREQ_SHOW_BODY | WINREQ_HIDE_BODY, 0x05},  // hide is applied after show
      {WINREQ_OPAQUE | WINREQ_NO_FRAME | WINREQ_FLAT, 0xB7},
      {0x42, 0x45},                   // the title window: title only, sized to fit
      {0x08, 0x03},                   // the status line: body only
  };
  for (const Case& c : cases) {
    unsigned id = D3DTDedav3UCreateWindow(10, 1);
    D3DTDedav3USetWindowFlags(id, c.request);
    EXPECT_EQ(c.want, D3DTDedav3UGetWindow(id)->flags) << std::hex << c.request;
    D3DTDedav3UDeleteWindow(id);
  }
  // Nothing clears the opaque, no-frame, auto-size and flat bits.
  unsigned id = D3DTDedav3UCreateWindow(10, 1);
  // The first request sets all four high bits, giving 0xF7. The second asks to show and hide both
  // parts; hiding wins, which leaves 0xF1.
  D3DTDedav3USetWindowFlags(id, 0xF0);
  D3DTDedav3USetWindowFlags(id, 0x0F);
  EXPECT_EQ(0xF1u, D3DTDedav3UGetWindow(id)->flags);
}

TEST_F(Windows, AutoSizeFollowsTheContents) {
  overlaytest::Font font;
  ASSERT_TRUE(font.Load());
  // The width tables hold fractions of the font texture, and multiplying by 255 turns them into
  // the units of the window size.
  const float wA = 255.0f * font.tables[2]['A'], wSmallA = 255.0f * font.tables[5]['A'];
  unsigned id = D3DTDedav3UCreateWindow(20, 4);
  D3DTDedav3USetWindowFlags(id, WINREQ_HIDE_TITLE | WINREQ_AUTO_SIZE);
  const Dedav3UWindow* w = D3DTDedav3UGetWindow(id);
  EXPECT_FLOAT_EQ(1 * 29 * 0.5f + 16, w->height) << "an empty window is one line high";
  // The longest line sets the width: its glyphs and spaces plus 14 units of margins.
  D3DTDedav3UWindowOutput(id, "A\nAA AA\nAA");
  EXPECT_FLOAT_EQ(3 * 29 * 0.5f + 16, w->height);
  // The font scale of 0.5 applies to the four glyphs and the 10-unit space, but not to the 14
  // units of margin.
  EXPECT_NEAR(0.5f * (4 * wA + 10) + 14, w->width, 1e-3);

  // The small font: 12 units a line, 5 a space.
  D3DTDedav3UClearWindow(id);
  // A negative font scale selects the small font.
  D3DTDedav3USetWindow(id, 0, 0, -1.0f, 0, 0, 10, 10);
  D3DTDedav3UWindowOutput(id, "\nA A");
  // The leading newline leaves an empty first line, which still counts towards the height: 2 * 12
  // + 16 = 40.
  EXPECT_FLOAT_EQ(2 * 12 + 16, w->height);
  EXPECT_NEAR(2 * wSmallA + 5 + 14, w->width, 1e-3);

  // A shown title widens the window to both title texts.
  D3DTDedav3USetWindowFlags(id, WINREQ_SHOW_TITLE);
  D3DTDedav3USetTitle(id, 0xFF000000, 1.0f, 0, "AA", 0, "A");
  D3DTDedav3UAdjustWindowSize(id, 1);
  // The title is measured in the large font at its own scale of 1.0, although the body uses the
  // small one; a fixed 12 units are added to the two texts.
  EXPECT_NEAR(3 * wA + 12 + 14, w->width, 1e-3);
  EXPECT_FLOAT_EQ(2 * 12 + 16, w->height) << "width only";
}

TEST_F(Windows, MessageWindows) {
  // With neither title nor text there is nothing to show. The failure value is -1 and not the 0 of
  // a plain creation, which is why the result is signed.
  EXPECT_EQ(-1, D3DTDedav3UCreateMessageWindow(10, 10, 20, nullptr, nullptr));
  int titled = D3DTDedav3UCreateMessageWindow(10, 20, 20, "Note", "two words");
  ASSERT_GT(titled, 0);
  const Dedav3UWindow* w = D3DTDedav3UGetWindow(unsigned(titled));
  EXPECT_EQ(50u, w->lineCount);
  EXPECT_EQ(WIN_IN_USE | WIN_BODY | WIN_TITLE | WIN_AUTO_SIZE, w->flags);
  EXPECT_STREQ("Note", w->titleText1);
  EXPECT_EQ("two words", Lines(unsigned(titled))[0]);
  int bare = D3DTDedav3UCreateMessageWindow(10, 20, 20, nullptr, "text");
  w = D3DTDedav3UGetWindow(unsigned(bare));
  EXPECT_EQ(1u, w->lineCount);
  EXPECT_EQ(WIN_IN_USE | WIN_BODY | WIN_AUTO_SIZE, w->flags);
  int titleOnly = D3DTDedav3UCreateMessageWindow(10, 20, 20, "Title", nullptr);
  EXPECT_EQ(WIN_IN_USE | WIN_TITLE | WIN_AUTO_SIZE, D3DTDedav3UGetWindow(unsigned(titleOnly))->flags);
}

}  // namespace
