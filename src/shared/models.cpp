#include "shared/models.hpp"

namespace moonwake {

std::string_view display_name(MarketCategory c) {
  static constexpr std::array<std::string_view, 6> names = {"Weather", "Political", "Nhl", "Nba", "Mlb", "Other"};
  return names[static_cast<std::size_t>(c)];
}

}  // namespace moonwake
