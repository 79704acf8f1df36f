#include "platform/SettingsStore.h"

#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {
namespace {

// How long a write waits for another program's transaction. SQLite's lock is not fair: on a busy
// machine a waiter can miss many turns in a row, and a registry write must not fail for that.
constexpr int kBusyTimeoutMs = 30000;
constexpr sqlite3_int64 kRootKeyId = 1;

// Keys: one row per key, the root included; `fold` is the full path with ASCII letters folded, the
// identity of the key. Values: one row per value; row ids give the creation order, and an
// overwrite updates the row in place so the order is kept. Names are BLOBs: they hold CP949 bytes.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS regkey(
    id INTEGER PRIMARY KEY,
    parent INTEGER,
    name BLOB NOT NULL,
    fold BLOB NOT NULL UNIQUE);
CREATE INDEX IF NOT EXISTS regkey_parent ON regkey(parent);
CREATE TABLE IF NOT EXISTS regvalue(
    id INTEGER PRIMARY KEY,
    key_id INTEGER NOT NULL,
    name BLOB NOT NULL,
    fold BLOB NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key_id, fold));
INSERT OR IGNORE INTO regkey(id, parent, name, fold) VALUES(1, NULL, x'', x'');
)sql";

// Folds ASCII letters to lower case, as the registry compares names. The second byte of a CP949
// double-byte character may fall in the ASCII letter range and is left alone.
std::string Fold(const std::string& name)
{
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c >= 0x81 && c <= 0xFE) {
            ++i;
            continue;
        }
        if (c >= 'A' && c <= 'Z')
            out[i] = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Splits "A\B\C" into its parts; the empty path is the root (no parts). Empty parts
// (a leading, trailing or doubled "\") make the path malformed.
bool SplitKey(const std::string& key, std::vector<std::string>& parts)
{
    parts.clear();
    if (key.empty())
        return true;
    size_t start = 0;
    for (;;) {
        size_t end = key.find('\\', start);
        std::string part = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty())
            return false;
        parts.push_back(std::move(part));
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

bool MakeParentDirs(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    return MakeDirs(path.substr(0, slash), 0700);
}

// SQLite gives its WAL and shared-memory files the mode of the database file, so creating that
// file 0600 first keeps all three private.
bool PrepareFile(const std::string& path)
{
    // Only a new file is opened here. Closing any descriptor of an existing store file would drop
    // the POSIX locks that this process's other connections hold on it, and another program could
    // then fold and remove the WAL under them: their later commits would reach nobody.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST || ::access(path.c_str(), R_OK | W_OK) != 0)
        return false;
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if ((st.st_mode & 0077) != 0 && st.st_uid == getuid())
        return ::chmod(path.c_str(), 0600) == 0;
    return true;
}

// Prepared statements kept per connection and SQL text (the texts are literals), so a request's
// reads and writes do not compile their SQL again each time; finalized when the connection closes.
struct CachedStmt
{
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
};
struct StmtCache
{
    std::mutex mutex;
    std::map<std::pair<sqlite3*, const char*>, CachedStmt> stmts;
};
// Never destroyed, like the process's store: code that runs during exit may still use the store.
StmtCache& Cache()
{
    static StmtCache* cache = new StmtCache;
    return *cache;
}

// Finalizes the connection's kept statements and closes it.
void CloseDb(sqlite3* db)
{
    if (!db)
        return;
    {
        std::lock_guard lock(Cache().mutex);
        auto& stmts = Cache().stmts;
        for (auto it = stmts.begin(); it != stmts.end();) {
            if (it->first.first == db) {
                sqlite3_finalize(it->second.stmt);
                it = stmts.erase(it);
            } else {
                ++it;
            }
        }
    }
    sqlite3_close_v2(db);
}

// A prepared statement, reset (and its bindings cleared) on scope exit; a statement of the same
// text that is still in use is prepared anew and finalized. Binds are 1-based.
class Stmt
{
public:
    Stmt(sqlite3* db, const char* sql)
    {
        {
            std::lock_guard lock(Cache().mutex);
            CachedStmt& c = Cache().stmts[{db, sql}];
            if (c.stmt && !c.inUse) {
                c.inUse = true;
                m_cached = &c;
                m_stmt = c.stmt;
                m_ok = true;
                return;
            }
        }
        m_ok = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) == SQLITE_OK;
        if (!m_ok)
            return;
        std::lock_guard lock(Cache().mutex);
        CachedStmt& c = Cache().stmts[{db, sql}];
        if (!c.stmt) {
            c.stmt = m_stmt;
            c.inUse = true;
            m_cached = &c;
        }
    }
    ~Stmt()
    {
        if (!m_cached) {
            sqlite3_finalize(m_stmt);
            return;
        }
        // a reset statement holds no read transaction open
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        std::lock_guard lock(Cache().mutex);
        m_cached->inUse = false;
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool Ok() const { return m_ok; }
    Stmt& Blob(int i, const std::string& bytes)
    {
        // A null pointer would bind NULL; an empty name or value is an empty BLOB.
        int rc = bytes.empty()
                     ? sqlite3_bind_zeroblob(m_stmt, i, 0)
                     : sqlite3_bind_blob(m_stmt, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        m_ok = m_ok && rc == SQLITE_OK;
        return *this;
    }
    Stmt& Int(int i, sqlite3_int64 v)
    {
        m_ok = m_ok && sqlite3_bind_int64(m_stmt, i, v) == SQLITE_OK;
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return m_ok ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    bool Exec() { return Step() == SQLITE_DONE; }
    sqlite3_int64 ColInt(int i) { return sqlite3_column_int64(m_stmt, i); }
    std::string ColBlob(int i)
    {
        const void* p = sqlite3_column_blob(m_stmt, i);
        int n = sqlite3_column_bytes(m_stmt, i);
        return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    CachedStmt* m_cached = nullptr;
    bool m_ok = false;
};

// A transaction rolled back on scope exit unless committed. Inside a batch it is a savepoint of the
// batch's transaction: its commit is the release, its rollback undoes only its own part.
class Txn
{
public:
    Txn(sqlite3* db, bool immediate, bool inBatch) : m_db(db), m_nested(inBatch)
    {
        // SQLite may have rolled the batch back itself (a full disk): then nothing more may commit
        // on its own, as it would outside the batch.
        if (m_nested && sqlite3_get_autocommit(db))
            return;
        const char* begin = m_nested ? "SAVEPOINT qx_step" : immediate ? "BEGIN IMMEDIATE" : "BEGIN";
        m_open = sqlite3_exec(db, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Txn()
    {
        if (m_open)
            Rollback();
    }
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;

    bool Ok() const { return m_open; }
    bool Commit()
    {
        if (!m_open)
            return false;
        m_open = false;
        if (sqlite3_exec(m_db, m_nested ? "RELEASE qx_step" : "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        Rollback();
        return false;
    }

private:
    void Rollback()
    {
        m_open = false;
        const char* undo = m_nested ? "ROLLBACK TO qx_step; RELEASE qx_step" : "ROLLBACK";
        sqlite3_exec(m_db, undo, nullptr, nullptr, nullptr);
    }

    sqlite3* m_db;
    bool m_nested;
    bool m_open = false;
};

struct KeyPath
{
    std::vector<std::string> parts;
    std::string fold; // folded full path
};

bool ParseKey(const std::string& key, KeyPath& out)
{
    if (!SplitKey(key, out.parts))
        return false;
    out.fold = Fold(key);
    return true;
}

// The key's row id, 0 when absent, -1 on failure.
sqlite3_int64 FindKey(sqlite3* db, const std::string& fold)
{
    Stmt s(db, "SELECT id FROM regkey WHERE fold = ?1");
    s.Blob(1, fold);
    int rc = s.Step();
    if (rc == SQLITE_ROW)
        return s.ColInt(0);
    return rc == SQLITE_DONE ? 0 : -1;
}

// Creates the key and its missing parents inside the caller's transaction. Row id, or -1.
sqlite3_int64 EnsureKey(sqlite3* db, const KeyPath& path, bool* created)
{
    if (created)
        *created = false;
    sqlite3_int64 parent = kRootKeyId;
    std::string fold;
    for (size_t i = 0; i < path.parts.size(); ++i) {
        if (i > 0)
            fold += '\\';
        fold += Fold(path.parts[i]);
        sqlite3_int64 id = FindKey(db, fold);
        if (id < 0)
            return -1;
        if (id == 0) {
            Stmt ins(db, "INSERT INTO regkey(parent, name, fold) VALUES(?1, ?2, ?3)");
            ins.Int(1, parent).Blob(2, path.parts[i]).Blob(3, fold);
            if (!ins.Exec())
                return -1;
            id = sqlite3_last_insert_rowid(db);
            if (created && i + 1 == path.parts.size())
                *created = true;
        }
        parent = id;
    }
    return parent;
}

// Ok with the value, Absent, or Failed.
StoreStatus ReadValue(sqlite3* db, sqlite3_int64 keyId, const std::string& name, RegValue& out)
{
    Stmt s(db, "SELECT type, data FROM regvalue WHERE key_id = ?1 AND fold = ?2");
    s.Int(1, keyId).Blob(2, Fold(name));
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
        out.type = static_cast<DWORD>(s.ColInt(0));
        out.data = s.ColBlob(1);
        return StoreStatus::Ok;
    }
    return rc == SQLITE_DONE ? StoreStatus::Absent : StoreStatus::Failed;
}

bool WriteValue(sqlite3* db, sqlite3_int64 keyId, const std::string& name, const RegValue& value)
{
    // The upsert keeps the row (its place in the order) and the name's first spelling.
    Stmt s(db, "INSERT INTO regvalue(key_id, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
               "ON CONFLICT(key_id, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.Int(1, keyId).Blob(2, name).Blob(3, Fold(name)).Int(4, value.type).Blob(5, value.data);
    return s.Exec();
}

} // namespace

struct SettingsStore::Impl
{
    // recursive: the operations a batch makes take it again on the batch's thread
    std::recursive_mutex mutex;
    sqlite3* db = nullptr;
    int batchDepth = 0;

    ~Impl() { Close(); }
    void Close()
    {
        CloseDb(db);
        db = nullptr;
    }
};

SettingsStore::SettingsStore(std::string path) : m_path(std::move(path)), m_impl(std::make_unique<Impl>()) {}

SettingsStore::~SettingsStore() = default;

SettingsStore& SettingsStore::Process()
{
    // Never destroyed: code that runs during exit (a log line from a destructor) may still use it.
    static SettingsStore* store = new SettingsStore(DefaultPath());
    return *store;
}

std::string SettingsStore::DefaultPath()
{
    if (const char* reg = std::getenv("QX_REGISTRY"); reg && *reg)
        return reg;
    const std::string config = PexonConfigDir();
    return config.empty() ? config : config + "/registry.db";
}

bool SettingsStore::Open()
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->db)
        return true;
    if (m_path.empty() || !MakeParentDirs(m_path) || !PrepareFile(m_path))
        return false;
    sqlite3* db = nullptr;
    // SQLite's unix layer opens every file it uses with O_CLOEXEC, so none leaks into a spawned program.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE;
    if (sqlite3_open_v2(m_path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        CloseDb(db);
        return false;
    }
    bool ok = sqlite3_busy_timeout(db, kBusyTimeoutMs) == SQLITE_OK;
    if (ok) {
        Stmt wal(db, "PRAGMA journal_mode = WAL");
        ok = wal.Step() == SQLITE_ROW && wal.ColBlob(0) == "wal";
    }
    // A commit waits for the write into the WAL, not for the disk: the registry's durability.
    if (ok)
        ok = sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
        Txn txn(db, true, false);
        ok = txn.Ok() && sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK && txn.Commit();
    }
    if (!ok) {
        CloseDb(db);
        return false;
    }
    m_impl->db = db;
    return true;
}

void SettingsStore::Close()
{
    std::lock_guard lock(m_impl->mutex);
    // closing would roll back the batch that is running on this thread
    if (m_impl->batchDepth == 0)
        m_impl->Close();
}

StoreStatus SettingsStore::KeyExists(const std::string& key)
{
    KeyPath path;
    if (!ParseKey(key, path) || !Open())
        return StoreStatus::Failed;
    std::lock_guard lock(m_impl->mutex);
    sqlite3_int64 id = FindKey(m_impl->db, path.fold);
    return id < 0 ? StoreStatus::Failed : id == 0 ? StoreStatus::Absent : StoreStatus::Ok;
}

StoreStatus SettingsStore::CreateKey(const std::string& key, bool* created)
{
    if (created)
        *created = false;
    KeyPath path;
    if (!ParseKey(key, path) || !Open())
        return StoreStatus::Failed;
    std::lock_guard lock(m_impl->mutex);
    Txn txn(m_impl->db, true, m_impl->batchDepth > 0);
    bool made = false;
    if (!txn.Ok() || EnsureKey(m_impl->db, path, &made) < 0 || !txn.Commit())
        return StoreStatus::Failed;
    if (created)
        *created = made;
    return StoreStatus::Ok;
}

StoreStatus SettingsStore::DeleteKey(const std::string& key)
{
    KeyPath path;
    if (!ParseKey(key, path) || path.parts.empty() || !Open())
        return StoreStatus::Failed;
    std::lock_guard lock(m_impl->mutex);
    sqlite3* db = m_impl->db;
    Txn txn(db, true, m_impl->batchDepth > 0);
    if (!txn.Ok())
        return StoreStatus::Failed;
    sqlite3_int64 id = FindKey(db, path.fold);
    if (id <= 0)
        return id < 0 ? StoreStatus::Failed : StoreStatus::Absent;
    // The key and every key below it: "\" is 0x5C and "]" 0x5D, so the range holds exactly the
    // paths that continue this one with a "\".
    Stmt values(db, "DELETE FROM regvalue WHERE key_id IN "
                    "(SELECT id FROM regkey WHERE fold = ?1 OR (fold >= ?2 AND fold < ?3))");
    values.Blob(1, path.fold).Blob(2, path.fold + '\\').Blob(3, path.fold + ']');
    Stmt keys(db, "DELETE FROM regkey WHERE fold = ?1 OR (fold >= ?2 AND fold < ?3)");
    keys.Blob(1, path.fold).Blob(2, path.fold + '\\').Blob(3, path.fold + ']');
    if (!values.Exec() || !keys.Exec() || !txn.Commit())
        return StoreStatus::Failed;
    return StoreStatus::Ok;
}

// Failed for a bad path, a store that cannot be opened or a failed statement; Absent for a missing
// key; else what fn returns. A write transaction (BEGIN IMMEDIATE) is committed only when fn gives Ok.
template <class Fn> StoreStatus SettingsStore::WithExistingKey(const std::string& key, bool write, Fn&& fn)
{
    KeyPath path;
    if (!ParseKey(key, path) || !Open())
        return StoreStatus::Failed;
    std::lock_guard lock(m_impl->mutex);
    sqlite3* db = m_impl->db;
    Txn txn(db, write, m_impl->batchDepth > 0);
    if (!txn.Ok())
        return StoreStatus::Failed;
    sqlite3_int64 id = FindKey(db, path.fold);
    if (id <= 0)
        return id < 0 ? StoreStatus::Failed : StoreStatus::Absent;
    StoreStatus status = fn(db, id);
    if (status == StoreStatus::Ok && write && !txn.Commit())
        return StoreStatus::Failed;
    return status;
}

StoreStatus SettingsStore::QueryValue(const std::string& key, const std::string& name, RegValue& out)
{
    return WithExistingKey(key, false, [&](sqlite3* db, sqlite3_int64 id) { return ReadValue(db, id, name, out); });
}

StoreStatus SettingsStore::SetValue(const std::string& key, const std::string& name, const RegValue& value)
{
    KeyPath path;
    if (!ParseKey(key, path) || !Open())
        return StoreStatus::Failed;
    std::lock_guard lock(m_impl->mutex);
    Txn txn(m_impl->db, true, m_impl->batchDepth > 0);
    if (!txn.Ok())
        return StoreStatus::Failed;
    sqlite3_int64 id = EnsureKey(m_impl->db, path, nullptr);
    if (id < 0 || !WriteValue(m_impl->db, id, name, value) || !txn.Commit())
        return StoreStatus::Failed;
    return StoreStatus::Ok;
}

StoreStatus SettingsStore::DeleteValue(const std::string& key, const std::string& name)
{
    return WithExistingKey(key, true, [&](sqlite3* db, sqlite3_int64 id) {
        Stmt del(db, "DELETE FROM regvalue WHERE key_id = ?1 AND fold = ?2");
        del.Int(1, id).Blob(2, Fold(name));
        if (!del.Exec())
            return StoreStatus::Failed;
        return sqlite3_changes(db) > 0 ? StoreStatus::Ok : StoreStatus::Absent;
    });
}

// Reads the rows of `sql` (bound to the key's id) into `out` through `row`.
template <class T, class RowFn>
StoreStatus ReadKeyRows(sqlite3* db, sqlite3_int64 id, const char* sql, std::vector<T>& out, RowFn row)
{
    Stmt s(db, sql);
    s.Int(1, id);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW)
        out.push_back(row(s));
    if (rc != SQLITE_DONE) {
        out.clear();
        return StoreStatus::Failed;
    }
    return StoreStatus::Ok;
}

StoreStatus SettingsStore::EnumValues(const std::string& key, std::vector<RegNamedValue>& out)
{
    out.clear();
    return WithExistingKey(key, false, [&](sqlite3* db, sqlite3_int64 id) {
        return ReadKeyRows(db, id, "SELECT name, type, data FROM regvalue WHERE key_id = ?1 ORDER BY id", out,
                           [](Stmt& s) {
                               return RegNamedValue{s.ColBlob(0), {static_cast<DWORD>(s.ColInt(1)), s.ColBlob(2)}};
                           });
    });
}

StoreStatus SettingsStore::EnumSubkeys(const std::string& key, std::vector<std::string>& out)
{
    out.clear();
    return WithExistingKey(key, false, [&](sqlite3* db, sqlite3_int64 id) {
        return ReadKeyRows(db, id, "SELECT name FROM regkey WHERE parent = ?1 ORDER BY id", out,
                           [](Stmt& s) { return s.ColBlob(0); });
    });
}

StoreStatus SettingsStore::Update(const std::string& key, const std::string& name, const UpdateFn& fn, bool* written)
{
    if (written)
        *written = false;
    KeyPath path;
    if (!ParseKey(key, path) || !Open())
        return StoreStatus::Failed;
    std::lock_guard lock(m_impl->mutex);
    sqlite3* db = m_impl->db;
    // IMMEDIATE takes the write lock before the read: a deferred transaction that read first could
    // not upgrade while another process writes, and its write would be lost to SQLITE_BUSY.
    Txn txn(db, true, m_impl->batchDepth > 0);
    if (!txn.Ok())
        return StoreStatus::Failed;
    std::optional<RegValue> current;
    sqlite3_int64 id = FindKey(db, path.fold);
    if (id < 0)
        return StoreStatus::Failed;
    if (id > 0) {
        RegValue v;
        StoreStatus st = ReadValue(db, id, name, v);
        if (st == StoreStatus::Failed)
            return st;
        if (st == StoreStatus::Ok)
            current = std::move(v);
    }
    std::optional<RegValue> next = fn(current);
    if (!next)
        return StoreStatus::Ok;
    if (id == 0)
        id = EnsureKey(db, path, nullptr);
    if (id < 0 || !WriteValue(db, id, name, *next) || !txn.Commit())
        return StoreStatus::Failed;
    if (written)
        *written = true;
    return StoreStatus::Ok;
}

StoreStatus SettingsStore::Batch(const std::function<bool()>& fn)
{
    if (!Open())
        return StoreStatus::Failed;
    std::lock_guard lock(m_impl->mutex);
    Txn txn(m_impl->db, true, m_impl->batchDepth > 0);
    if (!txn.Ok())
        return StoreStatus::Failed;
    struct Depth
    {
        int& n;
        explicit Depth(int& d) : n(d) { ++n; }
        ~Depth() { --n; }
    } depth(m_impl->batchDepth);
    if (!fn() || !txn.Commit())
        return StoreStatus::Failed;
    return StoreStatus::Ok;
}

} // namespace qx
