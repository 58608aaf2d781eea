// Outside tools some tests need (chromium, mkfs.fat, ...): the one way a
// test finds out that one is missing and skips, saying so.
//
//   if (auto why = missing_tool("chromium")) GTEST_SKIP() << *why;
#pragma once

#include <optional>
#include <string>

namespace olvd::test {

// The full path of `name` on PATH, or empty.
std::string tool_path(const std::string& name);

// Empty when `name` is on PATH; otherwise the reason to skip.
std::optional<std::string> missing_tool(const std::string& name);

}  // namespace olvd::test
