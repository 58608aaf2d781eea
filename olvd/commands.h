// The subcommands of olvd.  Each file olvd/<command>.cpp adds its
// subcommand to the command line and, when it is chosen, runs it and leaves
// the exit status in `status`.
#pragma once

#include <CLI/CLI.hpp>

#include "olvd/session.h"

namespace olvd::cli {

void add_find_command(CLI::App& app, Session& session, int& status);
void add_export_command(CLI::App& app, Session& session, int& status);
void add_import_command(CLI::App& app, Session& session, int& status);
void add_scan_command(CLI::App& app, Session& session, int& status);
void add_files_command(CLI::App& app, Session& session, int& status);
void add_dups_command(CLI::App& app, Session& session, int& status);
void add_check_command(CLI::App& app, Session& session, int& status);
void add_backup_command(CLI::App& app, Session& session, int& status);
void add_restore_command(CLI::App& app, Session& session, int& status);
void add_stats_command(CLI::App& app, Session& session, int& status);
void add_lists_command(CLI::App& app, Session& session, int& status);
void add_identify_command(CLI::App& app, Session& session, int& status);

}  // namespace olvd::cli
