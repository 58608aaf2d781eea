// Bringing in a catalogue from outside, as a user does it: an old system's
// flat export is converted by OLVDCNVT, OLVDXREF fills the key-word index,
// and the maintenance program finds a diskette by one of its key words.
#include <gtest/gtest.h>

#include <string>

#include "maint/maintenance.h"
#include "platform/console/console.h"
#include "tests/convert/old_catalogue.h"

namespace olvd {
namespace {

using test::OldForm;

const std::string kBin = OLVD_BIN_DIR;

TEST(ConversionEndToEnd, ConvertRebuildAndFindARecordByKeyWord) {
  test::TempDir dir;
  test::write_previous_catalogue();
  auto diskette = [](unsigned number, const char* usage, const char* primary, const char* secondary,
                     const char* alternate) {
    OldRecord r = test::old_record(number, usage);
    r.put_text(old_primary_word, primary);
    r.put_text(old_secondary_word, secondary);
    r.put_text(old_alternate_word, alternate);
    return r;
  };
  test::write_old(OldForm::flat_crlf, {diskette(12, "MS-DOS ver 3.31", "MS-DOS", "UTIL", ""),
                                       diskette(7, "LOTUS 1-2-3 rel 2.2", "LOTUS", "CALC", "SHEET"),
                                       diskette(20, "WORDPERFECT 5.1", "WORDPERFECT", "", "EDITOR")});

  std::string out;
  ASSERT_EQ(test::run_command(kBin + "/OLVDCNVT", &out), 0) << out;
  EXPECT_EQ(out.substr(0, test::box(3, 3).size()), test::box(3, 3));
  ASSERT_EQ(test::run_command(kBin + "/OLVDXREF", &out), 0) << out << " (is OLVDXREF built?)";
  EXPECT_NE(out.find("Disk Library Records =000003"), std::string::npos) << out;
  EXPECT_EQ(test::xref().size(), 7u);

  // "s", the word CALC, then row 1 of the list.
  ScriptedTerminal terminal;
  terminal.type("s").type("CALC\n").type("1\n");
  Console console(terminal);
  Maintenance program(console, "920115");
  program.run();  // ends when the script does
  ASSERT_GE(terminal.keys_read(), 8u);
  const Screen& list = terminal.seen_at(6);  // as the row number was typed
  EXPECT_EQ(list.text_at(6, 3, 38), "01     7 ATTIC B017    3  2of4    S   ") << list.dump();
  EXPECT_EQ(list.text_at(7, 3, 38), "02    20 ATTIC B017    3  2of4    A   ") << list.dump();
  EXPECT_EQ(program.lib_record.get(lib_number), "00007");
  EXPECT_EQ(program.lib_record.get(lib_usage_1).substr(0, 19), "LOTUS 1-2-3 rel 2.2");
  const Screen& form = terminal.seen();
  bool shown = false;
  for (int line = 1; line <= Screen::kLines; ++line)
    shown = shown || form.line_text(line).find("LOTUS 1-2-3 rel 2.2") != std::string::npos;
  EXPECT_TRUE(shown) << form.dump();
}

}  // namespace
}  // namespace olvd
