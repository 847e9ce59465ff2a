// The copying relay (streams that are not plain sockets): a small buffer until a read fills it,
// then a large one from the cache until a short read ends the burst; every byte arrives in order
// whichever buffer carried it, and the large buffers go back to the cache, which lets them go
// once a whole period passes without a take.
#include "dataplane/BufferCache.h"
#include "dataplane/Relay.h"

#include <QTest>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstring>
#include <deque>

using namespace palvex::dataplane;

namespace {

// Hands out `chunks` (each at most what the reader asks for, the rest on the next read), then
// the end of the stream; records how much each read offered.
class ScriptedSource final : public Stream {
public:
    ScriptedSource(asio::any_io_executor executor, std::deque<std::size_t> chunks)
        : m_executor(executor), m_chunks(std::move(chunks))
    {
    }
    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer) override
    {
        offered.push_back(buffer.size());
        if (m_chunks.empty())
            throw boost::system::system_error(asio::error::eof);
        const std::size_t n = std::min(buffer.size(), m_chunks.front());
        if (n == m_chunks.front())
            m_chunks.pop_front();
        else
            m_chunks.front() -= n;
        auto *out = static_cast<unsigned char *>(buffer.data());
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>((m_produced + i) * 7 % 251);
        m_produced += n;
        co_return n;
    }
    asio::awaitable<void> writeAll(asio::const_buffer) override { co_return; }
    asio::awaitable<void> shutdownSend() override { co_return; }
    void close() override {}
    asio::any_io_executor executor() override { return m_executor; }

    std::vector<std::size_t> offered;

private:
    asio::any_io_executor m_executor;
    std::deque<std::size_t> m_chunks;
    std::size_t m_produced = 0;
};

class Sink final : public Stream {
public:
    explicit Sink(asio::any_io_executor executor) : m_executor(executor) {}
    asio::awaitable<std::size_t> readSome(asio::mutable_buffer) override { throw boost::system::system_error(asio::error::eof); }
    asio::awaitable<void> writeAll(asio::const_buffer buffer) override
    {
        received.append(static_cast<const char *>(buffer.data()), buffer.size());
        co_return;
    }
    asio::awaitable<void> shutdownSend() override
    {
        ended = true;
        co_return;
    }
    void close() override {}
    asio::any_io_executor executor() override { return m_executor; }

    std::string received;
    bool ended = false;

private:
    asio::any_io_executor m_executor;
};

constexpr std::size_t kFirst = RelayOptions::kFirstBufferSize;
constexpr std::size_t kLarge = BufferCache::kBufferSize;

} // namespace

class TestRelayBuffers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        BufferCache::trim();
        BufferCache::trim(); // a take by an earlier case no longer counts
        QCOMPARE(BufferCache::kept(), std::size_t(0));
    }

    void buffersFollowTheBursts_data()
    {
        QTest::addColumn<QList<qsizetype>>("chunks");
        QTest::addColumn<QList<qsizetype>>("offered");
        QTest::addColumn<bool>("tookLarge");
        QTest::newRow("short reads keep the small buffer")
            << QList<qsizetype>{100, 5000, kFirst - 1} << QList<qsizetype>{kFirst, kFirst, kFirst, kFirst} << false;
        QTest::newRow("a full read brings the large buffer")
            << QList<qsizetype>{kFirst, 3 * kLarge + 10} << QList<qsizetype>{kFirst, kLarge, kLarge, kLarge, kLarge, kFirst} << true;
        QTest::newRow("a short read ends the burst, the next full one starts another")
            << QList<qsizetype>{kFirst, kLarge / 2, 10, kFirst, kLarge}
            << QList<qsizetype>{kFirst, kLarge, kLarge, kFirst, kLarge, kLarge} << true;
        QTest::newRow("a quarter is not yet short")
            << QList<qsizetype>{kFirst, kLarge / 4, kLarge} << QList<qsizetype>{kFirst, kLarge, kLarge, kLarge} << true;
    }

    void buffersFollowTheBursts()
    {
        QFETCH(QList<qsizetype>, chunks);
        QFETCH(QList<qsizetype>, offered);
        QFETCH(bool, tookLarge);
        asio::io_context io;
        std::deque<std::size_t> script(chunks.begin(), chunks.end());
        std::size_t total = 0;
        for (auto c : chunks)
            total += std::size_t(c);
        ScriptedSource source(io.get_executor(), script);
        Sink sink(io.get_executor());
        std::atomic<std::uint64_t> delivered{0};
        asio::co_spawn(io, relay(source, sink, delivered), asio::detached);
        io.run();

        QCOMPARE(source.offered, std::vector<std::size_t>(offered.begin(), offered.end()));
        QCOMPARE(sink.received.size(), total);
        QCOMPARE(delivered.load(), std::uint64_t(total));
        QVERIFY(sink.ended);
        for (std::size_t i = 0; i < total; ++i)
            if (static_cast<unsigned char>(sink.received[i]) != static_cast<unsigned char>(i * 7 % 251))
                QFAIL(qPrintable(QStringLiteral("byte %1 differs").arg(i)));
        // The large buffer went back; a trim right after the take keeps it, the next one frees it.
        QCOMPARE(BufferCache::kept(), std::size_t(tookLarge ? 1 : 0));
        BufferCache::trim();
        QCOMPARE(BufferCache::kept(), std::size_t(tookLarge ? 1 : 0));
        BufferCache::trim();
        QCOMPARE(BufferCache::kept(), std::size_t(0));
    }

    // A bounded number of buffers is kept; the rest are freed on return.
    void theCacheKeepsABoundedNumber()
    {
        std::vector<BufferCache::Buffer> taken;
        for (std::size_t i = 0; i < BufferCache::kKept + 3; ++i) {
            taken.push_back(BufferCache::take());
            QVERIFY(taken.back());
            std::memset(taken.back().get(), int(i), BufferCache::kBufferSize); // the whole size is usable
        }
        taken.clear();
        QCOMPARE(BufferCache::kept(), BufferCache::kKept);
        auto again = BufferCache::take();
        QVERIFY(again.get() != nullptr);
        QCOMPARE(BufferCache::kept(), BufferCache::kKept - 1);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRelayBuffers)
#include "tst_relaybuffers.moc"
