// olvd export: not built yet.
#include "olvd/commands.h"

namespace olvd::cli {

void add_export_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command = app.add_subcommand("export", "(not built yet)");
  command->callback([&session, &status] {
    session.say("export: not built yet");
    status = kFailure;
  });
}

}  // namespace olvd::cli
