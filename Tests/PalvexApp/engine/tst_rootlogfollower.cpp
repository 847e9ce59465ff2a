/*
 * Exercises RootLogFollower::readNew, which reads a log from a caller-held byte offset, returns
 * the text added since then or nullopt when there is none, and moves the offset on. The cases
 * cover a missing file, a UTF-8 character split across writes, bytes that are not UTF-8, and a
 * file recreated shorter than the offset.
 */
#include "engine/RootLogFollower.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class RootLogFollowerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path() const { return m_dir.filePath(u"core.log"_s); }

    void append(const QByteArray &bytes)
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    void replace(const QByteArray &bytes)
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private Q_SLOTS:
    void init() { QFile::remove(path()); }

    void readsOnFromTheOffset()
    {
        quint64 offset = 0;
        QCOMPARE(RootLogFollower::readNew(path(), offset), std::nullopt); // no file yet
        append("one\n");
        QCOMPARE(RootLogFollower::readNew(path(), offset), std::optional(u"one\n"_s));
        QCOMPARE(RootLogFollower::readNew(path(), offset), std::nullopt);
        append("two\nthr");
        QCOMPARE(RootLogFollower::readNew(path(), offset), std::optional(u"two\nthr"_s));
        // Four bytes from the first append plus seven from the second: the unterminated tail
        // counts as read too.
        QCOMPARE(offset, quint64(11));
    }

    void splitCharacterWaitsForTheNextRead()
    {
        quint64 offset = 0;
        const QByteArray line = u"[t INFO] 测试：中文日志\n"_s.toUtf8();
        const qsizetype cut = line.indexOf("\xe6\xb5\x8b") + 1; // inside the first Chinese character
        append(line.left(cut));
        // Only the text before the split character comes back; its first byte waits for the rest.
        QCOMPARE(RootLogFollower::readNew(path(), offset), std::optional(u"[t INFO] "_s));
        append(line.mid(cut));
        QCOMPARE(RootLogFollower::readNew(path(), offset), std::optional(u"测试：中文日志\n"_s));
    }

    void invalidChunkIsSkipped()
    {
        quint64 offset = 0;
        append("bad \xff line\n");
        // The whole chunk is dropped, yet the offset passes it, so the next read returns only the
        // new line.
        QCOMPARE(RootLogFollower::readNew(path(), offset), std::nullopt);
        append("good\n");
        QCOMPARE(RootLogFollower::readNew(path(), offset), std::optional(u"good\n"_s));
    }

    void shorterFileIsReadFromTheStart()
    {
        quint64 offset = 0;
        append("an old run's long line\n");
        QVERIFY(RootLogFollower::readNew(path(), offset));
        replace("new\xe4"); // recreated by a new run, ending mid-character
        QCOMPARE(RootLogFollower::readNew(path(), offset), std::optional(u"new"_s));
        replace("x\n"); // shorter again: the held byte of the old file must not leak in
        QCOMPARE(RootLogFollower::readNew(path(), offset), std::optional(u"x\n"_s));
        offset = 0;
        // With the offset reset, the same two bytes are read again from the start.
        QCOMPARE(RootLogFollower::readNew(path(), offset), std::optional(u"x\n"_s));
    }
};

PALVEX_TEST_GUILESS_MAIN(RootLogFollowerTest)
#include "tst_rootlogfollower.moc"
