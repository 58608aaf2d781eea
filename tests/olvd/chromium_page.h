// A web page opened in headless Chromium and driven through the DevTools
// protocol over a pipe (--remote-debugging-pipe: JSON messages ended by a
// NUL on file descriptors 3 and 4), so that a test can type into the page,
// read what it shows and take a screenshot, with no network port.
#pragma once

#include <sys/types.h>

#include <string>

#include <nlohmann/json.hpp>

namespace olvd::test {

class ChromiumPage {
 public:
  // Starts `chromium` and opens `url`, waiting for its load event.  ok() is
  // false with error() when it could not.
  ChromiumPage(const std::string& chromium, const std::string& url);
  ~ChromiumPage();
  ChromiumPage(const ChromiumPage&) = delete;
  ChromiumPage& operator=(const ChromiumPage&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The value of a JavaScript expression (by value).
  nlohmann::json evaluate(const std::string& expression);
  // Types `text` into the focused element, one key at a time.
  void type(const std::string& text);
  // A PNG of the page as shown, written to `path`.
  bool screenshot(const std::string& path);

 private:
  nlohmann::json call(const std::string& method, nlohmann::json params, bool in_page = true);
  bool send(const nlohmann::json& message);
  bool receive(nlohmann::json& message);

  pid_t child_ = -1;
  int to_browser_ = -1, from_browser_ = -1;
  int next_id_ = 1;
  std::string session_;
  std::string pending_;
  std::string profile_;
  std::string error_;
  bool loaded_ = false;
};

}  // namespace olvd::test
