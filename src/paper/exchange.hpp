// The paper exchange: a matching engine that keeps one account against markets whose books the
// world fills (a seeded price process, or the exchange's own public books), with V2 limit orders
// (fill-or-kill, immediate-or-cancel, good-till-canceled) and partial fills, the taker fee,
// positions netted as the exchange nets them, and settlement at close from each market's hidden
// probability. It answers in the exchange's own records; the HTTP side is in routes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "shared/money.hpp"
#include "exchange/fees.hpp"
#include "exchange/wire.hpp"
#include "shared/expected.hpp"

namespace moonwake::paper {

using exchange::Contracts;
using exchange::Dollars;
using Clock = std::chrono::system_clock;

using exchange::FeeSchedule;
using exchange::taker_fee;

// One listed market as the paper exchange keeps it.
struct PaperMarket {
  exchange::Market listing;       // what GET /markets shows; prices follow the book
  std::string category;           // weather, political, nhl, nba, mlb: the series' category
  double probability = 0.5;       // the chance of YES, hidden from every reply
  double fair = 0.5;              // where the price process stands now
  // Set: the result it settles on, known from the start (a weather market of the simulated
  // weather); unset: drawn from `probability` when it closes.
  std::optional<bool> outcome;
  Clock::time_point closes;
  std::optional<Clock::time_point> settles;  // set once determined
  // Resting bids of the world (not of the account), best last: YES bids and NO bids.
  std::vector<exchange::PriceLevel> yes_bids;
  std::vector<exchange::PriceLevel> no_bids;
  // Followed from the exchange's public data: its book and status come from there, never from
  // the price process or the clock.
  bool external = false;
};

struct Refusal {
  unsigned status = 400;
  std::string code;
  std::string message;
};

template <class T>
using Answer = Expected<T, Refusal>;

class PaperExchange {
 public:
  struct Options {
    Dollars starting_balance = Dollars{1'000'000'000};  // $1,000
    FeeSchedule fees;
    std::uint64_t seed = 1;
    std::chrono::seconds settlement_delay{30};
    // The price process: each second the price moves this share of the way to the market's
    // hidden probability, plus noise of this size (times the square root of the seconds).
    double pull_per_second = 0.02;
    double noise_per_root_second = 0.01;
  };
  explicit PaperExchange(Options options);

  // Lists a market; a market listed without a book gets one drawn around `fair`.
  void list(PaperMarket market);

  // A market of the exchange, as its public data lists it: listed the first time, its listing
  // (prices, status) brought up to date after. Its book is filled by follow_book.
  void follow(const exchange::Market& listing, const std::string& category);
  // The market's book as the exchange shows it now; orders then match against it.
  void follow_book(const std::string& ticker, const exchange::OrderBook& book);
  // Settles a followed market with the exchange's result.
  void conclude(const std::string& ticker, const std::string& result, Clock::time_point now);
  // Followed markets still open here: the ones to ask the exchange about when its list drops them.
  std::vector<std::string> followed_open() const;

  // The account — balance, positions, orders, fills, settlements, and the followed markets it
  // holds — as text to keep in a file, and read back from it at the next start.
  std::string account_text() const;
  Expected<Done, std::string> restore_account(std::string_view text);
  // Counts every change to the account: a keeper saves when it moved.
  std::uint64_t changes() const;

  // Moves the world to `now`: prices step, resting orders that the price crosses fill, markets
  // past their close close, closed ones are determined and then settled.
  void advance(Clock::time_point now);

  // How long a determined market waits before it settles.
  std::chrono::seconds settlement_delay() const { return options_.settlement_delay; }

  exchange::ExchangeStatus status() const;
  // In ticker order from the cursor on (a cursor is the last ticker of the previous page).
  std::pair<std::vector<exchange::Market>, std::optional<std::string>> markets(
      const std::optional<std::string>& status, const std::optional<std::string>& series,
      const std::optional<std::string>& event, const std::vector<std::string>& tickers, std::size_t limit,
      const std::optional<std::string>& cursor) const;
  std::optional<exchange::Market> market(const std::string& ticker) const;
  // Whether an event of this ticker was ever listed to this account, in this start or one before
  // it (the account keeps the list): a new event never takes an old one's ticker, so that a
  // signal or a trade of an old market can never be taken for a new one.
  bool knows_event(const std::string& event_ticker) const;
  // The chance of YES the market settles by: what a perfect model would know. For the demo's
  // sample candidates only; no reply carries it.
  std::optional<double> hidden_probability(const std::string& ticker) const;
  std::optional<exchange::OrderBook> order_book(const std::string& ticker, std::size_t depth) const;
  std::vector<std::pair<std::string, std::string>> series_of(const std::optional<std::string>& category) const;

  exchange::Balance balance() const;
  std::vector<exchange::MarketPosition> positions() const;
  // Every fill, or those made from `min_ts` (Unix seconds) on.
  std::vector<exchange::Fill> fills(std::optional<std::int64_t> min_ts = std::nullopt) const;
  std::vector<exchange::Settlement> settlements() const;
  std::vector<exchange::Order> orders(const std::optional<std::string>& ticker) const;
  std::optional<exchange::Order> order(const std::string& order_id) const;

  // A V2 create: checked, matched at once, the rest resting (good-till-canceled) or canceled.
  Answer<exchange::Order> create(const exchange::CreateOrder& order, Clock::time_point now);
  Answer<exchange::Order> cancel(const std::string& order_id, Clock::time_point now);

 private:
  struct Position {
    Contracts count;  // + YES, − NO
    Dollars cost;     // what the open contracts cost
    Dollars total_traded;
    Dollars realized;
    Dollars fees;
  };

  void draw_book(PaperMarket& m);
  void quote(PaperMarket& m);
  // Takes up to `want` from the world's book at prices no worse than `limit`; answers the fills
  // as (YES price, count) pairs.
  std::vector<std::pair<Dollars, Contracts>> take(PaperMarket& m, exchange::BookSide side, Dollars limit,
                                                  Contracts want, bool dry_run);
  void book_fill(PaperMarket& m, exchange::Order& order, exchange::BookSide side, Dollars yes_price, Contracts count,
                 bool taker, Clock::time_point now);
  void settle(PaperMarket& m, Clock::time_point now);
  // Adds an order to the history, found from then on by its id and its client id.
  void keep(const exchange::Order& order);
  std::string next_id();

  mutable std::mutex mutex_;
  Options options_;
  std::mt19937_64 rng_;
  std::uint64_t ids_ = 0;
  std::uint64_t changes_ = 0;
  Dollars balance_;
  std::map<std::string, PaperMarket> markets_;
  std::map<std::string, Position> positions_;
  std::vector<exchange::Order> orders_;
  std::vector<exchange::Fill> fills_;
  std::vector<std::int64_t> fill_seconds_;  // beside each fill: when it was made, in Unix seconds
  std::vector<exchange::Settlement> settlements_;
  std::map<std::string, std::size_t> by_order_id_;
  std::map<std::string, std::size_t> by_client_id_;
  std::set<std::string> listed_events_;
  Clock::time_point last_advance_{};
};

std::string rfc3339(Clock::time_point t);

}  // namespace moonwake::paper
