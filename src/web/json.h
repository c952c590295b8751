// The few JSON texts the server writes itself.
#pragma once
#include <string>
#include <string_view>

namespace web {

// `s` as a JSON string literal, quotes included; bytes that are not printable ASCII are
// written as \u00XX, so any text (Hangul in EUC-KR included) gives valid JSON.
std::string json_string(std::string_view s);

} // namespace web
