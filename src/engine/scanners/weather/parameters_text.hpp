// The weather model's parameters as the store keeps a fit of them: JSON text that reads back to
// the same numbers.
#pragma once

#include <string>
#include <string_view>

#include "engine/scanners/weather/model.hpp"
#include "shared/expected.hpp"

namespace moonwake::engine::weather {

std::string parameters_text(const Parameters& p);
// Fields the text lacks keep the defaults' values; a text that is not such an object is refused.
Expected<Parameters, std::string> parse_parameters(std::string_view text);

}  // namespace moonwake::engine::weather
