// olvd scan: not built yet.
#include "olvd/commands.h"

namespace olvd::cli {

void add_scan_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command = app.add_subcommand("scan", "(not built yet)");
  command->callback([&session, &status] {
    session.say("scan: not built yet");
    status = kFailure;
  });
}

}  // namespace olvd::cli
