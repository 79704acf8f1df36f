#include "support/journalpost/LogArchive.h"

#include "platform/Clock.h"
#include "platform/PrivateFile.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kTidLength = 10;
constexpr const char* kEmptyTid = "0000000000";

// The log files of the folder in directory order; false when the folder cannot be read.
bool ListLogFiles(const std::string& logDir, std::vector<std::string>& names)
{
    DIR* dir = opendir(logDir.c_str());
    if (!dir)
        return false;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !IsLogFileName(name))
            continue;
        struct stat st{};
        // a dangling link is no folder: it is listed, and reading it fails the archive
        if (stat((logDir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        names.push_back(name);
    }
    closedir(dir);
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& data)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

// Adds the bytes as an entry; libzip owns the copy from then on.
bool AddEntry(zip_t* archive, const std::string& entryName, const std::string& data)
{
    void* copy = std::malloc(data.empty() ? 1 : data.size());
    if (!copy)
        return false;
    if (!data.empty())
        std::memcpy(copy, data.data(), data.size());
    zip_source_t* source = zip_source_buffer(archive, copy, data.size(), 1);
    if (!source) {
        std::free(copy);
        return false;
    }
    const zip_int64_t index = zip_file_add(archive, entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    return zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) == 0;
}

} // namespace

bool IsLogFileName(const std::string& name)
{
    const size_t dot = name.find('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = name.substr(dot);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return ext == ".TXT" || ext == ".LOG";
}

std::string LogArchiveTid(const std::string& logTid)
{
    if (logTid.empty() || logTid.size() > kTidLength)
        return kEmptyTid;
    for (unsigned char c : logTid) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
        if (!ok)
            return kEmptyTid;
    }
    return logTid;
}

std::string LogArchiveName(const std::string& logTid)
{
    const qx::LocalTime t = qx::NowLocal();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day, t.hour, t.minute,
                  t.second);
    return "DM" + LogArchiveTid(logTid) + stamp + ".zip";
}

bool HasLogFiles(const std::string& logDir)
{
    std::vector<std::string> names;
    return ListLogFiles(logDir, names) && !names.empty();
}

bool MakeLogArchive(const std::string& logDir, const std::string& archivePath)
{
    std::vector<std::string> names;
    if (!ListLogFiles(logDir, names))
        return false;
    // The archive holds the customer data of the logs. libzip writes a temporary file beside it and
    // renames it into place, giving it the mode of the file it replaces: an empty private file
    // made first keeps the temporary file and the archive the user's alone, whatever the umask.
    const int fd = qx::OpenPrivateFile(archivePath);
    if (fd < 0)
        return false;
    close(fd);
    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        unlink(archivePath.c_str());
        return false;
    }
    bool ok = zip_dir_add(archive, "LOG", ZIP_FL_ENC_UTF_8) >= 0;
    for (size_t i = 0; ok && i < names.size(); ++i) {
        std::string data;
        ok = ReadWholeFile(logDir + "/" + names[i], data) && AddEntry(archive, "LOG/" + names[i], data);
    }
    if (!ok) {
        zip_discard(archive);
        unlink(archivePath.c_str());
        return false;
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        unlink(archivePath.c_str());
        return false;
    }
    // should a libzip ever follow the umask instead
    if (chmod(archivePath.c_str(), 0600) != 0) {
        unlink(archivePath.c_str());
        return false;
    }
    return true;
}
