#include "system/HelperClient.h"
#include "system/HelperPrompt.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class HelperPromptTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void otherErrorsAreLeftAlone()
    {
        HelperPrompt prompt;
        QSignalSpy requested(&prompt, &HelperPrompt::repairRequested);
        int retries = 0;
        QVERIFY(!prompt.handle(ServiceError { u"helper: timed out"_s }, [&] { ++retries; }));
        QCoreApplication::processEvents();
        QCOMPARE(requested.size(), 0);
        prompt.retryAfterRepair();
        QCOMPARE(retries, 0);
    }

    void repairableErrorsAskLaterAndRetryOnce()
    {
        HelperPrompt prompt;
        QSignalSpy requested(&prompt, &HelperPrompt::repairRequested);
        int retries = 0;
        QVERIFY(prompt.handle(ServiceError { u"old"_s, HelperIssue::failing }, [&] { ++retries; }));
        // The caller finishes its own step first: the request arrives on the next turn.
        QCOMPARE(requested.size(), 0);
        QVERIFY(requested.wait(5000));
        QCOMPARE(requested.at(0).at(0).value<HelperIssue>(), HelperIssue::failing);
        QCOMPARE(requested.at(0).at(1).toString(), u"old"_s);
        prompt.retryAfterRepair();
        prompt.retryAfterRepair();
        QCOMPARE(retries, 1);
    }

    void unavailableClientIsRepairable()
    {
        UnavailableHelperClient client;
        const auto ready = QCoro::waitFor(client.checkReady());
        QVERIFY(!ready.ok());
        QCOMPARE(ready.error().helperIssue, HelperIssue::missing);
        HelperPrompt prompt;
        QVERIFY(prompt.handle(ready.error(), [] { }));
        QVERIFY(!QCoro::waitFor(client.status()).ok());
    }
};

QTEST_GUILESS_MAIN(HelperPromptTest)
#include "tst_helperprompt.moc"
