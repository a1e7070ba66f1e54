/*
 * Pins down how the shell takes its signing secret from config.toml and what its named commands
 * answer. jwt_secret_from works on plain text, read_jwt_secret chooses the file, and run_command
 * gives a reply with an ok flag and a text, or nothing for an unknown name. Issued tokens are
 * checked with auth::validate_token, and one test compares the line reader with
 * engine::load_config. The command tests change the working directory and XDG_CONFIG_HOME for the
 * whole process, so they must not run on parallel threads.
 */
#include "desktop/commands.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "engine/config.hpp"

namespace moonwake::desktop {
namespace {

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// An empty optional means that no line gave a usable secret.
struct SecretCase {
  const char* name;
  const char* text;
  std::optional<std::string> secret;
};

// The parameterized tests register as "Forms/JwtSecretLines", which keeps them apart from the
// plain TEST that uses the same suite name.
class JwtSecretLines : public ::testing::TestWithParam<SecretCase> {};

TEST_P(JwtSecretLines, ReadsTheValueLineByLine) {
  EXPECT_EQ(jwt_secret_from(GetParam().text), GetParam().secret);
}

// The value ends at a second equals sign, then loses outer white space and then outer quotes. For
// "abc=def" in double quotes, the piece between the signs is a blank, a quote and abc, which
// leaves abc. A trailing comment shields the closing quote, so only the opening one goes. The key
// is matched as a prefix, hence jwt_secret_old counts, and the first line with a non-empty value
// wins.
INSTANTIATE_TEST_SUITE_P(
    Forms, JwtSecretLines,
    ::testing::Values(
        SecretCase{"DoubleQuotes", "jwt_secret = \"s3cret\"\n", "s3cret"},
        SecretCase{"SingleQuotes", "jwt_secret = 's3cret'\n", "s3cret"},
        SecretCase{"Bare", "jwt_secret=s3cret", "s3cret"},
        SecretCase{"SpacesEverywhere", "   jwt_secret   =    \"s3cret\"   \n", "s3cret"},
        SecretCase{"TabsAndUnicodeSpace", "\tjwt_secret\t=\t\u00a0s3cret\u3000\n", "s3cret"},
        SecretCase{"EqualsInsideCutsTheValue", "jwt_secret = \"abc=def\"\n", "abc"},
        SecretCase{"TrailingCommentKept", "jwt_secret = \"abc\" # old one\n", "abc\" # old one"},
        SecretCase{"DoubleQuotesInsideSingleKept", "jwt_secret = '\"abc\"'\n", "\"abc\""},
        SecretCase{"EveryQuoteAtTheEndsStripped", "jwt_secret = \"\"'abc'\"\"\n", "abc"},
        SecretCase{"EscapesStayAsWritten", "jwt_secret = \"a\\tb\"\n", "a\\tb"},
        SecretCase{"EmptyValueSkipped", "jwt_secret =\njwt_secret = \"second\"\n", "second"},
        SecretCase{"OnlyQuotesSkipped", "jwt_secret = \"\"\njwt_secret = 'third'\n", "third"},
        SecretCase{"NoEqualsSkipped", "jwt_secret\njwt_secret = \"x\"\n", "x"},
        SecretCase{"CommentedOutSkipped", "# jwt_secret = \"old\"\njwt_secret = \"new\"\n", "new"},
        SecretCase{"LongerKeyQualifies", "jwt_secret_old = \"old\"\njwt_secret = \"new\"\n", "old"},
        SecretCase{"FirstLineWins", "jwt_secret = \"one\"\njwt_secret = \"two\"\n", "one"},
        SecretCase{"AnySection", "[engine]\nport = 3847\n[auth]\njwt_secret = \"s\"\n", "s"},
        SecretCase{"KeyIsCaseSensitive", "JWT_SECRET = \"s\"\n", std::nullopt},
        SecretCase{"CrlfLikeLf", "port = 3847\r\njwt_secret = \"s3cret\"\r\ndatabase = \"x\"\r\n", "s3cret"},
        SecretCase{"CarriageReturnOnlyBeforeLineFeed", "jwt_secret = s3cret\r", "s3cret"},
        SecretCase{"NoKey", "port = 3847\n", std::nullopt},
        SecretCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// For the usual ways of writing the key the shell signs with exactly the engine's secret; a
// trailing comment is where the two readings part (the shell keeps it).
TEST(JwtSecretLines, AgreesWithTheEngineOnCommonForms) {
  const auto dir = std::filesystem::temp_directory_path() / ("moonwake-secret-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::pair<const char*, bool> cases[] = {
      {"jwt_secret = \"a1b2c3\"\n", true},
      {"jwt_secret='a1b2c3'\n", true},
      {"  jwt_secret =   \"a1b2c3\"  \r\nport = 3847\r\n", true},
      {"jwt_secret = \"a1b2c3\" # signs tokens\n", false},
  };
  for (auto [text, same] : cases) {
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // load_config reads it.
    std::ofstream(dir / "config.toml", std::ios::binary) << text;
    // The variable may share the namespace's name: a name before "::" is looked up among
    // namespaces and types only.
    auto engine = engine::load_config(dir / "config.toml");
    ASSERT_TRUE(engine) << engine.error();
    // The last row must differ: the engine reads a1b2c3, while the shell keeps the closing quote
    // and the comment. The test also fails if the two start to agree there.
    EXPECT_EQ(jwt_secret_from(text) == engine->jwt_secret, same) << text;
  }
  std::filesystem::remove_all(dir);
}

// Commands run in a scratch working directory, as the shell reads config.toml from there, with
// a scratch user configuration folder (never the real user's).
class Commands : public ::testing::Test {
 protected:
  // The process id and the test's name keep runs and tests apart. user_config is built from this
  // member, so it has to be declared after it.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("moonwake-commands-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Taken while the fixture is constructed, before SetUp moves to the scratch folder.
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::path user_config = dir / "xdg-config" / "moonwake" / "config.toml";
  // Empty means the variable was not set, so TearDown removes it instead of leaving an empty value
  // behind.
  std::optional<std::string> previous_xdg;

  void SetUp() override {
    // Only the working folder is made. The user's configuration folder stays absent until a test
    // creates it.
    std::filesystem::create_directories(dir / "work");
    std::filesystem::current_path(dir / "work");
    // The value is copied because the pointer from getenv may no longer be valid after setenv.
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) previous_xdg = v;
    ::setenv("XDG_CONFIG_HOME", (dir / "xdg-config").c_str(), 1);
  }
  void TearDown() override {
    if (previous_xdg) {
      ::setenv("XDG_CONFIG_HOME", previous_xdg->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    // Leave the scratch folder before deleting it, or the process would be left in a directory
    // that no longer exists.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
  }
  // The relative path lands in the scratch folder only because SetUp changed directory. Each call
  // replaces the earlier content.
  static void write(const std::string& text) { std::ofstream("config.toml", std::ios::binary) << text; }
};

TEST_F(Commands, FixedAddressesAsJsonStrings) {
  // The second round shows that asking once does not change the answer. There is no config.toml
  // here, so the addresses do not depend on one.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run_command("get_ws_url")->text, "\"ws://localhost:3847/ws\"");
    EXPECT_EQ(run_command("get_engine_url")->text, "\"http://localhost:3847\"");
    EXPECT_TRUE(run_command("get_engine_url")->ok);
  }
}

TEST_F(Commands, OtherNamesAreNotOurs) {
  // Names match exactly, including case and trailing blanks. An unknown name gives no reply at
  // all, unlike a known command that fails, which replies with ok false.
  for (const char* name : {"", "GET_WS_URL", "get_ws_url ", "read_jwt_secret", "shell|open"}) {
    EXPECT_FALSE(run_command(name).has_value()) << name;
  }
}

TEST_F(Commands, OwnerTokenFollowsTheFileWithoutRestart) {
  // No configuration file exists yet, so the command is known but refused, with a text that names
  // the missing key.
  auto refused = run_command("get_owner_token");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_NE(refused->text.find("jwt_secret"), std::string::npos);

  write("jwt_secret =\n");
  EXPECT_FALSE(run_command("get_owner_token")->ok);

  write("jwt_secret = \"first\"\n");
  auto issued = run_command("get_owner_token");
  ASSERT_TRUE(issued && issued->ok) << issued->text;
  ASSERT_TRUE(issued->text.starts_with('"') && issued->text.ends_with('"'));
  // Drops the two JSON quotes: a text of 5 characters gives the 3 in between. Nothing needs
  // unescaping, as a JWT holds only base64url characters and dots.
  const std::string token = issued->text.substr(1, issued->text.size() - 2);
  auto claims = auth::validate_token(token, "first");
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ(claims->email, auth::owner_email);

  write("jwt_secret = \"second\"\n");
  const std::string next = run_command("get_owner_token")->text;
  EXPECT_TRUE(auth::validate_token(next.substr(1, next.size() - 2), "second"));
  // Rejection under the old secret proves that the file was read again for this call.
  EXPECT_FALSE(auth::validate_token(next.substr(1, next.size() - 2), "first"));
}

TEST_F(Commands, UsersFileOnlyWhenTheWorkingDirectoryHasNone) {
  std::filesystem::create_directories(user_config.parent_path());
  std::ofstream(user_config) << "jwt_secret = \"from-user\"\n";
  EXPECT_EQ(read_jwt_secret(), "from-user");

  // A working-directory file wins even when it has no usable secret: a build-folder run must
  // never sign with another engine's secret.
  write("port = 3847\n");
  EXPECT_EQ(read_jwt_secret(), std::nullopt);
  write("jwt_secret = \"from-here\"\n");
  EXPECT_EQ(read_jwt_secret(), "from-here");
}

TEST_F(Commands, FileThatIsNotUtf8HasNoSecret) {
  // A lone 0xE9 is é in Latin-1 but an unfinished sequence in UTF-8, so no secret is read although
  // the line itself is well formed. The bytes C3 A9 below are the same letter in UTF-8.
  write("jwt_secret = \"caf\xe9\"\n");
  EXPECT_EQ(read_jwt_secret(), std::nullopt);
  write("jwt_secret = \"caf\xc3\xa9\"\n");
  EXPECT_EQ(read_jwt_secret(), "caf\xc3\xa9");
}

}  // namespace
}  // namespace moonwake::desktop
