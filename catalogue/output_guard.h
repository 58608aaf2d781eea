// The one check every output makes before it writes a byte: that the path
// it is about to write (an export, the printer file, a backup folder) does
// not reach a file of the catalogue in the current directory, whatever name
// reaches it: a bare name, ./name, an absolute path, a symbolic link or a
// hard link.  Files are compared by device and inode; a path that does not
// exist yet (or a link that points nowhere yet) by its directory's device
// and inode and its last name, so that an output never creates a file the
// catalogue would then take for its own.
#pragma once

#include <string>
#include <vector>

namespace olvd {

// The names of the files of a catalogue (each with its journal beside it).
const std::vector<std::string>& catalogue_file_names();

// The catalogue file `path` reaches ("DISK-LIB.DAT", "DISK-XRF.DAT-journal",
// ...), or "" when it reaches none.
std::string catalogue_file_reached(const std::string& path);

// The refusal's words: "PATH reaches NAME, a file of the catalogue; nothing
// was written (name another file)"; `path` made printable by the caller.
std::string catalogue_file_refusal(const std::string& path, const std::string& reached);

}  // namespace olvd
