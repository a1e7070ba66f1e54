/*
 * Runs classify_navigation over fixed addresses to check which ones the view loads itself, hands
 * to the system, saves as a download or refuses.
 */
#include "desktop/navigation.hpp"

#include <gtest/gtest.h>

namespace moonwake::desktop {
namespace {

TEST(Navigation, TheViewStaysOnTheInterface) {
  const std::pair<const char*, Navigation> cases[] = {
      {"app://moonwake/", Navigation::stay},
      {"app://moonwake", Navigation::stay},
      {"app://moonwake/settings?x=1#top", Navigation::stay},
      {"app://moonwake.example.com/", Navigation::refuse},
      {"app://moonwake:8080/", Navigation::refuse},
      {"app://other/", Navigation::refuse},
      {"https://kalshi.com/account/profile", Navigation::open_externally},
      {"HTTP://example.com/", Navigation::open_externally},
      {"http://localhost:3847/api/v1/config", Navigation::open_externally},
      {"mailto:owner@example.com", Navigation::open_externally},
      {"tel:+15551234567", Navigation::open_externally},
      {"file:///etc/passwd", Navigation::refuse},
      {"javascript:alert(1)", Navigation::refuse},
      {"data:text/html,hi", Navigation::refuse},
      {"about:blank", Navigation::refuse},
      {"blob:app://moonwake/5f0c1d2e-0000-4000-8000-000000000000", Navigation::save},
      {"BLOB:app://moonwake/5f0c1d2e-0000-4000-8000-000000000000", Navigation::save},
      {"blob:app://moonwake.example.com/5f0c1d2e", Navigation::refuse},
      {"blob:https://example.com/5f0c1d2e", Navigation::refuse},
      {"blob:", Navigation::refuse},
      {"httpx://example.com/", Navigation::refuse},
      {"https", Navigation::refuse},
  };
  for (auto [uri, expected] : cases) EXPECT_EQ(classify_navigation(uri), expected) << uri;
}

}  // namespace
}  // namespace moonwake::desktop
