// The daemon's frame codec and request decoder: what every peer can send before any check of
// its content.
//
// Properties: nothing throws; every frame handed out has 1 to 1 MiB of payload; a failed decoder
// stays failed; a decoded request encodes to a payload that decodes to the same request; the
// stream split at any point yields the same frames as in one piece.
#include "FuzzCheck.h"

#include "PalvexHelperShared/HelperInfo.h"
#include "PalvexHelperShared/HelperProtocol.h"

#include <QList>

#include <cstddef>
#include <cstdint>

using namespace HelperProtocol;

namespace {

QList<QByteArray> frames(QByteArrayView stream, qsizetype split, bool *failed)
{
    FrameDecoder decoder;
    QList<QByteArray> out;
    auto drain = [&] {
        while (auto payload = decoder.next()) {
            FUZZ_CHECK(!payload->isEmpty());
            FUZZ_CHECK(payload->size() <= PalvexHelperInfo::maxFramePayload);
            out.append(*payload);
        }
    };
    decoder.feed(stream.first(split));
    drain();
    decoder.feed(stream.sliced(split));
    drain();
    *failed = decoder.failed();
    if (*failed) {
        decoder.feed(QByteArrayView("\0\0\0\2{}", 6));
        FUZZ_CHECK(!decoder.next());
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView stream(reinterpret_cast<const char *>(data), qsizetype(size));
    bool failedWhole = false;
    bool failedSplit = false;
    const QList<QByteArray> whole = frames(stream, stream.size(), &failedWhole);
    const QList<QByteArray> split = frames(stream, size > 0 ? qsizetype(data[0] % (size + 1)) : 0, &failedSplit);
    FUZZ_CHECK(whole == split);
    FUZZ_CHECK(failedWhole == failedSplit);

    // The payloads, and the whole input as one payload, through the strict decoders.
    QList<QByteArray> payloads = whole;
    payloads.append(stream.toByteArray());
    for (const QByteArray &payload : payloads) {
        auto decoded = decodeRequest(payload);
        if (auto *request = std::get_if<Request>(&decoded)) {
            auto again = decodeRequest(encodeRequest(*request));
            FUZZ_CHECK(std::holds_alternative<Request>(again));
            FUZZ_CHECK(std::get<Request>(again) == *request);
        }
        for (int m = 0; m < 6; ++m) {
            auto reply = decodeReply(Method(m), payload);
            if (auto *r = std::get_if<Reply>(&reply)) {
                auto again = decodeReply(Method(m), encodeReply(Method(m), *r));
                FUZZ_CHECK(std::holds_alternative<Reply>(again));
            }
        }
    }
    return 0;
}
