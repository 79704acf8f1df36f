// The settings store: stands in for the HKEY_CURRENT_USER registry (RegCreateKeyEx, RegQueryValueEx,
// RegSetValueEx, RegDeleteValue, RegDeleteTree, RegEnumValue, RegEnumKeyEx). One SQLite file shared by
// all programs of the user: $QX_REGISTRY, else $XDG_CONFIG_HOME/pexon/registry.db (~/.config when
// XDG_CONFIG_HOME is unset); mode 0600, WAL, safe against the other programs writing at the same time.
// Durability is the registry's: WAL with synchronous = NORMAL, so a commit is in the kernel's hands
// when it returns and survives the crash or kill of any process; only a power loss may drop the last
// commits (as the registry's lazy flush may). The file is never corrupted by either.
// Key paths are written with "\" ("SOFTWARE\PEXON\VELAPOSSECUREDM\INFO"); key and value names compare
// case-insensitively for ASCII letters and keep the spelling they were created with. Names and text
// values are CP949 bytes.
#pragma once

#include "platform/WinTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx {

enum class StoreStatus {
    Ok,
    Absent, // the key or value does not exist
    Failed, // the store cannot be opened, a name is malformed, or SQLite failed
};

// A stored value: its registry type (REG_SZ ... as numbered in WinTypes.h, any other number kept)
// and its exact bytes.
struct RegValue
{
    DWORD type = REG_NONE;
    std::string data;

    bool operator==(const RegValue&) const = default;
};

struct RegNamedValue
{
    std::string name; // spelling of creation
    RegValue value;
};

// One connection to the store file, opened lazily on first use and guarded by a mutex, so any thread
// may call it. Operations never throw; a store that cannot be opened fails every operation.
class SettingsStore
{
public:
    explicit SettingsStore(std::string path);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The process's store at DefaultPath() (path read once, at the first call).
    static SettingsStore& Process();
    // $QX_REGISTRY, else $XDG_CONFIG_HOME/pexon/registry.db, else ~/.config/pexon/registry.db.
    static std::string DefaultPath();

    const std::string& Path() const { return m_path; }
    // Opens the store when not open yet; false when it cannot be opened.
    bool Open();
    // Closes the connection (a clean close folds the WAL back into the file); the next operation
    // opens it again. Programs call it on the Process() store at the end of main.
    void Close();

    // Ok or Absent. The empty path is the root key, which always exists.
    StoreStatus KeyExists(const std::string& key);
    // Creates the key and its missing parents; Ok also when it existed. `created` tells which.
    StoreStatus CreateKey(const std::string& key, bool* created = nullptr);
    // Deletes the key with all its subkeys and values (the root key cannot be deleted).
    StoreStatus DeleteKey(const std::string& key);

    StoreStatus QueryValue(const std::string& key, const std::string& name, RegValue& out);
    // Creates the key when needed. An existing value keeps its place in the enumeration order.
    StoreStatus SetValue(const std::string& key, const std::string& name, const RegValue& value);
    StoreStatus DeleteValue(const std::string& key, const std::string& name);
    // Values and subkeys in creation order.
    StoreStatus EnumValues(const std::string& key, std::vector<RegNamedValue>& out);
    StoreStatus EnumSubkeys(const std::string& key, std::vector<std::string>& out);

    // Atomic read-then-write across threads and processes: `fn` gets the present value (none when
    // the key or value is absent) and returns the value to store, or none to leave it alone. It runs
    // inside one BEGIN IMMEDIATE transaction and must not call the store itself.
    using UpdateFn = std::function<std::optional<RegValue>(const std::optional<RegValue>& current)>;
    // `written` (optional) tells whether fn asked for a write that was then made.
    StoreStatus Update(const std::string& key, const std::string& name, const UpdateFn& fn, bool* written = nullptr);

    // Several operations as one write: fn runs inside one BEGIN IMMEDIATE transaction and calls this
    // store (from the same thread) as usual; each of its operations is a savepoint of the batch, so
    // one that fails leaves nothing of itself and fn decides whether to go on. Other threads wait on
    // the connection until the batch ends, other programs on the busy timeout: keep fn short.
    // Ok when fn returned true and the commit was made; Failed, with nothing of the batch stored,
    // when the store cannot be opened or locked, fn returned false, or the commit failed. A batch
    // inside a batch is a savepoint of the outer one. Close() is ignored while a batch runs.
    StoreStatus Batch(const std::function<bool()>& fn);

private:
    struct Impl;
    // Runs fn(db, keyId) for an existing key in one transaction under the connection lock.
    template <class Fn> StoreStatus WithExistingKey(const std::string& key, bool write, Fn&& fn);
    std::string m_path;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qx
