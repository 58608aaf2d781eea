// olvd backup: not built yet.
#include "olvd/commands.h"

namespace olvd::cli {

void add_backup_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command = app.add_subcommand("backup", "(not built yet)");
  command->callback([&session, &status] {
    session.say("backup: not built yet");
    status = kFailure;
  });
}

}  // namespace olvd::cli
