// IndexedFileSpec: what identifies an indexed file: its physical name, its
// record length and its keys.  Key 1 is unique; key 2, when there is one,
// allows duplicates.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/record.h"

namespace olvd {

struct IndexedFileSpec {
  std::string_view name;
  std::size_t record_length;
  Field key1;
  std::optional<Field> key2;
  // The database page size a new file is built with; 0: SQLite's default.
  // A file of many small records written in one pass (the key-word index)
  // is built far faster with large pages: fewer page splits as its sorted
  // rows go in.  A file keeps its page size for life; any page size opens.
  unsigned page_size = 0;
};

}  // namespace olvd
