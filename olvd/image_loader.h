// The image reader module (olvd-images.so), loaded by the program on first
// use: the one part linked with The Sleuth Kit and OpenSSL, whose loading
// would slow the start of every command.
#pragma once

#include <string>

namespace olvd::cli {

// The module's entry point `name`; null with `why` when the module or the
// entry cannot be found.
void* images_module_entry(const char* name, std::string& why);

}  // namespace olvd::cli
