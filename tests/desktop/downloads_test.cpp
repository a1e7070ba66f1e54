/*
 * Checks the helpers that turn a name suggested by a page into a file on disk. safe_file_name
 * reduces the suggestion to one plain name, next_free_name numbers a name until its callback says
 * it is free, and claim_file creates the file in a folder and returns its path or an error. The
 * first two are tested on strings alone, the last in a scratch folder that is removed after each
 * test.
 */
#include "desktop/downloads.hpp"

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace moonwake::desktop {
namespace {

namespace fs = std::filesystem;

TEST(DownloadNames, TheFirstFreeNameCountsUpBeforeTheExtension) {
  struct Case {
    std::string wanted;
    std::set<std::string> taken;
    std::string expected;
  };
  // The plain name is tried first, then the lowest free number from 1, so a gap is filled: with
  // only (2) taken the answer is (1). The number goes before the last dot, and a leading dot does
  // not start an extension.
  const Case cases[] = {
      {"trades.csv", {}, "trades.csv"},
      {"trades.csv", {"trades.csv"}, "trades (1).csv"},
      {"trades.csv", {"trades.csv", "trades (1).csv"}, "trades (2).csv"},
      {"trades.csv", {"trades.csv", "trades (2).csv"}, "trades (1).csv"},
      {"trades.csv", {"trades (1).csv"}, "trades.csv"},
      {"report", {"report"}, "report (1)"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {".hidden", {".hidden"}, ".hidden (1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_free_name(c.wanted, [&](const std::string& n) { return c.taken.contains(n); }), c.expected)
        << c.wanted;
  }
}

TEST(DownloadNames, ASuggestedNameCannotLeaveTheFolder) {
  // Only the part after the last slash or backslash is kept, and control characters are dropped.
  // If that leaves nothing, "." or "..", the name becomes "download". A leading dot survives, as
  // in ".bashrc".
  const std::pair<std::string, std::string> cases[] = {
      {"trades.csv", "trades.csv"},
      {"trades (1).csv", "trades (1).csv"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"dir\\evil.csv", "evil.csv"},
      {"line\nbreak\t.csv", "linebreak.csv"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"folder/", "download"},
  };
  for (const auto& [suggested, expected] : cases) EXPECT_EQ(safe_file_name(suggested), expected) << suggested;
}

class ClaimFile : public ::testing::Test {
 protected:
  fs::path folder = fs::temp_directory_path() / ("moonwake-downloads-" + std::to_string(::getpid()));
  void TearDown() override { fs::remove_all(folder); }
  static std::string content(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ClaimFile, EachClaimGetsANewFileAndNothingIsOverwritten) {
  auto first = claim_file(folder / "Downloads", "trades.csv");  // the folder is made when missing
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), "trades.csv");
  // This content lets the last check notice if a later claim reused or emptied the file.
  std::ofstream(*first) << "first export";

  std::vector<std::string> names;
  // Nothing is written between these claims, so the numbers rise only because claim_file itself
  // creates each file before it returns.
  for (int i = 0; i < 3; ++i) {
    auto next = claim_file(folder / "Downloads", "trades.csv");
    ASSERT_TRUE(next) << next.error();
    names.push_back(next->filename().string());
    EXPECT_TRUE(fs::exists(*next));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"trades (1).csv", "trades (2).csv", "trades (3).csv"}));
  EXPECT_EQ(content(*first), "first export");
}

TEST_F(ClaimFile, AFolderThatCannotBeMadeIsAnError) {
  fs::create_directories(folder);
  // A regular file in the folder's place blocks its creation even for root, which missing
  // permissions would not.
  std::ofstream(folder / "Downloads") << "a file where the folder should be";
  auto claimed = claim_file(folder / "Downloads", "trades.csv");
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("Downloads"), std::string::npos) << claimed.error();
}

}  // namespace
}  // namespace moonwake::desktop
