// The update description (version.ini), the update server, the download queue and the two
// comparison rules that fill it: the updater compares file by file, the firmware starter decides on
// the writer's entry and then takes the whole set.
#pragma once

#include <map>
#include <string>
#include <vector>

class IUpdateReporter;

// The update FTP server: address INFO UPDATE_SERVER (UpdateSecrets.h), password SECURE FTPPASSWORD.
inline constexpr int kUpdatePort = 11708;
inline constexpr const char* kUpdateDownloadUser = "pexonpm";
inline constexpr const char* kUpdateUploadUser = "pexonlog";
inline constexpr const char* kUpdateLogFolder = "/LOG/POS/";
inline constexpr const char* kVersionIniName = "version.ini";
// Work folders under the installation folder.
inline constexpr const char* kUpdaterWorkFolder = "backup";
inline constexpr const char* kFlashWorkFolder = "WTemp";
// Files the comparisons and the replacement name (Linux names; the first two are compared
// upper-cased, the writer's name exactly).
inline constexpr const char* kMainProgramUpper = "QXVELABROKER";
inline constexpr const char* kUpdaterUpper = "BROKERUPDATE";
inline constexpr const char* kFlashStarterUpper = "QX_READERFLASH";
inline constexpr const char* kFlashCoreName = "QX_FlashCore";

// The control port: 11708; $QX_UPDATE_PORT (1 to 65535) points tests and the demo at a local server.
int UpdateServerPort();
// True when a FileVersion marks a release build (exactly "0.0.0.0").
bool IsReleaseFileVersion(const std::string& fileVersion);
// "RELEASE" for a release build, else "TEST".
const char* UpdateChannel(bool releaseBuild);
// The updater's folder on the server: "POS/Daemon/" + prefix + "/" + channel.
std::string UpdaterServerFolder(const std::string& versionPrefix, bool releaseBuild);
// The firmware starter's folder: "POS/ICRUpdate/RELEASE" or "POS/ICRUpdate/TEST".
std::string FlashServerFolder(bool releaseBuild);
// A served file: folder + "/" + name.
std::string ServerFilePath(const std::string& folder, const std::string& name);

// Reads a value of an INI file as the Windows private-profile reader does: section and key names
// compare case-insensitively; the first section of a name and its first key of a name win; lines
// whose first non-blank character is ";" are comments; names and values are trimmed of white space;
// one pair of enclosing quotes (" or ') is dropped; lines end with CR LF or LF; a value stops at a
// zero byte and is cut to 254 bytes, then trimmed again. Missing section, key or unreadable file: "".
std::string GetIniString(const std::string& section, const std::string& key, const std::string& file);
// GetIniString, then the leading decimal number (optional sign; text without digits gives 0),
// clamped to the 32-bit range.
int GetIniInt(const std::string& section, const std::string& key, const std::string& file);

// A parsed INI file for the same reading rules, when several values of one file are needed.
class CIniFile
{
public:
    // Reads the file; an unreadable file reads as empty (false).
    bool Load(const std::string& file);
    // Parses text as the content of a file.
    void Parse(const std::string& text);

    std::string GetString(const std::string& section, const std::string& key) const;
    int GetInt(const std::string& section, const std::string& key) const;
    // Numbers i >= 1 of the sections named "FILE<i>" (decimal without leading zeros), ascending,
    // at most `limit`: the only sections a walk over 1 ... limit can find.
    std::vector<int> FileSectionNumbers(int limit) const;

private:
    using Keys = std::map<std::string, std::string>; // upper-cased key name -> value
    const Keys* Find(const std::string& section) const;

    std::map<std::string, Keys> m_sections; // upper-cased section name; first of each name only
};

// The folder of the running program with a trailing "/" (the installation folder, or
// $QX_INSTALL_DIR). False and an empty folder when it cannot be found.
bool GetModuleFolder(std::string& folder);

// True for a plain file name: not empty, no "/" or "\", not "." or "..", no control byte. Any
// other NAME of the description counts as empty, so it can never reach outside the folders.
bool IsPlainFileName(const std::string& name);

// One queued file: its NAME as written in version.ini and its "FILE<i>" section (empty for the
// run's first download, version.ini itself).
struct UpdateQueueEntry
{
    std::string name;
    std::string section;
};

// The download queue of one run.
class CUpdateQueue
{
public:
    void Clear();
    // The run's first download: version.ini alone, no section.
    void SetVersionIni();
    void Add(const std::string& name, const std::string& section);
    int Count() const { return static_cast<int>(m_entries.size()); }
    const std::vector<UpdateQueueEntry>& Entries() const { return m_entries; }

    // Files transferred so far in the current pass (progress display); Clear sets it to 0.
    int m_done = 0;

private:
    std::vector<UpdateQueueEntry> m_entries;
};

// The two programs that run the engine; each has its own comparison, replacement and cleaning.
enum class UpdateRule
{
    Updater,       // BrokerUpdate: work folder "backup", passive transfers
    FlashStarter,  // QX_ReaderFlash: work folder "WTemp", active transfers
};

// One program's run of the engine: what it is configured with and what the run builds up.
struct UpdateContext
{
    UpdateRule rule = UpdateRule::Updater;
    std::string installDir;   // installation folder, trailing "/"
    std::string serverFolder; // update folder on the server
    bool releaseBuild = false; // the firmware starter's own release flag (its comparison)
    IUpdateReporter* reporter = nullptr; // may be null

    CUpdateQueue queue;
    std::string newMainVersion; // VERSION of the main program's entry (updater comparison)

    // "backup" or "WTemp".
    const char* WorkFolderName() const;
    // installDir + work folder + "/".
    std::string WorkDir() const;
    // WorkDir() + "version.ini".
    std::string VersionIniPath() const;
    // Where a download of `name` lands: WorkDir() + name + ".qxpart". Only the check gives a served
    // file its own name (version.ini takes it when its download is complete).
    std::string DownloadPath(const std::string& name) const;
    // Passive data connection: the updater only.
    bool Passive() const { return rule == UpdateRule::Updater; }
};

// Result values of both comparisons.
inline constexpr int kCompareNoDescription = 0; // FILE_COUNT below 1 (firmware: writer without VERSION)
inline constexpr int kCompareQueued = 1;        // the queue holds what is to be downloaded
inline constexpr int kCompareCurrent = 2;       // everything is current
inline constexpr int kCompareNothing = 3;       // nothing to download

// The comparison of the context's rule over its version.ini and installation folder. The updater's
// sets newMainVersion and, with result 1, the reporter's file range 0 ... queue count. FILE_COUNT
// up to 2^31-1 walks only the sections the file holds, in number order, allocating nothing for
// the count.
int CompareVersions(UpdateContext& context);
int CompareVersionsUpdater(UpdateContext& context);
int CompareVersionsFlash(UpdateContext& context);
