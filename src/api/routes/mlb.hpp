// The MLB dashboard: today's games, MLB signals in play, and each playing team's bullpen fatigue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/router.hpp"
#include "shared/api.hpp"
#include "store/mlb.hpp"

namespace moonwake::api::mlb {

// Defines the rows the MLB routes send as JSON and declares the functions that fill them. Ratings
// nest: BullpenPitcherRow sits in BullpenTeamRow, which sits in MlbDashboardResponse, and the
// bullpen route sends the team rows alone. Each type names its members for JSON in a static
// `fields` template, so a new member must be added there too.
struct MlbSignalRow {
  std::string id;
  std::string ticker;
  std::string market_title;
  std::string side;
  double edge = 0;
  double confidence = 0;
  double market_price = 0;
  double predicted_prob = 0;
  std::string reasoning;
  std::string status;
  std::string created_at;
  // Calls f with a key and a reference for each member, in this order. Self is deduced, so the
  // same list works for const and non-const objects.
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("id", s.id);
    f("ticker", s.ticker);
    f("market_title", s.market_title);
    f("side", s.side);
    f("edge", s.edge);
    f("confidence", s.confidence);
    f("market_price", s.market_price);
    f("predicted_prob", s.predicted_prob);
    f("reasoning", s.reasoning);
    f("status", s.status);
    f("created_at", s.created_at);
  }
};

// One reliever as rate_reliever rates him. The two `_last_3` counts are copied from the work of
// the last three days, while the strikeout figures come from other totals in RelieverWork.
struct BullpenPitcherRow {
  std::int64_t player_id = 0;
  std::string name;
  std::string role;
  std::int32_t rest_days = 0;
  std::int32_t pitches_last_3 = 0;
  std::int32_t appearances_last_3 = 0;
  // Runs from 0 for fresh towards 1 for tired, and is never above 1.
  double fatigue_score = 0;
  bool is_available = false;
  double avg_ks = 0;
  // Strikeouts scaled to nine innings: 12 with a total_ip of 9 give 12.0. It is 0 when total_ip is
  // 0.
  double k_per_9 = 0;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("player_id", s.player_id);
    f("name", s.name);
    f("role", s.role);
    f("rest_days", s.rest_days);
    f("pitches_last_3", s.pitches_last_3);
    f("appearances_last_3", s.appearances_last_3);
    f("fatigue_score", s.fatigue_score);
    f("is_available", s.is_available);
    f("avg_ks", s.avg_ks);
    f("k_per_9", s.k_per_9);
  }
};

// One team's bullpen. The counts, the average and the flags are all derived from `pitchers`, so
// they must be recomputed if that list changes.
struct BullpenTeamRow {
  std::string team_abbrev;
  std::int64_t team_id = 0;
  std::int32_t relievers_available = 0;
  std::int32_t relievers_total = 0;
  double avg_fatigue = 0;
  // True only when avg_fatigue is above 0.55; exactly 0.55 is not enough.
  bool bullpen_taxed = false;
  bool closer_available = false;
  // Sorted by rising fatigue_score, the freshest first.
  std::vector<BullpenPitcherRow> pitchers;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("team_abbrev", s.team_abbrev);
    f("team_id", s.team_id);
    f("relievers_available", s.relievers_available);
    f("relievers_total", s.relievers_total);
    f("avg_fatigue", s.avg_fatigue);
    f("bullpen_taxed", s.bullpen_taxed);
    f("closer_available", s.closer_available);
    f("pitchers", s.pitchers);
  }
};

struct MlbDashboardResponse {
  std::vector<store::MlbGameRow> games_today;
  std::vector<MlbSignalRow> active_signals;
  // One entry per distinct team in games_today, except teams whose abbreviation could not be read.
  std::vector<BullpenTeamRow> bullpen_summaries;
  // Taken from the newest MLB signal, and empty when there is none or the read fails.
  std::optional<std::string> last_scan;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("games_today", s.games_today);
    f("active_signals", s.active_signals);
    f("bullpen_summaries", s.bullpen_summaries);
    f("last_scan", s.last_scan);
  }
};

using store::RelieverWork;

// The fatigue model: fatigue, availability, strikeout rates and role of one reliever.
BullpenPitcherRow rate_reliever(std::int64_t player_id, std::string name, const RelieverWork& work);

// The bullpen of one team on the UTC date `today` ("YYYY-MM-DD"); nullopt when the team's
// abbreviation cannot be read.
std::optional<BullpenTeamRow> bullpen_summary(store::Connection& conn, std::int64_t team_id, const std::string& today);

// Neither handler returns a failure; unreadable data shows up as empty or shorter lists.
ApiResponse<MlbDashboardResponse> mlb_dashboard(const ApiState& state);
ApiResponse<std::vector<BullpenTeamRow>> mlb_bullpen(const ApiState& state);

Router router();

}  // namespace moonwake::api::mlb
