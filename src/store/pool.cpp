#include "store/pool.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "shared/log.hpp"

namespace moonwake::store {

namespace {

auto logger() {
  static auto l = log::get("moonwake::store");
  return l;
}

constexpr int busy_timeout_ms = 5000;
// How often the watcher looks at the store's file, and the least time between two reopenings
// of every connection: a store that stays read-only is not reopened for each write.
constexpr auto watch_period = std::chrono::milliseconds(500);
constexpr auto reopen_spacing = std::chrono::seconds(1);
// How long a reopening waits for the readers in use; reads are short, and one that is not back
// by then leaves the reopening to a later try.
constexpr auto drain_limit = std::chrono::seconds(2);

// Failures a fresh connection can mend: a file that was read-only when it was opened, an I/O
// error, a file that could not be opened, a lock state SQLite could not sort out. A busy store
// is none of them: it is only waiting for another writer to finish.
bool reopen_mends(int code) {
  switch (code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

// The store holds password hashes and the exchange key id: only its owner may read it, whatever
// the umask. SQLite gives the -wal and -shm files the permissions of the database file.
void create_private(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;  // present already, or not creatable: SQLite says why when it opens it
  (void)::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

Connection::~Connection() { close(); }

void Connection::close() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  closed_reason_ = "the store is not open";
}

Expected<std::unique_ptr<Connection>, Error> Connection::open(const std::string& path, bool create) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e{db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), db ? sqlite3_extended_errcode(db) : rc};
    sqlite3_close_v2(db);
    return unexpected(std::move(e));
  }
  std::unique_ptr<Connection> conn(new Connection(path, db));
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

Expected<Done, Error> Connection::reopen() {
  close();
  auto fresh = open(path_, false);
  if (!fresh) {
    closed_reason_ = "the store is not open: " + fresh.error().message;
    return unexpected(fresh.error());
  }
  db_ = std::exchange((*fresh)->db_, nullptr);
  closed_reason_.clear();
  needs_reopen_ = false;
  return Done{};
}

Error Connection::note(Error e) const {
  if (reopen_mends(e.code)) needs_reopen_ = true;
  return e;
}

Error Connection::last_error() const {
  if (db_ == nullptr) return note(Error{closed_reason_, SQLITE_CANTOPEN});
  return note(Error{sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)});
}

bool Connection::read_only() const { return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1; }

bool Connection::has_moved() const {
  int moved = 0;
  return db_ != nullptr && sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
         moved != 0;
}

Expected<sqlite3_stmt*, Error> Connection::prepare(std::string_view sql) {
  if (db_ == nullptr) return unexpected(last_error());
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
  if (db_ == nullptr) return unexpected(last_error());
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    Error e{msg ? msg : sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)};
    sqlite3_free(msg);
    return unexpected(note(std::move(e)));
  }
  return Done{};
}

Expected<std::shared_ptr<Pool>, Error> Pool::open(const std::string& path, Options options) {
  options.readers = std::max<std::size_t>(1, options.readers);
  create_private(path);
  std::shared_ptr<Pool> pool(new Pool(path, std::move(options)));
  auto writer = Connection::open(path, true);
  if (!writer) return unexpected(writer.error());
  pool->writer_ = std::move(*writer);
  for (std::size_t i = 0; i < pool->options_.readers; ++i) {
    auto conn = Connection::open(path, false);
    if (!conn) return unexpected(conn.error());
    pool->idle_.push_back(std::move(*conn));
  }
  pool->remember_logs();
  pool->watcher_ = std::thread(&Pool::watch, pool.get());
  return pool;
}

Pool::~Pool() {
  {
    std::lock_guard lock(watch_mutex_);
    stopping_ = true;
  }
  watch_wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  idle_.clear();
  writer_.reset();
  // The old store's log, left at the path, would be read as the next file's at the next start.
  if (moved_) (void)remove_stale_logs();
}

Pool::Lease::~Lease() {
  if (conn_) pool_->give_back(std::move(conn_), writer_);
}

void Pool::give_back(std::unique_ptr<Connection> c, bool writer) {
  {
    std::lock_guard lock(mutex_);
    if (c->needs_reopen()) reopen_wanted_ = true;
    if (writer) {
      writer_ = std::move(c);
    } else {
      idle_.push_back(std::move(c));
    }
  }
  if (writer) {
    writer_free_.notify_one();
  } else {
    readers_free_.notify_all();  // a reopening may be waiting for every reader
  }
}

Pool::Lease Pool::acquire() {
  std::unique_lock lock(mutex_);
  readers_free_.wait(lock, [&] { return !draining_ && !idle_.empty(); });
  auto conn = std::move(idle_.back());
  idle_.pop_back();
  return Lease(*this, std::move(conn), false);
}

Expected<Pool::Lease, Error> Pool::writer() {
  std::unique_ptr<Connection> conn;
  bool reopen = false;
  {
    std::unique_lock lock(mutex_);
    writer_free_.wait(lock, [&] { return writer_ != nullptr; });
    if (moved_) return unexpected(Error{std::string(moved_message), SQLITE_READONLY_DBMOVED});
    conn = std::move(writer_);
    reopen = (reopen_wanted_ || conn->read_only() || conn->handle() == nullptr) &&
             std::chrono::steady_clock::now() - last_reopen_ >= reopen_spacing;
  }
  Lease lease(*this, std::move(conn), true);
  if (lease->has_moved()) {
    note_moved(*lease);
    return unexpected(Error{std::string(moved_message), SQLITE_READONLY_DBMOVED});
  }
  if (reopen) reopen_in_place(lease);
  return lease;
}

std::optional<Pool::Lease> Pool::try_writer() {
  std::unique_lock lock(mutex_);
  if (writer_ == nullptr) return std::nullopt;
  auto conn = std::move(writer_);
  lock.unlock();
  return Lease(*this, std::move(conn), true);
}

Expected<Done, Error> Pool::transaction(const std::function<Expected<Done, Error>(Connection&)>& body) {
  auto w = writer();
  if (!w) return unexpected(w.error());
  Connection& conn = **w;
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) return begun;
  auto done = body(conn);
  if (done) {
    auto committed = conn.exec("COMMIT");
    if (committed) return committed;
    done = std::move(committed);
  }
  (void)conn.exec("ROLLBACK");
  return done;
}

std::optional<Error> Pool::write_blocker() {
  auto w = writer();
  if (!w) return w.error();
  Connection& conn = **w;
  if (conn.handle() == nullptr) return conn.last_error();
  if (conn.read_only()) return Error{"the database file is read-only", SQLITE_READONLY};
  // The file may be writable and its -wal or -shm file not: only taking the write lock tells.
  sqlite3_busy_timeout(conn.handle(), 0);
  auto begun = conn.exec("BEGIN IMMEDIATE");
  sqlite3_busy_timeout(conn.handle(), busy_timeout_ms);
  if (begun) {
    (void)conn.exec("ROLLBACK");
    return std::nullopt;
  }
  // Another writer holding the store says nothing about its files.
  if ((begun.error().code & 0xff) == SQLITE_BUSY) return std::nullopt;
  return begun.error();
}

bool Pool::wait_for_readers(std::unique_lock<std::mutex>& lock) {
  draining_ = true;
  if (readers_free_.wait_for(lock, drain_limit, [&] { return idle_.size() == options_.readers; })) return true;
  draining_ = false;
  readers_free_.notify_all();
  return false;
}

void Pool::release_readers() {
  {
    std::lock_guard lock(mutex_);
    draining_ = false;
  }
  readers_free_.notify_all();
}

// SQLite keeps one set of locks and one shared-memory index per file for all of a process's
// connections, and a connection opened beside a read-only one is read-only too: so every
// connection is closed before any opens again.
void Pool::reopen_in_place(Lease& writer) {
  {
    std::unique_lock lock(mutex_);
    last_reopen_ = std::chrono::steady_clock::now();
    reopen_wanted_ = false;
    if (!wait_for_readers(lock)) {
      reopen_wanted_ = true;
      return;
    }
  }
  // Every reader is idle and held back until release_readers: none is touched elsewhere.
  const bool was_writable = writer->handle() != nullptr && !writer->read_only() && !writer->needs_reopen();
  for (auto& r : idle_) r->close();
  writer->close();
  auto opened = writer->reopen();
  for (auto& r : idle_) (void)r->reopen();
  remember_logs();
  release_readers();
  // Logged once while the same failure lasts, not at every try.
  if (!opened) {
    if (opened.error().message == reopen_problem_) return;
    reopen_problem_ = opened.error().message;
    logger()->error("cannot open the store {} again: {}", path_, reopen_problem_);
    return;
  }
  reopen_problem_.clear();
  if (!was_writable && !writer->read_only()) logger()->info("opened the store {} again", path_);
}

void Pool::note_moved(Connection& writer) {
  {
    std::lock_guard lock(mutex_);
    if (moved_) return;
    moved_ = true;
    replacement_problem_.clear();
  }
  logger()->error("the store file {} was moved or deleted: changes are refused until a store is back at that path",
                  path_);
  // A file that was moved rather than deleted gets every change made so far.
  (void)writer.exec("PRAGMA wal_checkpoint(PASSIVE)");
}

// A file is at the path again after the store there went away. The old store's -wal and -shm
// files, if still at the path, would be read as the new file's own and damage it: they go before
// the new file is opened (the old file has had every change checkpointed into it).
void Pool::take_replacement(Lease& writer) {
  auto refuse = [&](const std::string& why) {
    if (why == replacement_problem_) return;
    replacement_problem_ = why;
    logger()->error("the file now at {} is not used as the store: {}", path_, why);
  };
  if (!remove_stale_logs()) {
    refuse("the old store's -wal and -shm files beside it cannot be removed");
    return;
  }
  auto fresh = Connection::open(path_, false);
  if (!fresh) return refuse(fresh.error().message);
  if (options_.check) {
    if (auto usable = options_.check(**fresh); !usable) return refuse(usable.error().message);
  }
  {
    std::unique_lock lock(mutex_);
    if (!wait_for_readers(lock)) return;
  }
  for (auto& r : idle_) r->close();
  writer.conn_ = std::move(*fresh);
  for (auto& r : idle_) (void)r->reopen();
  remember_logs();
  {
    std::lock_guard lock(mutex_);
    moved_ = false;
    reopen_wanted_ = false;
    replacement_problem_.clear();
  }
  release_readers();
  logger()->info("the store {} is open again", path_);
}

void Pool::remember_logs() {
  auto id_of = [](const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return FileId{};
    return FileId{st.st_dev, st.st_ino};
  };
  wal_ = id_of(path_ + "-wal");
  shm_ = id_of(path_ + "-shm");
}

bool Pool::remove_stale_logs() {
  bool removed = true;
  for (auto [suffix, id] : {std::pair{"-wal", wal_}, std::pair{"-shm", shm_}}) {
    std::string name = path_ + suffix;
    struct stat st {};
    if (id.ino == 0 || ::stat(name.c_str(), &st) != 0) continue;
    if (st.st_dev != id.dev || st.st_ino != id.ino) continue;  // the new file's own
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) removed = false;
  }
  return removed;
}

void Pool::watch() {
  std::unique_lock wake(watch_mutex_);
  while (!watch_wake_.wait_for(wake, watch_period, [&] { return stopping_; })) {
    wake.unlock();
    bool moved = false;
    bool wanted = false;
    {
      std::lock_guard lock(mutex_);
      moved = moved_;
      wanted = reopen_wanted_ && std::chrono::steady_clock::now() - last_reopen_ >= reopen_spacing;
    }
    bool settled = false;
    if (moved) {
      // A file still being copied into place is left until it has stopped changing.
      FileState now;
      if (struct stat st {}; ::stat(path_.c_str(), &st) == 0) {
        now = {st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
      }
      settled = now.size >= 0 && now == arrival_;
      arrival_ = now;
    }
    if (!moved || settled) {
      // A write in progress holds the writer and looks for itself.
      if (auto w = try_writer()) {
        if (moved) {
          take_replacement(*w);
        } else if ((*w)->has_moved()) {
          note_moved(**w);
        } else if (wanted) {
          reopen_in_place(*w);
        }
      }
    }
    wake.lock();
  }
}

}  // namespace moonwake::store
