// Named shared memory between this user's programs (stands in for CreateFileMapping/MapViewOfFile
// of a named mapping): a file of that name in the runtime directory, mode 0600, mapped shared.
#pragma once

#include <cstddef>
#include <string>

namespace qx {

// One view of a named mapping; unmapped when the object ends. Every process that opens the same
// name sees the same bytes.
class FileMapping
{
public:
    FileMapping() = default;
    ~FileMapping();
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // Creates or opens the mapping `name` (a plain file name, no "/") with at least `size` bytes
    // (the file grows to `size`, never shrinks) and maps `size` bytes of it. A new mapping reads as
    // zeros. Returns false, leaving the object closed, on any failure.
    bool Open(const std::string& name, size_t size);
    void Close();

    bool IsOpen() const { return m_data != nullptr; }
    void* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    // True when the file already existed before Open (ERROR_ALREADY_EXISTS).
    bool AlreadyExisted() const { return m_existed; }
    // The backing file's path (empty while closed).
    const std::string& Path() const { return m_path; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
    bool m_existed = false;
    std::string m_path;
};

// True when `name` can name a file of the runtime directory (not empty, no "/", not "." or "..").
bool IsPlainName(const std::string& name);

} // namespace qx
