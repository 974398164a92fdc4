// Any field names, values, file names and file contents go into a multipart body that the
// reference service's reader takes apart into exactly the parts that were built: names and file
// names as the escaping writes them, values and file contents byte for byte.
#include "multipart_body.h"
#include "multipart_reader.h"
#include "path_parts.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace orvanta;

struct Part {
    std::string name;
    std::optional<std::string> fileName;
    std::string data;
    bool operator==(const Part&) const = default;
};

class RecordingSink : public orvanta::service::PartSink {
public:
    void partBegins(const orvanta::service::PartHeaders& headers) override {
        parts.push_back({headers.name, headers.fileName, {}});
    }
    void partData(std::string_view bytes) override { parts.back().data += bytes; }
    void partEnds() override {}

    std::vector<Part> parts;
};

// Names as a browser escapes them in a part's header.
std::string Escaped(std::string_view name) {
    std::string escaped;
    for (const char c : name) {
        if (c == '"')
            escaped += "%22";
        else if (c == '\r')
            escaped += "%0D";
        else if (c == '\n')
            escaped += "%0A";
        else
            escaped += c;
    }
    return escaped;
}

// A name this file system can hold, in UTF-8 as every path the program gets from Qt is. Empty
// stays empty: the builder sends an empty path without opening anything.
std::string FileNameFrom(const std::string& bytes) {
    std::string name = QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
    std::erase(name, '/');
    std::erase(name, '\0');
    if (name.size() > 200)
        name.resize(200);
    if (name == "." || name == "..")
        name = "_";
    return name;
}

const std::filesystem::path& Folder() {
    static const QTemporaryDir folder;
    static const std::filesystem::path path = folder.path().toStdString();
    return path;
}

void Require(bool holds) {
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    FormLists lists;
    std::vector<Part> expected;
    const int fields = input.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < fields; ++i) {
        FormField field{input.ConsumeRandomLengthString(64), input.ConsumeRandomLengthString(512)};
        expected.push_back({Escaped(field.name), std::nullopt, field.value});
        lists.fields.push_back(std::move(field));
    }
    // Each file in a folder of its own, so that two parts may carry the same name.
    std::filesystem::remove_all(Folder() / "files");
    const int files = input.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < files; ++i) {
        const std::string fieldName = input.ConsumeRandomLengthString(64);
        const std::string fileName = FileNameFrom(input.ConsumeRandomLengthString(64));
        const std::string contents = input.ConsumeRandomLengthString(2048);
        std::string path;
        if (!fileName.empty()) {
            const std::filesystem::path folder = Folder() / "files" / std::to_string(i);
            std::filesystem::create_directories(folder);
            path = (folder / fileName).string();
            std::ofstream(path, std::ios::binary) << contents;
        }
        expected.push_back({Escaped(fieldName), Escaped(FileNamePart(path)),
                            path.empty() ? std::string() : contents});
        lists.files.push_back({fieldName, path});
    }

    const MultipartPost post = BuildMultipartPost(lists);
    Require(post.headers ==
            "Content-Type: multipart/form-data; boundary=" + post.boundary + "\r\n");
    const std::string bytes = BodyBytes(post.body);
    Require(bytes.size() == post.body.size());

    // In pieces of any size, as the network hands a body over.
    RecordingSink sink;
    orvanta::service::MultipartReader reader(post.boundary, sink);
    std::minstd_rand pieces(input.ConsumeIntegral<uint32_t>());
    const std::string_view body(bytes);
    for (size_t at = 0; at < body.size();) {
        const size_t piece = std::min<size_t>(1 + pieces() % 700, body.size() - at);
        reader.feed(body.substr(at, piece));
        at += piece;
    }
    reader.finish();
    Require(sink.parts == expected);
    return 0;
}
