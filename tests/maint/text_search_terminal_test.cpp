// "/" in a real terminal under tmux, 80 x 25: find, page, choose a row,
// Next and Previous over the matches, no match, F1 listing it, F3; the
// query offered again, replaced by typing, kept by End, cleared by Ctrl-U.
#include <gtest/gtest.h>

#include <string>

#include "tests/maint/maint_fixture.h"
#include "tests/support/tmux.h"

namespace olvd::test {
namespace {

const std::string kProgram = std::string(OLVD_BIN_DIR) + "/OLVDUPDT";

TEST(FindTextTerminal, FindPageChooseWalkNoMatchAndHelp) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  TempCatalogue cat;
  // Twenty matches (3, 6, ... 60), with other diskettes between them.
  for (unsigned n = 1; n <= 61; ++n)
    cat.add(Diskette{n, n % 3 == 0 ? "Norton Utilities " + std::to_string(n) : "Lotus 1-2-3 disk " + std::to_string(n),
                     "", "", "010191", "DESK", "B" + std::to_string(n), "3", "1of2"});
  TmuxSession::Options options;
  options.working_directory = cat.path();
  // The shell prints the exit status on the screen for the last check, and the sleep keeps the
  // session open long enough for it to be read.
  TmuxSession tmux(kProgram + "; echo exit=$?; sleep 30", options);
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(tmux.wait_for("-- Menu Options --")) << tmux.screen();

  tmux.type("/");
  ASSERT_TRUE(tmux.wait_for_line(23, "Find text:")) << tmux.screen();
  EXPECT_NE(tmux.line(12).find("(S)elect records"), std::string::npos) << "the menu stays" << tmux.screen();
  // Capitals find "Norton" as well, so the search ignores case.
  tmux.type("NORTON");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for("Press PG-DN for next page")) << tmux.screen();
  EXPECT_NE(tmux.line(5).find("Key Nmbr  Box   Vol    Text"), std::string::npos) << tmux.screen();
  EXPECT_NE(tmux.line(6).find("01     3 B3    1of2    Norton Utilities 3"), std::string::npos) << tmux.screen();
  EXPECT_NE(tmux.line(21).find("16    48 B48   1of2    Norton Utilities 48"), std::string::npos) << tmux.screen();
  EXPECT_NE(tmux.line(23).find("Enter KEY or ENTER to Quit:"), std::string::npos) << tmux.screen();

  tmux.press("NPage");
  ASSERT_TRUE(tmux.wait_for("Last Page ENTER for MENU")) << tmux.screen();
  EXPECT_NE(tmux.line(6).find("01    51 B51"), std::string::npos) << tmux.screen();
  EXPECT_NE(tmux.line(9).find("04    60 B60"), std::string::npos) << tmux.screen();
  // The boxes are named B and a number, so a line without a B shows there is no fifth row.
  EXPECT_EQ(tmux.line(10).find("B"), std::string::npos) << tmux.screen();

  // Row numbers start again on each page: row 2 here is the eighteenth match, 3 x 18 = 54.
  tmux.type("2");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for_line(5, "00054")) << tmux.screen();
  EXPECT_NE(tmux.line(12).find("Norton Utilities 54"), std::string::npos) << tmux.screen();
  EXPECT_NE(tmux.line(5).find("-- Menu Options --"), std::string::npos) << tmux.screen();
  tmux.type("n");
  // Number order would give 55, so 57 shows that Next keeps to the matches.
  ASSERT_TRUE(tmux.wait_for_line(5, "00057")) << tmux.screen();
  tmux.type("n");
  ASSERT_TRUE(tmux.wait_for_line(5, "00060")) << tmux.screen();
  tmux.type("p");
  ASSERT_TRUE(tmux.wait_for_line(5, "00057")) << tmux.screen();
  tmux.type("p");
  ASSERT_TRUE(tmux.wait_for_line(5, "00054")) << tmux.screen();

  // The next find offers the last query; a query no record matches.
  tmux.type("/");
  ASSERT_TRUE(tmux.wait_for_line(23, "Find text: NORTON")) << tmux.screen();
  tmux.type("Borland");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for_line(25, "[Borland] - No record matches")) << tmux.screen();
  EXPECT_NE(tmux.line(25).find("| Press ENTER"), std::string::npos) << tmux.screen();
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_until([](const std::vector<std::string>& l) { return l.size() >= 25 && l[24].empty(); }))
      << tmux.screen();
  EXPECT_NE(tmux.line(5).find("00054"), std::string::npos) << "the form as it was" << tmux.screen();

  // F1 at the menu lists "/"; any key closes the box.
  tmux.press("F1");
  ASSERT_TRUE(tmux.wait_for("find any text (at the menu)")) << tmux.screen();
  EXPECT_NE(tmux.screen().find("/ or F3"), std::string::npos) << tmux.screen();
  tmux.press("Right");
  // Waiting for the box to go makes sure that F3 reaches the menu and is not taken as the key that
  // closes it.
  ASSERT_TRUE(tmux.wait_until([](const std::vector<std::string>& l) {
    return l.size() >= 25 && l[17].find("find any text") == std::string::npos;
  })) << tmux.screen();

  // F3 finds too: a choice of a row then View ends the walk over matches.
  tmux.press("F3");
  ASSERT_TRUE(tmux.wait_for_line(23, "Find text: Borland")) << tmux.screen();
  // DC is tmux's name for Delete. Seven of them remove the seven letters of "Borland" from its
  // start, which leaves the field empty for the new query.
  tmux.press("DC", 7);
  tmux.type("utilities 6");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for("Last Page ENTER for MENU")) << tmux.screen();
  EXPECT_NE(tmux.line(6).find("01     6 B6"), std::string::npos) << tmux.screen();
  // Both words must match, and 6 also matches inside a number: of the twenty multiples of 3, only
  // 6, 36 and 60 contain it.
  EXPECT_NE(tmux.line(7).find("02    36 B36"), std::string::npos) << tmux.screen();
  EXPECT_NE(tmux.line(8).find("03    60 B60"), std::string::npos) << tmux.screen();
  tmux.type("1");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for_line(5, "00006")) << tmux.screen();
  tmux.type("n");
  ASSERT_TRUE(tmux.wait_for_line(5, "00036")) << tmux.screen();
  tmux.type("v");
  ASSERT_TRUE(tmux.wait_for("Display record")) << tmux.screen();
  tmux.type("00006");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for_line(12, "Norton Utilities 6")) << tmux.screen();
  tmux.type("n");
  ASSERT_TRUE(tmux.wait_for_line(5, "00007")) << "number order after View" << tmux.screen();

  tmux.type("q");
  ASSERT_TRUE(tmux.wait_for("Quit (Y/n)?")) << tmux.screen();
  // Enter takes the capital Y of the prompt as its answer.
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
}

// The last query is offered: the first character typed replaces it whole
// (never a query with the old one's tail, "norton box:B07d"), End keeps it
// to type on, Ctrl-U empties the field; a search without a match leaves
// the menu with line 23 blank.
TEST(FindTextTerminal, TheOfferedQueryIsReplacedByTypingKeptByEndClearedByCtrlU) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  TempCatalogue cat;
  cat.add(Diskette{5, "Norton Utilities 4.5", "", "", "010191", "DESK", "B07", "3", ""});
  cat.add(Diskette{6, "Norton Commander", "", "", "010191", "DESK", "B08", "3", ""});
  TmuxSession::Options options;
  options.working_directory = cat.path();
  TmuxSession tmux(kProgram + "; echo exit=$?; sleep 30", options);
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(tmux.wait_for("-- Menu Options --")) << tmux.screen();
  auto line_23_blank = [](const std::vector<std::string>& l) {
    return l.size() >= 25 && l[22].find("Find text") == std::string::npos && l[24].empty();
  };

  tmux.type("/");
  ASSERT_TRUE(tmux.wait_for_line(23, "Find text:")) << tmux.screen();
  tmux.type("write protected");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for_line(25, "[write protected] - No record matches")) << tmux.screen();
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_until(line_23_blank)) << "the prompt and query gone:\n" << tmux.screen();
  EXPECT_NE(tmux.line(12).find("(S)elect records"), std::string::npos) << tmux.screen();

  // Typing replaces the offered query.
  tmux.type("/");
  ASSERT_TRUE(tmux.wait_for_line(23, "Find text: write protected")) << tmux.screen();
  tmux.type("norton box:B07");
  // The offered query has 15 characters and the new one 14, so typing over it in place would leave
  // its last letter: "norton box:B07d". The second condition rules that out.
  ASSERT_TRUE(tmux.wait_until([](const std::vector<std::string>& l) {
    return l.size() >= 23 && l[22].find("Find text: norton box:B07") != std::string::npos &&
           l[22].find("B07d") == std::string::npos;
  })) << tmux.screen();
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for("Last Page ENTER for MENU")) << tmux.screen();
  EXPECT_NE(tmux.line(6).find("01     5 B07           Norton Utilities 4.5 | box: B07"), std::string::npos)
      << tmux.screen();
  // The Commander disk matches the word norton but is in box B08, so both parts of the query have
  // to hold.
  EXPECT_EQ(tmux.line(7).find("Commander"), std::string::npos) << tmux.screen();
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for("-- Menu Options --")) << tmux.screen();

  // End keeps it for editing: what is typed goes on after it.
  tmux.type("/");
  ASSERT_TRUE(tmux.wait_for_line(23, "Find text: norton box:B07")) << tmux.screen();
  tmux.press("End");
  // With the cursor at the end, Backspace takes off the 7 and the 8 follows, giving "norton
  // box:B08". The next find offers exactly that.
  tmux.press("BSpace");
  tmux.type("8");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for("Last Page ENTER for MENU")) << tmux.screen();
  EXPECT_NE(tmux.line(6).find("01     6 B08           Norton Commander | box: B08"), std::string::npos)
      << tmux.screen();
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for("-- Menu Options --")) << tmux.screen();

  // Ctrl-U clears the field.
  tmux.type("/");
  ASSERT_TRUE(tmux.wait_for_line(23, "Find text: norton box:B08")) << tmux.screen();
  // Like End, Right keeps the offered query, so it is Ctrl-U that empties the field and not the
  // replacing of the query by typing.
  tmux.press("Right");
  tmux.press("C-u");
  ASSERT_TRUE(tmux.wait_until([](const std::vector<std::string>& l) {
    return l.size() >= 23 && l[22].find("Find text:") != std::string::npos && l[22].find("norton") == std::string::npos;
  })) << tmux.screen();
  tmux.type("zznope");
  tmux.press("Enter");
  // The brackets hold the whole query, so this shows that nothing of the old one was left, even a
  // part without the word norton.
  ASSERT_TRUE(tmux.wait_for_line(25, "[zznope] - No record matches")) << tmux.screen();
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_until(line_23_blank)) << tmux.screen();

  tmux.type("q");
  ASSERT_TRUE(tmux.wait_for("Quit (Y/n)?")) << tmux.screen();
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
}

}  // namespace
}  // namespace olvd::test
