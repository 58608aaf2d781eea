// The entry points of the sheets module (olvd-sheets.so): the .xlsx and
// .ods writers and the sheet reader, the one part of olvd linked with
// libxlsxwriter, libzip and libxml2 (sheet_loader.cpp loads it).
#include "olvd/sheet_reader.h"
#include "olvd/sheet_writer.h"

extern "C" __attribute__((visibility("default"))) olvd::cli::SheetWriter* olvd_new_sheet_writer_v1(int kind) {
  return olvd::cli::new_sheet_writer(kind == 0 ? olvd::cli::SheetKind::xlsx : olvd::cli::SheetKind::ods);
}

extern "C" __attribute__((visibility("default"))) olvd::cli::SheetReader* olvd_new_sheet_reader_v1() {
  return olvd::cli::new_sheet_reader();
}
