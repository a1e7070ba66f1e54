#include "shared/models.hpp"

namespace moonwake {

std::string_view display_name(MarketCategory c) {
  // The category's word with a capital: "Nhl", as the texts have always said it.
  static const auto names = [] {
    constexpr auto& words = json::Words<MarketCategory>::list;
    std::array<std::string, words.size()> out;
    for (std::size_t i = 0; i < words.size(); ++i) {
      out[i] = std::string(words[i]);
      if (!out[i].empty() && out[i][0] >= 'a' && out[i][0] <= 'z') out[i][0] = static_cast<char>(out[i][0] - 'a' + 'A');
    }
    return out;
  }();
  return names[static_cast<std::size_t>(c)];
}

}  // namespace moonwake
