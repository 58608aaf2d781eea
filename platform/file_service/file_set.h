// Several finished files of a catalogue put in place together: a kill or a
// power cut at any moment leaves either every old file or every new one,
// never a mix.
//
// The new files are whole and synced beside their places (an output open
// built under another name, a checked copy).  replace_together() writes a
// note of the moves (the replacement note, OLVD-REPLACE in the catalogue
// directory, written whole by rename and synced), then makes each move,
// then removes the note.  Every program, once it holds the catalogue lock,
// finishes a replacement that a killed run left under way
// (finish_replacement()) before it opens a file: the moves still to make
// are made, so the catalogue is wholly new.  A kill before the note is
// written leaves the old files, and the new ones are stray files beside
// them.
//
// Before a file is replaced, what a crash left beside it (a hot journal)
// is rolled back, so that it is never played onto the new file.
//
// A move may keep the old file aside first (a hard link, or a copy where
// links cannot be made), so that a file that held records is never
// replaced without a copy.
#pragma once

#include <string>
#include <vector>

namespace olvd {

struct FileMove {
  std::string from;   // the new, finished file
  std::string to;     // its place
  std::string aside;  // empty, or where the old file at `to` is kept first
};

// The name of the replacement note.
constexpr const char* kReplacementNote = "OLVD-REPLACE";

// All paths in the current directory's file system.  False with `error`
// when the note could not be written (nothing moved) or a move failed after
// it (the next program to start finishes the moves).
bool replace_together(const std::vector<FileMove>& moves, std::string& error);

// Finishes what a killed replace_together() left under way in the current
// directory; true when there was nothing to do or it is done.  False with
// `error` when a move failed (the note stays, for the next try).
bool finish_replacement(std::string& error);

// Makes `copy` a hard link to `original`, or a copy of it where links
// cannot be made, synced in both cases.  False with `error`.
bool keep_copy(const std::string& original, const std::string& copy, std::string& error);

// A seam for kill tests: when set, called before each step that changes
// the disk (a sync, the note, a link, a move, the note's removal).
extern void (*replacement_step_hook)();

// The file an output replaces when it puts a new one at `path`: a symbolic
// link to a regular file is followed to its target (a catalogue kept on
// another disk stays a link, and the target is what is replaced); any
// other path is itself.  Every program that replaces a file replaces this.
std::string file_behind(const std::string& path);

// Gives the new file at `path` (or open as `fd`) the permissions and,
// where this process may set it, the owner of the file it is to replace,
// `replaced`; a new file (nothing at `replaced`) keeps what it was made
// with, the process's umask.  Best effort: an owner that cannot be set
// stays this process's.
void take_mode_of(const std::string& replaced, const std::string& path);
void take_mode_of(const std::string& replaced, int fd);

// Whether anything (a file, a link, a directory) is at `path`; a symbolic
// link counts, whatever it points to.
bool path_exists(const std::string& path);
// Syncs the file at `path` to the disk; false when it cannot be.
bool sync_file(const std::string& path);

// The directory part of a path ("." for a bare name), and its sync.
std::string directory_of(const std::string& path);
bool sync_directory(const std::string& directory);

}  // namespace olvd
