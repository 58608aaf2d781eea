// Fixtures for the tests of OLVDUPDT: a catalogue in a fresh directory, a
// run of the program on scripted keys, and views of both files afterwards.
//
//   TempCatalogue cat;                       // empty directory, made current
//   cat.add(42, "MS-DOS ver 3.31", "UTIL");  // both files, as OLVDXREF keeps them
//   Session s("a00042\n...{F10}q\n");
//   s.run();
//   EXPECT_EQ(s.at(25, 3, 30), ...);         // the screen when the script ended
//   EXPECT_EQ(cat.entries(), ...);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "maint/maintenance.h"
#include "platform/console/console.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {

// Keys for the scripted terminal: characters as typed, '\n' as Enter, and
// named keys in braces: {Enter} {Tab} {BTab} {Up} {Down} {Left} {Right}
// {Home} {End} {Ins} {Del} {BS} {PgDn} {PgUp} {Esc} {F1}..{F12}.
void script(ScriptedTerminal& terminal, std::string_view keys);

// "WORD/00042/1": an entry as text, trailing blanks of the word dropped.
std::string entry_text(const XrfRecord& e);
std::string entry_text(std::string_view word, unsigned number, char type);

// The catalogue files in a fresh current directory.
class TempCatalogue {
 public:
  // create: both files, empty (add() then puts records in, with the entries
  // OLVDXREF would write); otherwise an empty directory.
  explicit TempCatalogue(bool create = true);
  void add(const Diskette& d);
  void add(unsigned number, std::string usage, std::string secondary = {}, std::string alternate = {});
  void add_entry(std::string_view word, unsigned number, char type);
  void remove_entry(std::string_view word, unsigned number);

  std::optional<LibRecord> record(unsigned number) const;
  std::vector<LibRecord> records() const;
  std::vector<std::string> entries() const;  // entry_text of each, in key order
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// One run of OLVDUPDT on scripted keys, in the current directory.
class Session {
 public:
  explicit Session(std::string_view keys = {}, std::string_view today_yymmdd = "911231");
  Session& keys(std::string_view more);
  int run();

  // The screen the program showed while it waited for the key that was not
  // in the script (where the run ended), and the screen model after it.
  std::string at(int line, int column, int length) const;
  std::string line(int n) const;
  Style style(int line, int column) const;
  std::string after(int line, int column, int length) const;
  // The screen shown while the program waited for key number i (from 0).
  std::string at_key(std::size_t i, int line, int column, int length) const;
  std::string dump() const;
  // Every message the user was shown (line 25 while a key was awaited, its
  // trailing blanks and the " | Press ENTER" ending dropped), in order.
  std::vector<std::string> messages() const;

  ScriptedTerminal terminal;
  Console console;
  Maintenance program;
  int status = -1;
};

std::string trimmed(std::string s);

// The diskette numbers of rows 6-21 of a list page, blank rows dropped.
std::vector<std::string> list_row_numbers(const Screen& screen);
// Keys through the form: from the number to usage line 1, and from usage
// line 1 to the secondary word.
inline const std::string kToUsage = "{Down}{Down}{Down}{Down}{Down}{Down}{Down}";
inline const std::string kUsageToSecondary = "{Down}{Down}{Down}{Down}{Down}";

// A field's keys: the old value deleted, `value` typed.
std::string retyped(std::string_view value);

}  // namespace olvd::test
