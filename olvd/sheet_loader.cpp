// The sheets module for olvd itself, loaded on first use (image_loader.h
// tells where it is looked for), and what needs no module.
#include <cstdio>
#include <cstring>

#include "olvd/image_loader.h"
#include "olvd/sheet_reader.h"
#include "olvd/sheet_writer.h"

namespace olvd::cli {

std::unique_ptr<SheetWriter> SheetWriter::make(SheetKind kind, std::string& why) {
  auto entry = reinterpret_cast<SheetWriter* (*)(int)>(
      module_entry("olvd-sheets.so", "olvd_new_sheet_writer_v1", "the sheet writer", "olvd_new_sheet_writer_v1", why));
  return std::unique_ptr<SheetWriter>(entry ? entry(kind == SheetKind::xlsx ? 0 : 1) : nullptr);
}

std::unique_ptr<SheetReader> SheetReader::make(std::string& why) {
  auto entry = reinterpret_cast<SheetReader* (*)()>(
      module_entry("olvd-sheets.so", "olvd_new_sheet_writer_v1", "the sheet reader", "olvd_new_sheet_reader_v1", why));
  return std::unique_ptr<SheetReader>(entry ? entry() : nullptr);
}

bool starts_like_zip(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[4] = {};
  const bool zip = std::fread(head, 1, 4, f) == 4 && std::memcmp(head, "PK\x03\x04", 4) == 0;
  std::fclose(f);
  return zip;
}

}  // namespace olvd::cli
