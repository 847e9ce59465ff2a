// The real save panel of a diagnostics export: whatever closes it (cancel, Escape, a chosen
// file), the export ends, with the archive where the user's answer put it.
#include "ui/shell/DiagnosticsSavePanel.h"

#include "shell/DiagnosticsExporter.h"

#include "Platform/FileReveal.h"
#include "Platform/ToolRunner.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

class RecordingReveal final : public FileReveal {
public:
    QStringList revealed;
    void reveal(const QString &path) override { revealed.append(path); }
};

QFileDialog *openPanel()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == DiagnosticsSavePanel::objectName && widget->isVisible())
            return qobject_cast<QFileDialog *>(widget);
    return nullptr;
}

} // namespace

class TestDiagnosticsSavePanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The panel drawn by Qt, as offscreen and on desktops without a portal.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

    void exportEndsWhateverClosesThePanel_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("cancel") << u"cancel"_s;
        QTest::newRow("escape") << u"escape"_s;
        QTest::newRow("window closed") << u"close"_s;
        QTest::newRow("save") << u"save"_s;
        QTest::newRow("plain save") << u"plain save"_s;
    }
    void exportEndsWhateverClosesThePanel()
    {
        QFETCH(QString, answer);
        TestSupport::TempHome home;
        const QString logs = home.path() + u"/logs"_s;
        auto reveal = std::make_shared<RecordingReveal>();
        DiagnosticsExporter exporter(logs, std::make_shared<ProcessToolRunner>());
        exporter.setWrite([](std::optional<APIClient>, std::optional<QString>, QString, QString output) -> QCoro::Task<QString> {
            QDir().mkpath(QFileInfo(output).absolutePath());
            TestSupport::writeFile(output, "PK archive");
            co_return output;
        });
        exporter.setPresent(DiagnosticsExporter::saveWith(DiagnosticsSavePanel::chooser(), reveal));

        QCoro::Task<> task = exporter.exportArchive(std::nullopt, std::nullopt, QString());
        QTRY_VERIFY(openPanel());
        QCOMPARE(exporter.state().kind, DiagnosticsExportState::Kind::exporting);
        QFileDialog *panel = openPanel();
        const QString archive = QDir(logs).filePath(panel->selectedFiles().value(0).section(u'/', -1));
        QVERIFY2(QFileInfo(archive).isFile(), qPrintable(archive));
        // Proposed under its own name away from the log folder, where a plain Save would ask to
        // replace the archive with itself.
        QCOMPARE(QDir(panel->directory()).absolutePath(), QDir(DiagnosticsSavePanel::proposedFolder()).absolutePath());
        QVERIFY(QDir(DiagnosticsSavePanel::proposedFolder()) != QDir(logs));
        const QString chosen = answer == u"plain save"_s ? QDir(DiagnosticsSavePanel::proposedFolder()).filePath(QFileInfo(archive).fileName())
                                                         : home.path() + u"/chosen.zip"_s;

        if (answer == u"cancel"_s) {
            panel->reject();
        } else if (answer == u"escape"_s) {
            panel->activateWindow();
            QTest::keyClick(panel->focusWidget() ? panel->focusWidget() : panel, Qt::Key_Escape);
        } else if (answer == u"close"_s) {
            panel->close();
        } else {
            auto *name = panel->findChild<QLineEdit *>(u"fileNameEdit"_s);
            QVERIFY(name);
            name->setCompleter(nullptr); // its popup would take the Return
            // Typing replaces the proposed file's selection only where the field has the focus.
            QApplication::setActiveWindow(panel);
            name->setFocus();
            QTRY_VERIFY(name->hasFocus());
            if (answer == u"save"_s) {
                // The user goes to another folder and types a name there.
                panel->setDirectory(home.path());
                name->selectAll();
                QTest::keyClicks(name, u"chosen"_s);
            }
            // A question the panel asks would block in its own loop: fail with its text instead.
            QTimer::singleShot(2000, name, [] {
                if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->objectName() != DiagnosticsSavePanel::objectName) {
                    for (QLabel *label : modal->findChildren<QLabel *>())
                        qWarning("panel asked: %s", qPrintable(label->text()));
                    modal->close();
                }
            });
            QTest::keyClick(name, Qt::Key_Return);
        }

        QTRY_VERIFY(exporter.state().kind != DiagnosticsExportState::Kind::exporting);
        QVERIFY(task.isReady());
        QVERIFY2(exporter.state().kind == DiagnosticsExportState::Kind::exported, qPrintable(exporter.state().value));
        if (answer.endsWith(u"save"_s)) {
            QCOMPARE(exporter.state().value, chosen);
            QCOMPARE(TestSupport::readFile(chosen), QByteArray("PK archive"));
            QVERIFY(!QFileInfo::exists(archive));
            QVERIFY(reveal->revealed.isEmpty());
        } else {
            QCOMPARE(exporter.state().value, archive);
            QVERIFY(QFileInfo(archive).isFile());
            QCOMPARE(reveal->revealed, QStringList { archive });
        }
        // The panel is gone once the export has read it, and a second export can start.
        QTRY_VERIFY(!openPanel());
        QCoro::Task<> again = exporter.exportArchive(std::nullopt, std::nullopt, QString());
        QTRY_VERIFY(openPanel());
        openPanel()->reject();
        QTRY_VERIFY(again.isReady());
    }
};

PALVEX_TEST_MAIN(TestDiagnosticsSavePanel)
#include "tst_diagnosticssavepanel.moc"
