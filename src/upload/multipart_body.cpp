#include "multipart_body.h"

#include "eight_bit_text.h"
#include "error.h"
#include "path_parts.h"
#include "upload_texts.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kDashes = "--";
constexpr std::string_view kDisposition = "Content-Disposition: form-data; name=\"";
constexpr std::string_view kFileNameAttribute = "\"; filename=\"";
constexpr std::string_view kQuote = "\"";
constexpr std::string_view kBinaryEncoding = "Content-Transfer-Encoding: binary";
constexpr std::string_view kHeaderPrefix = "Content-Type: multipart/form-data; boundary=";

// Alternates keep the fixed boundary's shape and length, so they are written over it in place.
constexpr size_t kBoundaryDashes = 27;
constexpr std::string_view kBoundaryAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// As browsers escape names in a part's header, so that no name can end the quoted string or
// the header line.
std::string escapedName(std::string_view name) {
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name) {
        switch (c) {
        case '"':
            escaped += "%22";
            break;
        case '\r':
            escaped += "%0D";
            break;
        case '\n':
            escaped += "%0A";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The text of a part up to its content: header lines and the blank line. The delimiter line
// comes before it.
std::string fieldHead(const FormField& field) {
    return std::string(kDisposition) + escapedName(field.name) + std::string(kQuote) +
           std::string(kCrLf) + std::string(kCrLf);
}

std::string fileHead(const FormField& file) {
    std::string head = std::string(kDisposition) + escapedName(file.name) +
                       std::string(kFileNameAttribute) + escapedName(FileNamePart(file.value)) +
                       std::string(kQuote) + std::string(kCrLf);
    head += file.value.empty() ? kBinaryEncoding : ContentTypeLine(file.value);
    head += kCrLf;
    head += kCrLf;
    return head;
}

std::string randomBoundary() {
    std::string boundary(kBoundaryDashes, '-');
    while (boundary.size() < MultipartBoundary.size())
        boundary +=
            kBoundaryAlphabet[QRandomGenerator::global()->bounded(int(kBoundaryAlphabet.size()))];
    return boundary;
}

class BodyWriter {
public:
    explicit BodyWriter(qsizetype size) { body_.reserve(size); }

    void append(std::string_view text) { body_.append(text.data(), qsizetype(text.size())); }

    void delimiter() {
        append(kDashes);
        boundaryAt_.push_back(body_.size());
        append(MultipartBoundary);
        append(kCrLf);
    }

    void closeDelimiter() {
        append(kDashes);
        boundaryAt_.push_back(body_.size());
        append(MultipartBoundary);
        append(kDashes);
        append(kCrLf);
    }

    // Reads the file straight into the body. Its size at opening is already reserved; a file
    // that grows meanwhile is read to its end all the same.
    void appendFile(const std::string& path) {
        QFile file(FromEightBit(path));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw Error(OpenFileError(path, ToEightBit(file.errorString())));
        qsizetype filled = body_.size();
        body_.resize(filled + qsizetype(file.size()));
        filled += readInto(file, path, body_.data() + filled, body_.size() - filled);
        body_.resize(filled);
        std::array<char, 65536> more;
        while (const qint64 got = readInto(file, path, more.data(), qint64(more.size())))
            body_.append(more.data(), qsizetype(got));
    }

    // Replaces the boundary in every delimiter while some part's content holds it.
    std::string settleBoundary() {
        std::string boundary(MultipartBoundary);
        while (contentHolds(boundary)) {
            boundary = randomBoundary();
            for (qsizetype at : boundaryAt_)
                std::memcpy(body_.data() + at, boundary.data(), boundary.size());
        }
        return boundary;
    }

    QByteArray finish() {
        body_.append('\0');
        return std::move(body_);
    }

private:
    static qint64 readInto(QFile& file, const std::string& path, char* to, qint64 count) {
        qint64 done = 0;
        while (done < count) {
            const qint64 got = file.read(to + done, count - done);
            if (got < 0)
                throw Error(ReadFileError(path, ToEightBit(file.errorString())));
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }

    // Occurrences at the delimiters are expected; any other is a collision.
    bool contentHolds(const std::string& boundary) const {
        const std::boyer_moore_horspool_searcher searcher(boundary.begin(), boundary.end());
        const char* const begin = body_.constData();
        const char* const end = begin + body_.size();
        size_t next = 0;
        for (const char* from = begin;;) {
            const auto [first, last] = searcher(from, end);
            if (first == end)
                return false;
            if (next == boundaryAt_.size() || first - begin != boundaryAt_[next])
                return true;
            ++next;
            from = last;
        }
    }

    QByteArray body_;
    std::vector<qsizetype> boundaryAt_;
};

qsizetype delimiterSize() {
    return qsizetype(kDashes.size() + MultipartBoundary.size() + kCrLf.size());
}

} // namespace

FormLists PairFormLists(const std::vector<std::string>& names,
                        const std::vector<std::string>& values,
                        const std::vector<std::string>& fileNames,
                        const std::vector<std::string>& fileValues) {
    if (names.size() != values.size())
        throw Error(std::string(NamesValuesLengthError));
    if (fileNames.size() != fileValues.size())
        throw Error(std::string(FileNamesValuesLengthError));
    FormLists lists;
    for (size_t i = 0; i < names.size(); ++i)
        lists.fields.push_back({names[i], values[i]});
    for (size_t i = 0; i < fileNames.size(); ++i)
        lists.files.push_back({fileNames[i], fileValues[i]});
    return lists;
}

MultipartPost BuildMultipartPost(const FormLists& lists) {
    std::vector<std::string> fieldHeads;
    std::vector<std::string> fileHeads;
    qsizetype size = delimiterSize() + qsizetype(kDashes.size()) + 1;
    for (const FormField& field : lists.fields) {
        fieldHeads.push_back(fieldHead(field));
        size += delimiterSize() +
                qsizetype(fieldHeads.back().size() + field.value.size() + kCrLf.size());
    }
    for (const FormField& file : lists.files) {
        fileHeads.push_back(fileHead(file));
        size += delimiterSize() + qsizetype(fileHeads.back().size());
        if (!file.value.empty())
            size += qsizetype(QFileInfo(FromEightBit(file.value)).size() + kCrLf.size());
    }

    BodyWriter body(size);
    for (size_t i = 0; i < lists.fields.size(); ++i) {
        body.delimiter();
        body.append(fieldHeads[i]);
        body.append(lists.fields[i].value);
        body.append(kCrLf);
    }
    for (size_t i = 0; i < lists.files.size(); ++i) {
        body.delimiter();
        body.append(fileHeads[i]);
        if (lists.files[i].value.empty())
            continue;
        body.appendFile(lists.files[i].value);
        body.append(kCrLf);
    }
    body.closeDelimiter();

    MultipartPost post;
    post.boundary = body.settleBoundary();
    post.headers = std::string(kHeaderPrefix) + post.boundary + std::string(kCrLf);
    post.postData = body.finish();
    return post;
}
