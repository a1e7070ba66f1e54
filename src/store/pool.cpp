#include "store/pool.hpp"

#include <sqlite3.h>

namespace moonwake::store {

namespace {
constexpr int busy_timeout_ms = 5000;
}

Connection::~Connection() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Expected<std::unique_ptr<Connection>, Error> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    Error e{db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return unexpected(std::move(e));
  }
  std::unique_ptr<Connection> conn(new Connection(db));
  sqlite3_busy_timeout(db, busy_timeout_ms);
  sqlite3_extended_result_codes(db, 1);
  // Recursive triggers make a REPLACE that removes a trade fire its delete trigger, which the
  // portfolio summary counts on.
  if (auto r = conn->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
                          "PRAGMA recursive_triggers=ON;");
      !r) {
    return unexpected(r.error());
  }
  return conn;
}

Error Connection::last_error() const { return {sqlite3_errmsg(db_)}; }

Expected<sqlite3_stmt*, Error> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = statements_.find(key); it != statements_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) return unexpected(last_error());
  statements_.emplace(std::move(key), stmt);
  return stmt;
}

Expected<Done, Error> Connection::exec(const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    Error e{msg ? msg : sqlite3_errmsg(db_)};
    sqlite3_free(msg);
    return unexpected(std::move(e));
  }
  return Done{};
}

Expected<std::shared_ptr<Pool>, Error> Pool::open(const std::string& path, std::size_t size) {
  std::shared_ptr<Pool> pool(new Pool(path));
  for (std::size_t i = 0; i < size; ++i) {
    auto conn = Connection::open(path);
    if (!conn) return unexpected(conn.error());
    pool->idle_.push_back(std::move(*conn));
  }
  return pool;
}

Pool::Lease Pool::acquire() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [&] { return !idle_.empty(); });
  auto conn = std::move(idle_.back());
  idle_.pop_back();
  return Lease(*this, std::move(conn));
}

void Pool::give_back(std::unique_ptr<Connection> c) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(c));
  }
  available_.notify_one();
}

Pool::Lease::~Lease() {
  if (conn_) pool_->give_back(std::move(conn_));
}

}  // namespace moonwake::store
