/*
 * Backs a named shared mapping with a file in the runtime directory. Open checks the name, then
 * opens or creates the file without following a final symlink. It refuses anything but a regular
 * file owned by the effective uid, forces mode 0600, grows the file to the size, maps it shared
 * and closes the descriptor. Close unmaps and resets every field; the destructor and move
 * assignment call it, and a moved-from object is left closed.
 */
#include "platform/FileMapping.h"

#include "platform/RuntimeDir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qx {
namespace {

constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;

// Opens the file, creating it when missing; `existed` tells which happened.
int OpenOrCreate(const std::string& path, bool& existed)
{
    // A file removed between the two opens sends us round again; give up after a few turns.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // O_EXCL makes the existed flag exact: only the process whose create succeeds reports a
        // new file, and every other process falls through to the plain open.
        int fd = open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            existed = false;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = open(path.c_str(), kOpenFlags);
        if (fd >= 0) {
            existed = true;
            return fd;
        }
        // ENOENT here means the file vanished between the two opens, so the loop tries the create
        // again; any other error fails at once.
        if (errno != ENOENT)
            return -1;
    }
    return -1;
}

} // namespace

bool IsPlainName(const std::string& name)
{
    // The '\0' test matters because a std::string can hold an embedded null, and open would cut
    // the path there.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

FileMapping::~FileMapping()
{
    Close();
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_existed(std::exchange(other.m_existed, false)), m_path(std::move(other.m_path))
{
    // A moved-from string is valid but unspecified, so it is cleared to keep Path() empty on the
    // closed source.
    other.m_path.clear();
}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept
{
    // Without this check, self-assignment would unmap the data in Close before taking it back.
    if (this != &other) {
        Close();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_existed = std::exchange(other.m_existed, false);
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

bool FileMapping::Open(const std::string& name, size_t size)
{
    Close();
    if (!IsPlainName(name) || size == 0)
        return false;
    std::string dir = RuntimeDir();
    if (dir.empty())
        return false;
    std::string path = dir + "/" + name;
    bool existed = false;
    int fd = OpenOrCreate(path, existed);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    // Whatever made the file, the data is this user's only.
    if (ok && (st.st_mode & 07777) != 0600)
        ok = fchmod(fd, 0600) == 0;
    // The file only grows. Example: an existing file of 4096 bytes opened with size 100 keeps 4096
    // bytes and maps 100; a 0-byte file grows to 100 zero bytes.
    if (ok && static_cast<unsigned long long>(st.st_size) < size)
        ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    void* data = MAP_FAILED;
    if (ok)
        data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd); // the mapping keeps the file; no descriptor stays open
    if (data == MAP_FAILED)
        return false;
    // The fields are set only after mmap succeeds, so any failure leaves the object as closed as
    // the Close at the top made it.
    m_data = data;
    m_size = size;
    m_existed = existed;
    m_path = std::move(path);
    return true;
}

void FileMapping::Close()
{
    if (m_data)
        munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    m_existed = false;
    m_path.clear();
}

} // namespace qx
