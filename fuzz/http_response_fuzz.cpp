// Any bytes as an HTTP answer: no crash, and the same reading whether the answer arrives whole
// or in pieces (the first byte chooses the piece size).
#include "http_response_reader.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct Reading {
    ResponseReader::State state;
    int status;
    QByteArray body;
};

Reading read(QByteArrayView answer, qsizetype piece) {
    ResponseReader reader;
    for (qsizetype at = 0; at < answer.size() && reader.state() == ResponseReader::State::More;
         at += piece)
        reader.feed(answer.sliced(at, std::min(piece, answer.size() - at)));
    if (reader.state() == ResponseReader::State::More)
        reader.closed();
    return {reader.state(), reader.head().status, reader.takeBody()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 16;
    const QByteArrayView answer(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const Reading whole = read(answer, answer.size() + 1);
    const Reading pieces = read(answer, piece);
    if (whole.state != pieces.state || whole.status != pieces.status || whole.body != pieces.body)
        std::abort();
    return 0;
}
