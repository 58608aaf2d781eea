// A small catalogue for the tests of olvd check, backup and restore: made
// in the folder "cat" of a fresh test directory, its index written as the
// rebuild writes it, damaged with SQL as a user's tools would, and olvd run
// on it as a process.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/diskette_changes.h"
#include "catalogue/img_record.h"
#include "catalogue/key_words.h"
#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "platform/file_service/indexed_file.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {

class Catalogue {
 public:
  Catalogue() {
    ::mkdir(dir.file("cat").c_str(), 0755);
    path = dir.file("cat");
  }

  std::string file(const std::string& name) const { return path + "/" + name; }

  // DISK-LIB.DAT and DISK-XRF.DAT with these diskettes, the index as the
  // rebuild writes it.
  void write(const std::vector<Diskette>& disks) {
    IndexedFile lib(kDiskLib), xrf(kDiskXrf);
    lib.set_path(file("DISK-LIB.DAT"));
    xrf.set_path(file("DISK-XRF.DAT"));
    ASSERT_TRUE(lib.open(OpenMode::output).ok());
    ASSERT_TRUE(xrf.open(OpenMode::output).ok());
    for (const Diskette& d : disks) {
      const LibRecord r = record_of(d);
      ASSERT_TRUE(lib.write(r).ok());
      for (const XrfRecord& e : index_entries_of(r)) ASSERT_TRUE(xrf.write(e).ok());
    }
    ASSERT_TRUE(lib.close().ok());
    ASSERT_TRUE(xrf.close().ok());
  }

  // DISK-IMG.DAT with one record per (number, digest, path).
  struct Image {
    unsigned number;
    std::string sha256;
    std::string path;
  };
  void write_images(const std::vector<Image>& images) {
    IndexedFile img(kDiskImg);
    img.set_path(file("DISK-IMG.DAT"));
    ASSERT_TRUE(img.open(OpenMode::output).ok());
    for (const Image& i : images) {
      ImgRecord r;
      set_up_blank(r);
      r.put_digits(img_number, i.number);
      r.put_text(img_sha256, i.sha256);
      r.put_text(img_path, i.path);
      r.put_text(img_file_system, "FAT12");
      ASSERT_TRUE(img.write(r).ok());
    }
    ASSERT_TRUE(img.close().ok());
  }

  // Runs SQL on a file of the catalogue, as another tool would.
  void sql(const std::string& name, const std::string& statements) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file(name).c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }

  // Every row of a file (key columns and bytes), in key order, as text.
  std::string rows(const std::string& name) const { return rows_of(file(name)); }
  static std::string rows_of(const std::string& path) {
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return "(cannot be opened)";
    }
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT quote(key1), quote(key2), quote(data) FROM records ORDER BY key1", -1, &q,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(q) == SQLITE_ROW)
        for (int i = 0; i < 3; ++i) out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, i))) + (i == 2 ? "\n" : " ");
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
  }

  struct Run {
    int status;
    std::string out, err;
  };
  // olvd -C cat ARGS, from the test directory.
  Run olvd(const std::string& args) const {
    Run r;
    const std::string err = dir.file("stderr.txt");
    r.status = run_command(std::string("cd '") + dir.path() + "' && " OLVD_BIN_DIR "/olvd -C cat " + args + " 2>'" +
                               err + "'",
                           &r.out);
    r.err = read_file(err);
    return r;
  }

  TempDir dir;
  std::string path;
};

}  // namespace olvd::test
