/*
 * Turns tier words into token budgets through two tables indexed by the same enum, and derives
 * order ids by hashing, so an id depends on nothing but the text passed in and survives a restart.
 */
#include "exchange/pacing.hpp"

#include <array>

#include <openssl/evp.h>

namespace moonwake::exchange {

namespace {

// In the order of Tier: parse_tier casts the index found here straight to the enum.
constexpr std::array<std::string_view, 7> tier_words = {"basic",   "advanced", "expert",  "premier",
                                                        "paragon", "prime",    "prestige"};
// Also in the order of Tier, as {read, write}; a new tier needs an entry in both tables.
constexpr std::array<Budget, 7> budgets = {{{200, 100},
                                            {300, 300},
                                            {600, 600},
                                            {1000, 1000},
                                            {2000, 2000},
                                            {4000, 4000},
                                            {10000, 8000}}};

// The first 16 bytes of SHA-256, in hex: short, and the same for the same text.
std::string digest_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::optional<Tier> parse_tier(std::string_view word) {
  for (std::size_t i = 0; i < tier_words.size(); ++i) {
    if (tier_words[i] == word) return static_cast<Tier>(i);
  }
  return std::nullopt;
}

Budget budget_of(Tier tier) { return budgets[static_cast<std::size_t>(tier)]; }

std::string signal_order_id(std::string_view signal_id) { return "mw-s-" + digest_hex(signal_id); }

std::string close_order_id(std::string_view command_id, std::string_view ticker) {
  // The newline keeps the two parts apart: without it ("ab", "c") and ("a", "bc") would hash the
  // same text.
  std::string key(command_id);
  key += '\n';
  key += ticker;
  return "mw-c-" + digest_hex(key);
}

}  // namespace moonwake::exchange
