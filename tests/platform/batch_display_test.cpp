// The batch programs' output, written to memory: plain text when the output
// is not a terminal, control sequences when it is.
#include "platform/console/batch_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace olvd {
namespace {

// Collects what a BatchDisplay writes.
class Output {
 public:
  // The stream reports its buffer through data_ and size_, so both are declared ahead of file_:
  // their initialisers run first and cannot wipe what open_memstream stores there.
  Output() : file_(open_memstream(&data_, &size_)) {}
  // Closing comes before freeing, because fclose still writes pending bytes into the buffer and
  // sets the final data_; the buffer itself belongs to the caller.
  ~Output() {
    if (file_) std::fclose(file_);
    std::free(data_);
  }
  std::FILE* file() { return file_; }
  // data_ and size_ match what was written only after a flush or a close, hence the flush before
  // the copy.
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// The rebuild's invalid-key line and statistics box, as its program shows them.
void show_rebuild(BatchDisplay& display) {
  display.show("Invld DXRF key = ", Show{.line = 0, .column = 1});
  display.show("MS-DOS          00042", Show{.line = 0, .column = 0});
  display.show(":", Show{.line = 0, .column = 0});
  display.show("22", Show{.line = 0, .column = 0});
  display.show(std::string(28, '-'), Show{.line = 5, .column = 1, .clear_screen = true});
  display.show("Xref Re-build File Stats", Show{.line = 6, .column = 1});
  display.show("Disk Library Records =", Show{.line = 7, .column = 1});
  display.show_number(3, 6, Show{.line = 7, .column = 23});
  display.show("Xref Primary Keys =   ", Show{.line = 8, .column = 1});
  display.show_number(3, 6, Show{.line = 8, .column = 0});
  // The six blanks after the rule are sent to the display but are absent from the plain text
  // expected below.
  display.show(std::string(28, '-') + "      ", Show{.line = 11, .column = 1});
}

TEST(BatchDisplayPlain, LinesInOrderWithoutControlSequences) {
  // The collector is declared outside the inner block, so it outlives the display. The display's
  // destruction ends the last line before text() is read.
  Output out;
  {
    BatchDisplay display(out.file(), BatchDisplay::Mode::plain);
    EXPECT_FALSE(display.terminal_mode());
    show_rebuild(display);
  }
  EXPECT_EQ(out.text(),
            "Invld DXRF key = MS-DOS          00042:22\n"
            "----------------------------\n"
            "Xref Re-build File Stats\n"
            "Disk Library Records =000003\n"
            "Xref Primary Keys =   000003\n"
            "----------------------------\n");
}

TEST(BatchDisplayPlain, EachItemWithoutALineIsALineOfItsOwn) {
  Output out;
  {
    BatchDisplay display(out.file(), BatchDisplay::Mode::plain);
    display.show("Invld OLVD key = ", Show{});
    display.show_number(7, 5, Show{.line = 0, .column = 0});
    display.show("Invld OLVD key = ", Show{});
    display.show_number(8, 5, Show{.line = 0, .column = 0});
    display.show("   ", Show{.line = 3, .column = 1});  // blank: no line written
    display.show("x", Show{.line = 4, .column = 5});
    display.finish();
    // Once finish() has run, a further item adds nothing to the output.
    display.show("after the end", Show{});
  }
  EXPECT_EQ(out.text(), "Invld OLVD key = 00007\nInvld OLVD key = 00008\n    x\n");
}

// An invalid-key line is written out as soon as it is complete, so that a
// long run watched through a pipe shows each refusal as it happens.
TEST(BatchDisplayPlain, AnEndedLineIsWrittenAtOnce) {
  Output out;
  BatchDisplay display(out.file(), BatchDisplay::Mode::plain);
  display.show("Invld OLVD key = ", Show{});
  display.show_number(7, 5, Show{.line = 0, .column = 0});
  display.show(":22", Show{.line = 0, .column = 0});
  display.end_of_line();
  // The display is still alive and unfinished here, so the newline must come from end_of_line().
  EXPECT_EQ(out.text(), "Invld OLVD key = 00007:22\n");
  display.show("Invld OLVD key = ", Show{});
  display.show_number(8, 5, Show{.line = 0, .column = 0});
  display.end_of_line();
  display.end_of_line();  // nothing more to end
  display.finish();
  EXPECT_EQ(out.text(), "Invld OLVD key = 00007:22\nInvld OLVD key = 00008\n");
}

TEST(BatchDisplayPlain, TextIsUtf8AndNeverControlBytes) {
  Output out;
  {
    BatchDisplay display(out.file(), BatchDisplay::Mode::plain);
    // The bytes are code page 437: C9, CD and BB are box corners and a bar, 82 is é. 1B comes out
    // as the glyph ←, so a terminal reading the text has no escape sequence to obey.
    display.show("\xC9\xCD\xBB \x1B[2J\x82", Show{.line = 1, .column = 1});
  }
  EXPECT_EQ(out.text(), "╔═╗ ←[2Jé\n");
}

TEST(BatchDisplayTerminal, PositionsWithControlSequencesAndEndsBelowTheBox) {
  Output out;
  {
    BatchDisplay display(out.file(), BatchDisplay::Mode::terminal);
    EXPECT_TRUE(display.terminal_mode());
    show_rebuild(display);
  }
  const std::string text = out.text();
  // 43 is the 41 characters of the joined line (17 + 21 + 1 + 2) and the two bytes that open the
  // next control sequence.
  EXPECT_EQ(text.substr(0, 43), "Invld DXRF key = MS-DOS          00042:22\x1b[");
  EXPECT_NE(text.find("\x1b[H\x1b[2J\x1b[5;1H----"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[7;23H000003"), std::string::npos) << text;
  // One position sequence serves both label and number, since the number continues where the label
  // stopped.
  EXPECT_NE(text.find("\x1b[8;1HXref Primary Keys =   000003"), std::string::npos) << text;
  const std::string end = "\x1b[11;1H\r\n";
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end) << "the cursor goes below line 11";
}

TEST(BatchDisplayTerminal, LinesWithoutANumberAreEndedWithCrLf) {
  Output out;
  {
    BatchDisplay display(out.file(), BatchDisplay::Mode::terminal);
    display.show("one", Show{});
    display.show("two", Show{.line = 0, .column = 3});
  }
  // The second item moves down first and then sets its column with the G sequence; the last CR LF
  // comes when the display is destroyed.
  EXPECT_EQ(out.text(), "one\r\n\x1b[3Gtwo\r\n");
}

}  // namespace
}  // namespace olvd
