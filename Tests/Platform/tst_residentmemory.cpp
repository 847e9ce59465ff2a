// Font file pages given back: a read-only mapping of a font file loses its resident pages and
// reads the same afterwards; a mapping holding a written page, and other files, keep theirs.
#include "Platform/ResidentMemory.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr std::size_t fileSize = 2 * 1024 * 1024;

// The resident kB of the mapping that starts at `address`.
std::size_t residentKb(const void *address)
{
    QFile smaps(u"/proc/self/smaps"_s);
    if (!smaps.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray start = QByteArray::number(quintptr(address), 16) + '-';
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        if (line.startsWith(start))
            inside = true;
        else if (inside && line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').front().toULongLong();
    }
    return 0;
}

struct MappedFile {
    MappedFile(const QString &path, int protection)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return;
        QByteArray content(qsizetype(fileSize), '\0');
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 + i / 4096);
        file.write(content);
        file.flush();
        data = static_cast<unsigned char *>(::mmap(nullptr, fileSize, protection, MAP_PRIVATE, file.handle(), 0));
        if (data == MAP_FAILED)
            data = nullptr;
        expected = content;
    }
    ~MappedFile()
    {
        if (data)
            ::munmap(data, fileSize);
    }
    // Reads every page, as glyph loads do.
    void touch() const
    {
        for (std::size_t i = 0; i < fileSize; i += 4096)
            static_cast<volatile const unsigned char *>(data)[i];
    }
    unsigned char *data = nullptr;
    QByteArray expected;
};

} // namespace

class ResidentMemoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fontFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("font");
        QTest::newRow("ttc") << u"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"_s << true;
        QTest::newRow("upper case") << u"/fonts/Face.OTF"_s << true;
        QTest::newRow("ttf") << u"/a/MaterialIcons-Regular.ttf"_s << true;
        QTest::newRow("woff2") << u"/a/b.woff2"_s << true;
        QTest::newRow("library") << u"/usr/lib/libfreetype.so.6"_s << false;
        QTest::newRow("ttf in a folder name") << u"/a.ttf/data"_s << false;
        QTest::newRow("deleted") << u"/a/b.ttf (deleted)"_s << false;
    }
    void fontFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, font);
        QCOMPARE(ResidentMemory::isFontFile(path), font);
    }

    void readOnlyFontMappingsLoseTheirPagesAndReadTheSame()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        MappedFile font(dir.filePath(u"Face.ttf"_s), PROT_READ);
        MappedFile other(dir.filePath(u"data.bin"_s), PROT_READ);
        // A written page of a private mapping is the only copy of what was written.
        MappedFile written(dir.filePath(u"Written.otf"_s), PROT_READ | PROT_WRITE);
        QVERIFY(font.data && other.data && written.data);
        written.data[4096] = 0x5a;
        QVERIFY(::mprotect(written.data, fileSize, PROT_READ) == 0);
        font.touch();
        other.touch();
        written.touch();
        QCOMPARE(residentKb(font.data), fileSize / 1024);
        QCOMPARE(residentKb(written.data), fileSize / 1024);
        QVERIFY(ResidentMemory::residentFontFileBytes() >= 2 * fileSize);

        const std::size_t released = ResidentMemory::releaseFontFilePages();
        QVERIFY(released >= fileSize);
        QCOMPARE(residentKb(font.data), std::size_t(0));
        QCOMPARE(residentKb(other.data), fileSize / 1024);
        QCOMPARE(residentKb(written.data), fileSize / 1024);

        // Read again from the page cache, unchanged; the written byte kept.
        QVERIFY(std::memcmp(font.data, font.expected.constData(), fileSize) == 0);
        QCOMPARE(written.data[4096], 0x5a);
        QVERIFY(std::memcmp(written.data + 8192, written.expected.constData() + 8192, fileSize - 8192) == 0);
    }
};

PALVEX_TEST_GUILESS_MAIN(ResidentMemoryTest)
#include "tst_residentmemory.moc"
