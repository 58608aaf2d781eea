// The olvd command line as a user mistypes it: a word that names no command
// is named back with the nearest command when one is close, an option
// before the command that is none, and no command at all; each one line on
// standard error and status 2, nothing read or written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "olvd/commands.h"
#include "tests/olvd/transfer_fixture.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

TEST(CommandLine, AWordThatNamesNoCommandIsNamedWithTheNearest) {
  struct Case {
    const char* args;
    const char* says;
  };
  const Case kCases[] = {
      {"frobnicate", "olvd: no command 'frobnicate' (see olvd --help)\n"},
      {"exprot --format csv", "olvd: no command 'exprot' (did you mean 'export'?)\n"},
      {"chek", "olvd: no command 'chek' (did you mean 'check'?)\n"},
      {"-C . stat", "olvd: no command 'stat' (did you mean 'stats'?)\n"},
      {"--encoding cp437 backups", "olvd: no command 'backups' (did you mean 'backup'?)\n"},
      {"imp a.csv", "olvd: no command 'imp' (did you mean 'import'?)\n"},
      {"FIND x", "olvd: no command 'FIND' (see olvd --help)\n"},
      {"'fi\x1b[2Jnd'", "olvd: no command 'fi\\x1b[2Jnd' (see olvd --help)\n"},
      {"", "olvd: a command is needed: find, export, import, scan, files, dups, check, backup, restore, stats, lists, "
           "identify (see olvd --help)\n"},
      {"identfy", "olvd: no command 'identfy' (did you mean 'identify'?)\n"},
      {"--bogus find x", "olvd: no option '--bogus' before the command (see olvd --help)\n"},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    const Ran r = olvd(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, c.says) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(catalogue_bytes(), "") << c.args << ": nothing made";
  }
  // A command, help and the version are the parser's, as before.
  TempDir dir;
  EXPECT_EQ(olvd("--help").status, 0);
  EXPECT_EQ(olvd("--version").status, 0);
  EXPECT_EQ(olvd("-C . --help").status, 0);
  const Ran wrong = olvd("find --bogus x");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("--bogus"), std::string::npos) << wrong.err;
}

// A line that names its command is given that command alone: each entry of
// the table makes the command of its name, and each command's help is
// its own.
TEST(CommandLine, ACommandNamedIsTheOneItsEntryMakes) {
  for (const cli::Command& c : cli::kCommands) {
    SCOPED_TRACE(c.name);
    CLI::App app;
    cli::Session session;
    int status = 0;
    c.add(app, session, status);
    const auto made = app.get_subcommands([](const CLI::App*) { return true; });
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.front()->get_name(), c.name);
    TempDir dir;
    const Ran help = olvd(std::string(c.name) + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(std::string("olvd ") + c.name), std::string::npos) << help.out;
  }
  TempDir dir;
  const Ran all = olvd("--help");
  std::size_t at = 0;
  for (const cli::Command& c : cli::kCommands) {
    at = all.out.find(std::string("  ") + c.name + " ", at);
    EXPECT_NE(at, std::string::npos) << c.name << " in the order of the table:\n" << all.out;
  }
}

}  // namespace
}  // namespace olvd::test
