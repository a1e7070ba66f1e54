// The account as the engine last read it from the exchange: the balance (dollars) and the open
// positions, kept in engine_state where the service reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/money.hpp"
#include "store/query.hpp"

namespace moonwake::store {

struct AccountPosition {
  std::string ticker;
  Contracts position;  // signed: + YES, − NO
  Dollars exposure;    // what the open contracts cost
  Dollars traded;      // everything bought in this market
};

Expected<std::int64_t, Error> write_balance(Connection& conn, Dollars balance);
// The stored balance in dollars; 0 when there is none or it does not read as a number.
double read_balance(Connection& conn);
// As a JSON array of {ticker, position, market_exposure, total_traded}: the count as a number of
// contracts, the money in cents (signed by side, as the service reads an exposure).
Expected<std::int64_t, Error> write_positions(Connection& conn, const std::vector<AccountPosition>& positions);

}  // namespace moonwake::store
