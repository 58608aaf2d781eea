// OLVDUPDT in terminals that are not the 80 x 25 UTF-8 console it is built
// for: too small, resized while an entry or a list waits, closed or
// interrupted in the middle of an entry, not a terminal at all, without a
// dim attribute, in a locale that is not UTF-8.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/hostile_support.h"
#include "tests/support/tmux.h"

namespace olvd::test::hostile {
namespace {

using namespace std::chrono_literals;

const std::string kUpdt = program("OLVDUPDT");

// After the program: its exit status, then the terminal's modes as the
// shell finds them (a program that left the terminal raw shows "-icanon"
// and "-echo"), and a pause so the pane can be read.
const std::string kAfter =
    "; echo \"exit=$?\"; stty -a | tr ' ;' '\\n\\n' | grep -x -e '-\\?icanon' -e '-\\?echo'; sleep 30";

class TerminalConditions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!file_exists(kUpdt)) GTEST_SKIP() << kUpdt << " is not built";
    OLVD_SKIP_WITHOUT_TMUX();
    write_catalogue(w.cat());
  }

  // OLVDUPDT on the catalogue, its standard error in the log, kAfter after it.
  void start(TmuxSession::Options options = {}, const std::string& before = "") {
    options.working_directory = w.cat();
    // The shell lives through a Ctrl-C to report on the program after it.
    tmux = std::make_unique<TmuxSession>("trap : INT; " + before + quoted(kUpdt) + " 2>" + quoted(w.log("err")) + kAfter,
                                         options);
    ASSERT_TRUE(tmux->started()) << tmux->error();
  }
  void wait_for_menu() {
    ASSERT_TRUE(tmux->wait_for_line(5, "-- Menu Options --", 5s)) << tmux->screen();
  }
  // The first 25 lines, each cut to 80 columns (the rest of a larger window).
  std::vector<std::string> screen_25x80() const {
    std::vector<std::string> l = tmux->lines();
    l.resize(25);
    return l;
  }
  // Waits until the first 25 lines are `want` again.
  bool shows(const std::vector<std::string>& want) {
    return tmux->wait_until(
        [&](const std::vector<std::string>& l) {
          std::vector<std::string> top = l;
          top.resize(25);
          return top == want;
        },
        5s);
  }
  // Quits through the menu; the run ends with status 0.
  void quit() {
    tmux->type("q");
    ASSERT_TRUE(tmux->wait_for("Quit (Y/n)?", 5s)) << tmux->screen();
    tmux->press("Enter");
    EXPECT_TRUE(tmux->wait_for("exit=0", 5s)) << tmux->screen();
  }
  // The terminal as the program found it: line editing and echo on again.
  void expect_terminal_restored() {
    EXPECT_TRUE(tmux->wait_until(
        [](const std::vector<std::string>& l) {
          bool icanon = false, echo = false;
          for (const auto& x : l) {
            icanon = icanon || x == "icanon";
            echo = echo || x == "echo";
          }
          return icanon && echo;
        },
        5s))
        << tmux->screen();
    EXPECT_EQ(tmux->screen().find("Menu Options"), std::string::npos) << "the screen of the program is gone\n"
                                                                      << tmux->screen();
  }

  Workspace w;
  std::unique_ptr<TmuxSession> tmux;
};

// --- Size -------------------------------------------------------------------

// Started in a terminal smaller than 80 x 25, the program asks for a larger
// one and waits; keys typed meanwhile do nothing (not even the Quit letter);
// enlarged, the whole screen comes and works.
TEST_F(TerminalConditions, ASmallTerminalIsAskedToGrowThenGetsTheScreen) {
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{80, 24}, Size{79, 25}, Size{40, 12}}) {
    const std::string now = std::to_string(size.width) + " by " + std::to_string(size.height);
    SCOPED_TRACE(now);
    TmuxSession::Options options;
    options.width = size.width;
    options.height = size.height;
    start(options);
    ASSERT_TRUE(tmux->wait_for("This program needs a terminal", 5s)) << tmux->screen();
    // The request as one text, wherever the narrow window broke its lines.
    std::string text;
    for (const auto& l : tmux->lines())
      for (char ch : l)
        if (ch != ' ') text += ch;
    EXPECT_NE(text.find("atleast80columnsby25lines"), std::string::npos) << tmux->screen();
    EXPECT_NE(text.find("(itis" + std::to_string(size.width) + "by" + std::to_string(size.height) + "now)"),
              std::string::npos)
        << tmux->screen();
    tmux->type("q");
    tmux->press("Enter");
    tmux->resize(80, 25);
    wait_for_menu();
    EXPECT_NE(tmux->line(2).find("╔═══"), std::string::npos) << tmux->screen();
    EXPECT_NE(tmux->line(24).find("╚═══"), std::string::npos) << tmux->screen();
    EXPECT_EQ(tmux->screen().find("Quit (Y/n)?"), std::string::npos) << tmux->screen();
    tmux->type("n");
    ASSERT_TRUE(tmux->wait_for_line(12, "MS-DOS 3.31 system disk", 5s)) << tmux->screen();
    quit();
    tmux.reset();
  }
}

// A terminal made too small while the menu waits shows the request; made
// large enough again, the screen is back exactly as it was.
TEST_F(TerminalConditions, ShrunkInTheMiddleOfARunTheScreenComesBackWhole) {
  start();
  wait_for_menu();
  tmux->type("n");
  ASSERT_TRUE(tmux->wait_for_line(12, "MS-DOS 3.31 system disk", 5s)) << tmux->screen();
  const std::vector<std::string> before = screen_25x80();
  tmux->resize(70, 20);
  ASSERT_TRUE(tmux->wait_for("This program needs a terminal", 5s)) << tmux->screen();
  tmux->resize(80, 25);
  EXPECT_TRUE(shows(before)) << tmux->screen();
  quit();
}

// --- Keys --------------------------------------------------------------------

// What terminals send, read as the keys they are, under three terminal
// types: the numeric keypad types digits; a sequence the terminal
// description does not know (Ctrl-Left) is dropped whole, not read as Esc
// and letters that would store the entry; Shift-Tab goes back a field; a
// code page 437 glyph below the space ("§") is typed as its byte.
TEST_F(TerminalConditions, KeysAreReadAsTheKeysTheyAre) {
  for (const char* term : {"xterm-256color", "screen", "linux"}) {
    SCOPED_TRACE(term);
    write_catalogue(w.cat());
    TmuxSession::Options options;
    options.term = term;
    start(options);
    wait_for_menu();
    tmux->type("a");
    ASSERT_TRUE(tmux->wait_for("Add new record", 5s)) << tmux->screen();
    tmux->press("KP4");
    tmux->press("KP2");
    ASSERT_TRUE(tmux->wait_for_line(5, "1) Number:    42", 5s)) << tmux->screen();
    tmux->press("Enter");
    ASSERT_TRUE(tmux->wait_for("Date (mm/dd/yy)", 5s)) << tmux->screen();
    tmux->press("Down", 7);
    tmux->type("Sect\u00a7");
    ASSERT_TRUE(tmux->wait_for_line(12, "Sect\u00a7", 5s)) << tmux->screen();
    tmux->press("C-Left");
    tmux->type("on");
    ASSERT_TRUE(tmux->wait_for_line(12, "Sect\u00a7on", 5s)) << tmux->screen();
    tmux->press("BTab");
    tmux->type("VOL1");
    ASSERT_TRUE(tmux->wait_for_line(10, "VOL1", 5s)) << tmux->screen();
    tmux->press("F10");
    ASSERT_TRUE(tmux->wait_for_line(23, "Add new record", 5s)) << tmux->screen();
    quit();
    tmux.reset();

    IndexedFile lib(kDiskLib);
    lib.set_path(w.cat() + "/DISK-LIB.DAT");
    ASSERT_TRUE(lib.open(OpenMode::input).ok());
    LibRecord r;
    r.put_digits(lib_number, 42);
    ASSERT_TRUE(lib.read(r).ok()) << "the record was not stored";
    EXPECT_EQ(r.get(lib_usage_1).substr(0, 8), "Sect\x15on ");
    EXPECT_EQ(r.get(lib_volume), "VOL1  ");
    EXPECT_EQ(library_in(w.cat()).size(), 4u) << "one record added, and no other";
  }
}

// --- The end of a run ------------------------------------------------------

// An open failure answered other than "N" ends the run at once and leaves
// the screen as it stands (the message line blanked by the answer) on the
// terminal's normal screen, with nothing scrolled away; the file is not
// created.  (A Quit leaves an empty screen, an interrupted run the screen
// from before: the tests of those ends.)
TEST_F(TerminalConditions, AnOpenFailureAnsweredOtherThanNLeavesTheScreenAsItStands) {
  ASSERT_EQ(::unlink((w.cat() + "/DISK-XRF.DAT").c_str()), 0);
  TmuxSession::Options options;
  options.working_directory = w.cat();
  tmux = std::make_unique<TmuxSession>(quoted(kUpdt) + " 2>" + quoted(w.log("err")) + "; printf exit=$?; sleep 30",
                                       options);
  ASSERT_TRUE(tmux->started()) << tmux->error();
  ASSERT_TRUE(tmux->wait_for_line(25, "35  DISK-XRF open error: N = create a new file", 5s)) << tmux->screen();
  ASSERT_TRUE(tmux->wait_for_line(25, "| Press ENTER", 5s)) << tmux->screen();
  std::vector<std::string> left = screen_25x80();
  left[24] = "exit=0";  // where the message was, as a shell's prompt would stand
  tmux->press("Enter");
  EXPECT_TRUE(shows(left)) << tmux->screen();
  EXPECT_FALSE(file_exists(w.cat() + "/DISK-XRF.DAT"));
}

// The same end with the error output on the terminal the screen is on: the
// reason is not written over the screen left, which stays exactly as drawn.
// (With the error output elsewhere, a script or a log, the reason goes
// there.)
TEST_F(TerminalConditions, AnOpenFailureWritesNoReasonOverTheScreenItLeaves) {
  ASSERT_EQ(::unlink((w.cat() + "/DISK-XRF.DAT").c_str()), 0);
  for (bool to_terminal : {true, false}) {
    SCOPED_TRACE(to_terminal ? "error output the terminal" : "error output a file");
    TmuxSession::Options options;
    options.working_directory = w.cat();
    const std::string err = to_terminal ? "" : " 2>" + quoted(w.log("err"));
    tmux = std::make_unique<TmuxSession>(quoted(kUpdt) + err + "; printf exit=$?; sleep 30", options);
    ASSERT_TRUE(tmux->started()) << tmux->error();
    ASSERT_TRUE(tmux->wait_for_line(25, "| Press ENTER", 5s)) << tmux->screen();
    std::vector<std::string> left = screen_25x80();
    left[24] = "exit=0";
    tmux->press("Enter");
    EXPECT_TRUE(shows(left)) << tmux->screen();
    EXPECT_EQ(tmux->screen().find("could not be opened"), std::string::npos) << tmux->screen();
    if (!to_terminal) {
      EXPECT_NE(read_file(w.log("err")).find("DISK-XRF.DAT could not be opened"), std::string::npos)
          << read_file(w.log("err"));
    }
    tmux.reset();
  }
}

// A resize while a form field is being typed: the screen is drawn whole
// (in a larger window at its top left, the rest blank), the text typed so
// far stays in the field, and the entry goes on to store all of it.
TEST_F(TerminalConditions, AResizeInTheMiddleOfAnEntryRedrawsAndTheEntryGoesOn) {
  start();
  wait_for_menu();
  ASSERT_TRUE(add_to_usage_line(*tmux, "42")) << tmux->screen();
  ASSERT_TRUE(tmux->wait_for("Usage: MS-DOS ver 3.31", 5s)) << tmux->screen();
  tmux->type("RESIZED before");
  ASSERT_TRUE(tmux->wait_for_line(12, "RESIZED before", 5s)) << tmux->screen();
  const std::vector<std::string> before = screen_25x80();

  tmux->resize(100, 30);
  EXPECT_TRUE(tmux->wait_until(
      [](const std::vector<std::string>& l) { return l.size() == 30; }, 5s));
  EXPECT_TRUE(shows(before)) << tmux->screen();
  for (const auto& l : tmux->lines()) {
    // Nothing beyond the 80 columns of the screen: a line of UTF-8 text of
    // at most 80 characters.
    std::size_t characters = 0;
    for (unsigned char c : l) characters += (c & 0xC0) != 0x80;
    EXPECT_LE(characters, 80u) << l;
  }
  tmux->resize(60, 20);
  ASSERT_TRUE(tmux->wait_for("This program needs a terminal", 5s)) << tmux->screen();
  tmux->resize(80, 25);
  EXPECT_TRUE(shows(before)) << tmux->screen();

  tmux->type(" and after");
  tmux->press("F10");
  ASSERT_TRUE(tmux->wait_until(
      [](const std::vector<std::string>& l) { return l.size() >= 22 && l[21].find("Usage:") == std::string::npos; },
      5s))
      << tmux->screen();
  EXPECT_EQ(library_in(w.cat()).back(), "00042 RESIZED before and after");
  quit();
}

// A resize while a list page waits for its answer: the page is drawn again
// whole and the answer picks its row.
TEST_F(TerminalConditions, AResizeWhileAListWaitsRedrawsItAndTheAnswerPicksARow) {
  start();
  wait_for_menu();
  tmux->type("s");
  ASSERT_TRUE(tmux->wait_for("Enter NAME key:", 5s)) << tmux->screen();
  tmux->press("Enter");  // from the first entry of the file
  ASSERT_TRUE(tmux->wait_for("Last Page ENTER for MENU", 5s)) << tmux->screen();
  const std::vector<std::string> before = screen_25x80();
  // In word order: BORLAND/3, LOTUS/2, Lotus/2, ...
  EXPECT_NE(before[6].find("02     2                          A   Lotus 1-2-3"), std::string::npos) << tmux->screen();
  tmux->resize(120, 40);
  EXPECT_TRUE(shows(before)) << tmux->screen();
  tmux->resize(50, 10);
  ASSERT_TRUE(tmux->wait_for("This program needs", 5s)) << tmux->screen();
  tmux->resize(80, 25);
  EXPECT_TRUE(shows(before)) << tmux->screen();
  tmux->type("2");
  tmux->press("Enter");
  ASSERT_TRUE(tmux->wait_for_line(12, "Lotus 1-2-3 release 2.01", 5s)) << tmux->screen();
  EXPECT_NE(tmux->line(5).find("00002"), std::string::npos) << tmux->screen();
  quit();
}

// --- The run ended from outside ---------------------------------------------

enum class End { ctrl_c, sigterm, sighup, terminal_closed };

struct Ending {
  End how;
  const char* name;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class EndedFromOutside : public TerminalConditions, public ::testing::WithParamInterface<Ending> {
 protected:
  // Ends the run the way of the parameter; waits until the program is gone.
  void end_it() {
    const int shell = tmux->pid();
    ASSERT_GT(shell, 0);
    const int pid = descendant_named(shell, "OLVDUPDT");
    ASSERT_GT(pid, 0) << "no OLVDUPDT under process " << shell;
    switch (GetParam().how) {
      case End::ctrl_c: tmux->press("C-c"); break;
      case End::sigterm: ::kill(pid, SIGTERM); break;
      case End::sighup: ::kill(pid, SIGHUP); break;
      case End::terminal_closed: tmux.reset(); break;
    }
    ASSERT_TRUE(wait_gone(pid)) << GetParam().name << " did not end OLVDUPDT";
  }
  void expect_ended_without_quit() {
    if (GetParam().how == End::terminal_closed) return;  // nothing left to look at
    EXPECT_TRUE(tmux->wait_for("exit=1", 5s)) << tmux->screen();
    expect_terminal_restored();
    EXPECT_NE(read_file(w.log("err")).find("the run ended without Quit"), std::string::npos) << read_file(w.log("err"));
  }
  // Another program can take the catalogue at once, and what it finds is
  // what the maintenance program had committed: the rebuilt index is the
  // index it kept.
  void expect_catalogue_free(const std::vector<std::string>& entries) {
    const BatchRun r = run_batch("OLVDXREF", w.cat());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(index_in(w.cat()), entries);
  }
};

// In the middle of a change, after an add that was finished: the add is
// there, nothing of the change is, and the catalogue is free.
TEST_P(EndedFromOutside, InTheMiddleOfAnEntryKeepsWhatWasCommittedAndNothingHalfEntered) {
  start();
  wait_for_menu();
  ASSERT_TRUE(add_to_usage_line(*tmux, "42")) << tmux->screen();
  tmux->type("COMMITTED disk");
  tmux->press("Down", 6);
  tmux->type("KEPT");
  tmux->press("F10");
  ASSERT_TRUE(tmux->wait_until(
      [](const std::vector<std::string>& l) { return l.size() >= 22 && l[21].find("Retrival") == std::string::npos; },
      5s))
      << tmux->screen();
  const Snapshot committed = snapshot(w.cat());
  const std::vector<std::string> entries = index_in(w.cat());
  ASSERT_NE(std::find(entries.begin(), entries.end(), "KEPT/00042/2"), entries.end()) << testing::PrintToString(entries);

  // A change of diskette 1: a new first word and secondary word, not ended.
  tmux->type("u");
  ASSERT_TRUE(tmux->wait_for("This record (Y/n)?", 5s)) << tmux->screen();
  tmux->type("n");
  tmux->type("1");
  tmux->press("Enter");
  ASSERT_TRUE(tmux->wait_for_line(12, "MS-DOS 3.31", 5s)) << tmux->screen();
  tmux->press("Down", 7);
  tmux->type("HALF");
  tmux->press("Down", 6);
  tmux->type("TYPED");
  ASSERT_TRUE(tmux->wait_for_line(20, "TYPED", 5s)) << tmux->screen();

  end_it();
  EXPECT_EQ(changes(committed, snapshot(w.cat())), "");
  expect_ended_without_quit();
  expect_catalogue_free(entries);
  EXPECT_EQ(library_in(w.cat()),
            (std::vector<std::string>{"00001 MS-DOS 3.31 system disk", "00002 Lotus 1-2-3 release 2.01",
                                      "00003 Turbo Pascal 5.5", "00042 COMMITTED disk"}));
}

// At "Delete this record (Y/n)?", where a blank answer deletes: the record
// stays.
TEST_P(EndedFromOutside, AtTheDeleteQuestionKeepsTheRecord) {
  start();
  wait_for_menu();
  const Snapshot before = snapshot(w.cat());
  const std::vector<std::string> entries = index_in(w.cat());
  tmux->type("n");
  ASSERT_TRUE(tmux->wait_for_line(12, "MS-DOS 3.31", 5s)) << tmux->screen();
  tmux->type("r");
  ASSERT_TRUE(tmux->wait_for("Delete this record (Y/n)?", 5s)) << tmux->screen();
  end_it();
  EXPECT_EQ(changes(before, snapshot(w.cat())), "");
  expect_ended_without_quit();
  expect_catalogue_free(entries);
}

INSTANTIATE_TEST_SUITE_P(Ways, EndedFromOutside,
                         ::testing::Values(Ending{End::ctrl_c, "CtrlC"}, Ending{End::sigterm, "SIGTERM"},
                                           Ending{End::sighup, "SIGHUP"},
                                           Ending{End::terminal_closed, "TerminalClosed"}),
                         [](const testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });

// --- Not a terminal, or not one it can drive --------------------------------

// Each gives one clear line on standard error and a non-zero exit status,
// writes nothing to its output, creates no file and leaves the terminal as
// it was.
TEST_F(TerminalConditions, WithoutATerminalItCanDriveItSaysSoAndEnds) {
  struct Case {
    const char* name;
    std::string command;  // with OLVDUPDT as $P, its standard error to err, its output to out
    const char* says;
  };
  const std::string p = quoted(kUpdt);
  const Case cases[] = {
      {"output a pipe", "(" + p + " 2>err; echo $? >status) | cat >out", "standard output is not a terminal"},
      {"output a file", p + " >out 2>err; echo $? >status", "standard output is not a terminal"},
      {"input not a terminal", p + " </dev/null 2>err; echo $? >status", "standard input is not a terminal"},
      {"no TERM", "env -u TERM " + p + " 2>err; echo $? >status", "TERM is not set"},
      {"an unknown TERM", "TERM=olvd-no-such-terminal " + p + " 2>err; echo $? >status",
       "the terminal type \"olvd-no-such-terminal\" is not known here"},
      {"a terminal that cannot place the cursor", "TERM=dumb " + p + " 2>err; echo $? >status",
       "a terminal of type \"dumb\" cannot place the cursor"},
      // Its control characters written as \xNN: a title escape is not acted on.
      {"a TERM holding escape codes", "TERM=\"$(printf 'olvd\\033]0;TAKEN\\007x')\" " + p + " 2>err; echo $? >status",
       "the terminal type \"olvd\\x1b]0;TAKEN\\x07x\" is not known here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"out", "err", "status"}) std::filesystem::remove(w.log(f));
    const Snapshot before = snapshot(w.cat());
    TmuxSession::Options options;
    options.working_directory = w.cat();
    tmux = std::make_unique<TmuxSession>("cd " + quoted(w.root()) + " && cd cat && (" + c.command + ")" +
                                             " 2>/dev/null; cd " + quoted(w.root()) + kAfter,
                                         options);
    ASSERT_TRUE(tmux->started()) << tmux->error();
    ASSERT_TRUE(tmux->wait_for("exit=", 10s)) << tmux->screen();
    expect_terminal_restored();
    // The command ran in the catalogue directory with its files beside it.
    const std::string status = read_file(w.cat_file("status"));
    const std::string err = read_file(w.cat_file("err"));
    EXPECT_EQ(status, "1\n");
    EXPECT_EQ(err.rfind("OLVDUPDT: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << "no control character: " << err;
    if (file_exists(w.cat_file("out"))) {
      EXPECT_EQ(read_file(w.cat_file("out")), "") << "nothing, not even a control sequence";
    }
    for (const char* f : {"out", "err", "status"}) std::filesystem::remove(w.cat_file(f));
    EXPECT_EQ(changes(before, snapshot(w.cat())), "");
    tmux.reset();
  }
}

// --- Attributes and character sets ------------------------------------------

// One character cell of a captured screen: its character as shown (line
// drawing in UTF-8) and its rendition in words ("bold", "dim", "fg36").
struct Cell {
  std::string ch;
  std::string rendition;
};

// The cells of a screen captured with its attributes: SGR sequences give
// the rendition, Shift Out / Shift In the line-drawing set (whose letters
// are shown as the lines they stand for).
std::vector<std::vector<Cell>> decode(const std::string& captured) {
  static const std::map<char, std::string> line_drawing = {
      {'q', "─"}, {'x', "│"}, {'l', "┌"}, {'k', "┐"}, {'m', "└"}, {'j', "┘"}, {'t', "├"}, {'u', "┤"},
      {'v', "┴"}, {'w', "┬"}, {'n', "┼"}, {'a', "▒"}, {'0', "█"}, {'`', "◆"}, {'~', "·"}, {'f', "°"}};
  std::vector<std::vector<Cell>> lines(1);
  std::map<std::string, std::string> attrs;  // kind -> value
  bool drawing = false;
  auto rendition = [&] {
    std::string r;
    for (const auto& [k, v] : attrs) r += (r.empty() ? "" : " ") + k + v;
    return r;
  };
  for (std::size_t i = 0; i < captured.size();) {
    const unsigned char c = static_cast<unsigned char>(captured[i]);
    if (c == '\n') {
      lines.emplace_back();
      ++i;
    } else if (c == 0x0E || c == 0x0F) {
      drawing = c == 0x0E;
      ++i;
    } else if (c == 0x1B && i + 1 < captured.size() && captured[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < captured.size() && !(captured[end] >= 0x40 && captured[end] <= 0x7E)) ++end;
      if (end < captured.size() && captured[end] == 'm') {
        std::vector<int> params;
        std::string p = captured.substr(i + 2, end - i - 2);
        std::size_t at = 0;
        do {
          const std::size_t semi = p.find(';', at);
          const std::string one = p.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
          params.push_back(one.empty() ? 0 : std::atoi(one.c_str()));
          at = semi == std::string::npos ? p.size() + 1 : semi + 1;
        } while (at <= p.size());
        for (std::size_t k = 0; k < params.size(); ++k) {
          const int v = params[k];
          if (v == 0) attrs.clear();
          else if (v == 1) attrs["bold"] = "";
          else if (v == 2) attrs["dim"] = "";
          else if (v == 22) attrs.erase("bold"), attrs.erase("dim");
          else if (v == 4) attrs["underline"] = "";
          else if (v == 24) attrs.erase("underline");
          else if (v == 7) attrs["reverse"] = "";
          else if (v == 27) attrs.erase("reverse");
          else if (v == 39) attrs.erase("fg");
          else if (v == 49) attrs.erase("bg");
          else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) attrs["fg"] = std::to_string(v);
          else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) attrs["bg"] = std::to_string(v);
          else if (v == 38 || v == 48) {
            std::string value;
            const std::size_t n = k + 1 < params.size() && params[k + 1] == 2 ? 4 : 2;
            for (std::size_t j = 1; j <= n && k + j < params.size(); ++j) value += ":" + std::to_string(params[k + j]);
            attrs[v == 38 ? "fg" : "bg"] = value;
            k += n;
          }
        }
      }
      i = end + 1;
    } else if (c == 0x1B) {
      i += 2;  // another escape: not a cell
    } else {
      std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      std::string ch = captured.substr(i, n);
      if (drawing && n == 1 && line_drawing.count(ch[0])) ch = line_drawing.at(ch[0]);
      lines.back().push_back(Cell{ch, rendition()});
      i += n;
    }
  }
  return lines;
}

// The text of a decoded line.
std::string text_of(const std::vector<Cell>& line) {
  std::string t;
  for (const Cell& c : line) t += c.ch;
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

// SUBDUED on every kind of terminal: the menu options not highlighted are
// drawn in a rendition of their own, different from the highlighted one
// (standard), and their text is all there.
TEST_F(TerminalConditions, SubduedIsVisiblyDifferentWithOrWithoutADimAttribute) {
  // Terminal descriptions without dim; without dim and bold; without dim,
  // bold and colours.
  const std::string terminfo = w.log("terminfo");
  write_file(w.log("olvd.ti"),
             "olvd-nodim|xterm without dim,\n\tdim@, use=xterm-256color,\n"
             "olvd-nobold|xterm without dim or bold,\n\tdim@, bold@, use=xterm-256color,\n"
             "olvd-mono|xterm without dim, bold or colours,\n"
             "\tdim@, bold@, colors@, pairs@, setaf@, setab@, setf@, setb@, op@, use=xterm-256color,\n");
  ASSERT_EQ(run_command("tic -x -o " + quoted(terminfo) + " " + quoted(w.log("olvd.ti")) + " 2>&1"), 0);
  struct Case {
    const char* term;
    const char* subdued;  // the rendition expected for SUBDUED, "" for any other than standard's
  };
  const Case cases[] = {{"xterm-256color", "dim"}, {"vt100", ""}, {"olvd-nodim", ""}, {"olvd-nobold", ""},
                        {"olvd-mono", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    TmuxSession::Options options;
    options.term = c.term;
    options.environment = {{"TERMINFO", terminfo}};
    start(options);
    wait_for_menu();
    const auto lines = decode(tmux->screen_with_attributes());
    ASSERT_GE(lines.size(), 25u) << tmux->screen();
    // Line 6 "(A)dd new record" is SUBDUED, line 12 "(S)elect records" the
    // highlighted option in the standard style.
    ASSERT_GE(lines[5].size(), 73u);
    ASSERT_GE(lines[11].size(), 73u);
    EXPECT_NE(text_of(lines[5]).find("(A)dd new record"), std::string::npos) << text_of(lines[5]);
    EXPECT_NE(text_of(lines[11]).find("(S)elect records"), std::string::npos) << text_of(lines[11]);
    const std::string subdued = lines[5][56].rendition, standard = lines[11][56].rendition;
    EXPECT_NE(subdued, standard) << "SUBDUED looks like the standard style: \"" << subdued << "\"";
    if (*c.subdued) {
      EXPECT_EQ(subdued, c.subdued);
    }
    // Every cell of one item in one rendition.
    for (int col = 56; col < 72; ++col) EXPECT_EQ(lines[5][col].rendition, subdued) << "column " << col + 1;
    // The frame in the standard style too.
    EXPECT_EQ(lines[1][0].rendition, standard) << "\"" << lines[1][0].ch << "\"";
    quit();
    tmux.reset();
  }
}

// In a locale that is not UTF-8 the frame is drawn with the terminal's
// line-drawing characters and the shading as its checkerboard, the texts as
// they are; a record's code page 437 letters come as their ASCII stand-ins,
// and typing works.
TEST_F(TerminalConditions, ANonUtf8LocaleStillDrawsALegibleScreen) {
  {
    // Diskette 4 with "Café" in code page 437 (é is 82 hex).
    IndexedFile lib(kDiskLib);
    lib.set_path(w.cat_file("DISK-LIB.DAT"));
    ASSERT_TRUE(lib.open(OpenMode::update).ok());
    ASSERT_TRUE(lib.write(record_of({4, "Caf\x82 menu disk"})).ok());
  }
  TmuxSession::Options options;
  options.locale = "C";
  start(options);
  wait_for_menu();
  auto lines = decode(tmux->screen_with_attributes());
  ASSERT_GE(lines.size(), 25u);
  EXPECT_EQ(text_of(lines[0]), std::string() + [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "▒";
    s += "      Quindar      ";
    for (int i = 0; i < 31; ++i) s += "▒";
    return s;
  }());
  std::string rule;
  for (int i = 0; i < 78; ++i) rule += "─";
  EXPECT_EQ(text_of(lines[1]), "┌" + rule + "┐");
  EXPECT_EQ(text_of(lines[23]), "└" + rule + "┘");
  for (int l = 2; l < 23; ++l) {
    ASSERT_EQ(lines[l].size(), 80u) << l + 1;
    EXPECT_EQ(lines[l][0].ch, "│") << "line " << l + 1;
    EXPECT_EQ(lines[l][79].ch, "│") << "line " << l + 1;
  }
  EXPECT_NE(text_of(lines[2]).find("Olvenda"), std::string::npos);
  EXPECT_NE(text_of(lines[4]).find("1) Number:    _____"), std::string::npos) << text_of(lines[4]);
  EXPECT_NE(text_of(lines[4]).find("-- Menu Options --"), std::string::npos) << text_of(lines[4]);

  tmux->type("v");
  ASSERT_TRUE(tmux->wait_for("Display record", 5s)) << tmux->screen();
  tmux->type("4");
  tmux->press("Enter");
  ASSERT_TRUE(tmux->wait_for_line(12, "Cafe menu disk", 5s)) << tmux->screen();

  ASSERT_TRUE(add_to_usage_line(*tmux, "43")) << tmux->screen();
  tmux->type("PLAIN ascii text");
  tmux->press("F10");
  ASSERT_TRUE(tmux->wait_until(
      [](const std::vector<std::string>& l) { return l.size() >= 22 && l[21].find("Usage:") == std::string::npos; },
      5s))
      << tmux->screen();
  EXPECT_EQ(library_in(w.cat()).back(), "00043 PLAIN ascii text");
  quit();
}

}  // namespace
}  // namespace olvd::test::hostile
