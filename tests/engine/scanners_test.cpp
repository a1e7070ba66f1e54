// The scanners' registry and a data source's own refreshing, without a network.
#include <atomic>

#include <gtest/gtest.h>

#include "engine/scanners/scanner.hpp"
#include "engine/sources/source.hpp"

namespace moonwake::engine {
namespace {

// The least a Scanner can be: it carries a category and finds nothing. The registry test needs
// only the category and never calls scan.
class Nothing : public scanners::Scanner {
 public:
  explicit Nothing(MarketCategory c) : category_(c) {}
  MarketCategory category() const override { return category_; }
  scanners::ScanResult scan(const scanners::ScanInput&) override { return {}; }

 private:
  MarketCategory category_;
};

TEST(ScannerRegistry, OneScannerPerCategoryOfTheTable) {
  scanners::Registry registry;
  EXPECT_TRUE(registry.add(std::make_unique<Nothing>(MarketCategory::Weather)));
  auto second = registry.add(std::make_unique<Nothing>(MarketCategory::Weather));
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("second"), std::string::npos);
  // Refused although no scanner holds this category yet, so the reason is the category itself and
  // not a duplicate.
  EXPECT_FALSE(registry.add(std::make_unique<Nothing>(MarketCategory::Other)));
  EXPECT_NE(registry.find(MarketCategory::Weather), nullptr);
  EXPECT_EQ(registry.find(MarketCategory::Nhl), nullptr);
}

TEST(DataSource, KeepsItsLastGoodSnapshotAndSaysWhatFailedSince) {
  // Atomic because the source's own thread also counts here once started. Declared before the
  // source, it outlives the function that refers to it.
  std::atomic<int> calls = 0;
  sources::PeriodicSource<int> source("counter", std::chrono::hours(1), [&]() -> Expected<int, std::string> {
    // The second call fails and the others return their own number, so a snapshot of 3 can only
    // come from the third.
    if (++calls == 2) return unexpected(std::string("the service answered 503"));
    return calls.load();
  });
  EXPECT_EQ(source.snapshot(), nullptr);
  source.refresh();
  ASSERT_TRUE(source.snapshot());
  EXPECT_EQ(*source.snapshot(), 1);
  source.refresh();  // fails: the snapshot stands
  EXPECT_EQ(*source.snapshot(), 1);
  EXPECT_EQ(source.error(), "the service answered 503");
  source.refresh();
  EXPECT_EQ(*source.snapshot(), 3);
  // A good refresh clears the earlier error.
  EXPECT_FALSE(source.error());

  // On its own thread it refreshes at once, and stops promptly however long its period.
  source.start();
  // Waits at most 200 × 5 ms, one second, and leaves as soon as the fourth call is counted.
  for (int i = 0; i < 200 && calls < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  source.stop();
  // Exactly one call more than the three made by hand, since the next is an hour away.
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace moonwake::engine
