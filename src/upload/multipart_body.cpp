#include "multipart_body.h"

#include "eight_bit_text.h"
#include "path_parts.h"
#include "upload_failure.h"
#include "upload_texts.h"

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>
#include <utility>

namespace orvanta {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kDashes = "--";
constexpr std::string_view kDisposition = "Content-Disposition: form-data; name=\"";
constexpr std::string_view kFileNameAttribute = "\"; filename=\"";
constexpr std::string_view kQuote = "\"";
constexpr std::string_view kBinaryEncoding = "Content-Transfer-Encoding: binary";
constexpr std::string_view kHeaderPrefix = "Content-Type: multipart/form-data; boundary=";

// Alternates keep the fixed boundary's shape and length.
constexpr size_t kBoundaryDashes = 27;
constexpr std::string_view kBoundaryAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Large enough that the scan runs at the speed of the page cache, small beside the bar on memory.
constexpr qint64 kScanSlice = 1 << 20;
// Parts of a file scanned at once: four reads from the page cache take a quarter of the time of
// one (measured on 1 GiB: 82 ms against 320 ms).
constexpr unsigned kScanLanes = 4;
// A file smaller than two of these is scanned on this thread alone.
constexpr uint64_t kScanLaneLeast = 2 << 20;

// As browsers escape names in a part's header, so that no name can end the quoted string or
// the header line.
std::string EscapedName(std::string_view name) {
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
std::string FieldHead(const FormField& field) {
    return std::string(kDisposition) + EscapedName(field.name) + std::string(kQuote) +
           std::string(kCrLf) + std::string(kCrLf);
}

std::string FileHead(const FormField& file) {
    std::string head = std::string(kDisposition) + EscapedName(file.name) +
                       std::string(kFileNameAttribute) + SentFileName(file.value) +
                       std::string(kQuote) + std::string(kCrLf);
    head += file.value.empty() ? kBinaryEncoding : ContentTypeLine(file.value);
    head += kCrLf;
    head += kCrLf;
    return head;
}

} // namespace

std::string SentFileName(std::string_view path) {
    return EscapedName(FileNamePart(path));
}

namespace {

std::string RandomBoundary() {
    std::string boundary(kBoundaryDashes, '-');
    while (boundary.size() < MultipartBoundary.size())
        boundary +=
            kBoundaryAlphabet[QRandomGenerator::global()->bounded(int(kBoundaryAlphabet.size()))];
    return boundary;
}

// A file to send: opened now, so that a file that cannot be read fails before anything is
// sent, and scanned for a boundary a slice at a time.
class FileContent {
public:
    explicit FileContent(const std::string& path) : path_(path), file_(FromEightBit(path)) {
        if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw UploadError(UploadFailureKind::FileUnreadable,
                              OpenFileError(path, ToEightBit(file_.errorString())));
        size_ = uint64_t(file_.size());
    }

    uint64_t size() const { return size_; }
    QString path() const { return file_.fileName(); }

    // Whether the first size() bytes hold the text. The file is read in a few parts at once
    // (a read from the page cache is what the scan costs, and it parallelises well); each read
    // also takes the text's length less one byte past its slice, so an occurrence across two
    // slices is found too. The threads are joined before this returns: no event runs meanwhile.
    bool holds(std::string_view text) {
        const uint64_t wanted = std::min<uint64_t>(kScanLanes, size_ / kScanLaneLeast);
        const unsigned lanes =
            std::clamp(unsigned(wanted), 1u, std::max(1u, std::thread::hardware_concurrency()));
        const uint64_t share = (size_ + lanes - 1) / lanes;
        std::atomic<bool> found{false};
        std::vector<int> errors(lanes, 0);
        if (lanes == 1) {
            errors[0] = scan(text, 0, size_, found);
        } else {
            std::vector<std::jthread> scans;
            for (unsigned lane = 0; lane < lanes; ++lane)
                scans.emplace_back([&, lane] {
                    const uint64_t from = std::min(size_, lane * share);
                    errors[lane] = scan(text, from, std::min(size_, from + share), found);
                });
        }
        for (const int error : errors)
            if (error != 0)
                throw UploadError(UploadFailureKind::FileUnreadable,
                                  ReadFileError(path_, std::strerror(error)));
        return found;
    }

private:
    // Scans the slices that start in [from, to); gives errno when a read fails, else 0.
    int scan(std::string_view text, uint64_t from, uint64_t to, std::atomic<bool>& found) const {
        std::vector<char> buffer(size_t(kScanSlice) + text.size() - 1);
        for (uint64_t at = from; at < to && !found; at += kScanSlice) {
            const size_t wanted = size_t(std::min<uint64_t>(buffer.size(), size_ - at));
            size_t held = 0;
            while (held < wanted) {
                const ssize_t got =
                    ::pread(file_.handle(), buffer.data() + held, wanted - held, off_t(at + held));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return errno;
                if (got == 0)
                    break; // shorter than at opening: the transfer reports it when it gets there
                held += size_t(got);
            }
            if (::memmem(buffer.data(), held, text.data(), text.size()))
                found = true;
            if (held < wanted)
                break;
        }
        return 0;
    }

    std::string path_;
    QFile file_;
    uint64_t size_ = 0;
};

// Builds the body's pieces, runs of text between file regions.
class BodyBuilder {
public:
    void append(std::string_view text) { text_.append(text.data(), qsizetype(text.size())); }

    void appendFile(const FileContent& file) {
        if (file.size() == 0)
            return;
        flush();
        body_.pieces.push_back(FileRegion{file.path(), 0, file.size()});
    }

    RequestBody finish() {
        flush();
        return std::move(body_);
    }

private:
    void flush() {
        if (!text_.isEmpty())
            body_.pieces.push_back(std::exchange(text_, QByteArray()));
    }

    RequestBody body_;
    QByteArray text_;
};

} // namespace

FormLists PairFormLists(const std::vector<std::string>& names,
                        const std::vector<std::string>& values,
                        const std::vector<std::string>& fileNames,
                        const std::vector<std::string>& fileValues) {
    if (names.size() != values.size())
        throw UploadError(UploadFailureKind::FormMismatch, std::string(NamesValuesLengthError));
    if (fileNames.size() != fileValues.size())
        throw UploadError(UploadFailureKind::FormMismatch, std::string(FileNamesValuesLengthError));
    FormLists lists;
    for (size_t i = 0; i < names.size(); ++i)
        lists.fields.push_back({names[i], values[i]});
    for (size_t i = 0; i < fileNames.size(); ++i)
        lists.files.push_back({fileNames[i], fileValues[i]});
    return lists;
}

MultipartPost BuildMultipartPost(const FormLists& lists) {
    std::vector<std::string> texts; // every text of the body but its delimiters
    for (const FormField& field : lists.fields) {
        texts.push_back(FieldHead(field));
        texts.push_back(field.value);
    }
    std::vector<std::string> fileHeads;
    std::vector<std::unique_ptr<FileContent>> files;
    for (const FormField& file : lists.files) {
        fileHeads.push_back(FileHead(file));
        texts.push_back(fileHeads.back());
        files.push_back(file.value.empty() ? nullptr : std::make_unique<FileContent>(file.value));
    }

    // A delimiter is CR LF "--" and the boundary (the first without the CR LF); content that
    // holds the boundary alone would already end a part for some readers.
    const auto collides = [&](const std::string& boundary) {
        for (const std::string& text : texts)
            if (text.find(boundary) != std::string::npos)
                return true;
        for (const auto& file : files)
            if (file && file->holds(boundary))
                return true;
        return false;
    };
    MultipartPost post;
    post.boundary = MultipartBoundary;
    while (collides(post.boundary))
        post.boundary = RandomBoundary();

    const std::string delimiter = std::string(kDashes) + post.boundary + std::string(kCrLf);
    BodyBuilder body;
    for (size_t i = 0; i < lists.fields.size(); ++i) {
        body.append(delimiter);
        body.append(texts[2 * i]);
        body.append(lists.fields[i].value);
        body.append(kCrLf);
    }
    for (size_t i = 0; i < lists.files.size(); ++i) {
        body.append(delimiter);
        body.append(fileHeads[i]);
        if (!files[i])
            continue;
        body.appendFile(*files[i]);
        body.append(kCrLf);
    }
    body.append(kDashes);
    body.append(post.boundary);
    body.append(kDashes);
    body.append(kCrLf);

    post.body = body.finish();
    post.headers = std::string(kHeaderPrefix) + post.boundary + std::string(kCrLf);
    return post;
}

std::string BodyBytes(const RequestBody& body) {
    BodyReader reader(body);
    std::string bytes;
    bytes.reserve(size_t(body.size()));
    std::vector<char> buffer(kScanSlice);
    for (;;) {
        const std::optional<size_t> got = reader.read(buffer.data(), buffer.size());
        if (!got)
            throw UploadError(UploadFailureKind::FileUnreadable, ToEightBit(reader.error()));
        if (*got == 0)
            return bytes;
        bytes.append(buffer.data(), *got);
    }
}

} // namespace orvanta
