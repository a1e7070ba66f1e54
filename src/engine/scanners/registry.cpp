/*
 * Owns the scanners and looks them up by category with a linear search. Both ways in pass through
 * add, so one set of checks guards the list.
 */
#include "engine/scanners/scanner.hpp"

#include "shared/categories.hpp"
#include "shared/log.hpp"

namespace moonwake::engine::scanners {

Registry::Registry(std::vector<std::unique_ptr<Scanner>> scanners) {
  for (auto& s : scanners) {
    // A refused scanner is logged and destroyed while the rest still load; of two with one
    // category, the earlier in the vector wins.
    if (auto added = add(std::move(s)); !added) log::get("moonwake::engine::scanners")->error("{}", added.error());
  }
}

Expected<Done, std::string> Registry::add(std::unique_ptr<Scanner> scanner) {
  if (!scanner) return unexpected(std::string("no scanner"));
  MarketCategory category = scanner->category();
  if (!categories::find(category)) {
    return unexpected("a scanner of " + std::string(json::word(category)) + ", which no category row lists");
  }
  if (find(category)) return unexpected("a second scanner of " + std::string(json::word(category)));
  scanners_.push_back(std::move(scanner));
  return Done{};
}

Scanner* Registry::find(MarketCategory category) const {
  for (const auto& s : scanners_) {
    if (s->category() == category) return s.get();
  }
  return nullptr;
}

}  // namespace moonwake::engine::scanners
