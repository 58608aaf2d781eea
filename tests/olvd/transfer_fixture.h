// A catalogue for the tests of olvd's export and import: written through
// the file service as the programs write it, read back whole, and olvd run
// on it as a process.
#pragma once

#include <string>
#include <vector>

#include "catalogue/img_record.h"
#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"

namespace olvd::test {

// A record with the usual fields; the primary word follows usage line 1.
LibRecord diskette(unsigned number, const std::string& usage_1, const std::string& box = "B01",
                   const std::string& secondary = "", const std::string& alternate = "");

// DISK-LIB.DAT and DISK-XRF.DAT in the current directory, the index as the
// rebuild writes it; DISK-IMG.DAT too when `images` is not empty.
void write_catalogue(const std::vector<LibRecord>& records, const std::vector<ImgRecord>& images = {});

// What the files of the current directory hold, in key order (empty for a
// missing file).
std::vector<LibRecord> library();
std::vector<std::string> index_entries();  // the 22 bytes of each entry
std::vector<ImgRecord> image_records();

// The entries the rebuild writes for `records`, in key order.
std::vector<std::string> entries_for(const std::vector<LibRecord>& records);

// Whole files, for "nothing changed": name -> bytes of every DISK-* file.
std::string catalogue_bytes();

struct Ran {
  int status = -1;
  std::string out, err;
};
// Runs `olvd ARGS` (a shell word list) in the current directory.
Ran olvd(const std::string& args);

}  // namespace olvd::test
