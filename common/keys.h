// Key: one key press as a terminal backend reports it, and the key codes the
// programs see.  Code page 437 characters come as `character`; every other
// key has its own kind.
#pragma once

#include <cstdint>

namespace olvd {

struct Key {
  enum Kind : std::uint8_t {
    character, enter, tab, back_tab, up, down, left, right, home, end,
    insert, del, backspace, page_down, page_up, escape,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    resize,  // the terminal changed size: redraw, the accept goes on
    closed,  // no more keys: terminal gone, Ctrl-C, SIGHUP, SIGTERM, script ended
  };
  Kind kind = closed;
  unsigned char ch = 0;  // code page 437 byte when kind == character

  static constexpr Key of(Kind k) { return Key{k, 0}; }
  static constexpr Key typed(unsigned char c) { return Key{character, c}; }
};

// The key codes of the programs: 2 for Enter and Tab, 8 for Up and
// Shift-Tab, 9 Down, 5 Home, 20 F10, 95 Esc, 98 Page Down, 99 Page Up, 0 for
// the other function keys.  Returns -1 for keys that edit a field instead
// (characters, Left, Right, End, Insert, Delete, Backspace), for F1 (the
// console's help) and for resize and closed, which end no field.
int key_code_of(Key k);

}  // namespace olvd
