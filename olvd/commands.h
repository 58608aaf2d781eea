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

// The commands by name, in the order olvd --help lists them.
struct Command {
  const char* name;
  void (*add)(CLI::App& app, Session& session, int& status);
};
inline constexpr Command kCommands[] = {
    {"find", add_find_command},       {"export", add_export_command}, {"import", add_import_command},
    {"scan", add_scan_command},       {"files", add_files_command},   {"dups", add_dups_command},
    {"check", add_check_command},     {"backup", add_backup_command}, {"restore", add_restore_command},
    {"stats", add_stats_command},     {"lists", add_lists_command},   {"identify", add_identify_command},
};

}  // namespace olvd::cli
