#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes of a download on their way to the target, in a part file beside it that outlives an
// interrupted run, so that the next run can continue it. The file is only ever appended to, so
// what is on disk is always the first bytes of the answer, whatever ends the process.
// A link at the part file's name is never followed: it is replaced by a file of our own.
class KeptPartFile {
public:
    explicit KeptPartFile(QString path);
    ~KeptPartFile(); // closes, keeps the file
    KeptPartFile(const KeptPartFile&) = delete;
    KeptPartFile& operator=(const KeptPartFile&) = delete;

    // Bytes of a regular file at the path; 0 when there is none (or something else is there).
    static uint64_t existingSize(const QString& path);

    // Starts an empty part file. Raises "Cannot create file".
    void create();
    // Opens the existing part file to go on after its last byte. Raises "Cannot create file".
    void resume();
    // Raises "Cannot write file" (a full disk, say).
    void append(const char* data, size_t size);
    // Writes what is buffered and closes the file, which stays. Raises "Cannot write file".
    void close();
    // Closes the file and puts it in place of target (a link there is replaced, not followed).
    // Raises "Cannot write file" naming the target; the part file then stays. Synced to disk
    // first only when it replaces a file, so that a power cut never costs the old one.
    void placeAt(const QString& target);
    // Closes and removes the file.
    void remove();

    const QString& path() const { return path_; }
    bool isOpen() const { return descriptor_ >= 0; }
    uint64_t size() const { return size_; }

private:
    void open(int flags);
    void flush();
    void writeAll(const char* data, size_t size);
    static void SyncFile(const QString& path);
    [[noreturn]] static void fail(const char* message, int error, const QString& path);

    QString path_;
    int descriptor_ = -1;
    uint64_t size_ = 0; // appended, buffered bytes included
    std::vector<char> buffer_;
    size_t buffered_ = 0;
};
