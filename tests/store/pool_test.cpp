// The pool against real SQLite files: file permissions, transactions, and a store file moved,
// deleted or replaced while connections are open.
#include "store/pool.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "store/query.hpp"

namespace moonwake::store {
namespace {

namespace fs = std::filesystem;

// Each test works in a directory named after the process and the test, so test processes running
// side by side do not meet in one store. The file path is built from the directory and must be
// declared after it.
class StorePool : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("moonwake-pool-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path file = dir / "store.db";

  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A store holding one table, as a usable store here must.
  static Expected<Done, Error> with_table(Connection& conn) {
    // Runs more than once on the same store, as an option of the pool and again from open_pool, so
    // it must succeed when the table is already there.
    return conn.exec("CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY NOT NULL, v TEXT NOT NULL)");
  }

  // Gives nullptr after recording the failure, so callers assert on the pointer before they use
  // it.
  std::shared_ptr<Pool> open_pool() {
    auto pool = Pool::open(file.string(), Pool::Options{2, with_table});
    EXPECT_TRUE(pool) << (pool ? "" : pool.error().message);
    if (!pool) return nullptr;
    auto w = (*pool)->writer();
    EXPECT_TRUE(w && with_table(**w));
    return *pool;
  }

  // A key that exists is overwritten. The result is that of the whole transaction, so it also
  // carries a refused write or a failed commit.
  static Expected<Done, Error> put(Pool& pool, const std::string& k, const std::string& v) {
    return pool.transaction([&](Connection& c) -> Expected<Done, Error> {
      auto done = execute(c, "INSERT OR REPLACE INTO kv (k, v) VALUES (?, ?)", {k, v});
      if (!done) return unexpected(done.error());
      return Done{};
    });
  }

  // A failed read becomes a one-element list holding the message, so the comparison in the test
  // fails and shows why.
  static std::vector<std::string> keys(Pool& pool) {
    auto rows = query<std::string>(pool, "SELECT k FROM kv ORDER BY k", {}, [](const Row& r) { return r.text(0); });
    return rows ? *rows : std::vector<std::string>{"<failed: " + rows.error().message + ">"};
  }

  // What a plain SQLite connection finds in a file: its keys, after an integrity check.
  static std::vector<std::string> keys_in(const fs::path& path) {
    auto conn = Connection::open(path.string(), false);
    if (!conn) return {"<cannot open: " + conn.error().message + ">"};
    auto check = query_one<std::string>(**conn, "PRAGMA integrity_check", {}, [](const Row& r) { return r.text(0); });
    // Three outcomes count as damage: the check could not run, it gave no row, or its text was not
    // ok. It comes before the keys are read because a damaged file can still answer a simple
    // query.
    if (!check || !*check || **check != "ok") return {"<damaged>"};
    auto rows = query<std::string>(**conn, "SELECT k FROM kv ORDER BY k", {}, [](const Row& r) { return r.text(0); });
    return rows ? *rows : std::vector<std::string>{"<failed: " + rows.error().message + ">"};
  }
};

TEST_F(StorePool, FilesAreForTheOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {0022, 0002, 0077, 0000}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The umask belongs to the whole process, so the old value is kept and put back once the pool
    // is closed.
    mode_t before = ::umask(mask);
    {
      auto pool = open_pool();
      ASSERT_TRUE(pool);
      ASSERT_TRUE(put(*pool, "a", "1"));
      // The -wal and -shm files are there only while the store is in use, so they are examined
      // with the pool still open.
      for (auto suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((file.string() + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "umask " << std::oct << mask << ", file " << suffix;
      }
    }
    ::umask(before);
  }
}

TEST_F(StorePool, ATransactionStoresAllOfItsChangesOrNone) {
  auto pool = open_pool();
  ASSERT_TRUE(pool);
  {
    // Scoped so that the writer handle is gone before the transactions below need the writer.
    auto w = pool->writer();
    ASSERT_TRUE(w);
    // A deferred foreign key is checked only at COMMIT: the failure comes after every statement ran.
    ASSERT_TRUE((*w)->exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                           "CREATE TABLE child (id INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);"
                           "CREATE TRIGGER refuse_b BEFORE INSERT ON kv WHEN NEW.k = 'b' BEGIN "
                           "SELECT RAISE(ABORT, 'b is refused'); END;"));
  }
  struct Case {
    const char* name;
    std::function<Expected<Done, Error>(Connection&)> body;
    std::string error;
  };
  // Stops at the first statement that fails and hands its error to the transaction, which is what
  // makes it roll back.
  auto run = [](Connection& c, std::initializer_list<std::string_view> statements) -> Expected<Done, Error> {
    for (auto sql : statements) {
      if (auto done = execute(c, sql); !done) return unexpected(done.error());
    }
    return Done{};
  };
  // The failure comes at three different points: in a later statement, at COMMIT, and in the body
  // with no SQL error at all. Child row 7 has no parent, but its insert succeeds because the key
  // is deferred.
  const Case cases[] = {
      {"a statement fails after another changed the store",
       [&](Connection& c) { return run(c, {"INSERT INTO kv VALUES ('a', '1')", "INSERT INTO kv VALUES ('b', '2')"}); },
       "b is refused"},
      {"the commit fails",
       [&](Connection& c) { return run(c, {"INSERT INTO kv VALUES ('a', '1')", "INSERT INTO child VALUES (7)"}); },
       "FOREIGN KEY constraint failed"},
      {"the body gives up on its own",
       [&](Connection& c) -> Expected<Done, Error> {
         if (auto done = run(c, {"INSERT INTO kv VALUES ('a', '1')"}); !done) return done;
         return unexpected(Error{"changed its mind"});
       },
       "changed its mind"},
  };
  for (const auto& c : cases) {
    auto result = pool->transaction(c.body);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    // Each body inserts 'a' successfully before the failure, so an empty list proves that the
    // earlier change was undone.
    EXPECT_EQ(keys(*pool), std::vector<std::string>{}) << c.name;
  }
  // Shows that the failed transactions left the writer usable, with no transaction still open.
  ASSERT_TRUE(pool->transaction([&](Connection& c) {
    return run(c, {"INSERT INTO kv VALUES ('a', '1')", "INSERT INTO kv VALUES ('c', '3')"});
  }));
  EXPECT_EQ(keys(*pool), (std::vector<std::string>{"a", "c"}));
}

TEST_F(StorePool, ReadersAnswerWhileTheWriterWaitsForAnotherConnectionsLock) {
  auto pool = open_pool();
  ASSERT_TRUE(pool);
  ASSERT_TRUE(put(*pool, "a", "1"));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // This lock keeps out other writers but lets readers of a write-ahead log go on. They see only
  // 'a', since 'x' is never committed.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO kv VALUES ('x', 'x')", nullptr, nullptr, nullptr),
            SQLITE_OK);

  // Read while the thread still runs, hence atomic. The plain result beside it may be read only
  // after the join.
  std::atomic<bool> write_answered{false};
  Expected<Done, Error> written = Done{};
  std::thread writer([&] {
    written = put(*pool, "b", "2");
    write_answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writer is in its busy wait
  // More reads than there are readers: each one is given back and taken again.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(keys(*pool), std::vector<std::string>{"a"}) << i;
  EXPECT_FALSE(write_answered) << "the reads waited for the writer";
  // The lock is held until the writer gives up, so the put has to end in an error instead of
  // succeeding late.
  writer.join();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "database is locked");

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(put(*pool, "b", "2")) << "a busy store needs no reopening";
  EXPECT_EQ(keys(*pool), (std::vector<std::string>{"a", "b"}));
}

// The old store's log stays at the path when only the database file goes: it must never be read
// as the replacement's own. A file moved rather than deleted keeps every change made to it.
TEST_F(StorePool, AStoreMovedOrDeletedRefusesWritesThenMovesToTheFileThatReplacesIt) {
  struct Case {
    const char* name;
    bool keep_moved;
  };
  for (const Case& c : {Case{"moved away", true}, Case{"deleted", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path moved = dir / "moved.db";
    fs::path replacement = dir / "replacement.db";
    {
      // Closed at the end of this block, so the replacement is a finished store with no connection
      // on it when it is renamed into place.
      auto next = Connection::open(replacement.string());
      ASSERT_TRUE(next);
      ASSERT_TRUE(with_table(**next));
      ASSERT_TRUE((*next)->exec("INSERT INTO kv VALUES ('new', 'from the replacement')"));
    }
    auto pool = open_pool();
    ASSERT_TRUE(pool);
    // About 60 kB of values, so the old store has a log with real content when its file goes.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(put(*pool, "old" + std::to_string(i), std::string(3000, 'o')));

    if (c.keep_moved) {
      fs::rename(file, moved);
    } else {
      fs::remove(file);
    }
    // Accepting this write would put it where nobody opening the path could find it.
    auto refused = put(*pool, "lost", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, moved_message);
    EXPECT_EQ(keys(*pool).size(), 20u) << "reads go on from the open file";

    fs::rename(replacement, file);
    // Starts as an error so that the loop is entered. It tries every 100 ms, 50 times at most, and
    // until the pool has moved only the moved message is allowed.
    Expected<Done, Error> stored = unexpected(Error{"not tried"});
    for (int i = 0; i < 50 && !stored; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stored = put(*pool, "after", "x");
      if (!stored) {
        EXPECT_EQ(stored.error().message, moved_message);
      }
    }
    ASSERT_TRUE(stored) << "still refused 5 s after the replacement arrived";
    // The readers have moved too: the old keys are gone, and the refused 'lost' was not stored
    // later.
    EXPECT_EQ(keys(*pool), (std::vector<std::string>{"after", "new"}));
    // Closes the pool before the files are inspected by separate connections.
    pool.reset();

    EXPECT_EQ(keys_in(file), (std::vector<std::string>{"after", "new"}));
    if (c.keep_moved) {
      EXPECT_EQ(keys_in(moved).size(), 20u) << "the moved file lost the changes in its log";
    }
  }
}

}  // namespace
}  // namespace moonwake::store
