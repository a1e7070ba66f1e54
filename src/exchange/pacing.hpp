// The exchange's limits as the client paces by them: the read and write budgets of the account's
// tier and what a request costs, and the ids that make a retried order the same order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moonwake::exchange {

// The account's usage tier, which sets its token budgets.
enum class Tier { Basic, Advanced, Expert, Premier, Paragon, Prime, Prestige };
std::optional<Tier> parse_tier(std::string_view word);

// Tokens a second; each bucket holds one second of them, the smallest burst the exchange allows.
struct Budget {
  double read_per_second = 0;
  double write_per_second = 0;
};
Budget budget_of(Tier tier);

// Every request costs this many tokens unless the exchange lists it otherwise; a V2 cancel costs 2.
inline constexpr double default_cost = 10;
inline constexpr double cancel_cost = 2;

// The client_order_id of the one order a decision may place: the same decision always gives the
// same id, so the exchange refuses (409) a second order for it.
std::string signal_order_id(std::string_view signal_id);
std::string close_order_id(std::string_view command_id, std::string_view ticker);

}  // namespace moonwake::exchange
