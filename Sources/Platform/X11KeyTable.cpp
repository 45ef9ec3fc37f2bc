/*
 * Stateless lookups that turn X11 state masks, button numbers and keysyms into the framework's
 * bits and key codes, called by CX11Surface as it fills in mouse and key input.
 */
#include "Platform/X11Connection.h"

#include <X11/keysym.h>

namespace qel {
namespace platform {

// Other state bits, Caps Lock among them, are dropped.
uint32_t modifiersOf(unsigned state) {
  return ((state & ShiftMask) ? ModShift : 0u) | ((state & ControlMask) ? ModCtrl : 0u) | ((state & Mod1Mask) ? ModAlt : 0u);
}

uint32_t buttonsOf(unsigned state) {
  return ((state & Button1Mask) ? ButtonLeft : 0u) | ((state & Button2Mask) ? ButtonMiddle : 0u) |
         ((state & Button3Mask) ? ButtonRight : 0u);
}

// Buttons 8 and 9 give 0, so their presses leave the held set unchanged.
uint32_t buttonBit(unsigned button) {
  return button == 1 ? ButtonLeft : button == 2 ? ButtonMiddle : button == 3 ? ButtonRight : 0u;
}

// Zero sends onKeyEvent on to the typed character; a match leaves the text empty, so Return yields
// no control character.
uint32_t frameworkKeyCode(KeySym keysym) {
  switch (keysym) {
  case XK_BackSpace: return 0x7F04;
  case XK_Tab:
  // Shift+Tab usually arrives as this keysym.
  case XK_ISO_Left_Tab: return 0x7F05;
  case XK_Return:
  case XK_KP_Enter: return 0x7F06;
  case XK_Escape: return 0x7F01;
  case XK_Delete:
  case XK_KP_Delete: return 0x7F03;
  case XK_Home:
  case XK_KP_Home: return 0x7F07;
  case XK_End:
  case XK_KP_End: return 0x7F08;
  case XK_Prior:
  case XK_KP_Prior: return 0x7F09;
  case XK_Next:
  case XK_KP_Next: return 0x7F0A;
  case XK_Left:
  case XK_KP_Left: return 0x7F0B;
  case XK_Right:
  case XK_KP_Right: return 0x7F0C;
  case XK_Up:
  case XK_KP_Up: return 0x7F0D;
  case XK_Down:
  case XK_KP_Down: return 0x7F0E;
  default: return 0;
  }
}

} // namespace platform
} // namespace qel
