/*
 * Builds the MLB dashboard and the bullpen list from the store. Both routes collect team ids and
 * pass them to summaries, which calls bullpen_summary for each team, which in turn rates each
 * reliever with rate_reliever. Failed reads shrink the reply instead of failing it: a list stays
 * empty or a team is left out.
 */
#include "api/routes/mlb.hpp"

#include <algorithm>

#include "api/request.hpp"
#include "store/signals.hpp"

namespace moonwake::api::mlb {

namespace {

// MLB signals in play: pending and approved ones of the last four hours, the largest edge first.
constexpr store::SignalWindow mlb_window{
    .with_approved = true, .category = MarketCategory::Mlb, .hours = 4, .order = store::SignalOrder::LargestEdge};

// Missing titles and reasonings become empty strings, so the client always gets text. The values
// are matched to MlbSignalRow by position: swapping two neighbours of the same type would still
// compile.
MlbSignalRow mlb_signal(store::SignalRow row) {
  return {std::move(row.id),         std::move(row.ticker),     std::move(row.market_title).value_or(""),
          std::move(row.side),       row.edge,                  row.confidence,
          row.market_price,          row.predicted_prob,        std::move(row.reasoning).value_or(""),
          std::move(row.status),     std::move(row.created_at)};
}

// The share of the rest term by days of rest.
double rest_factor(std::int32_t rest_days) {
  // More than four days of rest falls to the default and adds nothing. The result is later
  // weighted by 0.35, so no rest adds 0.315 to the score and two days add 0.07.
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
  // The date is fixed once, so all teams are judged on the same day even if midnight passes during
  // the loop.
  std::string today = format_sql_date(now());
  std::vector<BullpenTeamRow> out;
  for (std::int64_t team : teams) {
    if (auto summary = bullpen_summary(conn, team, today)) out.push_back(std::move(*summary));
  }
  return out;
}

}  // namespace

// Combines pitches, rest and appearances, weighted 0.4, 0.35 and 0.25. With 40 pitches and 2
// appearances in three days and one day of rest, the terms are 0.2, 0.175 and about 0.167, giving
// a score of about 0.542.
BullpenPitcherRow rate_reliever(std::int64_t player_id, std::string name, const RelieverWork& work) {
  BullpenPitcherRow p;
  p.player_id = player_id;
  p.name = std::move(name);
  p.rest_days = work.rest_days;
  p.pitches_last_3 = work.pitches_3d;
  p.appearances_last_3 = work.appearances_3d;
  // The additions in this order: the last digits of the score depend on it.
  double appearance_term = 0.25 * std::min(static_cast<double>(work.appearances_3d) / 3.0, 1.0);
  // Load is capped: from 80 pitches on, this term stays at 0.4.
  double pitch_term = 0.4 * std::min(static_cast<double>(work.pitches_3d) / 80.0, 1.0);
  double rest_term = 0.35 * rest_factor(work.rest_days);
  p.fatigue_score = std::min((pitch_term + rest_term) + appearance_term, 1.0);
  p.is_available = work.rest_days > 0 && p.fatigue_score < 0.85;
  // Strikeouts per appearance; the guard avoids a division by zero for a reliever with no
  // appearance in the 14-day count.
  p.avg_ks = work.appearances_14d >= 1 ? static_cast<double>(work.total_ks) / work.appearances_14d : 0.0;
  p.k_per_9 = work.total_ip > 0 ? (static_cast<double>(work.total_ks) / work.total_ip) * 9.0 : 0.0;
  // "SU" needs both more than one strikeout per appearance and fewer than three days of rest, so
  // the role can change from day to day.
  p.role = p.avg_ks > 1.0 && work.rest_days < 3 ? "SU" : "MR";
  return p;
}

std::optional<BullpenTeamRow> bullpen_summary(store::Connection& conn, std::int64_t team_id, const std::string& today) {
  auto abbrev = store::team_abbreviation(conn, team_id);
  if (!abbrev) return std::nullopt;
  BullpenTeamRow team;
  team.team_id = team_id;
  // The read worked but may have found no abbreviation; team 147 is then shown as "T147".
  team.team_abbrev = *abbrev ? **abbrev : "T" + std::to_string(team_id);

  // A failed read leaves the team with no pitchers rather than leaving the team out.
  for (auto& reliever : store::rows_or_empty(store::reliever_work(conn, team_id, today))) {
    team.pitchers.push_back(rate_reliever(reliever.player_id, std::move(reliever.name), reliever.work));
  }
  // The least tired come first, and the stable sort keeps the store's order among equal scores.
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
  // Without pitchers the average is set to 0 instead of dividing by zero, so an empty bullpen does
  // not count as taxed.
  team.avg_fatigue = team.pitchers.empty() ? 0.0 : total / static_cast<double>(team.pitchers.size());
  team.bullpen_taxed = team.avg_fatigue > 0.55;
  return team;
}

ApiResponse<MlbDashboardResponse> mlb_dashboard(const ApiState& state) {
  auto conn = state.db->acquire();
  MlbDashboardResponse d;
  d.games_today = store::rows_or_empty(store::games_today(*conn));
  for (auto& row : store::rows_or_empty(store::recent_signals(*conn, mlb_window))) {
    d.active_signals.push_back(mlb_signal(std::move(row)));
  }

  // Each team is listed once, in order of first appearance, even when it plays two games today.
  // The linear search is enough for so few ids.
  std::vector<std::int64_t> teams;
  for (const auto& g : d.games_today) {
    for (std::int64_t id : {g.away_team_id, g.home_team_id}) {
      if (std::find(teams.begin(), teams.end(), id) == teams.end()) teams.push_back(id);
    }
  }
  d.bullpen_summaries = summaries(*conn, teams);

  auto last = store::newest_signal_time(*conn, MarketCategory::Mlb);
  // A failed read and the absence of any signal both leave last_scan unset.
  if (last && *last) d.last_scan = **last;
  return ApiResponse<MlbDashboardResponse>::success(std::move(d));
}

ApiResponse<std::vector<BullpenTeamRow>> mlb_bullpen(const ApiState& state) {
  auto conn = state.db->acquire();
  // The ids come straight from the store here, as no game list is needed; a failed read gives an
  // empty reply.
  auto teams = store::teams_playing_today(*conn);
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
