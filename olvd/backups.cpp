#include "olvd/backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/file_index.h"
#include "common/file_set.h"
#include "common/file_upkeep.h"
#include "common/img_record.h"
#include "common/lib_record.h"
#include "common/record.h"
#include "common/text_map.h"
#include "common/xrf_record.h"
#include "olvd/session.h"

namespace fs = std::filesystem;

namespace olvd::cli {

namespace {

constexpr const char* kPartialSuffix = ".partial";

std::uintmax_t size_of(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}


std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The catalogue as the note names it: one line, whatever bytes its path has.
std::string note_name(const std::string& catalogue) { return printable(catalogue); }

std::string note_text(const Backup& b, bool whole) {
  std::string t = "olvd backup\ncatalogue\t" + note_name(b.catalogue) + "\nreason\t" + b.reason + "\n";
  for (const BackupFile& f : b.files)
    t += "file\t" + f.name + "\t" + std::to_string(f.records) + "\t" + std::to_string(f.bytes) + "\t" +
         (f.as_it_was ? "as it was" : "checked") + "\n";
  return whole ? t + "end\n" : t;
}

bool write_synced(const std::string& path, const std::string& text, std::string& error) {
  disk_step();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno_text("cannot write " + path);
    return false;
  }
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  if (!ok) error = errno_text("cannot write " + path);
  ::close(fd);
  return ok;
}

}  // namespace

// Byte for byte, synced: for a file whose pages cannot all be read.
bool copy_bytes(const std::string& from, const std::string& to, std::string& error) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = errno_text("cannot read " + from);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    error = errno_text("cannot create " + to);
    ::close(in);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0 || ::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  ok = ok && ::fsync(out) == 0;
  if (!ok) error = errno_text("cannot copy " + from + " to " + to);
  ::close(in);
  ::close(out);
  if (!ok) ::unlink(to.c_str());
  return ok;
}

namespace {

std::string soundness_words(const FileSoundness& s) {
  if (!s.opens()) return "status " + std::string(s.open_status.code()) + " (" + s.open_error + ")";
  if (!s.unreadable.empty()) return "cannot be read (" + s.unreadable + ")";
  if (!s.damage.empty()) return "damaged (" + s.damage.front() + ")";
  if (s.bad_rows > 0) return std::to_string(s.bad_rows) + " records whose keys are not their bytes";
  return "sound";
}

// One file into the partial folder: a consistent copy that passes its
// check, or (when allowed) the bytes as they are.
// How a file of the catalogue is examined: the file index by its own
// schema, the others as indexed files of their layout.
FileSoundness examine_any(const std::string& name, const std::string& path) {
  if (name == kFileIndexName) return FileIndex::examine(path);
  for (const IndexedFileSpec& spec : catalogue_files())
    if (spec.name == name) return examine_file(spec, path, 1);
  FileSoundness none;
  none.open_status = FileStatus::not_ours();
  none.open_error = name + " is not a file of a catalogue";
  return none;
}

bool count_any(const std::string& name, unsigned long& count, std::string& error) {
  if (name != kFileIndexName) return count_records(name, count, error);
  const FileSoundness s = FileIndex::examine(name);
  count = s.records;
  if (s.opens() && s.unreadable.empty()) return true;
  error = name + ": " + (s.opens() ? s.unreadable : s.open_error);
  return false;
}

bool back_up_file(const std::string& name, const std::string& partial, WhenNotSound when_not_sound,
                  BackupFile& out, std::string& error) {
  const std::string copy = partial + "/" + name;
  out = BackupFile{name};
  std::string why;
  bool ok = copy_file_consistently(name, copy, why, false);
  if (ok) {
    // The copy synced, checked, and the original counted, side by side.
    bool synced = false;
    int sync_errno = 0;
    std::thread syncing([&] {
      synced = sync_file(copy);
      sync_errno = errno;
    });
    unsigned long original = 0;
    std::string count_error;
    bool counted = false;
    std::thread counting([&] { counted = count_any(name, original, count_error); });
    const FileSoundness s = examine_any(name, copy);
    syncing.join();
    counting.join();
    if (!s.sound()) {
      ok = false;
      why = "its copy is " + soundness_words(s);
    } else if (!counted) {
      ok = false;
      why = count_error;
    } else if (original != s.records) {
      ok = false;
      why = "its copy has " + std::to_string(s.records) + " records, the file " + std::to_string(original);
    } else if (!synced) {
      ok = false;
      why = copy + ": " + std::strerror(sync_errno);
    }
    out.records = s.records;
  }
  if (ok) {
    out.bytes = size_of(copy);
    return true;
  }
  ::unlink(copy.c_str());
  if (when_not_sound == WhenNotSound::refuse) {
    error = name + " could not be backed up: " + why;
    return false;
  }
  out.records = 0;
  out.as_it_was = true;
  if (!copy_bytes(name, copy, error)) return false;
  out.bytes = size_of(copy);
  return true;
}

// A partial folder's name carries a tag of its catalogue's path, so that a
// killed run's folder is known as this catalogue's even before its note is
// written: ".NAME.TAG.partial".
std::string catalogue_tag(const std::string& catalogue) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : note_name(catalogue)) h = (h ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string partial_name(const std::string& name, const std::string& catalogue) {
  return "." + name + "." + catalogue_tag(catalogue) + kPartialSuffix;
}

std::string unique_name(const std::string& directory, const std::string& catalogue) {
  const std::string stamp = local_time_text("%Y-%m-%d-%H%M%S");
  std::string name = stamp;
  for (int n = 2; path_exists(directory + "/" + name) || path_exists(directory + "/" + partial_name(name, catalogue)); ++n)
    name = stamp + "-" + std::to_string(n);
  return name;
}

// Partial folders that a killed backup of the catalogue (of any, when
// `catalogue` is empty) left.
void remove_partials(const std::string& directory, const std::string& catalogue) {
  const std::string ours = catalogue.empty() ? std::string(kPartialSuffix)
                                             : "." + catalogue_tag(catalogue) + kPartialSuffix;
  std::error_code ec;
  std::vector<fs::path> left;
  for (const fs::directory_entry& e : fs::directory_iterator(directory, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > ours.size() && name[0] == '.' && name.ends_with(ours)) left.push_back(e.path());
  }
  for (const fs::path& p : left) fs::remove_all(p, ec);
}

}  // namespace

bool own_backups(const std::string& directory, const std::string& catalogue) {
  return fs::path(directory).lexically_normal() == (fs::path(catalogue) / kDefaultBackups).lexically_normal();
}

void disk_step() {
  if (replacement_step_hook) replacement_step_hook();
}

const std::vector<IndexedFileSpec>& catalogue_files() {
  static const std::vector<IndexedFileSpec> files = {kDiskLib, kDiskXrf, kDiskImg};
  return files;
}

const std::vector<std::string>& catalogue_file_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const IndexedFileSpec& spec : catalogue_files()) n.emplace_back(spec.name);
    n.emplace_back(kFileIndexName);
    return n;
  }();
  return names;
}

std::string Backup::date() const {
  // YYYY-MM-DD-HHMMSS
  if (name.size() < 17) return name;
  return name.substr(0, 10) + " " + name.substr(11, 2) + ":" + name.substr(13, 2) + ":" + name.substr(15, 2);
}

const BackupFile* Backup::file(const std::string& n) const {
  for (const BackupFile& f : files)
    if (f.name == n) return &f;
  return nullptr;
}

bool Backup::whole() const {
  for (const BackupFile& f : files)
    if (f.as_it_was) return false;
  return file(std::string(kDiskLib.name)) != nullptr;
}

bool make_backup(const std::string& directory, const std::string& catalogue, const std::string& reason,
                 WhenNotSound when_not_sound, const Session& session, Backup& made, std::string& error) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) {
    error = "cannot make " + directory + ": " + ec.message();
    return false;
  }
  remove_partials(directory, own_backups(directory, catalogue) ? std::string() : catalogue);
  made = Backup{};
  made.name = unique_name(directory, catalogue);
  made.folder = directory + "/" + made.name;
  made.catalogue = catalogue;
  made.reason = reason;
  const std::string partial = directory + "/" + partial_name(made.name, catalogue);
  disk_step();
  if (::mkdir(partial.c_str(), 0755) != 0) {
    error = errno_text("cannot make " + partial);
    return false;
  }
  auto give_up = [&] {
    fs::remove_all(partial, ec);
    return false;
  };
  // The note names the catalogue from the start, so that a partial folder
  // left by a kill is known as this catalogue's.
  if (!write_synced(partial + "/" + kBackupNote, note_text(made, false), error)) return give_up();
  std::vector<const std::string*> present;
  for (const std::string& name : catalogue_file_names())
    if (path_exists(name)) present.push_back(&name);
  Progress progress(session, "backing up", present.size());
  progress.step(0);
  for (std::size_t i = 0; i < present.size(); ++i) disk_step();
  // The library, by far the largest, on a thread of its own beside the rest.
  std::vector<BackupFile> files(present.size());
  std::vector<std::string> errors(present.size());
  std::vector<char> backed_up(present.size(), 0);
  auto one = [&](std::size_t i) { backed_up[i] = back_up_file(*present[i], partial, when_not_sound, files[i], errors[i]); };
  std::thread first;
  if (!present.empty()) first = std::thread(one, 0);
  for (std::size_t i = 1; i < present.size(); ++i) one(i);
  if (first.joinable()) first.join();
  progress.step(present.size());
  progress.finish();
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!backed_up[i]) {
      error = errors[i];
      return give_up();
    }
    made.files.push_back(files[i]);
  }
  if (!write_synced(partial + "/" + kBackupNote, note_text(made, true), error)) return give_up();
  if (!sync_directory(partial)) {
    error = errno_text("cannot sync " + partial);
    return give_up();
  }
  disk_step();
  if (::rename(partial.c_str(), made.folder.c_str()) != 0) {
    error = errno_text("cannot name the backup " + made.folder);
    return give_up();
  }
  sync_directory(directory);
  return true;
}

bool read_backup(const std::string& folder, Backup& backup, std::string& error) {
  backup = Backup{};
  backup.folder = folder;
  backup.name = fs::path(folder).lexically_normal().filename().string();
  if (backup.name.empty()) backup.name = fs::path(folder).lexically_normal().parent_path().filename().string();
  std::ifstream in(folder + "/" + kBackupNote);
  if (!in) {
    error = printable(folder) + " is not a backup of a catalogue (it has no " + kBackupNote + ")";
    return false;
  }
  std::string line;
  bool first = true, ended = false;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      if (line != "olvd backup") break;
      continue;
    }
    if (line == "end") {
      ended = true;
      break;
    }
    std::vector<std::string> parts;
    std::stringstream s(line);
    for (std::string part; std::getline(s, part, '\t');) parts.push_back(part);
    if (parts.size() == 2 && parts[0] == "catalogue") backup.catalogue = parts[1];
    if (parts.size() == 2 && parts[0] == "reason") backup.reason = parts[1];
    if (parts.size() == 5 && parts[0] == "file") {
      BackupFile f{parts[1], std::strtoul(parts[2].c_str(), nullptr, 10),
                   std::strtoull(parts[3].c_str(), nullptr, 10), parts[4] == "as it was"};
      backup.files.push_back(f);
    }
  }
  if (!ended) {
    error = printable(folder) + " is not a whole backup (its " + kBackupNote + " is cut short)";
    return false;
  }
  return true;
}

std::vector<std::string> check_backup(const Backup& backup) {
  std::vector<std::string> problems;
  if (!backup.file(std::string(kDiskLib.name))) problems.push_back("it has no DISK-LIB.DAT");
  for (const BackupFile& f : backup.files) {
    bool ours = false;
    for (const std::string& n : catalogue_file_names()) ours = ours || n == f.name;
    if (!ours) {
      problems.push_back(printable(f.name) + " is not a file of a catalogue");
      continue;
    }
    if (f.as_it_was) {
      problems.push_back(f.name + " was kept as it was, not sound, when the backup was made");
      continue;
    }
    const std::string path = backup.folder + "/" + f.name;
    if (!path_exists(path)) {
      problems.push_back(f.name + " is missing");
      continue;
    }
    const FileSoundness s = examine_any(f.name, path);
    if (!s.sound())
      problems.push_back(f.name + " is " + soundness_words(s));
    else if (s.records != f.records)
      problems.push_back(f.name + " has " + std::to_string(s.records) + " records where the backup had " +
                         std::to_string(f.records));
  }
  return problems;
}

std::vector<Backup> list_backups(const std::string& directory, const std::string& catalogue) {
  std::vector<Backup> found;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(directory, ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.' || !e.is_directory(ec)) continue;
    Backup b;
    std::string error;
    if (!read_backup(e.path().string(), b, error)) continue;
    if (!catalogue.empty() && b.catalogue != note_name(catalogue)) continue;
    found.push_back(b);
  }
  std::sort(found.begin(), found.end(), [](const Backup& a, const Backup& b) { return a.name < b.name; });
  return found;
}

std::vector<std::string> rotate_backups(const std::string& directory, const std::string& catalogue,
                                        std::size_t keep, const std::string& newest, std::string& error) {
  std::vector<std::string> removed;
  std::vector<Backup> all = list_backups(directory, catalogue);
  std::size_t left = all.size();
  for (const Backup& b : all) {
    if (left <= keep) break;
    if (b.name == newest) continue;
    // Out of the list first, by one rename: a kill while the files go
    // leaves a partial folder, never a backup with files missing.
    const std::string going = directory + "/" + partial_name(b.name, catalogue);
    disk_step();
    if (::rename(b.folder.c_str(), going.c_str()) != 0) {
      error = errno_text("cannot remove " + b.folder);
      break;
    }
    std::error_code ec;
    fs::remove_all(going, ec);
    removed.push_back(b.name);
    --left;
  }
  sync_directory(directory);
  return removed;
}

}  // namespace olvd::cli
