#pragma once
// Reads a file that another process may still be writing, and tells whether the name still leads
// to the same file. Thin; safe on any thread (one object per thread).

#include <QString>
#include <optional>

namespace platform::fs {

// What identifies a file and its state: the same device and inode are the same file, and its
// status-change time moves with every write, truncation or change of its attributes.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 changeTimeNs = 0; // st_ctime, in nanoseconds since the epoch

    bool isSameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path`, the last component not followed; nothing when it is
// missing or anything but a regular file.
std::optional<FileIdentity> identityAt(const QString& path);

class OpenFileReader
{
public:
    OpenFileReader() = default;
    ~OpenFileReader();
    OpenFileReader(const OpenFileReader&) = delete;
    OpenFileReader& operator=(const OpenFileReader&) = delete;

    // Opens the regular file at `path` for reading (a link is not followed); closes any open one.
    bool open(const QString& path);
    void close();
    bool isOpen() const { return m_descriptor >= 0; }
    // The open file's identity now: as long as it stays open its inode is not reused, so a file
    // put in its place under the same name always has another one.
    std::optional<FileIdentity> identity() const;
    // Reads up to `size` bytes at `offset`; the count read (0 at the end), or -1 on an error.
    qint64 readAt(qint64 offset, char* into, qint64 size) const;

private:
    int m_descriptor = -1;
};

} // namespace platform::fs
