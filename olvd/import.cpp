// olvd import: not built yet.
#include "olvd/commands.h"

namespace olvd::cli {

void add_import_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command = app.add_subcommand("import", "(not built yet)");
  command->callback([&session, &status] {
    session.say("import: not built yet");
    status = kFailure;
  });
}

}  // namespace olvd::cli
