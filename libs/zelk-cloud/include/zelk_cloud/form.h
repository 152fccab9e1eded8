#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

// Name/value pairs of an application/x-www-form-urlencoded body or query, in order.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The WHATWG urlencoded serializer: ASCII letters, digits and "*-._" stay, a space becomes "+",
// every other byte of the UTF-8 text becomes "%XX" with upper-case hex digits; pairs are
// written name=value and joined by "&".
std::string form_encode(const FormPairs& pairs);

// One name or value encoded as above.
std::string form_encode_component(std::string_view text);

// The WHATWG urlencoded parser: split at "&", skip empty pieces, split each at the first "=",
// "+" is a space, "%XX" escapes are decoded, then the bytes are read as UTF-8 with U+FFFD
// replacing what is not.
FormPairs form_decode(std::string_view input);

}  // namespace zelk
