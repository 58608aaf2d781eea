// Key: one key press as a terminal backend reports it, and the key codes the
// programs see.  Code page 437 characters come as `character`; every other
// key has its own kind.
#pragma once

#include <cstdint>
#include <optional>

namespace olvd {

struct Key {
  enum Kind : std::uint8_t {
    character, enter, tab, back_tab, up, down, left, right, home, end,
    insert, del, backspace, page_down, page_up, escape,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    clear_field,  // Ctrl-U: the field emptied, the cursor at its start
    resize,  // the terminal changed size: redraw, the accept goes on
    closed,  // no more keys: terminal gone, Ctrl-C, SIGHUP, SIGTERM, script ended
  };
  Kind kind = closed;
  unsigned char ch = 0;  // code page 437 byte when kind == character

  static constexpr Key of(Kind k) { return Key{k, 0}; }
  static constexpr Key typed(unsigned char c) { return Key{character, c}; }
};

// The key codes the programs see when a key ends an accept.  The numbers
// are the codes the programs were written against; only names are used in
// code.
enum class KeyCode : std::uint16_t {
  other_function = 0,  // F2-F9, F11, F12
  enter = 2,           // Enter and Tab
  home = 5,
  up = 8,              // Up and Shift-Tab
  down = 9,
  f10 = 20,
  escape = 95,
  page_down = 98,
  page_up = 99,
};

// The code of a key that ends an accept; nothing for keys that edit a field
// instead (characters, Left, Right, End, Insert, Delete, Backspace, Ctrl-U),
// for F1
// (the console's help) and for resize and closed, which end no field.
std::optional<KeyCode> key_code_of(Key k);

}  // namespace olvd
