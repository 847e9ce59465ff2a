// palvex-screenshots: renders every view offscreen in both schemes for one language.
//   palvex-screenshots --language zh|en --out DIR [--part K/N]
//   palvex-screenshots --check DIR   (every picture of both languages exists, with its size)
#include "ShowcaseViews.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include "shell/LocalizationSetup.h"
#include "ui/kit/TextFaces.h"
#include "ui/kit/WindowChrome.h"
#include "ui/pages/rules/RuleView.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <cstdio>

namespace {

std::vector<ShowcaseView> allViews()
{
    auto views = kitViews();
    for (auto &v : controlViews())
        views.push_back(std::move(v));
    for (auto &v : appViews())
        views.push_back(std::move(v));
    for (auto &v : menuViews())
        views.push_back(std::move(v));
    for (auto &v : trayViews())
        views.push_back(std::move(v));
    for (auto &v : policyCardViews())
        views.push_back(std::move(v));
    for (auto &v : ipInfoViews())
        views.push_back(std::move(v));
    for (auto &v : columnViews())
        views.push_back(std::move(v));
    for (auto &v : sheetViews())
        views.push_back(std::move(v));
    for (auto &v : updateViews())
        views.push_back(std::move(v));
    for (auto &v : windowViews())
        views.push_back(std::move(v));
    for (auto &v : settingsViews())
        views.push_back(std::move(v));
    for (auto &v : logsViews())
        views.push_back(std::move(v));
    for (auto &v : stateViews())
        views.push_back(std::move(v));
    for (auto &v : activityViews())
        views.push_back(std::move(v));
    for (auto &v : listViews())
        views.push_back(std::move(v));
    for (auto &v : configViews())
        views.push_back(std::move(v));
    for (auto &v : profileViews())
        views.push_back(std::move(v));
    for (auto &v : requestsViews())
        views.push_back(std::move(v));
    for (auto &v : activeConnectionsViews())
        views.push_back(std::move(v));
    for (auto &v : editorTableViews())
        views.push_back(std::move(v));
    for (auto &v : dashboardViews())
        views.push_back(std::move(v));
    for (auto &v : dashboardRequestsViews())
        views.push_back(std::move(v));
    for (auto &v : groupEditorViews())
        views.push_back(std::move(v));
    for (auto &v : policySheetViews())
        views.push_back(std::move(v));
    for (auto &v : chainViews())
        views.push_back(std::move(v));
    for (auto &v : nodeViews())
        views.push_back(std::move(v));
    for (auto &v : rulesViews())
        views.push_back(std::move(v));
    for (auto &v : configEditorViews())
        views.push_back(std::move(v));
    for (auto &v : policyViews())
        views.push_back(std::move(v));
    for (auto &v : subscriptionViews())
        views.push_back(std::move(v));
    return views;
}

QString fileName(const ShowcaseView &view, DS::Scheme scheme, const QString &language)
{
    return QStringLiteral("%1-%2-%3.png").arg(view.name, scheme == DS::Scheme::dark ? QStringLiteral("dark") : QStringLiteral("light"), language);
}

int check(const QString &dir)
{
    int failures = 0;
    for (const ShowcaseView &view : allViews()) {
        for (const QString &language : {QStringLiteral("zh"), QStringLiteral("en")}) {
            for (const DS::Scheme scheme : {DS::Scheme::light, DS::Scheme::dark}) {
                const QString path = dir + u'/' + fileName(view, scheme, language);
                const QImage img(path);
                QString problem;
                if (img.isNull())
                    problem = QStringLiteral("missing or unreadable");
                else if (view.size.height() > 0 ? img.size() != view.size : img.width() != view.size.width())
                    problem = QStringLiteral("size %1x%2").arg(img.width()).arg(img.height());
                else if (img.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither).colorCount() < 8)
                    problem = QStringLiteral("nearly blank");
                if (!problem.isEmpty()) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(problem));
                    ++failures;
                }
            }
        }
    }
    std::printf("%s\n", failures ? "screenshots: FAILED" : "screenshots: all present");
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The pictures' profiles and settings live in a throw-away home, never in the user's.
    const TestSupport::TempHome home;
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("language"), QStringLiteral("zh or en"), QStringLiteral("language"), QStringLiteral("zh")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("output directory"), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("check"), QStringLiteral("check a directory of pictures"), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("part"), QStringLiteral("render only every N-th view from the K-th (1-based)"), QStringLiteral("K/N")});
    parser.process(app);
    UiTestSupport::setUpRendering();
    // Overlay scroll bars and the application's icon, as in the application.
    OverlayScrollStyle::install();
    QApplication::setWindowIcon(QIcon(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources/icons/palvex.svg")));
    if (parser.isSet(QStringLiteral("check")))
        return check(parser.value(QStringLiteral("check")));

    const QString language = parser.value(QStringLiteral("language"));
    const QString out = parser.value(QStringLiteral("out"));
    // A part of the views, so that several processes share the work; together the parts are all.
    qsizetype part = 0;
    qsizetype parts = 1;
    if (parser.isSet(QStringLiteral("part"))) {
        const QStringList numbers = parser.value(QStringLiteral("part")).split(u'/');
        bool partOk = false;
        bool partsOk = false;
        if (numbers.size() == 2) {
            part = numbers[0].toLongLong(&partOk) - 1;
            parts = numbers[1].toLongLong(&partsOk);
        }
        if (!partOk || !partsOk || parts < 1 || part < 0 || part >= parts)
            parts = 0;
    }
    if (out.isEmpty() || (language != u"zh" && language != u"en") || parts < 1) {
        std::fprintf(stderr, "usage: palvex-screenshots --language zh|en --out DIR [--part K/N]\n");
        return 2;
    }
    // The language comes from the stored choice, as at a real start.
    auto defaults = Defaults::inMemory();
    defaults->setData(QStringLiteral("AppleLanguages"), language == u"en" ? QByteArray("[\"en\"]") : QByteArray("[\"zh-Hans\"]"));
    Localization::install(LocalizationSetup::makeLocalizer(*defaults, QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"),
                                                           QStringLiteral("/opt/palvex")));
    TextFaces::fitApplicationFont();
    QDir().mkpath(out);
    int written = 0;
    // PALVEX_SCREENSHOTS_ONLY=<prefix> renders only the views whose names start with it.
    const QString only = qEnvironmentVariable("PALVEX_SCREENSHOTS_ONLY");
    const std::vector<ShowcaseView> views = allViews();
    for (qsizetype index = part; index < qsizetype(views.size()); index += parts) {
        const ShowcaseView &view = views[size_t(index)];
        if (!view.name.startsWith(only))
            continue;
        for (const DS::Scheme scheme : {DS::Scheme::light, DS::Scheme::dark}) {
            std::unique_ptr<QWidget> page(UiTestSupport::makePage(scheme, view.size));
            view.build(page.get());
            page->show();
            page->resize(view.size.height() > 0 ? view.size : QSize(view.size.width(), page->height()));
            // Active, so that a field a view focuses shows its focus.
            QApplication::setActiveWindow(page.get());
            QApplication::processEvents();
            QApplication::processEvents();
            // The rules are read on a worker: pictured once they are in (or have failed), not
            // whenever the worker happens to be done.
            for (const RuleView *rules : page->findChildren<RuleView *>())
                if (!QTest::qWaitFor([rules] { return rules->rulesLoaded() || rules->rulesLoadError(); }, 10000))
                    std::fprintf(stderr, "%s: the rules did not load\n", qPrintable(view.name));
            QApplication::processEvents();
            const QString path = out + u'/' + fileName(view, scheme, language);
            if (!page->grab().save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            ++written;
        }
    }
    std::printf("%d pictures in %s\n", written, qPrintable(out));
    return 0;
}
