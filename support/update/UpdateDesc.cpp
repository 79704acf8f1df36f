/*
 * Reads the update description the way the Windows private-profile reader does and decides from it
 * what a run downloads. CIniFile::Load reads the whole file, Parse keeps only the first section
 * and the first key of each upper-cased name, and GetString and GetInt look values up.
 * GetIniString and GetIniInt load a fresh CIniFile on every call. CompareVersions picks the rule's
 * comparison; each comparison loads version.ini from the work folder, walks the FILE sections
 * numbered 1 to FILE_COUNT and fills the context's queue. UpdateContext builds every work-folder
 * path from installDir and the rule.
 */
#include "support/update/UpdateDesc.h"

#include "platform/Paths.h"
#include "shared/common/FileFn.h"
#include "shared/common/UpdaterProof.h"
#include "support/update/UpdateReporter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The private-profile reader's buffer holds 255 bytes with its zero byte.
constexpr std::size_t kMaxIniValue = 254;

// ASCII white space only: CP949 lead and trail bytes are never one of these, so trimming can never
// cut into a double-byte character.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Trims both ends; an all-blank text gives an empty string, because begin reaches end before the
// second loop runs.
std::string Trim(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Only ASCII a to z change, so bytes of 0x80 and above (CP949) stay as they are.
std::string Upper(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The order matters: cut at the first zero byte, trim, drop one matching pair of quotes, cut to
// 254 bytes, then trim again. For example, ` "ab " ` trims to `"ab "`, loses its quotes to `ab `,
// and the last trim gives `ab`.
std::string ValueOf(std::string raw)
{
    raw = Trim(raw.substr(0, raw.find('\0')));
    // Quotes are dropped only when both ends hold the same quote character; a lone `"` or a pair
    // like `"x'` stays as written.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
        raw = raw.substr(1, raw.size() - 2);
    if (raw.size() > kMaxIniValue)
        raw.resize(kMaxIniValue);
    return Trim(raw);
}

// "FILE<i>" (upper-cased), i decimal without leading zeros, 1 to INT_MAX; else 0.
int FileSectionNumber(const std::string& upperName)
{
    constexpr std::size_t kPrefix = 4;
    // "FILE" alone, "FILE0" and "FILE01" all give 0, so each number has exactly one spelling.
    if (upperName.size() <= kPrefix || upperName.compare(0, kPrefix, "FILE") != 0 || upperName[kPrefix] == '0')
        return 0;
    long long n = 0;
    for (std::size_t i = kPrefix; i < upperName.size(); ++i) {
        const char c = upperName[i];
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
        // The check runs after every digit, so n stays far inside long long; "FILE2147483648"
        // gives 0.
        if (n > INT_MAX)
            return 0;
    }
    return static_cast<int>(n);
}

// Skips leading blanks, takes one optional sign, then reads digits up to the first non-digit. For
// example, "  -12ab" gives -12, and "abc" or "" gives 0.
int LeadingNumber(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        // The cap is INT_MAX + 1 rather than INT_MAX, so "-2147483648" still gives INT_MIN while
        // "2147483648" clamps to INT_MAX.
        if (n > static_cast<long long>(INT_MAX) + 1)
            n = static_cast<long long>(INT_MAX) + 1; // clamped, the rest still read
    }
    if (negative)
        return static_cast<int>(-n < INT_MIN ? INT_MIN : -n);
    return static_cast<int>(n > INT_MAX ? INT_MAX : n);
}

bool Exists(const std::string& path)
{
    // access follows symbolic links, so a dangling link counts as missing.
    return ::access(path.c_str(), F_OK) == 0;
}

} // namespace

int UpdateServerPort()
{
    // The whole text must be a number from 1 to 65535; "12x", "0" or "70000" fall back to
    // kUpdatePort.
    if (const char* text = std::getenv("QX_UPDATE_PORT"); text && *text) {
        char* end = nullptr;
        errno = 0;
        const long port = std::strtol(text, &end, 10);
        if (errno == 0 && *end == '\0' && port >= 1 && port <= 65535)
            return static_cast<int>(port);
    }
    return kUpdatePort;
}

bool IsReleaseFileVersion(const std::string& fileVersion)
{
    return fileVersion == "0.0.0.0";
}

const char* UpdateChannel(bool releaseBuild)
{
    return releaseBuild ? "RELEASE" : "TEST";
}

std::string UpdaterServerFolder(const std::string& versionPrefix, bool releaseBuild)
{
    return "POS/Daemon/" + versionPrefix + "/" + UpdateChannel(releaseBuild);
}

std::string FlashServerFolder(bool releaseBuild)
{
    return std::string("POS/ICRUpdate/") + UpdateChannel(releaseBuild);
}

std::string ServerFilePath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

bool CIniFile::Load(const std::string& file)
{
    // The map is cleared first, so after a failed load every lookup returns "".
    m_sections.clear();
    // plain reads: a folder or a device reads as an unreadable file, and nothing throws
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    std::string text;
    // Only a regular file is read; the loop never starts for anything else.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char chunk[8192];
    while (ok) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // An interrupted read is retried; any other read error fails the whole load.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok)
        return false;
    Parse(text);
    return true;
}

void CIniFile::Parse(const std::string& text)
{
    m_sections.clear();
    Keys* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The CR of a CR LF line stays in the slice, and Trim removes it because '\r' is blank.
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string line = Trim(text.substr(pos, eol - pos));
        pos = eol + 1;
        // The comment test comes after trimming, so blanks before ";" still make a comment.
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // The name runs from after '[' to the first ']', or to the line's end when there is
            // none; "[ file1 ]x" gives "FILE1".
            const std::string name = Upper(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            // a later section of a name already seen is never read
            auto [it, added] = m_sections.try_emplace(name);
            // A repeated section sets current to null, so its keys are skipped until the next new
            // section.
            current = added ? &it->second : nullptr;
            continue;
        }
        const std::size_t eq = line.find('=');
        // Lines before any section, and lines without '=', are ignored.
        if (!current || eq == std::string::npos)
            continue;
        std::string key = Upper(Trim(line.substr(0, eq)));
        // The first key of a name wins; later values are dropped.
        if (current->find(key) == current->end())
            current->emplace(std::move(key), ValueOf(line.substr(eq + 1)));
    }
}

const CIniFile::Keys* CIniFile::Find(const std::string& section) const
{
    // Lookups are upper-cased the same way the stored names are, so names compare
    // case-insensitively.
    auto it = m_sections.find(Upper(section));
    return it == m_sections.end() ? nullptr : &it->second;
}

std::string CIniFile::GetString(const std::string& section, const std::string& key) const
{
    const Keys* keys = Find(section);
    if (!keys)
        return {};
    auto it = keys->find(Upper(key));
    return it == keys->end() ? std::string() : it->second;
}

int CIniFile::GetInt(const std::string& section, const std::string& key) const
{
    // A missing key gives "" and so 0.
    return LeadingNumber(GetString(section, key));
}

std::vector<int> CIniFile::FileSectionNumbers(int limit) const
{
    std::vector<int> numbers;
    // The map walks the names in string order ("FILE10" before "FILE2"), so the numbers are sorted
    // afterwards.
    for (const auto& entry : m_sections) {
        const int n = FileSectionNumber(entry.first);
        if (n >= 1 && n <= limit)
            numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string GetIniString(const std::string& section, const std::string& key, const std::string& file)
{
    CIniFile ini;
    // Load's result is not checked: an unreadable file leaves the map empty and the lookup returns
    // "".
    ini.Load(file);
    return ini.GetString(section, key);
}

int GetIniInt(const std::string& section, const std::string& key, const std::string& file)
{
    // Each call reads and parses the file again.
    return LeadingNumber(GetIniString(section, key, file));
}

bool GetModuleFolder(std::string& folder)
{
    folder = qx::InstallDir();
    // Paths are built by plain concatenation, so a folder without a trailing '/' is refused.
    if (folder.empty() || folder.back() != '/') {
        folder.clear();
        return false;
    }
    return true;
}

bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        // Comparing as unsigned char lets bytes of 0x80 and above (CP949 names) pass, while
        // separators, control bytes and DEL are refused.
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

void CUpdateQueue::Clear()
{
    m_entries.clear();
    // Releases the capacity as well as the entries, and resets the progress count.
    m_entries.shrink_to_fit();
    m_done = 0;
}

void CUpdateQueue::SetVersionIni()
{
    Clear();
    m_entries.push_back({kVersionIniName, {}});
}

void CUpdateQueue::Add(const std::string& name, const std::string& section)
{
    m_entries.push_back({name, section});
}

const char* UpdateContext::WorkFolderName() const
{
    return rule == UpdateRule::Updater ? kUpdaterWorkFolder : kFlashWorkFolder;
}

std::string UpdateContext::WorkDir() const
{
    // For example, installDir "/x/" with the updater rule gives "/x/backup/".
    return installDir + WorkFolderName() + "/";
}

std::string UpdateContext::VersionIniPath() const
{
    return WorkDir() + kVersionIniName;
}

std::string UpdateContext::DownloadPath(const std::string& name) const
{
    return WorkDir() + name + kGFDownloadSuffix;
}

namespace {

std::string FileSectionName(int i)
{
    return "FILE" + std::to_string(i);
}

// NAME of a file section; one that is not a plain file name counts as empty.
std::string PlainName(const CIniFile& ini, const std::string& section)
{
    std::string name = ini.GetString(section, "NAME");
    return IsPlainFileName(name) ? name : std::string();
}

} // namespace

int CompareVersionsUpdater(UpdateContext& context)
{
    CIniFile ini;
    ini.Load(context.VersionIniPath());
    const int n = ini.GetInt("COUNT", "FILE_COUNT");
    if (n < 1)
        return kCompareNoDescription;
    context.queue.Clear();
    // sections missing from the file skip like an empty VERSION, so they only keep current below n
    long long current = 0;
    for (int i : ini.FileSectionNumbers(n)) {
        const std::string section = FileSectionName(i);
        const std::string version = ini.GetString(section, "VERSION");
        if (version.empty())
            continue;
        const std::string name = PlainName(ini, section);
        if (name.empty())
            continue;
        // This is set whether or not the main program turns out to be current.
        if (Upper(name) == kMainProgramUpper)
            context.newMainVersion = version;
        const std::string installed = context.installDir + name;
        // A file that is not installed is queued without any version check.
        if (Exists(installed)) {
            std::string productVersion;
            if (!GFGetFileVersion(productVersion, installed, "ProductVersion"))
                continue; // neither current nor queued
            if (productVersion == version) {
                ++current;
                continue;
            }
        }
        context.queue.Add(name, section);
    }
    // This test comes before the queue test, so an all-current description never reports
    // kCompareNothing.
    if (current == n)
        return kCompareCurrent;
    if (context.queue.Count() == 0)
        return kCompareNothing;
    // The reporter may be null, and the range is set only when files are queued.
    if (context.reporter)
        context.reporter->SetFileRange(context.queue.Count());
    return kCompareQueued;
}

int CompareVersionsFlash(UpdateContext& context)
{
    context.queue.Clear();
    CIniFile ini;
    ini.Load(context.VersionIniPath());
    const int n = ini.GetInt("COUNT", "FILE_COUNT");
    if (n < 1)
        return kCompareNoDescription;
    const std::vector<int> numbers = ini.FileSectionNumbers(n);
    std::string keySection;
    for (int i : numbers) {
        // The NAME is compared exactly, not upper-cased, and the first matching section in number
        // order is the writer's.
        if (ini.GetString(FileSectionName(i), "NAME") == kFlashCoreName) {
            keySection = FileSectionName(i);
            break;
        }
    }
    if (keySection.empty())
        return kCompareNothing;
    const std::string version = ini.GetString(keySection, "VERSION");
    if (version.empty())
        return kCompareNoDescription;
    const std::string writer = context.installDir + kFlashCoreName;
    std::string productVersion;
    // Only a release build can be current; a test build downloads the set again on every run.
    if (context.releaseBuild && Exists(writer) && GFGetFileVersion(productVersion, writer, "ProductVersion") &&
        productVersion == version)
        return kCompareCurrent;
    // the whole set again, whatever each VERSION says
    for (int i : numbers) {
        const std::string section = FileSectionName(i);
        const std::string name = PlainName(ini, section);
        // Names that are not plain are left out of the queue silently.
        if (!name.empty())
            context.queue.Add(name, section);
    }
    return kCompareQueued;
}

int CompareVersions(UpdateContext& context)
{
    return context.rule == UpdateRule::Updater ? CompareVersionsUpdater(context) : CompareVersionsFlash(context);
}
