// The console in a real terminal: the tmux helper itself, then the ncurses
// backend end to end.  For the latter this test program starts itself in
// tmux with OLVD_CONSOLE_CHILD set; it then runs a small console program
// (before any test) instead of the tests: a frame, and a text field accepted
// again and again, each ending written to the file OLVD_CONSOLE_CHILD names.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/terminal_ncurses.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace olvd {
namespace {

constexpr char kChildVariable[] = "OLVD_CONSOLE_CHILD";

// Returns the child's exit status, which tests compare: 2 when the console cannot be opened, 3
// when an accept reports closed, 4 when the results file cannot be opened. The terminal is opened
// first, so a refusal gives 2 whatever the results path is.
int run_console_child(const char* results_path) {
  std::string error;
  std::unique_ptr<NcursesTerminal> terminal = NcursesTerminal::open(error);
  if (!terminal) {
    std::fprintf(stderr, "cannot open the console: %s\n", error.c_str());
    return 2;
  }
  std::FILE* results = std::fopen(results_path, "w");
  if (results == nullptr) return 4;
  Console console(*terminal);
  console.show(std::string(80, '\xB1'), Show{.line = 1, .column = 1, .clear_screen = true});
  console.show("\xC9" + std::string(78, '\xCD') + "\xBB", Show{.line = 2, .column = 1});
  // The label's 15 columns from column 3 end at 17, so the field accepted at column 18 follows
  // directly.
  console.show(" 7) Usage:", Show{.line = 5, .column = 3, .size = 15, .style = Style::subdued});
  console.show("\xC8" + std::string(78, '\xCD') + "\xBC", Show{.line = 24, .column = 1});
  console.show("end", Show{.line = 25, .column = 78});
  for (int n = 1;; ++n) {
    console.show("Accept " + std::to_string(n), Show{.line = 3, .column = 3, .size = 12});
    std::string value(20, ' ');
    const AcceptResult r = console.accept_text(value, Accept{.line = 5, .column = 18});
    if (r.closed()) {
      std::fputs("closed\n", results);
      std::fclose(results);
      // Returning runs the destructors of console and terminal; the std::exit in the caller would
      // not run them for objects still alive here.
      return 3;
    }
    // In a field left blank find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // value is erased and "[]" is written.
    value.erase(value.find_last_not_of(' ') + 1);
    std::fprintf(results, "%s %d [%s]\n", r.exception() ? "key" : "enter", static_cast<int>(r.key_code),
                 value.c_str());
    // The tests read the file while this program still runs, so the line must be out of the buffer
    // before the next number is shown.
    std::fflush(results);
  }
}

// Initialised before main, so in the child std::exit ends the process before GoogleTest starts;
// otherwise the child would run the tests itself.
[[maybe_unused]] const bool kRunAsChild = [] {
  if (const char* results = std::getenv(kChildVariable)) std::exit(run_console_child(results));
  return false;
}();

// The link gives an absolute path, which still works when tmux starts the program in the temporary
// directory.
std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::vector<std::string> file_lines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = test::read_file(path);
  std::size_t start = 0;
  // Takes lines ended by a newline only: "a\nb" gives just "a", so a line still being written is
  // not returned.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// --- The tmux helper -----------------------------------------------------------

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OLVD_SKIP_WITHOUT_TMUX();
  }
  test::TempDir dir;
};

TEST_F(TmuxTest, ReadsTheScreenOfACommand) {
  test::TmuxSession tmux("printf 'hello'; pwd; sleep 5",
                         test::TmuxSession::Options{.working_directory = dir.path()});
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(tmux.wait_for("hello")) << tmux.screen();
  ASSERT_TRUE(tmux.wait_for_line(1, "/")) << tmux.screen();
  EXPECT_EQ(tmux.lines().size(), 25u);
  EXPECT_EQ(tmux.line(1), "hello" + std::filesystem::canonical(dir.path()).string());
  EXPECT_FALSE(tmux.exited());
  EXPECT_FALSE(tmux.wait_for("never shown", std::chrono::milliseconds(100)));
}

TEST_F(TmuxTest, KeysReachTheCommandAndItsExitStatusIsKept) {
  // The leading "-" and the closing ";" are characters tmux's own command line can take as an
  // option and a separator; here they must arrive as text.
  test::TmuxSession tmux("read answer; echo \"got $answer $TERM $LC_ALL\"; exit 3");
  ASSERT_TRUE(tmux.started()) << tmux.error();
  tmux.type("-yes;");
  tmux.press("Enter");
  EXPECT_EQ(tmux.wait_exit(), 3);
  EXPECT_NE(tmux.screen().find("got -yes; xterm-256color C.UTF-8"), std::string::npos)
      << "the last screen stays readable:\n" << tmux.screen();
}

TEST_F(TmuxTest, ResizesTheWindow) {
  // The read holds stty back until Enter, which is pressed after the resize. stty prints rows
  // first, so 100 by 30 appears as "30 100".
  test::TmuxSession tmux("read x; stty size; sleep 5");
  ASSERT_TRUE(tmux.started()) << tmux.error();
  tmux.resize(100, 30);
  tmux.press("Enter");
  EXPECT_TRUE(tmux.wait_for("30 100")) << tmux.screen();
  EXPECT_EQ(tmux.lines().size(), 30u);
}

// --- The ncurses console ----------------------------------------------------------

class NcursesConsoleTest : public TmuxTest {
 protected:
  void SetUp() override {
    TmuxTest::SetUp();
    // A skip in the base SetUp returns from that function only, so it has to be checked here
    // before a session is started.
    if (IsSkipped()) return;
    results = dir.file("results");
    tmux = std::make_unique<test::TmuxSession>(
        "'" + self_path() + "'",
        test::TmuxSession::Options{.working_directory = dir.path(),
                                   .environment = {{kChildVariable, results}}});
    ASSERT_TRUE(tmux->started()) << tmux->error();
    ASSERT_TRUE(tmux->wait_for("Accept 1")) << tmux->screen();
  }
  void TearDown() override { tmux.reset(); }

  // Waits until accept number `n` is waiting; the result of the one before.
  std::string result_before(int n) {
    if (!tmux->wait_for("Accept " + std::to_string(n))) return "(no accept " + std::to_string(n) + ")\n" + tmux->screen();
    const auto lines = file_lines(results);
    // Accept n waiting means n-1 results, the last at index n-2: for n = 2, one line at index 0.
    // So n must be at least 2.
    return lines.size() >= static_cast<std::size_t>(n - 1) ? lines[static_cast<std::size_t>(n - 2)]
                                                           : "(no result)";
  }

  std::string results;
  std::unique_ptr<test::TmuxSession> tmux;
};

TEST_F(NcursesConsoleTest, DrawsCodePage437AsUnicodeAndSubduedAsDim) {
  std::string shade, top = "╔", bottom = "╚";
  for (int i = 0; i < 80; ++i) shade += "▒";
  for (int i = 0; i < 78; ++i) top += "═", bottom += "═";
  EXPECT_EQ(tmux->line(1), shade);
  EXPECT_EQ(tmux->line(2), top + "╗");
  EXPECT_EQ(tmux->line(24), bottom + "╝");
  EXPECT_EQ(tmux->line(25), std::string(77, ' ') + "end") << "the bottom-right cell is drawn";
  const std::string attributes = tmux->screen_with_attributes();
  const auto label = attributes.find(" 7) Usage:");
  ASSERT_NE(label, std::string::npos) << attributes;
  // ESC[2m is the terminal sequence for dim, searched for backwards from the label. The label has
  // to be found first, since rfind from npos would search the whole screen.
  EXPECT_NE(attributes.rfind("\x1b[2m", label), std::string::npos) << attributes;
}

TEST_F(NcursesConsoleTest, KeysEndTheFieldWithTheirCodes) {
  tmux->type("hello");
  tmux->press("Enter");
  EXPECT_EQ(result_before(2), "enter 2 [hello]");
  struct Case {
    const char* key;
    const char* result;
  };
  // Tab and Enter both give code 2; the word "key" or "enter" tells them apart.
  const Case cases[] = {
      {"Tab", "key 2 []"},    {"BTab", "key 8 []"},  {"Up", "key 8 []"},
      {"Down", "key 9 []"},   {"Home", "key 5 []"},  {"F10", "key 20 []"},
      {"Escape", "key 95 []"}, {"NPage", "key 98 []"}, {"PPage", "key 99 []"},
      {"F5", "key 0 []"},     {"F12", "key 0 []"},
  };
  int n = 2;
  for (const auto& c : cases) {
    tmux->press(c.key);
    // The first key ends accept 2, so its result is read once accept 3 waits.
    EXPECT_EQ(result_before(++n), c.result) << c.key;
  }
}

TEST_F(NcursesConsoleTest, EditingKeysAndTypedCharacters) {
  // "abcd", back two, Backspace takes "b", Delete takes "c", End, "Z".
  tmux->type("abcd");
  tmux->press("Left", 2);
  tmux->press("BSpace");
  tmux->press("DC");
  tmux->press("End");
  tmux->type("Z");
  tmux->press("Enter");
  EXPECT_EQ(result_before(2), "enter 2 [adZ]");

  tmux->type("xy");
  tmux->press("Home");  // ends the field: Home is a form key, not an editing one
  EXPECT_EQ(result_before(3), "key 5 [xy]");

  tmux->type("ab");
  tmux->press("Left");
  tmux->press("IC");
  tmux->type("X");
  tmux->press("Enter");
  // "aXb" and not "aX": after the Insert key, X goes in before "b" instead of replacing it.
  EXPECT_EQ(result_before(4), "enter 2 [aXb]");

  tmux->type("é€ü");  // the euro sign has no code page 437 byte: refused
  tmux->press("Enter");
  EXPECT_EQ(result_before(5), "enter 2 [\x82\x81]");
}

TEST_F(NcursesConsoleTest, HelpBoxComesAndGoes) {
  const std::string before = tmux->screen();
  tmux->press("F1");
  ASSERT_TRUE(tmux->wait_for("F10 or Esc")) << tmux->screen();
  // This key only closes the box; were it passed on to the field, the result below would be "xok".
  tmux->type("x");
  ASSERT_TRUE(tmux->wait_until([&](const std::vector<std::string>&) {
    return tmux->screen() == before;
  })) << tmux->screen();
  tmux->type("ok");
  tmux->press("Enter");
  EXPECT_EQ(result_before(2), "enter 2 [ok]");
}

TEST_F(NcursesConsoleTest, SmallTerminalAsksToBeEnlarged) {
  tmux->resize(70, 20);
  ASSERT_TRUE(tmux->wait_for("enlarge")) << tmux->screen();
  tmux->type("lost");  // keys typed meanwhile are dropped
  tmux->resize(80, 25);
  // Typing waits until the frame is drawn again, or "fits" could be dropped like "lost".
  ASSERT_TRUE(tmux->wait_for_line(2, "╔═══")) << tmux->screen();
  EXPECT_EQ(tmux->line(3), "  Accept 1");
  tmux->type("fits");
  tmux->press("Enter");
  EXPECT_EQ(result_before(2), "enter 2 [fits]");
}

TEST_F(NcursesConsoleTest, SignalsEndTheAcceptAndRestoreTheTerminal) {
  struct Case {
    const char* name;
    int signal;  // 0: Ctrl-C typed
  };
  for (const Case c : {Case{"Ctrl-C", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}}) {
    // Runs SetUp again by hand: the new child opens the same results file with "w", which empties
    // it, so "closed" is again its only line.
    if (c.signal != 0) SetUp();  // a fresh program for each
    // A failed ASSERT inside SetUp leaves only SetUp, so the loop has to stop here itself.
    ASSERT_FALSE(HasFatalFailure());
    if (c.signal == 0) {
      tmux->press("C-c");
    } else {
      // kill with a pid of 0 or below would signal a whole group of processes.
      ASSERT_GT(tmux->pid(), 0);
      ::kill(tmux->pid(), c.signal);
    }
    // Status 3 shows that the accept returned closed and the program left by itself, not killed by
    // the signal.
    EXPECT_EQ(tmux->wait_exit(), 3) << c.name;
    EXPECT_EQ(file_lines(results), std::vector<std::string>{"closed"}) << c.name;
    EXPECT_EQ(tmux->screen().find("Accept"), std::string::npos)
        << c.name << ": the terminal is back as it was\n" << tmux->screen();
  }
}

TEST(NcursesTerminalOpen, RefusesWhatIsNotATerminal) {
  test::TempDir dir;
  std::string out;
  const std::string child = std::string(kChildVariable) + "=" + dir.file("results") + " '" + self_path() + "'";
  EXPECT_EQ(test::run_command(child + " </dev/null 2>&1", &out), 2);
  EXPECT_NE(out.find("standard input is not a terminal"), std::string::npos) << out;

  // The skip stands here because the check above needs no tmux. The one below does: standard input
  // must be a terminal so that only the redirected output is refused.
  OLVD_SKIP_WITHOUT_TMUX();
  test::TmuxSession tmux(child + " >out 2>err",
                         test::TmuxSession::Options{.working_directory = dir.path()});
  ASSERT_TRUE(tmux.started()) << tmux.error();
  EXPECT_EQ(tmux.wait_exit(), 2);
  EXPECT_NE(test::read_file(dir.file("err")).find("standard output is not a terminal"),
            std::string::npos);
}

}  // namespace
}  // namespace olvd
