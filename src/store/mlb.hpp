// The MLB tables as the dashboard reads them: today's games and teams, and relievers' recent work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/query.hpp"
#include "store/rows.hpp"

namespace moonwake::store {

// Today's (UTC) games by game number.
Expected<std::vector<MlbGameRow>, Error> games_today(Connection& conn);
// Every team playing today, each once.
Expected<std::vector<std::int64_t>, Error> teams_playing_today(Connection& conn);
// The team's abbreviation ("<id>" when the team has none stored); nullopt for an unknown team.
Expected<std::optional<std::string>, Error> team_abbreviation(Connection& conn, std::int64_t team_id);

// One reliever's recent work as the summary statement aggregates it.
struct RelieverWork {
  std::int32_t appearances_14d = 0;
  std::int32_t appearances_3d = 0;
  std::int32_t pitches_3d = 0;
  std::int32_t total_ks = 0;
  double total_ip = 0;
  std::int32_t rest_days = 0;
};

struct RelieverRecord {
  std::int64_t player_id = 0;
  std::string name;
  RelieverWork work;
};

// The team's relievers who pitched in the 14 days up to `today` ("YYYY-MM-DD"), with their work.
Expected<std::vector<RelieverRecord>, Error> reliever_work(Connection& conn, std::int64_t team_id,
                                                           const std::string& today);

}  // namespace moonwake::store
