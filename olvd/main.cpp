// olvd: the companion command of the diskette catalogue: find any text,
// export and import, fill records from disk images, check and back up.
//   olvd [-C DIR] [--encoding utf8|cp437] COMMAND [OPTIONS] [ARGS]
#include <clocale>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "olvd/command_word.h"
#include "olvd/commands.h"
#include "olvd/session.h"
#include "platform/text_encoding.h"

namespace {

// The subcommand given, for a message.
std::string command_name(const CLI::App& app) {
  const auto given = app.get_subcommands();
  return given.empty() ? std::string("the command") : given.front()->get_name();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace olvd::cli;
  // The locale's character set, for reading queries and imported text.
  std::setlocale(LC_CTYPE, "");
  Session session;
  int status = kSuccess;

  CLI::App app{"The companion command of the Olvenda diskette catalogue: find any text, export and\n"
               "import, fill records from disk images, check and back up.",
               "olvd"};
  app.set_version_flag("--version", std::string("olvd ") + OLVD_VERSION);
  app.add_option("-C", session.directory, "The catalogue directory (default: the current one)")
      ->option_text("DIR");
  app.add_option("--encoding", session.encoding, "Record text on output: utf8 (default) or cp437")
      ->option_text("utf8|cp437")
      ->transform(CLI::CheckedTransformer(std::map<std::string, Encoding>{{"utf8", Encoding::utf8},
                                                                          {"cp437", Encoding::cp437}}));
  app.require_subcommand(1);
  app.footer("Exit status: 0 success, 1 the command's no (find: no match; check: findings),\n"
             "2 a usage error or a failure.  See olvd(1) and olvd-COMMAND(1).");

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<std::string> commands;
  for (const Command& command : kCommands) commands.emplace_back(command.name);
  if (const auto fault = command_word_fault(arguments, commands)) {
    std::fprintf(stderr, "olvd: %s\n", fault->c_str());
    return kFailure;
  }
  // A line that names its command is given that command alone: making
  // every command's options was a third of a millisecond of each start.
  // Help and the version, asked for before any command, get them all.
  const std::optional<std::string> word = command_word(arguments);
  for (const Command& command : kCommands)
    if (!word || *word == command.name) command.add(app, session, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // One line naming what was wrong.
    std::fprintf(stderr, "olvd: %s (see olvd --help)\n", olvd::printable(e.what()).c_str());
    return kFailure;
  } catch (const std::exception& e) {
    // Whatever a subcommand let out (memory that ran out, say): one line.
    std::fprintf(stderr, "olvd: %s failed: %s\n", command_name(app).c_str(), e.what());
    return kFailure;
  } catch (...) {
    std::fprintf(stderr, "olvd: %s failed\n", command_name(app).c_str());
    return kFailure;
  }
  return status;
}
