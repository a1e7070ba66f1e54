/*
 * Reads the baseball tables for the dashboard. The game and team queries take the day from the
 * database clock, whereas the reliever summary measures its windows back from a date the caller
 * passes in. Errors are returned unchanged.
 */
#include "store/mlb.hpp"

namespace moonwake::store {

namespace {

const std::string games_sql =
    "SELECT " + std::string(mlb_game_columns) + " FROM mlb_games WHERE game_date = date('now') ORDER BY game_pk";

constexpr std::string_view teams_sql =
    "SELECT DISTINCT team_id FROM (SELECT away_team_id as team_id FROM mlb_games WHERE game_date = date('now') "
    "UNION SELECT home_team_id as team_id FROM mlb_games WHERE game_date = date('now'))";

// The windows include their first day. With today 2026-05-15 they start on 05-12 and 05-01, and a
// last outing on 05-13 gives 2 rest days. There is no upper bound, so appearances dated after
// today would count too.
constexpr std::string_view relievers_sql =
    "SELECT player_id, pitcher_name, COUNT(*) as appearances_14d, "
    "SUM(CASE WHEN game_date >= date(?, '-3 days') THEN 1 ELSE 0 END) as app_3d, "
    "SUM(CASE WHEN game_date >= date(?, '-3 days') THEN pitches_thrown ELSE 0 END) as pitches_3d, "
    "SUM(strikeouts) as total_ks, SUM(innings_pitched) as total_ip, "
    "CAST(julianday(?) - julianday(MAX(game_date)) AS INTEGER) as rest_days "
    "FROM mlb_bullpen_appearances WHERE team_id = ? AND game_date >= date(?, '-14 days') GROUP BY player_id";

}  // namespace

Expected<std::vector<MlbGameRow>, Error> games_today(Connection& conn) {
  return query<MlbGameRow>(conn, games_sql, {}, MlbGameRow::read);
}

Expected<std::vector<std::int64_t>, Error> teams_playing_today(Connection& conn) {
  return query<std::int64_t>(conn, teams_sql, {}, [](const Row& r) { return r.int64(0); });
}

Expected<std::optional<std::string>, Error> team_abbreviation(Connection& conn, std::int64_t team_id) {
  // The id is bound twice, first as the fallback text and then for the lookup. The fallback needs
  // a team row to exist.
  return query_one<std::string>(conn, "SELECT COALESCE(abbreviation, CAST(? AS TEXT)) FROM mlb_teams WHERE team_id = ?",
                                {team_id, team_id}, [](const Row& r) { return r.text(0); });
}

Expected<std::vector<RelieverRecord>, Error> reliever_work(Connection& conn, std::int64_t team_id,
                                                           const std::string& today) {
  // The order follows the placeholders: the team id comes fourth, between the dates.
  return query<RelieverRecord>(conn, relievers_sql, {today, today, today, team_id, today}, [](const Row& r) {
    // The inner braces fill RelieverWork in its declared order, so the columns, these indexes and
    // the struct must stay aligned.
    return RelieverRecord{r.int64(0), r.text(1), {r.int32(2), r.int32(3), r.int32(4), r.int32(5), r.real(6), r.int32(7)}};
  });
}

}  // namespace moonwake::store
