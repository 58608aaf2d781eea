// olvd restore: not built yet.
#include "olvd/commands.h"

namespace olvd::cli {

void add_restore_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command = app.add_subcommand("restore", "(not built yet)");
  command->callback([&session, &status] {
    session.say("restore: not built yet");
    status = kFailure;
  });
}

}  // namespace olvd::cli
