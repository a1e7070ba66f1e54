// A small pool of SQLite connections to the store. Statements are prepared once per
// connection and reused; every statement borrows a connection only while it runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/expected.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace moonwake::store {

struct Error {
  std::string message;
};

class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  static Expected<std::unique_ptr<Connection>, Error> open(const std::string& path);

  // The prepared statement for this text, reset and with its bindings cleared.
  Expected<sqlite3_stmt*, Error> prepare(std::string_view sql);
  // Runs one or more statements that return no rows (schema, pragmas).
  Expected<Done, Error> exec(const std::string& sql);

  sqlite3* handle() const { return db_; }
  Error last_error() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

class Pool {
 public:
  // Opens (creating when absent) the store with WAL journaling and a busy timeout.
  static Expected<std::shared_ptr<Pool>, Error> open(const std::string& path, std::size_t size = 4);

  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<Connection> c) : pool_(&pool), conn_(std::move(c)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  // Waits until a connection is free.
  Lease acquire();

  const std::string& path() const { return path_; }

 private:
  Pool(std::string path) : path_(std::move(path)) {}
  void give_back(std::unique_ptr<Connection> c);

  std::string path_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace moonwake::store
