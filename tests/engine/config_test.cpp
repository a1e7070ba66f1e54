/*
 * Runs load_config and create_config against real files in a temporary folder. Most tests write a
 * TOML text, load it, and compare the resulting settings or the error message. Together they pin
 * down which defaults apply, that relative paths are taken from the config file's folder, and that
 * an error names the file and the offending key without showing the secret. The creation tests go
 * the other way: create_config writes a file, and load_config must read the same settings back
 * from it.
 */
#include "engine/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace moonwake::engine {
namespace {

// Gives each test a folder named after the process id and the test, so tests running at the same
// time do not overwrite each other's config.toml.
class ConfigFile : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("moonwake-config-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Built from `dir`, so it has to be declared after it.
  std::filesystem::path file = dir / "config.toml";

  void SetUp() override { std::filesystem::create_directories(dir); }
  // Removes the whole tree, including the nested config and data folders that create_config makes
  // under `dir`.
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Replaces whatever the file held before. The temporary stream is closed at the end of the
  // statement, so the text is on disk before load_config opens it.
  void write(const std::string& text) { std::ofstream(file) << text; }
};

TEST_F(ConfigFile, DefaultsBesideTheFile) {
  // Only the secret is given, so the settings checked below are defaults. The [scanner] table must
  // not make the load fail.
  write("jwt_secret = \"s3cret\"\n[scanner]\ninterval = 5\n");
  auto c = load_config(file);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->jwt_secret, "s3cret");
  // The default store lies in the config file's folder, not in the working directory; the same
  // holds for the key file below.
  EXPECT_EQ(c->database, dir / "moonwake.db");
  EXPECT_EQ(c->port, 3847);
  EXPECT_EQ(c->allowed_origins,
            (std::vector<std::string>{"app://moonwake", "http://localhost:5173", "http://127.0.0.1:5173"}));
  // The paper exchange unless the file says otherwise; never live trading by default.
  EXPECT_EQ(c->exchange.environment, ExchangeEnvironment::Paper);
  EXPECT_FALSE(c->exchange.live_trading);
  EXPECT_EQ(c->exchange.url, std::nullopt);
  EXPECT_EQ(c->exchange.tier, exchange::Tier::Basic);
  EXPECT_EQ(c->exchange.key_file, dir / "keys" / "kalshi-private.pem");
}

TEST_F(ConfigFile, ExchangeSettings) {
  // Both addresses are plain http on the loopback host, which is accepted. The refusal cases
  // further down show the same scheme turned away for another host.
  write("jwt_secret = 'x'\nexchange = 'production'\nlive_trading = true\nrate_tier = 'advanced'\n"
        "exchange_url = 'http://127.0.0.1:4100/trade-api/v2'\nmarket_data_url = 'http://127.0.0.1:4200/trade-api/v2'\n");
  auto c = load_config(file);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->exchange.environment, ExchangeEnvironment::Production);
  EXPECT_TRUE(c->exchange.live_trading);
  EXPECT_EQ(c->exchange.tier, exchange::Tier::Advanced);
  EXPECT_EQ(c->exchange.url, "http://127.0.0.1:4100/trade-api/v2");
  EXPECT_EQ(c->exchange.market_data_url, "http://127.0.0.1:4200/trade-api/v2");
  EXPECT_EQ(default_exchange_url(ExchangeEnvironment::Demo), "https://external-api.demo.kalshi.co/trade-api/v2");
  // The paper exchange has no default address, so the result is optional and a caller has to
  // handle its absence.
  EXPECT_EQ(default_exchange_url(ExchangeEnvironment::Paper), std::nullopt);
}

TEST_F(ConfigFile, ScannersAndTheirSources) {
  write("jwt_secret = 'x'\n");
  auto defaults = load_config(file);
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_TRUE(defaults->scanners);
  EXPECT_EQ(defaults->sources.nws, "https://api.weather.gov");
  EXPECT_EQ(defaults->sources.open_meteo, "https://api.open-meteo.com/v1");
  EXPECT_EQ(defaults->sources.open_meteo_ensemble, "https://ensemble-api.open-meteo.com/v1");
  EXPECT_EQ(defaults->sources.open_meteo_previous_runs, "https://previous-runs-api.open-meteo.com/v1");
  EXPECT_EQ(defaults->sources.ncei, "https://www.ncei.noaa.gov/access/services/data/v1");
  EXPECT_EQ(defaults->sources.open_meteo_apikey, std::nullopt);
  EXPECT_EQ(defaults->sources.contact, "");

  // Overrides some sources and leaves ncei out, to show that defaults are filled in key by key and
  // not for the table as a whole. The last key is unknown and must be ignored, not refused or
  // taken for the API key.
  write("jwt_secret = 'x'\nscanners = false\n[sources]\nnws = 'http://127.0.0.1:4300'\n"
        "open_meteo = 'https://customer-api.open-meteo.com/v1'\nopen_meteo_apikey = 'k3y'\ncontact = 'me@example.com'\n"
        "open_meteo_apikey_unused = 1\n");
  auto c = load_config(file);
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->scanners);
  EXPECT_EQ(c->sources.nws, "http://127.0.0.1:4300");
  EXPECT_EQ(c->sources.open_meteo, "https://customer-api.open-meteo.com/v1");
  EXPECT_EQ(c->sources.open_meteo_apikey, "k3y");
  EXPECT_EQ(c->sources.contact, "me@example.com");
  EXPECT_EQ(c->sources.ncei, "https://www.ncei.noaa.gov/access/services/data/v1");
}

TEST_F(ConfigFile, EveryExchangeWordIsReadAndNamedBack) {
  // Tests the mapping in both directions: the word in the file gives the environment, and
  // environment_word gives the same word back.
  const std::pair<const char*, ExchangeEnvironment> cases[] = {
      {"paper", ExchangeEnvironment::Paper},
      {"demo", ExchangeEnvironment::Demo},
      {"production", ExchangeEnvironment::Production},
      {"none", ExchangeEnvironment::None},
  };
  for (const auto& [word, environment] : cases) {
    write("jwt_secret = 'x'\nexchange = '" + std::string(word) + "'\n");
    auto c = load_config(file);
    ASSERT_TRUE(c) << word << ": " << c.error();
    EXPECT_EQ(c->exchange.environment, environment) << word;
    EXPECT_EQ(environment_word(environment), word);
  }
  EXPECT_EQ(default_exchange_url(ExchangeEnvironment::None), std::nullopt);
}

TEST_F(ConfigFile, ExplicitValues) {
  write("jwt_secret = 'x'\ndatabase = 'data/store.db'\nport = 4000\nallowed_origins = ['http://localhost:9000']\n");
  auto c = load_config(file);
  ASSERT_TRUE(c) << c.error();
  // A relative path is joined to the config file's folder, so the result does not depend on where
  // the program is started.
  EXPECT_EQ(c->database, dir / "data/store.db");
  EXPECT_EQ(c->port, 4000);
  // A list in the file replaces the default origins; it is not added to them.
  EXPECT_EQ(c->allowed_origins, std::vector<std::string>{"http://localhost:9000"});
}

// Each row has one defect, and load_config must refuse the file with a one-line message that names
// the file and the key. The rows for other keys carry a recognisable secret, so that a leak into
// the message would be noticed.
TEST_F(ConfigFile, RefusalsNameTheKeyAndNeverTheSecret) {
  struct Case {
    std::string text;
    std::string key;  // expected in the message; empty for file-level errors
  };
  // Some rows sit just past a limit: port 0, and 70000 beyond the highest port, 65535. Words are
  // matched exactly, so 'NONE' is refused where 'none' is accepted. Keys inside a table are
  // reported with the table's name in front, as in `sources.nws`.
  const Case cases[] = {
      {"port = 1\n", "`jwt_secret`"},
      {"jwt_secret = ''\n", "`jwt_secret`"},
      {"jwt_secret = 5\n", "`jwt_secret`"},
      {"jwt_secret = 'hunter2'\nport = 0\n", "`port`"},
      {"jwt_secret = 'hunter2'\nport = 70000\n", "`port`"},
      {"jwt_secret = 'hunter2'\nport = '3847'\n", "`port`"},
      {"jwt_secret = 'hunter2'\nallowed_origins = 'app://moonwake'\n", "`allowed_origins`"},
      {"jwt_secret = 'hunter2'\nallowed_origins = [1]\n", "`allowed_origins`"},
      {"jwt_secret = 'hunter2'\ndatabase = ''\n", "`database`"},
      {"jwt_secret = 'hunter2\n", "not valid TOML"},
      {"jwt_secret = 'hunter2'\nexchange = 'live'\n", "`exchange`"},
      {"jwt_secret = 'hunter2'\nexchange = 'NONE'\n", "`exchange`"},
      {"jwt_secret = 'hunter2'\nexchange = false\n", "`exchange`"},
      {"jwt_secret = 'hunter2'\nexchange_url = 'http://example.test/trade-api/v2'\n", "`exchange_url`"},
      {"jwt_secret = 'hunter2'\nmarket_data_url = 'http://example.test/trade-api/v2'\n", "`market_data_url`"},
      {"jwt_secret = 'hunter2'\nmarket_data_url = 4\n", "`market_data_url`"},
      {"jwt_secret = 'hunter2'\nlive_trading = 'yes'\n", "`live_trading`"},
      {"jwt_secret = 'hunter2'\nrate_tier = 'gold'\n", "`rate_tier`"},
      {"jwt_secret = 'hunter2'\nscanners = 'no'\n", "`scanners`"},
      {"jwt_secret = 'hunter2'\nsources = 'x'\n", "`sources`"},
      {"jwt_secret = 'hunter2'\n[sources]\nnws = 'http://api.example.test'\n", "`sources.nws`"},
      {"jwt_secret = 'hunter2'\n[sources]\nncei = 'ftp://127.0.0.1/data'\n", "`sources.ncei`"},
      {"jwt_secret = 'hunter2'\n[sources]\nopen_meteo_apikey = 7\n", "`sources.open_meteo_apikey`"},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto r = load_config(file);
    // Has to come before the error() calls, which have a meaning only when loading failed.
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(file.string()), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.key), std::string::npos) << r.error();
    // This matters most for the unterminated string, where a parser message that quoted the source
    // line would show the secret.
    EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find('\n'), std::string::npos) << r.error();
  }
}

TEST_F(ConfigFile, MissingFile) {
  auto r = load_config(dir / "absent.toml");
  // A missing file is an error; it does not fall back to the defaults.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("absent.toml"), std::string::npos);
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  // The mask drops the file type bits and keeps the permissions. A path that cannot be read gives
  // 0, which matches none of the expected modes.
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(ConfigFile, CreatedPrivateWithAFreshSecretAndTheStoreInTheDataFolder) {
  // Folders that do not exist yet, one with characters TOML has to escape.
  const auto config = dir / "config" / "moonwake" / "config.toml";
  // Quotes, a backslash and spaces in the folder name. Written without escaping, they would break
  // the TOML string or change the path, and the database check below would fail.
  const auto data = dir / "data \"q\" \\ x" / "moonwake";
  auto made = create_config(config, data);
  ASSERT_TRUE(made) << made.error();

  // The file holds the secret, so only its owner may read or write it, and the folders made for it
  // are open to the owner alone.
  EXPECT_EQ(mode_of(config), 0600u);
  EXPECT_EQ(mode_of(config.parent_path()), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
  auto loaded = load_config(config);
  ASSERT_TRUE(loaded) << loaded.error();
  // 64 lowercase hex digits stand for 32 bytes.
  EXPECT_EQ(loaded->jwt_secret.size(), 64u);
  EXPECT_EQ(loaded->jwt_secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(loaded->database, data / "moonwake.db");
  EXPECT_EQ(loaded->port, default_port);

  // Never over an existing file: its secret is what signed-in sessions were given.
  auto again = create_config(config, data);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find(config.string()), std::string::npos) << again.error();
  // The refused call must also leave the file as it was, so the secret is read again and compared.
  EXPECT_EQ(load_config(config)->jwt_secret, loaded->jwt_secret);

  const auto other = dir / "other.toml";
  // Here both folders exist already, which is no error. The second file must get a secret of its
  // own, which shows that the value is not fixed.
  ASSERT_TRUE(create_config(other, data));
  EXPECT_NE(load_config(other)->jwt_secret, loaded->jwt_secret);
}

TEST_F(ConfigFile, CreateFailsWhenAFolderCannotBeMade) {
  // A regular file now stands where the next call needs a folder. Nothing can be created beneath
  // it whatever the user's rights, so the failure does not depend on who runs the test.
  write("a file where a folder should be\n");
  auto made = create_config(file / "moonwake" / "config.toml", dir / "data");
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find(file.string()), std::string::npos) << made.error();
}

}  // namespace
}  // namespace moonwake::engine
