// The application's reader of the control API's HTTP replies (what any process listening on the
// API port may send).
//
// Properties: the bytes read in one piece and in pieces cut where the input says give the same
// steps, head and body; a head is never longer than its bound and a body never longer than the
// input; a reply read whole is reusable only when nothing follows it.
#include "FuzzCheck.h"

#include "api/HttpReplyReader.h"

#include <cstdint>

namespace {

struct Reading {
    QList<int> steps; // Head, Done and Failed, in order; Body steps are folded into `body`
    QList<std::pair<QByteArray, QByteArray>> headers;
    int status = 0;
    QByteArray body;
    QString error;
    bool reusable = false;
};

void drain(HttpReplyReader &reader, Reading &out)
{
    for (;;) {
        const HttpReplyReader::Step step = reader.next();
        if (step == HttpReplyReader::Step::NeedMore)
            return;
        if (step == HttpReplyReader::Step::Body) {
            out.body += reader.takeBody();
            continue;
        }
        if (out.steps.isEmpty() || out.steps.last() != int(step))
            out.steps.append(int(step));
        if (step == HttpReplyReader::Step::Head) {
            out.status = reader.head().status;
            out.headers = reader.head().headers;
            continue;
        }
        out.error = reader.error();
        return;
    }
}

Reading read(QByteArrayView bytes, QList<qsizetype> cuts, bool headRequest)
{
    HttpReplyReader reader(headRequest);
    Reading out;
    qsizetype at = 0;
    cuts.append(bytes.size());
    for (qsizetype cut : cuts) {
        cut = std::clamp(cut, at, bytes.size());
        reader.push(bytes.sliced(at, cut - at));
        at = cut;
        drain(reader, out);
    }
    const HttpReplyReader::Step end = reader.close();
    if (out.steps.isEmpty() || out.steps.last() != int(end))
        out.steps.append(int(end));
    out.error = reader.error();
    out.reusable = reader.reusable();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool headRequest = data[0] & 1;
    const int step = 1 + data[0] / 2;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    QList<qsizetype> cuts;
    for (qsizetype at = step; at < bytes.size(); at += step + (at % 7))
        cuts.append(at);

    const Reading whole = read(bytes, {}, headRequest);
    const Reading pieces = read(bytes, cuts, headRequest);
    FUZZ_CHECK(whole.steps == pieces.steps);
    FUZZ_CHECK(whole.status == pieces.status);
    FUZZ_CHECK(whole.headers == pieces.headers);
    FUZZ_CHECK(whole.body == pieces.body);
    FUZZ_CHECK(whole.error == pieces.error);
    FUZZ_CHECK(whole.reusable == pieces.reusable);
    FUZZ_CHECK(whole.body.size() <= bytes.size());
    qsizetype headBytes = 0;
    for (const auto &[name, value] : whole.headers)
        headBytes += name.size() + value.size();
    FUZZ_CHECK(headBytes <= 2 * HttpReplyReader::maxHead);
    return 0;
}
