// A POSIX file descriptor closed on every way out, and the write that retries until all is out;
// shared by the crash-safe replacement, the update file streams and the update transfers.
#pragma once

#include <cstddef>

// Owns one descriptor (negative: none) and closes it when it goes.
class CFileFd
{
public:
    explicit CFileFd(int fd) : m_fd(fd) {}
    ~CFileFd() { Close(); }
    CFileFd(const CFileFd&) = delete;
    CFileFd& operator=(const CFileFd&) = delete;

    int Get() const { return m_fd; }
    // Closes now; true when there was nothing to close or close succeeded.
    bool Close();

private:
    int m_fd;
};

// Writes all `size` bytes, going on after short writes and EINTR; false on an error.
bool GFWriteAll(int fd, const void* data, std::size_t size);
