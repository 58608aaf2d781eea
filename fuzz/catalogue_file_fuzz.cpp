// Fuzz target: a catalogue file of any content, opened and used through
// IndexedFile.
//
// The first input byte chooses the file and how it is changed; the rest is
// the file's content:
//   bit 0   0: DISK-LIB.DAT (384-byte records, key 1 and key 2)
//           1: DISK-XRF.DAT (22-byte records, key 1 only)
//   bit 1   the changes run inside begin() ... commit()
//   bit 2   ... and end in rollback() instead
//   bit 3   the update connection is opened with open_in() inside the
//           connection of a sound file of the other kind, as OLVDUPDT opens
//           DISK-XRF.DAT inside its DISK-LIB.DAT connection
// The file is opened once for input and once for update, read forward to its
// end, backward to its start, by each key and from START on each key, and
// changed by a WRITE, a REWRITE and a DELETE on the update connection.
//
// Whatever the bytes, every operation returns one of the statuses of
// file_status.h, the ones this file service defines exactly (already open,
// not open, wrong mode) come as defined, a read that does not succeed leaves
// the record area as it was, and nothing crashes or trips a sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "fuzz/scratch_dir.h"
#include "platform/file_service/indexed_file.h"

namespace {

using olvd::FileStatus;
using olvd::IndexedFile;
using olvd::IndexedFileSpec;
using olvd::OpenMode;

[[noreturn]] void finding(const char* op, FileStatus s, const char* what) {
  std::fprintf(stderr, "catalogue_file_fuzz: %s gave status \"%.2s\": %s\n", op, s.code().data(), what);
  std::abort();
}

// Every status the file service may return.
void known(const char* op, FileStatus s) {
  static constexpr std::string_view kStatuses[] = {"00", "10", "22", "23", "30", "35", "37",
                                                   "39", "41", "42", "46", "47", "48", "49"};
  for (std::string_view k : kStatuses)
    if (s.code() == k) return;
  finding(op, s, "not a status of the file service");
}

void exactly(const char* op, FileStatus s, std::string_view expected) {
  known(op, s);
  if (s.code() != expected) finding(op, s, "another status was due");
}

// One connection and its record area.
class Connection {
 public:
  Connection(const IndexedFileSpec& spec, const std::string& path)
      : file_(spec), area_(spec.record_length, ' ') {
    file_.set_path(path);
  }

  IndexedFile& file() { return file_; }

  void open(OpenMode mode) {
    FileStatus s = file_.open(mode);
    known("OPEN", s);
    if (s.ok() != file_.is_open()) finding("OPEN", s, "is_open() disagrees with the status");
    if (s.ok()) exactly("second OPEN", file_.open(mode), "41");
  }

  // Update, inside the connection of `other`.
  void open_in(IndexedFile& other) {
    FileStatus s = file_.open_in(other);
    known("OPEN in another's connection", s);
    if (s.ok() != file_.is_open()) finding("OPEN in another's connection", s, "is_open() disagrees with the status");
    if (s.ok()) exactly("second OPEN", file_.open_in(other), "41");
  }

  // A read: a known status (`due`, when one is due), and the area as it was
  // unless it succeeded.  True when it succeeded.
  template <typename Op>
  bool read(const char* op, Op operation, const char* due = nullptr) {
    std::string before = area_;
    FileStatus s = operation(area_.data());
    known(op, s);
    if (due) exactly(op, s, due);
    if (!file_.is_open()) exactly(op, s, "42");
    if (!s.ok() && area_ != before) finding(op, s, "changed the record area");
    return s.ok();
  }
  bool read_next() { return read("READ NEXT", [&](char* a) { return file_.read_next(a); }); }
  bool read_previous() { return read("READ PREVIOUS", [&](char* a) { return file_.read_previous(a); }); }
  bool read_key(const std::string& key_from, int key, const char* due = nullptr) {
    area_ = key_from;
    return read("READ", [&](char* a) { return file_.read(a, key); }, due);
  }
  bool start(const std::string& key_from, int key, std::size_t length, const char* due = nullptr) {
    area_ = key_from;
    FileStatus s = file_.start(area_.data(), key, length);
    known("START", s);
    if (due) exactly("START", s, due);
    if (!file_.is_open()) exactly("START", s, "42");
    if (area_ != key_from) finding("START", s, "changed the record area");
    return s.ok();
  }

  // Reads on to the end; the first and last records read, when there were any.
  void read_to_end(std::string* first, std::string* last) {
    while (read_next()) {
      if (first && first->empty()) *first = area_;
      if (last) *last = area_;
    }
  }
  void read_back_to_start() {
    while (read_previous()) {
    }
  }

 private:
  IndexedFile file_;
  std::string area_;
};

// A record whose bytes come from the input's last bytes (blanks when it is
// short): a key that may or may not be on the file.
std::string record_from(const std::uint8_t* data, std::size_t size, std::size_t length) {
  std::string r(length, ' ');
  std::size_t n = size < length ? size : length;
  for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<char>(data[size - n + i]);
  return r;
}

void read_everything(Connection& in, const IndexedFileSpec& spec, const std::string& probe, std::string& first,
                     std::string& last) {
  in.read_to_end(&first, &last);
  in.read_next();  // past the end: the position stays
  in.read_back_to_start();
  in.read_previous();

  const bool two_keys = spec.key2.has_value();
  for (int key = 1; key <= 2; ++key) {
    const bool lacking = key == 2 && !two_keys && in.file().is_open();
    in.read_key(probe, key, lacking ? "23" : nullptr);
    if (!first.empty()) in.read_key(first, key);
    if (!last.empty()) in.read_key(last, key);
    in.read_next();
  }

  for (int key = 1; key <= 2; ++key) {
    if (!first.empty() && in.start(first, key, 0)) {
      in.read_next();
      in.read_next();
    }
    if (!last.empty() && in.start(last, key, 2)) {
      in.read_previous();
      in.read_previous();
    }
    const bool lacking = key == 2 && !two_keys && in.file().is_open();
    if (in.start(probe, key, 3, lacking ? "23" : nullptr)) in.read_to_end(nullptr, nullptr);
  }

  if (in.file().is_open()) {
    exactly("WRITE on an input connection", in.file().write(probe.data()), "48");
    exactly("REWRITE on an input connection", in.file().rewrite(probe.data()), "49");
    exactly("DELETE on an input connection", in.file().remove(probe.data()), "49");
  }
}

void change_something(Connection& up, const IndexedFileSpec& spec, const std::string& probe,
                      const std::string& first, const std::string& last, std::uint8_t mode) {
  IndexedFile& f = up.file();
  const bool transaction = (mode & 2) != 0;
  if (transaction) known("BEGIN", f.begin());

  up.read_next();
  std::string record = first.empty() ? std::string(spec.record_length, ' ') : first;
  // A new key: the probe's key bytes over an existing record.
  std::string added = record;
  added.replace(spec.key1.offset, spec.key1.length, probe, spec.key1.offset, spec.key1.length);
  known("WRITE", f.write(added.data()));
  known("WRITE of a record read", f.write(record.data()));
  // A changed byte outside key 1.
  std::string changed = record;
  std::size_t at = spec.key1.offset + spec.key1.length < spec.record_length ? spec.record_length - 1 : 0;
  changed[at] = static_cast<char>(changed[at] ^ 0x01);
  known("REWRITE", f.rewrite(changed.data()));
  known("REWRITE of the probe", f.rewrite(probe.data()));
  if (!last.empty()) known("DELETE", f.remove(last.data()));
  known("DELETE of the probe", f.remove(probe.data()));
  up.read_next();

  if (transaction) {
    if (mode & 4)
      f.rollback();
    else
      known("COMMIT", f.commit());
  }
}

// The bytes of a new, empty file of `spec`, made once through the file service.
const std::string& sound_file(const IndexedFileSpec& spec) {
  static std::string made[2];
  std::string& bytes = made[spec.key2 ? 0 : 1];
  if (!bytes.empty()) return bytes;
  const olvd::fuzz::ScratchDir& dir = olvd::fuzz::ScratchDir::get();
  const std::string path = dir.file("sound.DAT");
  IndexedFile f(spec);
  f.set_path(path);
  if (!f.open(OpenMode::output).ok() || !f.close().ok()) finding("making a sound file", f.status(), "failed");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  bytes = s.str();
  dir.empty();
  return bytes;
}

void run(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t mode = size > 0 ? data[0] : 0;
  const IndexedFileSpec& spec = (mode & 1) ? olvd::kDiskXrf : olvd::kDiskLib;
  const olvd::fuzz::ScratchDir& dir = olvd::fuzz::ScratchDir::get();
  const char* name = (mode & 1) ? "DISK-XRF.DAT" : "DISK-LIB.DAT";
  dir.write(name, size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
  const std::string path = dir.file(name);
  const std::string probe = record_from(data, size, spec.record_length);

  const IndexedFileSpec& other_spec = (mode & 1) ? olvd::kDiskLib : olvd::kDiskXrf;
  const char* other_name = (mode & 1) ? "DISK-LIB.DAT" : "DISK-XRF.DAT";
  const bool inside_other = (mode & 8) != 0;
  if (inside_other) {
    const std::string& sound = sound_file(other_spec);
    dir.write(other_name, reinterpret_cast<const std::uint8_t*>(sound.data()), sound.size());
  }

  {
    Connection in(spec, path);
    Connection up(spec, path);
    IndexedFile other(other_spec);
    other.set_path(dir.file(other_name));
    in.open(OpenMode::input);
    if (inside_other) {
      if (!other.open(OpenMode::update).ok()) finding("OPEN of the sound file", other.status(), "failed");
      up.open_in(other);
    } else {
      up.open(OpenMode::update);
    }

    std::string first, last;
    read_everything(in, spec, probe, first, last);
    change_something(up, spec, probe, first, last, mode);

    // The changes as the input connection sees them, from where it stands.
    in.read_next();
    in.read_previous();
    in.read_back_to_start();

    bool was_open = up.file().is_open();
    exactly("CLOSE", up.file().close(), was_open ? "00" : "42");
    exactly("CLOSE of a closed file", up.file().close(), "42");
    up.read("READ NEXT on a closed file", [&](char* a) { return up.file().read_next(a); }, "42");
    known("CLOSE", in.file().close());
    if (inside_other) exactly("CLOSE of the sound file", other.close(), "00");
  }
  dir.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run(data, size);
  return 0;
}
