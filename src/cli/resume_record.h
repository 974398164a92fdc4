#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What a kept part file was fetched from, written beside it before its first byte: the link, the
// validator its answer gave (a strong ETag, sent back in If-Range) and the digest of the whole
// file when the answer told one, so that a resumed transfer can still be verified.
struct ResumeRecord {
    QByteArray link;
    QByteArray validator;
    QByteArray sha256; // empty: none told
};

// Nothing when there is no record at path, or it cannot be read, or it is no regular file.
std::optional<ResumeRecord> ReadResumeRecord(const QString& path);
// Writes the record at path (a link of that name is replaced, not followed). Raises
// "cannot write ..." with the system's reason.
void WriteResumeRecord(const QString& path, const ResumeRecord& record);
