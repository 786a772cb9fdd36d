// Desktop text (UTF-8, as the window system and the input method give it) as
// the handset's AECHARs, for typed characters and keypad labels.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// Characters beyond U+FFFF become surrogate pairs. Malformed input (a stray
// or missing continuation byte, an overlong form, an encoded surrogate or a
// value past U+10FFFF) becomes U+FFFD, one per bad sequence, and decoding goes
// on at the next byte that can start a character.
std::u16string windowUtf16(std::string_view utf8);

}  // namespace sim
