// JSON text exactly as nlohmann's compact dump writes it (keys in the value's
// own order, non-ASCII kept, ill-formed UTF-8 replaced by U+FFFD), built with
// one pass over long strings and without converting the value first.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace shell
