/*
 * Sorts keys into those that end an accept, which get a code, and those that do not, which get
 * nullopt.
 */
#include "platform/console/keys.h"

namespace olvd {

std::optional<KeyCode> key_code_of(Key k) {
  switch (k.kind) {
    case Key::enter:
    case Key::tab: return KeyCode::enter;
    case Key::up:
    case Key::back_tab: return KeyCode::up;
    case Key::down: return KeyCode::down;
    case Key::home: return KeyCode::home;
    case Key::f10: return KeyCode::f10;
    case Key::escape: return KeyCode::escape;
    case Key::page_down: return KeyCode::page_down;
    case Key::page_up: return KeyCode::page_up;
    case Key::f2: case Key::f3: case Key::f4: case Key::f5: case Key::f6:
    case Key::f7: case Key::f8: case Key::f9: case Key::f11: case Key::f12:
      return KeyCode::other_function;
    case Key::character: case Key::left: case Key::right: case Key::end:
    case Key::insert: case Key::del: case Key::backspace: case Key::clear_field: case Key::f1:
    case Key::resize: case Key::closed:
      return std::nullopt;
  }
  // Reached only when kind holds a value outside the enumerators; without a default label, a
  // compiler can warn about a kind the switch leaves out.
  return std::nullopt;
}

}  // namespace olvd
