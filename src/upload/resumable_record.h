#pragma once

#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace orvanta {

// The unfinished resumable uploads of this user, so that a run cut off (Ctrl-C, a kill, a lost
// connection) goes on in the next: one line per upload in a small file, by default
// $XDG_STATE_HOME/orvanta/uploads (~/.local/state/orvanta/uploads when it is not set). A file
// is matched by its path, size and modification time, so a file changed since starts afresh.
// Writes replace the file whole under a lock; a record that cannot be written costs only the
// resumption.
class ResumableRecord {
public:
    struct Key {
        QString service; // the service's host, with its port
        QString path;    // absolute
        uint64_t size = 0;
        qint64 modified = 0; // milliseconds since the epoch
    };

    explicit ResumableRecord(QString file = DefaultFile());
    static QString DefaultFile();
    // The key of the local file at path, as it is now.
    static Key KeyOf(const QString& service, const QString& path);

    std::optional<QUrl> find(const Key& key) const;
    void remember(const Key& key, const QUrl& upload);
    void forget(const Key& key);

private:
    const QString file_;
};

} // namespace orvanta
