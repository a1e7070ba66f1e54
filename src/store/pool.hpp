// The store's connections: readers, which in WAL mode never wait for a writer, and one writer,
// taken by one thread at a time. Statements are prepared once per connection and reused; every
// statement borrows a connection only while it runs.
//
// The pool also keeps the store usable through faults that need no restart: a connection left
// read-only, or broken by an I/O error, is opened again; a store file moved or deleted under the
// engine is noticed, writes are refused until a usable store is back at the path, and then every
// connection moves to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shared/expected.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace moonwake::store {

struct Error {
  std::string message;
  int code = 0;  // SQLite's extended result code; 0 when the failure is not SQLite's
};

// The text of a write refused because the file at the store's path is no longer the open one.
inline constexpr std::string_view moved_message = "the store file was moved or deleted";

class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the store with WAL journaling and a busy timeout; `create` makes the file when absent.
  static Expected<std::unique_ptr<Connection>, Error> open(const std::string& path, bool create = true);

  // The prepared statement for this text, reset and with its bindings cleared.
  Expected<sqlite3_stmt*, Error> prepare(std::string_view sql);
  // Runs one or more statements that return no rows (schema, pragmas).
  Expected<Done, Error> exec(const std::string& sql);

  // Null while the connection is closed (its reopening failed): every statement then fails.
  sqlite3* handle() const { return db_; }
  Error last_error() const;

  // Whether SQLite opened the file for reading only.
  bool read_only() const;
  // Whether the file at the path is no longer the one this connection has open.
  bool has_moved() const;
  // Whether a failure since the last opening is one that opening again can mend.
  bool needs_reopen() const { return needs_reopen_; }

 private:
  Connection(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  friend class Pool;

  void close();
  Expected<Done, Error> reopen();
  Error note(Error e) const;

  std::string path_;
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::string closed_reason_;
  mutable bool needs_reopen_ = false;
};

class Pool {
 public:
  // Checks a store found at the path after the open one went away, creating what it lacks;
  // a failure leaves the engine waiting for a usable one.
  using Check = std::function<Expected<Done, Error>(Connection&)>;

  struct Options {
    std::size_t readers = 4;
    Check check;
  };

  // Opens (creating when absent, readable by its owner only) the store.
  static Expected<std::shared_ptr<Pool>, Error> open(const std::string& path, Options options);
  static Expected<std::shared_ptr<Pool>, Error> open(const std::string& path, std::size_t readers = 4) {
    return open(path, Options{readers, {}});
  }
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  class Lease {
   public:
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    friend class Pool;
    Lease(Pool& pool, std::unique_ptr<Connection> c, bool writer)
        : pool_(&pool), conn_(std::move(c)), writer_(writer) {}
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
    bool writer_;
  };

  // A reader; waits only while every reader is in use.
  Lease acquire();
  // The writer, once no other thread holds it. Refused while the store file is moved or deleted.
  Expected<Lease, Error> writer();
  // Runs body on the writer inside one transaction: all of its changes are stored, or none.
  Expected<Done, Error> transaction(const std::function<Expected<Done, Error>(Connection&)>& body);

  // Why a write would fail now for a reason of the store's files (read-only ones, say), if it would.
  std::optional<Error> write_blocker();

  const std::string& path() const { return path_; }

 private:
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
  };

  Pool(std::string path, Options options) : path_(std::move(path)), options_(std::move(options)) {}
  void give_back(std::unique_ptr<Connection> c, bool writer);
  std::optional<Lease> try_writer();
  bool wait_for_readers(std::unique_lock<std::mutex>& lock);
  void release_readers();
  void reopen_in_place(Lease& writer);
  void note_moved(Connection& writer);
  void take_replacement(Lease& writer);
  void remember_logs();
  bool remove_stale_logs();
  void watch();

  std::string path_;
  Options options_;

  std::mutex mutex_;
  std::condition_variable readers_free_;
  std::condition_variable writer_free_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::unique_ptr<Connection> writer_;
  bool draining_ = false;        // readers are held back while every connection is opened again
  bool reopen_wanted_ = false;   // a connection met a failure that opening again can mend
  bool moved_ = false;           // the file at the path is not the open store
  std::string replacement_problem_;  // why the file now at the path is not used, as last logged
  std::string reopen_problem_;       // why the store could not be opened again, as last logged
  std::chrono::steady_clock::time_point last_reopen_{};
  FileId wal_, shm_;  // the logs of the open store, told apart from a later store's

  struct FileState {
    ino_t ino = 0;
    off_t size = -1;
    time_t sec = 0;
    long nsec = 0;
    bool operator==(const FileState&) const = default;
  };
  FileState arrival_;  // the file at the path as the watcher last saw it while the store was away

  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace moonwake::store
