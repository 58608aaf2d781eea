// The console through the scripted terminal: where items go, how fields are
// edited and ended, the help box, resize and the end of input.
#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olvd {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  // Lines and columns count from 1, as in Show and Accept.
  std::string text(int line, int column, int length) const {
    return console.screen().text_at(line, column, length);
  }
  // Fills a whole line with 'X' so that what an item leaves alone shows.
  void fill_line(int line) { console.show(std::string(80, 'X'), Show{.line = line, .column = 1}); }

  // The terminal is declared before the console that refers to it, so it is built first and
  // destroyed last.
  ScriptedTerminal keys;
  Console console{keys};
};

// --- Showing ---------------------------------------------------------------

TEST_F(ConsoleTest, ItemWithoutSizeTakesItsOwnWidth) {
  fill_line(6);
  console.show("(D)ate selection ", Show{.line = 6, .column = 57});  // 17 characters
  // 17 characters from column 57 fill columns 57 to 73; the 19 columns read here add one neighbour
  // on either side, which must still be X.
  EXPECT_EQ(text(6, 56, 19), "X(D)ate selection X");
}

TEST_F(ConsoleTest, SizeCutsOrPadsTheItem) {
  struct Case {
    const char* name;
    std::string item;
    int size;
    std::string expected;  // columns 3 to 3 + expected.size() - 1
  };
  // An expected value ends in X where the column after the field is checked as well: 27 characters
  // in 46 columns get 19 blanks, and column 49 keeps its X. Size 0 differs from leaving the size
  // out, which would show the whole item.
  const std::vector<Case> cases = {
      {"27-character prompt in 46 columns", "Enter the diskette number: ", 46,
       "Enter the diskette number: " + std::string(19, ' ') + "X"},
      {"45 underscores in 5 columns", std::string(45, '_'), 5, "_____X"},
      {"one blank in 38 columns", " ", 38, std::string(38, ' ') + "X"},
      {"size 0 writes nothing", "abc", 0, "XXX"},
  };
  for (const auto& c : cases) {
    // Filling the line again for every case keeps the blanks or text of the case before from
    // passing as this one's result.
    fill_line(23);
    console.show(c.item, Show{.line = 23, .column = 3, .size = c.size});
    EXPECT_EQ(text(23, 3, static_cast<int>(c.expected.size())), c.expected) << c.name;
    EXPECT_EQ(text(23, 1, 2), "XX") << c.name;
  }
}

TEST_F(ConsoleTest, ColumnZeroContinuesAfterThePreviousItem) {
  console.show("Invld OLVD key = ", Show{.line = 0, .column = 1});
  console.show_number(42, 5, Show{.line = 0, .column = 0});
  console.show(":", Show{.line = 0, .column = 0});
  console.show("22", Show{.line = 0, .column = 0});
  EXPECT_EQ(text(1, 1, 26), "Invld OLVD key = 00042:22 ");

  console.show("abc", Show{.line = 5, .column = 10});
  console.show("de", Show{.line = 0, .column = 0});
  console.show("f", Show{.line = 7, .column = 0});
  EXPECT_EQ(text(5, 10, 5), "abcde");
  EXPECT_EQ(text(7, 15, 1), "f");
}

TEST_F(ConsoleTest, NoLineStartsTheLineAfterThePreviousOutput) {
  console.show("first", Show{});
  console.show("second", Show{});
  console.show("at 9", Show{.line = 9, .column = 20});
  console.show("under it", Show{.line = 0, .column = 3});
  EXPECT_EQ(text(1, 1, 5), "first");
  EXPECT_EQ(text(2, 1, 6), "second");
  EXPECT_EQ(text(10, 3, 8), "under it");
}

TEST_F(ConsoleTest, OutputPastTheLastLineMovesTheScreenUp) {
  for (int i = 1; i <= 26; ++i) console.show("line " + std::to_string(i), Show{});
  EXPECT_EQ(text(1, 1, 7), "line 2 ");
  EXPECT_EQ(text(25, 1, 7), "line 26");
}

TEST_F(ConsoleTest, ClearScreenEmptiesTheScreenFirst) {
  fill_line(4);
  console.show(" ", Show{.line = 1, .column = 1, .clear_screen = true});
  EXPECT_EQ(console.screen(), Screen{});

  fill_line(12);
  console.show("box", Show{.line = 0, .column = 1, .clear_screen = true});
  EXPECT_EQ(text(1, 1, 3), "box") << "after a clear the next line is line 1";
  EXPECT_EQ(text(12, 1, 1), " ");
}

TEST_F(ConsoleTest, StyleAndNumbers) {
  // The text has 11 characters and the size is 15, so it covers columns 3 to 17. The four padding
  // blanks take the item's style too, which the check of column 17 shows.
  console.show(" 1) Number:", Show{.line = 5, .column = 3, .size = 15, .style = Style::subdued});
  console.show_number(7, 5, Show{.line = 5, .column = 18});
  EXPECT_EQ(console.screen().style_at(5, 3), Style::subdued);
  EXPECT_EQ(console.screen().style_at(5, 17), Style::subdued);
  EXPECT_EQ(text(5, 18, 5), "00007");
  // A style belongs to its own item: the number that follows gives none and is drawn in the
  // standard one.
  EXPECT_EQ(console.screen().style_at(5, 18), Style::standard);
}

TEST_F(ConsoleTest, TextPastColumn80IsDropped) {
  console.show("0123456789", Show{.line = 3, .column = 75});
  EXPECT_EQ(text(3, 75, 6), "012345");
  EXPECT_EQ(text(4, 1, 4), "    ");
}

TEST_F(ConsoleTest, ShowsReachTheTerminalOnRefresh) {
  console.show("progress", Show{.line = 21, .column = 3});
  // show() changes the console's screen model; the terminal gets it on refresh(), and the accept
  // tests below see it drawn without calling refresh() themselves.
  EXPECT_EQ(keys.draws(), 0);
  console.refresh();
  EXPECT_EQ(keys.draws(), 1);
}

// --- Text fields -------------------------------------------------------------

struct EditCase {
  const char* name;
  std::string start;  // the field's width and, when pre-filled, content
  // When false, the characters of `start` count for nothing but their number: the field opens
  // empty at that width.
  bool prefilled;
  std::vector<Key> keys;  // Enter is added
  std::string expected;
  int beeps;
  // An offered value is a suggestion: the first character typed replaces all of it, while an
  // editing key keeps it. It defaults to false so that the other rows can leave it out.
  bool offered = false;
};

// The cast through unsigned char keeps bytes from 0x80 up positive where char is signed: 0x82 must
// arrive as 130, not as -126.
std::vector<Key> typed(std::string_view text) {
  std::vector<Key> keys;
  for (char c : text) keys.push_back(Key::typed(static_cast<unsigned char>(c)));
  return keys;
}

// Lets a table row chain key sequences. The left side is taken by value, so appending to it leaves
// the caller's vector as it was.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Key> pressed(Key::Kind kind, int times = 1) {
  return std::vector<Key>(static_cast<std::size_t>(times), Key::of(kind));
}

TEST_F(ConsoleTest, TextFieldEditing) {
  // Overtyping is the starting mode. In the Backspace row three Rights put the cursor after "c",
  // which goes, and "de" closes up. Typing "norton" over "write protected" would give
  // "nortonprotected" if the text were not offered. The literal "\x7F" is split from "b" because b
  // is a hex digit and would be read as part of the escape.
  const std::vector<EditCase> cases = {
      {"empty entry gives blanks", "abcde", false, {}, "     ", 0},
      {"typed text is blank-padded", "     ", false, typed("ab"), "ab   ", 0},
      {"Enter alone keeps a pre-filled value", "MS-DOS   ", true, {}, "MS-DOS   ", 0},
      {"typing overtypes from the first position", "MS-DOS ver 3.31", true, typed("PC"),
       "PC-DOS ver 3.31", 0},
      {"Right moves over characters", "abcde   ", true, pressed(Key::right, 2) + typed("X"),
       "abXde   ", 0},
      {"Left moves back", "        ", false, typed("abc") + pressed(Key::left, 2) + typed("X"),
       "aXc     ", 0},
      {"Backspace removes the character before the cursor", "abcde ", true,
       pressed(Key::right, 3) + pressed(Key::backspace), "abde  ", 0},
      {"Backspace at the first position does nothing", "abc", true, pressed(Key::backspace),
       "abc", 0},
      {"Delete removes the character at the cursor", "abcde ", true, pressed(Key::del),
       "bcde  ", 0},
      {"Insert inserts", "abcde   ", true, pressed(Key::right) + pressed(Key::insert) + typed("XY"),
       "aXYbcde ", 0},
      {"Insert again overtypes", "abcde", true,
       pressed(Key::insert, 2) + typed("XY"), "XYcde", 0},
      {"Insert into a full field is refused", "abcde", true, pressed(Key::insert) + typed("X"),
       "abcde", 1},
      {"End goes after the last character", "ab      ", true, pressed(Key::end) + typed("c"),
       "abc     ", 0},
      {"typing past the width is refused", "   ", false, typed("abcd"), "abc", 1},
      {"Right past the content leaves blanks before", "      ", false,
       pressed(Key::right, 2) + typed("x"), "  x   ", 0},
      {"glyphs below the space are taken as their bytes", "    ", false, typed("\x15\x14\x7F" "b"),
       "\x15\x14\x7F" "b", 0},
      {"code page 437 letters are taken", "    ", false, typed("\x82\xC9"), "\x82\xC9  ", 0},
      {"Ctrl-U empties the field", "abcde   ", true, pressed(Key::right, 3) + pressed(Key::clear_field) + typed("x"),
       "x       ", 0},
      {"an offered text is replaced by the first character", "write protected ", true, typed("norton"),
       "norton          ", 0, true},
      {"an offered text is kept by Enter", "write protected ", true, {}, "write protected ", 0, true},
      {"End keeps an offered text to type on", "norton     ", true, pressed(Key::end) + typed(" b"),
       "norton b   ", 0, true},
      {"Right keeps an offered text to edit", "norton", true, pressed(Key::right) + typed("a"), "narton", 0, true},
  };
  for (const auto& c : cases) {
    // A terminal and console of its own for each case starts the beep count at zero and keeps
    // insert mode from carrying over.
    ScriptedTerminal script;
    for (const Key& k : c.keys) script.press(k);
    script.press(Key::enter);
    Console field_console(script);
    std::string value = c.start;
    const AcceptResult r =
        field_console.accept_text(value, Accept{.line = 12, .column = 7, .prefilled = c.prefilled, .offered = c.offered});
    EXPECT_EQ(r.ending, Ending::completed) << c.name;
    EXPECT_EQ(r.key_code, KeyCode::enter) << c.name;
    // The value comes back at its full width, blank-padded, whatever the keys did; its size going
    // in is what sets the width.
    EXPECT_EQ(value, c.expected) << c.name;
    EXPECT_EQ(script.beeps(), c.beeps) << c.name;
    EXPECT_EQ(field_console.screen().text_at(12, 7, static_cast<int>(value.size())), value)
        << c.name << ": the field shows the value given back";
  }
}

TEST_F(ConsoleTest, CursorStartsAtTheFirstPositionAndFollowsTyping) {
  keys.type("ab\n");
  std::string value(16, ' ');
  (void)console.accept_text(value, Accept{.line = 23, .column = 18});
  // The three keys are a, b and Enter. The cursor checked below is the one at the last key read:
  // 18 plus two typed characters is 20.
  ASSERT_EQ(keys.keys_read(), 3u);
  EXPECT_EQ(keys.cursor_line(), 23);
  EXPECT_EQ(keys.cursor_column(), 20);  // at the Enter, after "ab"
}

TEST_F(ConsoleTest, PromptCharacterShowsInEmptyPositions) {
  keys.type("12\n");
  unsigned long number = 99;
  const AcceptResult r =
      console.accept_number(number, 5, Accept{.line = 5, .column = 18, .prompt = '_'});
  EXPECT_EQ(r.ending, Ending::completed);
  // seen_at(n) is the screen as it stood when key n was read, counted from 0. The starting 99 is
  // not shown because the field is not pre-filled.
  EXPECT_EQ(keys.seen_at(0).text_at(5, 18, 5), "_____");
  EXPECT_EQ(keys.seen_at(2).text_at(5, 18, 5), "12___");
  EXPECT_EQ(number, 12u);
  // On completion the prompt characters give way to the number itself, filled with zeros to the
  // field's five digits.
  EXPECT_EQ(text(5, 18, 5), "00012");
}

TEST_F(ConsoleTest, FieldIsDrawnInTheAcceptsStyle) {
  keys.type("x");
  char answer = ' ';
  (void)console.accept_letter(answer,
                              Accept{.line = 23, .column = 15, .style = Style::subdued, .prefilled = true});
  // The style is read from the screen at the moment of the key, while the field was open.
  EXPECT_EQ(keys.seen().style_at(23, 15), Style::subdued);
}

TEST_F(ConsoleTest, AcceptContinuesAfterThePreviousItem) {
  console.show("Quit (Y/n)?", Show{.line = 23, .column = 3});
  keys.type("\n");
  std::string value(2, ' ');
  (void)console.accept_text(value, Accept{.prompt = '.'});
  EXPECT_EQ(keys.seen().text_at(23, 3, 13), "Quit (Y/n)?..");
}

// --- Endings -------------------------------------------------------------------

TEST_F(ConsoleTest, FunctionAndCursorKeysEndTheAcceptWithTheirCode) {
  struct Case {
    Key::Kind key;
    int code;
  };
  // Shift-Tab and Up share code 8, and the function keys without a code of their own report 0, so
  // the code alone does not identify the key pressed.
  const Case cases[] = {
      {Key::tab, 2},       {Key::back_tab, 8}, {Key::up, 8},         {Key::down, 9},
      {Key::home, 5},      {Key::f10, 20},     {Key::escape, 95},    {Key::page_down, 98},
      {Key::page_up, 99},  {Key::f2, 0},       {Key::f9, 0},         {Key::f11, 0},
      {Key::f12, 0},
  };
  for (const auto& c : cases) {
    ScriptedTerminal script;
    script.type("ab").press(c.key);
    Console field_console(script);
    std::string value(5, ' ');
    const AcceptResult r = field_console.accept_text(value, Accept{.line = 7, .column = 18});
    EXPECT_EQ(r.ending, Ending::function_key) << "key " << static_cast<int>(c.key);
    EXPECT_TRUE(r.exception()) << "key " << static_cast<int>(c.key);
    EXPECT_EQ(static_cast<int>(r.key_code), c.code) << "key " << static_cast<int>(c.key);
    // A function key ends the field but does not cancel it: the "ab" typed before it is stored
    // like an entry ended with Enter. Only the end of input drops typed text.
    EXPECT_EQ(value, "ab   ") << "the text typed is given back; key " << int{c.key};
  }
}

TEST_F(ConsoleTest, EnterAfterAFunctionKeyReportsTwo) {
  // Four accepts share this script: Down and Enter end the two text fields, Page Down and "x" the
  // two letter answers. The second of each pair must not report the code left by the first.
  keys.press(Key::down).type("\n").press(Key::page_down).type("x");
  std::string value(3, ' ');
  EXPECT_EQ(console.accept_text(value, Accept{.line = 5, .column = 18}).key_code, KeyCode::down);
  const AcceptResult enter = console.accept_text(value, Accept{.line = 5, .column = 18});
  EXPECT_EQ(enter.ending, Ending::completed);
  EXPECT_EQ(enter.key_code, KeyCode::enter);
  char answer = ' ';
  EXPECT_EQ(console.accept_letter(answer, Accept{.line = 23, .column = 30}).key_code, KeyCode::page_down);
  const AcceptResult letter = console.accept_letter(answer, Accept{.line = 23, .column = 30});
  EXPECT_EQ(letter.ending, Ending::completed);
  EXPECT_EQ(letter.key_code, KeyCode::enter);
}

// --- Numbers -------------------------------------------------------------------

TEST_F(ConsoleTest, NumericFields) {
  struct Case {
    const char* name;
    unsigned long start;
    int digits;
    bool prefilled;
    std::vector<Key> keys;  // Enter is added
    unsigned long expected;
    std::string shown;
    int beeps;
  };
  // A digit typed first replaces a shown value whole: 45 over 123 gives 45, where overtyping would
  // give 453. After an editing key the digits are edited in place, so Right and 5 turn 12 into 15.
  // In "1a-2 " the letter, the sign and the blank are each refused with a beep.
  const std::vector<Case> cases = {
      {"7 in two digits gives 07", 12, 2, true, typed("7"), 7, "07", 0},
      {"the first digit replaces the shown value", 123, 3, true, typed("45"), 45, "045", 0},
      {"Enter alone keeps a pre-filled number", 42, 2, true, {}, 42, "42", 0},
      {"an empty entry gives zero", 42, 5, false, {}, 0, "00000", 0},
      {"digits only", 0, 5, false, typed("1a-2 "), 12, "00012", 3},
      {"no more digits than the field", 0, 2, false, typed("123"), 12, "12", 1},
      {"an editing key first edits the shown value", 123456, 6, true,
       pressed(Key::end) + pressed(Key::backspace) + typed("9"), 123459, "123459", 0},
      {"Right then a digit overtypes in place", 12, 2, true, pressed(Key::right) + typed("5"), 15,
       "15", 0},
  };
  for (const auto& c : cases) {
    ScriptedTerminal script;
    for (const Key& k : c.keys) script.press(k);
    script.press(Key::enter);
    Console field_console(script);
    unsigned long value = c.start;
    const AcceptResult r = field_console.accept_number(
        value, c.digits, Accept{.line = 6, .column = 21, .prefilled = c.prefilled});
    EXPECT_EQ(r.ending, Ending::completed) << c.name;
    EXPECT_EQ(value, c.expected) << c.name;
    // The number and its display are checked apart, since the field shows leading zeros that the
    // value cannot carry.
    EXPECT_EQ(field_console.screen().text_at(6, 21, c.digits), c.shown) << c.name;
    EXPECT_EQ(script.beeps(), c.beeps) << c.name;
  }
}

TEST_F(ConsoleTest, NumberEndedByACursorKeyKeepsWhatWasTyped) {
  keys.type("3").press(Key::f10);
  unsigned long day = 15;
  const AcceptResult r = console.accept_number(day, 2, Accept{.line = 6, .column = 21, .prefilled = true});
  EXPECT_EQ(r.key_code, KeyCode::f10);
  // The typed 3 replaced the shown 15 before F10 ended the field, so the day is 3 and not 35.
  EXPECT_EQ(day, 3u);
}

// --- One-letter answers --------------------------------------------------------

TEST_F(ConsoleTest, LetterAnswerCompletesWhenTyped) {
  // The second letter is there to be left over: the first one ends the accept, so "b" waits for
  // the next field.
  keys.type("ab");
  char answer = 'S';
  const AcceptResult r = console.accept_letter(answer, Accept{.line = 12, .column = 58});
  EXPECT_EQ(r.ending, Ending::completed);
  EXPECT_EQ(r.key_code, KeyCode::enter);
  EXPECT_EQ(answer, 'a');
  EXPECT_EQ(keys.keys_left(), 1u) << "no Enter is waited for";
}

TEST_F(ConsoleTest, LetterAnswerEnterAloneAndCursorKeys) {
  // Five keys for four accepts: one Enter each for the first two, Up for the third, and Left with
  // Down for the last.
  keys.type("\n\n").press(Key::up).press(Key::left).press(Key::down);
  char answer = 'S';
  (void)console.accept_letter(answer, Accept{.line = 23, .column = 15});
  EXPECT_EQ(answer, ' ') << "Enter alone gives a blank";
  answer = 'Y';
  (void)console.accept_letter(answer, Accept{.line = 23, .column = 15, .prefilled = true});
  EXPECT_EQ(answer, 'Y') << "Enter alone keeps a pre-filled answer";
  const AcceptResult up = console.accept_letter(answer, Accept{.line = 12, .column = 58});
  EXPECT_EQ(up.ending, Ending::function_key);
  EXPECT_EQ(up.key_code, KeyCode::up);
  const AcceptResult down = console.accept_letter(answer, Accept{.line = 12, .column = 58});
  EXPECT_EQ(down.key_code, KeyCode::down) << "Left edits nothing and ends nothing";
}

TEST_F(ConsoleTest, MenuLetterLeavesTheOptionTextAlone) {
  console.show("(S)elect records", Show{.line = 12, .column = 57});
  keys.press(Key::down).type("a");
  // The field lies on the S inside the brackets of the option. It is neither pre-filled nor given
  // a prompt character, and the text already on the screen must stay visible under it.
  char entry = 'S';
  (void)console.accept_letter(entry, Accept{.line = 12, .column = 58});
  EXPECT_EQ(keys.seen_at(0).text_at(12, 57, 16), "(S)elect records");
  EXPECT_EQ(keys.cursor_line(), 12);
  EXPECT_EQ(keys.cursor_column(), 58);
  (void)console.accept_letter(entry, Accept{.line = 12, .column = 58});
  EXPECT_EQ(entry, 'a');
  // The accepted letter goes into `entry` alone; the option still reads S after "a" was typed over
  // it.
  EXPECT_EQ(text(12, 57, 16), "(S)elect records");
}

TEST_F(ConsoleTest, LetterAnswerTakesAGlyphBelowTheSpaceAndRefusesTheNullByte) {
  // The refused byte does not end the accept. It costs one beep, and the same accept goes on to
  // take 0x15, a code page 437 glyph.
  keys.press(Key::typed(0x00));
  keys.type("\x15");
  char answer = ' ';
  (void)console.accept_letter(answer, Accept{.line = 25, .column = 78});
  EXPECT_EQ(answer, '\x15');
  EXPECT_EQ(keys.beeps(), 1);
}

// --- Help, resize, end of input --------------------------------------------------

TEST_F(ConsoleTest, F1ShowsTheKeysAndLeavesTheScreenAsItWas) {
  // The whole top line is filled and a subdued label follows, so that the help box has visible
  // text and styles to put back.
  console.show(std::string(80, '\xB1'), Show{.line = 1, .column = 1, .clear_screen = true});
  console.show(" 7) Usage:", Show{.line = 11, .column = 3, .size = 15, .style = Style::subdued});
  // Keys 0 to 4: P, F1, Down, C, Enter. Down closes the help and would otherwise have ended the
  // field with its own code.
  keys.type("P").press(Key::f1).press(Key::down).type("C\n");
  std::string usage = "MS-DOS ver 3.31";
  const AcceptResult r = console.accept_text(usage, Accept{.line = 12, .column = 7, .prefilled = true});

  EXPECT_EQ(r.ending, Ending::completed) << "the key that closes the help is not the program's";
  EXPECT_EQ(r.key_code, KeyCode::enter);
  // C landed on the second position, so the cursor and the text typed before the help both
  // survived it.
  EXPECT_EQ(usage, "PC-DOS ver 3.31");
  ASSERT_EQ(keys.keys_read(), 5u);
  // Key 2, the Down that closes the help, was read while the box was on the screen.
  const std::string help = keys.seen_at(2).dump();
  for (const char* words : {"Enter", "Tab", "Up / Down", "Home", "F10 or Esc", "store",
                            "Page Down", "next page", "F1", "this help", "/ or F3", "find any text"})
    EXPECT_NE(help.find(words), std::string::npos) << words << " in\n" << help;
  // Key 3 was read after the help had closed and key 1 is the F1 that opened it, so the two
  // screens stand on either side of the box.
  EXPECT_EQ(keys.seen_at(3), keys.seen_at(1)) << "after the help\n" << keys.seen_at(3).dump();
}

TEST_F(ConsoleTest, ResizeRedrawsAndTheAcceptGoesOn) {
  keys.type("ab").press(Key::resize).type("c\n");
  std::string value(5, ' ');
  const AcceptResult r = console.accept_text(value, Accept{.line = 8, .column = 18});
  EXPECT_EQ(r.ending, Ending::completed);
  EXPECT_EQ(value, "abc  ");
  EXPECT_EQ(keys.draws(), 5) << "one draw per key, one more after the resize";
  // Key 2 is the resize and key 3 the "c" after it: the redraw must show the same field with "ab"
  // still in it.
  EXPECT_EQ(keys.seen_at(3), keys.seen_at(2));
}

TEST_F(ConsoleTest, EndOfInputEndsThisAcceptAndEveryLaterOne) {
  keys.type("xy");  // and then nothing: closed
  std::string value = "abc";
  const AcceptResult r = console.accept_text(value, Accept{.line = 8, .column = 18, .prefilled = true});
  EXPECT_TRUE(r.closed());
  EXPECT_FALSE(r.exception());
  // Two characters had been typed over the value, and still it comes back whole: a closed input is
  // no completed entry, and the caller must look at closed() before using the value.
  EXPECT_EQ(value, "abc") << "nothing stored when input ended";
  EXPECT_TRUE(console.closed());

  // The console remembers the end. Both accepts below return at once with their values untouched,
  // and the two new keys stay in the terminal.
  keys.type("n\n");  // keys arriving later are not read
  char answer = 'Y';
  unsigned long number = 5;
  EXPECT_TRUE(console.accept_letter(answer, Accept{.line = 25, .column = 78}).closed());
  EXPECT_TRUE(console.accept_number(number, 2, Accept{.line = 6, .column = 18}).closed());
  EXPECT_EQ(answer, 'Y');
  EXPECT_EQ(number, 5u);
  EXPECT_EQ(keys.keys_left(), 2u);
}

TEST_F(ConsoleTest, EndOfInputWhileTheHelpIsShown) {
  // The closing key arrives while the help waits for a key to dismiss it. It must end the accept
  // behind the box too, not just the box, so "a" is never read.
  keys.press(Key::f1).press(Key::closed).type("a");
  char answer = ' ';
  EXPECT_TRUE(console.accept_letter(answer, Accept{.line = 12, .column = 58}).closed());
  EXPECT_EQ(keys.keys_left(), 1u);
}

TEST(ScreenModel, DumpIsUtf8WithoutTrailingBlanks) {
  Screen screen;
  screen.put(2, 1, "\xC9\xCD\xBB", Style::standard);
  // Columns 79 and 80 take "ab".
  screen.put(3, 79, "abc", Style::subdued);  // "c" passes column 80
  const std::string dump = screen.dump();
  EXPECT_EQ(dump.substr(0, 11), "\n╔═╗\n");
  EXPECT_EQ(screen.text_at(3, 78, 3), " ab");
  EXPECT_EQ(screen.cell(26, 1), Cell{});
}

}  // namespace
}  // namespace olvd
