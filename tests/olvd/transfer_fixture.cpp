/*
 * Writes catalogue files, runs the olvd program through a command line, and reads the files back
 * as records or raw bytes. Index entries come from index_entries_of both when a catalogue is
 * written and when entries_for works out a list in memory, which can be held against what
 * index_entries reads from disk. catalogue_bytes and olvd work in the current directory, so a test
 * must be in its own directory first.
 */
#include "tests/olvd/transfer_fixture.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "catalogue/diskette_changes.h"
#include "platform/file_service/indexed_file.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {

LibRecord diskette(unsigned number, const std::string& usage_1, const std::string& box,
                   const std::string& secondary, const std::string& alternate) {
  return record_of({.number = number, .usage = usage_1, .secondary = secondary, .alternate = alternate,
                    .date = "011591", .location = "HOME", .box = box, .size = "4", .volume = "1of1",
                    .last_update = "020391"});
}

namespace {

void must(FileStatus s, const char* what) {
  if (!s.ok()) throw std::runtime_error(std::string(what) + ": status " + std::string(s.code()));
}

// A file that does not open gives an empty vector, the same as one without records; reading ends
// at the first status that is not ok.
template <std::size_t N>
std::vector<FixedRecord<N>> read_all(const IndexedFileSpec& spec) {
  std::vector<FixedRecord<N>> out;
  IndexedFile f(spec);
  if (f.open(OpenMode::input) != "00") return out;
  FixedRecord<N> r;
  while (f.read_next(r).ok()) out.push_back(r);
  return out;
}

}  // namespace

void write_catalogue(const std::vector<LibRecord>& records, const std::vector<ImgRecord>& images) {
  IndexedFile lib(kDiskLib), xrf(kDiskXrf);
  must(lib.open(OpenMode::output), "DISK-LIB output");
  must(xrf.open(OpenMode::output), "DISK-XRF output");
  for (const LibRecord& r : records) {
    must(lib.write(r), "DISK-LIB write");
    for (const XrfRecord& e : index_entries_of(r)) must(xrf.write(e), "DISK-XRF write");
  }
  must(lib.close(), "DISK-LIB close");
  must(xrf.close(), "DISK-XRF close");
  // With no images DISK-IMG is never opened, so one already there stays as it was.
  if (images.empty()) return;
  IndexedFile img(kDiskImg);
  must(img.open(OpenMode::output), "DISK-IMG output");
  for (const ImgRecord& r : images) must(img.write(r), "DISK-IMG write");
  must(img.close(), "DISK-IMG close");
}

std::vector<LibRecord> library() { return read_all<384>(kDiskLib); }
std::vector<ImgRecord> image_records() { return read_all<400>(kDiskImg); }

std::vector<std::string> index_entries() {
  std::vector<std::string> out;
  for (const XrfRecord& e : read_all<22>(kDiskXrf)) out.emplace_back(e.bytes());
  return out;
}

std::vector<std::string> entries_for(const std::vector<LibRecord>& records) {
  std::vector<std::string> out;
  for (const LibRecord& r : records)
    for (const XrfRecord& e : index_entries_of(r)) out.emplace_back(e.bytes());
  // Orders by the first 21 of the 22 bytes; entries differing only in the last byte count as equal
  // and may come in either order.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a).substr(0, 21) < std::string_view(b).substr(0, 21);
  });
  return out;
}

std::string catalogue_bytes() {
  // The set sorts the names, as directory iteration has no fixed order.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind("DISK-", 0) == 0) names.insert(e.path().filename().string());
  std::string all;
  for (const std::string& n : names) all += n + "\n" + read_file(n) + "\n";
  return all;
}

// The shell parses args, so callers quote as at a prompt.
Ran olvd(const std::string& args) {
  Ran run;
  const std::string err = ".olvd-test-stderr";
  run.status = run_command(std::string(OLVD_BIN_DIR) + "/olvd " + args + " 2>" + err, &run.out);
  run.err = read_file(err);
  std::remove(err.c_str());
  return run;
}

}  // namespace olvd::test
