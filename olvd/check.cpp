// olvd check: not built yet.
#include "olvd/commands.h"

namespace olvd::cli {

void add_check_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command = app.add_subcommand("check", "(not built yet)");
  command->callback([&session, &status] {
    session.say("check: not built yet");
    status = kFailure;
  });
}

}  // namespace olvd::cli
