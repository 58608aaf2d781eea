/*
 * Translates a key press into a program's key code by its kind alone; the character byte is not
 * looked at.
 */
#include "common/keys.h"

namespace olvd {

int key_code_of(Key k) {
  // Names every kind and has no default, so a compiler can warn when a new kind is not handled.
  switch (k.kind) {
    case Key::enter:
    case Key::tab: return 2;
    case Key::up:
    case Key::back_tab: return 8;
    case Key::down: return 9;
    case Key::home: return 5;
    case Key::f10: return 20;
    case Key::escape: return 95;
    case Key::page_down: return 98;
    case Key::page_up: return 99;
    case Key::f2: case Key::f3: case Key::f4: case Key::f5: case Key::f6:
    case Key::f7: case Key::f8: case Key::f9: case Key::f11: case Key::f12:
      return 0;
    case Key::character: case Key::left: case Key::right: case Key::end:
    case Key::insert: case Key::del: case Key::backspace: case Key::f1:
    case Key::resize: case Key::closed:
      return -1;
  }
  return -1;
}

}  // namespace olvd
