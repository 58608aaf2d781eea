/*
 * Plays back a queue of keys filled in advance, pairing each key read with the screen last drawn
 * before it.
 */
#include "platform/console/console.h"

namespace olvd {

ScriptedTerminal& ScriptedTerminal::type(std::string_view text) {
  for (char c : text)
    keys_.push_back(c == '\n' ? Key::of(Key::enter) : Key::typed(static_cast<unsigned char>(c)));
  return *this;
}

ScriptedTerminal& ScriptedTerminal::press(Key::Kind kind, int times) {
  for (int i = 0; i < times; ++i) keys_.push_back(Key::of(kind));
  return *this;
}

ScriptedTerminal& ScriptedTerminal::press(Key key) {
  keys_.push_back(key);
  return *this;
}

void ScriptedTerminal::draw(const Screen& screen, int cursor_line, int cursor_column) {
  drawn_ = screen;
  cursor_line_ = cursor_line;
  cursor_column_ = cursor_column;
  ++draws_;
}

Key ScriptedTerminal::read_key() {
  // Set before the empty check, so seen() also follows a read that returns closed, while history_
  // grows only with scripted keys.
  seen_ = drawn_;
  if (keys_.empty()) return Key::of(Key::closed);
  history_.push_back(drawn_);
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace olvd
