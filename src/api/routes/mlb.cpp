#include "api/routes/mlb.hpp"

#include <algorithm>

#include "api/request.hpp"

namespace moonwake::api::mlb {

namespace {

const std::string games_sql = "SELECT " + std::string(store::mlb_game_columns) +
                              " FROM mlb_games WHERE game_date = date('now') ORDER BY game_pk";

constexpr std::string_view signals_sql =
    "SELECT id, ticker, market_title, side, edge, confidence, market_price, predicted_prob, reasoning, status, "
    "created_at FROM trade_signals WHERE category = 'mlb' AND status IN ('pending', 'approved') AND created_at > "
    "datetime('now', '-4 hours') ORDER BY edge DESC";

constexpr std::string_view relievers_sql =
    "SELECT player_id, pitcher_name, COUNT(*) as appearances_14d, "
    "SUM(CASE WHEN game_date >= date(?, '-3 days') THEN 1 ELSE 0 END) as app_3d, "
    "SUM(CASE WHEN game_date >= date(?, '-3 days') THEN pitches_thrown ELSE 0 END) as pitches_3d, "
    "SUM(strikeouts) as total_ks, SUM(innings_pitched) as total_ip, "
    "CAST(julianday(?) - julianday(MAX(game_date)) AS INTEGER) as rest_days "
    "FROM mlb_bullpen_appearances WHERE team_id = ? AND game_date >= date(?, '-14 days') GROUP BY player_id";

constexpr std::string_view team_ids_sql =
    "SELECT DISTINCT team_id FROM (SELECT away_team_id as team_id FROM mlb_games WHERE game_date = date('now') "
    "UNION SELECT home_team_id as team_id FROM mlb_games WHERE game_date = date('now'))";

// The share of the rest term by days of rest.
double rest_factor(std::int32_t rest_days) {
  switch (rest_days) {
    case 0: return 0.9;
    case 1: return 0.5;
    case 2: return 0.2;
    case 3:
    case 4: return 0.05;
    default: return 0.0;
  }
}

std::vector<BullpenTeamRow> summaries(store::Connection& conn, const std::vector<std::int64_t>& teams) {
  std::string today = format_sql_date(now());
  std::vector<BullpenTeamRow> out;
  for (std::int64_t team : teams) {
    if (auto summary = bullpen_summary(conn, team, today)) out.push_back(std::move(*summary));
  }
  return out;
}

}  // namespace

BullpenPitcherRow rate_reliever(std::int64_t player_id, std::string name, const RelieverWork& work) {
  BullpenPitcherRow p;
  p.player_id = player_id;
  p.name = std::move(name);
  p.rest_days = work.rest_days;
  p.pitches_last_3 = work.pitches_3d;
  p.appearances_last_3 = work.appearances_3d;
  // The additions in this order: the last digits of the score depend on it.
  double appearance_term = 0.25 * std::min(static_cast<double>(work.appearances_3d) / 3.0, 1.0);
  double pitch_term = 0.4 * std::min(static_cast<double>(work.pitches_3d) / 80.0, 1.0);
  double rest_term = 0.35 * rest_factor(work.rest_days);
  p.fatigue_score = std::min((pitch_term + rest_term) + appearance_term, 1.0);
  p.is_available = work.rest_days > 0 && p.fatigue_score < 0.85;
  p.avg_ks = work.appearances_14d >= 1 ? static_cast<double>(work.total_ks) / work.appearances_14d : 0.0;
  p.k_per_9 = work.total_ip > 0 ? (static_cast<double>(work.total_ks) / work.total_ip) * 9.0 : 0.0;
  p.role = p.avg_ks > 1.0 && work.rest_days < 3 ? "SU" : "MR";
  return p;
}

std::optional<BullpenTeamRow> bullpen_summary(store::Connection& conn, std::int64_t team_id, const std::string& today) {
  auto abbrev = store::query_one<std::string>(conn, "SELECT COALESCE(abbreviation, CAST(? AS TEXT)) FROM mlb_teams WHERE team_id = ?",
                                              {team_id, team_id}, [](const store::Row& r) { return r.text(0); });
  if (!abbrev) return std::nullopt;
  BullpenTeamRow team;
  team.team_id = team_id;
  team.team_abbrev = *abbrev ? **abbrev : "T" + std::to_string(team_id);

  auto pitchers = store::query<BullpenPitcherRow>(
      conn, relievers_sql, {today, today, today, team_id, today}, [](const store::Row& r) {
        RelieverWork work{r.int32(2), r.int32(3), r.int32(4), r.int32(5), r.real(6), r.int32(7)};
        return rate_reliever(r.int64(0), r.text(1), work);
      });
  // A failed read leaves the team with no pitchers rather than leaving the team out.
  if (pitchers) team.pitchers = std::move(*pitchers);
  std::stable_sort(team.pitchers.begin(), team.pitchers.end(),
                   [](const auto& a, const auto& b) { return a.fatigue_score < b.fatigue_score; });

  double total = 0;
  for (const auto& p : team.pitchers) {
    total += p.fatigue_score;
    if (p.is_available) ++team.relievers_available;
    // Nothing designates a closer yet, so none is ever found available.
    if (p.role == "CL" && p.is_available) team.closer_available = true;
  }
  team.relievers_total = static_cast<std::int32_t>(team.pitchers.size());
  team.avg_fatigue = team.pitchers.empty() ? 0.0 : total / static_cast<double>(team.pitchers.size());
  team.bullpen_taxed = team.avg_fatigue > 0.55;
  return team;
}

ApiResponse<MlbDashboardResponse> mlb_dashboard(const ApiState& state) {
  auto conn = state.db->acquire();
  MlbDashboardResponse d;
  auto games = store::query<store::MlbGameRow>(*conn, games_sql, {}, store::MlbGameRow::read);
  if (games) d.games_today = std::move(*games);
  auto signals = store::query<MlbSignalRow>(*conn, signals_sql, {}, [](const store::Row& r) {
    return MlbSignalRow{r.text(0),  r.text(1),  r.optional_text(2).value_or(""), r.text(3),
                        r.real(4),  r.real(5),  r.real(6),                       r.real(7),
                        r.optional_text(8).value_or(""), r.text(9), r.text(10)};
  });
  if (signals) d.active_signals = std::move(*signals);

  std::vector<std::int64_t> teams;
  for (const auto& g : d.games_today) {
    for (std::int64_t id : {g.away_team_id, g.home_team_id}) {
      if (std::find(teams.begin(), teams.end(), id) == teams.end()) teams.push_back(id);
    }
  }
  d.bullpen_summaries = summaries(*conn, teams);

  auto last = store::query_one<std::string>(
      *conn, "SELECT created_at FROM trade_signals WHERE category = 'mlb' ORDER BY created_at DESC LIMIT 1", {},
      [](const store::Row& r) { return r.text(0); });
  if (last && *last) d.last_scan = **last;
  return ApiResponse<MlbDashboardResponse>::success(std::move(d));
}

ApiResponse<std::vector<BullpenTeamRow>> mlb_bullpen(const ApiState& state) {
  auto conn = state.db->acquire();
  auto teams = store::query<std::int64_t>(*conn, team_ids_sql, {}, [](const store::Row& r) { return r.int64(0); });
  return ApiResponse<std::vector<BullpenTeamRow>>::success(
      teams ? summaries(*conn, *teams) : std::vector<BullpenTeamRow>{});
}

Router router() {
  return {
      {Method::Get, "/api/v1/mlb/dashboard", Token::Required, Body::None, without_input(mlb_dashboard)},
      {Method::Get, "/api/v1/mlb/bullpen", Token::Required, Body::None, without_input(mlb_bullpen)},
  };
}

}  // namespace moonwake::api::mlb
