#include "term/cell.hpp"

#include <utf8proc.h>

namespace balgin_term {

unsigned char_width(char32_t c) {
  // Below U+00A0 everything printable is narrow; DEL, should it ever arrive as text, too.
  if (c < 0xA0) return 1;
  if (c > 0x10FFFF) return 1;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  return w < 0 ? 1u : static_cast<unsigned>(w);
}

}  // namespace balgin_term
