/*
 * Runs a headless browser as a child process and talks to it in JSON over two pipes. The
 * constructor does the whole start in order: profile directory, fork, find or make a page, attach
 * to it, navigate, wait for the load event. After that the public methods go through call(), which
 * sends one command and reads until the answer with its id arrives. They share error_: once it is
 * set, call() sends nothing more and returns null. The destructor ends the child before it deletes
 * the profile.
 */
#include "tests/olvd/chromium_page.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace olvd::test {

namespace {

// Collects six bits a character and emits a byte once eight are there. For "TWFu", T is 19 and W
// is 22, so bits is 1238 with count 12; shifted right by 4 that gives 77, 'M', and four bits wait
// for the next character. Characters outside the alphabet, '=' padding and line ends among them,
// are skipped.
std::string base64_decoded(const std::string& in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : in) {
    const int v = value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

constexpr auto kLimit = std::chrono::seconds(60);

}  // namespace

ChromiumPage::ChromiumPage(const std::string& chromium, const std::string& url) {
  ::signal(SIGPIPE, SIG_IGN);
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char profile[] = "/tmp/olvd-chromium-XXXXXX";
  if (!::mkdtemp(profile)) {
    error_ = "mkdtemp failed";
    return;
  }
  profile_ = profile;
  int to[2], from[2];
  if (::pipe(to) != 0 || ::pipe(from) != 0) {
    error_ = "pipe failed";
    return;
  }
  child_ = ::fork();
  if (child_ == 0) {
    // The browser reads commands on 3 and writes answers on 4.
    ::dup2(to[0], 3);
    ::dup2(from[1], 4);
    // If the pipes were given 3, 4 and 5, 6, the dup2 calls leave 3 alone and put 6 over 4, and 5
    // and 6 are closed here. A write end of its own command pipe left in the child would keep it
    // from seeing end of file on 3.
    for (int fd : {to[0], to[1], from[0], from[1]})
      if (fd > 4) ::close(fd);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string user_data = "--user-data-dir=" + profile_;
    ::execl(chromium.c_str(), chromium.c_str(), "--headless=new", "--remote-debugging-pipe", "--no-sandbox",
            "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--window-size=1100,800",
            "--hide-scrollbars", user_data.c_str(), "about:blank", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to[0]);
  ::close(from[1]);
  to_browser_ = to[1];
  from_browser_ = from[0];

  // Commands up to the attach go to the browser itself, with in_page false, as session_ is still
  // empty.
  nlohmann::json targets = call("Target.getTargets", nlohmann::json::object(), false);
  std::string target;
  for (const auto& t : targets["targetInfos"])
    if (t.value("type", "") == "page") target = t.value("targetId", "");
  if (target.empty()) {
    nlohmann::json made = call("Target.createTarget", {{"url", "about:blank"}}, false);
    target = made.value("targetId", "");
  }
  if (target.empty()) {
    if (error_.empty()) error_ = "no page in the browser";
    return;
  }
  nlohmann::json attached = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, false);
  session_ = attached.value("sessionId", "");
  if (session_.empty()) {
    if (error_.empty()) error_ = "could not attach to the page";
    return;
  }
  // Without this the browser sends no page events, and the wait below would run out.
  call("Page.enable", nlohmann::json::object());
  // Cleared so that a load event of the blank page, noted by an earlier call, is not taken for
  // that of `url`.
  loaded_ = false;
  call("Page.navigate", {{"url", url}});
  const auto limit = std::chrono::steady_clock::now() + kLimit;
  nlohmann::json message;
  // The event may come before the answer to Page.navigate; call() has then set loaded_ and nothing
  // is read here.
  while (!loaded_ && error_.empty() && std::chrono::steady_clock::now() < limit && receive(message)) {
    if (message.value("method", "") == "Page.loadEventFired") loaded_ = true;
  }
  if (!loaded_ && error_.empty()) error_ = "the page did not load";
}

ChromiumPage::~ChromiumPage() {
  if (to_browser_ >= 0 && error_.empty()) send({{"id", next_id_++}, {"method", "Browser.close"}});
  // Closing the command pipe gives the browser an end of file, which matters when no Browser.close
  // was sent.
  if (to_browser_ >= 0) ::close(to_browser_);
  if (child_ > 0) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int st = 0;
    while (::waitpid(child_, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, &st, 0);
        break;
      }
      ::usleep(20000);
    }
  }
  if (from_browser_ >= 0) ::close(from_browser_);
  std::error_code ec;
  // Done last, since a running browser could still write into its profile.
  if (!profile_.empty()) std::filesystem::remove_all(profile_, ec);
}

bool ChromiumPage::send(const nlohmann::json& message) {
  // dump() escapes control characters inside strings, so the one raw NUL is the terminator.
  std::string text = message.dump();
  text += '\0';
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(to_browser_, text.data() + done, text.size() - done);
    // SIGPIPE is ignored, so a browser that has gone shows up here as a failed write and does not
    // kill the test.
    if (n <= 0) {
      error_ = "the browser stopped reading";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ChromiumPage::receive(nlohmann::json& message) {
  const auto limit = std::chrono::steady_clock::now() + kLimit;
  for (;;) {
    // One read may bring several messages or part of one; the rest stays in pending_ for the next
    // round or the next call.
    const std::size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      message = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error_ = "no answer from the browser";
      return false;
    }
    pollfd p{from_browser_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the time check above, which decides whether to
    // give up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(from_browser_, buffer, sizeof buffer);
    if (n <= 0) {
      error_ = "the browser ended";
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

nlohmann::json ChromiumPage::call(const std::string& method, nlohmann::json params, bool in_page) {
  if (!error_.empty()) return {};
  const int id = next_id_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (in_page) message["sessionId"] = session_;
  if (!send(message)) return {};
  nlohmann::json answer;
  while (receive(answer)) {
    // Events that arrive ahead of the answer are dropped, so the load event has to be noted here.
    if (answer.value("method", "") == "Page.loadEventFired") loaded_ = true;
    if (answer.contains("id") && answer["id"] == id) {
      if (answer.contains("error")) {
        error_ = method + ": " + answer["error"].dump();
        return {};
      }
      return answer.value("result", nlohmann::json::object());
    }
  }
  return {};
}

nlohmann::json ChromiumPage::evaluate(const std::string& expression) {
  nlohmann::json r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
  if (r.is_null() || !r.contains("result")) return {};
  // The protocol nests a "result" in the result. A value such as undefined has no "value" there
  // and comes back as null.
  return r["result"].value("value", nlohmann::json());
}

// Meant for ASCII: each byte becomes a key of its own.
void ChromiumPage::type(const std::string& text) {
  for (char c : text) {
    const std::string key(1, c);
    call("Input.dispatchKeyEvent", {{"type", "keyDown"}, {"text", key}, {"key", key}});
    call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", key}});
  }
}

bool ChromiumPage::screenshot(const std::string& path) {
  nlohmann::json r = call("Page.captureScreenshot", {{"format", "png"}});
  if (r.is_null() || !r.contains("data")) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << base64_decoded(r["data"].get<std::string>());
  return static_cast<bool>(out);
}

}  // namespace olvd::test
