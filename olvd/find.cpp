// olvd find: not built yet.
#include "olvd/commands.h"

namespace olvd::cli {

void add_find_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command = app.add_subcommand("find", "(not built yet)");
  command->callback([&session, &status] {
    session.say("find: not built yet");
    status = kFailure;
  });
}

}  // namespace olvd::cli
