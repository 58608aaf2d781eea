// IndexedFileSpec: what identifies an indexed file: its physical name, its
// record length and its keys.  Key 1 is unique; key 2, when there is one,
// allows duplicates.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/record.h"

namespace olvd {

struct IndexedFileSpec {
  std::string_view name;
  std::size_t record_length;
  Field key1;
  std::optional<Field> key2;
};

}  // namespace olvd
