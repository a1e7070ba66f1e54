/*
 * Checks how the user's folders are derived from environment variables and which configuration
 * file is chosen from them. A path given by the caller wins, then config.toml in the working
 * directory, then the file in the user's folder. The environment is passed in as a lookup function
 * and the working directory as a path, so the tests change neither for the process.
 */
#include "shared/config_location.hpp"

#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace moonwake {
namespace {

// Builds a lookup over a fixed map, which the returned function owns, so it may outlive the call.
// A variable set to "" comes back as an empty string and an unset one as nullopt; the case with
// empty XDG values relies on that difference.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(UserFolders, XdgVariablesWhenAbsoluteElseUnderHome) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // nullopt means that no folders can be given at all. Both must be known: with only
    // XDG_CONFIG_HOME=/c the config folder would be /c/moonwake, but without HOME the data folder
    // has no base, so the whole result is empty.
    std::optional<UserFolders> expected;
  };
  const Case cases[] = {
      {"HomeDefaults", {{"HOME", "/home/u"}}, UserFolders{"/home/u/.config/moonwake", "/home/u/.local/share/moonwake"}},
      {"XdgWins",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
       UserFolders{"/c/moonwake", "/d/moonwake"}},
      // Empty or relative XDG values are to be ignored, not resolved against the working directory.
      {"EmptyAndRelativeIgnored",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "rel/data"}},
       UserFolders{"/home/u/.config/moonwake", "/home/u/.local/share/moonwake"}},
      {"XdgWithoutHome", {{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, UserFolders{"/c/moonwake", "/d/moonwake"}},
      {"NoHome", {}, std::nullopt},
      {"RelativeHome", {{"HOME", "home"}}, std::nullopt},
      {"OnlyConfigKnown", {{"XDG_CONFIG_HOME", "/c"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = user_folders(env_of(c.env));
    // Once this holds, expected has a value whenever got has one, which the dereferences below
    // need.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->config, c.expected->config) << c.name;
      EXPECT_EQ(got->data, c.expected->data) << c.name;
    }
  }
}

class LocateConfig : public ::testing::Test {
 protected:
  // The process id and test name keep runs and tests that execute side by side out of each other's
  // folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("moonwake-locate-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  EnvLookup env = env_of({{"HOME", "/home/u"}});

  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(LocateConfig, GivenPathComesFirst) {
  // The temporary stream closes at the end of this statement, so a competing file is on disk
  // before the search starts.
  std::ofstream(dir / "config.toml") << "jwt_secret = 'x'\n";
  auto got = locate_config(std::filesystem::path("/etc/other.toml"), dir, env);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->file, "/etc/other.toml");
  EXPECT_FALSE(got->in_user_folder);
  // Even a missing one: the start then fails on it instead of using another file.
  got = locate_config(std::filesystem::path("missing.toml"), dir, env_of({}));
  ASSERT_TRUE(got);
  // The relative path comes back as given, not joined to dir, and needs no HOME.
  EXPECT_EQ(got->file, "missing.toml");
}

TEST_F(LocateConfig, WorkingDirectoryFileWhenPresentElseTheUsersFile) {
  // SetUp leaves dir empty, so the search falls through to the user's folder.
  auto got = locate_config(std::nullopt, dir, env);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->file, "/home/u/.config/moonwake/config.toml");
  EXPECT_TRUE(got->in_user_folder);

  // Present in any form counts: a dangling link is not a reason to use another file.
  std::filesystem::create_symlink(dir / "nowhere", dir / "config.toml");
  got = locate_config(std::nullopt, dir, env);
  ASSERT_TRUE(got);
  // The result is the bare file name, relative to the working directory, not dir / "config.toml".
  EXPECT_EQ(got->file, "config.toml");
  EXPECT_FALSE(got->in_user_folder);

  // With no file in the working directory and no folder from the environment there is no candidate
  // left, so the result is empty.
  EXPECT_FALSE(locate_config(std::nullopt, dir / "empty", env_of({})));
}

}  // namespace
}  // namespace moonwake
