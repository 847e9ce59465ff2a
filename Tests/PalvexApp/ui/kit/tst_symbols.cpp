// The symbol table against the icon font the bundle ships and the names the views use; the view
// of the application's icon.
#include "ui/kit/AppIconView.h"
#include "ui/kit/Symbols.h"

#include "UiTestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QIcon>
#include <QPixmap>
#include <QVBoxLayout>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Counts paint events reaching the object it is installed on. Returning false lets every event go
// on to the widget, so counting never changes what is drawn.
struct PaintCount : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};
} // namespace

class TestSymbols : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rendering is set up once, before any slot builds fonts or shows widgets.
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void fontComesFromTheBundle()
    {
        // The file is checked before fontLoaded, so a failure tells a font missing from the bundle
        // apart from a font that is present but did not register.
        QVERIFY(QFile::exists(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources/fonts/MaterialIcons-Regular.ttf")));
        QVERIFY(Symbols::fontLoaded());
        QCOMPARE(Symbols::fontFamily(), QStringLiteral("Material Icons"));
    }

    void everyEntryHasItsGlyph()
    {
        // QRawFont exposes the font's character map. supportsCharacter then answers per code
        // point, so the 24 px size only picks an instance to query.
        const QRawFont raw = QRawFont::fromFont(Symbols::font(24));
        QVERIFY(raw.isValid());
        // The package's list of names and code points, where it is installed.
        QHash<QString, uint> listed;
        QFile list(QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"));
        // When the list is not installed, `listed` stays empty and only glyph presence is checked
        // below.
        if (list.open(QIODevice::ReadOnly)) {
            // Matches lines shaped like `"abc": 1f,`: capture 1 is the name, and capture 2 is read
            // as hexadecimal, so this example stores abc → 31.
            static const QRegularExpression line(QStringLiteral("\"([a-z0-9_]+)\": ([0-9a-f]+),"));
            for (auto it = line.globalMatch(QString::fromUtf8(list.readAll())); it.hasNext();) {
                const auto m = it.next();
                listed.insert(m.captured(1), m.captured(2).toUInt(nullptr, 16));
            }
        }
        for (const Symbols::Entry &e : Symbols::table()) {
            QVERIFY2(raw.supportsCharacter(QChar(e.codePoint)), e.symbol);
            // The name-to-code-point check runs only when the list was read, so the test still
            // passes on machines without it.
            if (!listed.isEmpty())
                QVERIFY2(listed.value(QString::fromLatin1(e.material)) == e.codePoint, e.symbol);
        }
    }

    void eachNameListedOnce()
    {
        QSet<QString> names;
        for (const Symbols::Entry &e : Symbols::table()) {
            const QString name = QString::fromLatin1(e.symbol);
            // A repeated symbol name fails on its second occurrence, and the message carries that
            // name.
            QVERIFY2(!names.contains(name), e.symbol);
            names.insert(name);
        }
    }

    // Symbols that stand for different things side by side in the window
    // and the menus (enhanced mode and the helper; policies and the outbound mode) look different.
    void distinctSymbols_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("enhanced mode, helper") << u"shield.lefthalf.filled"_s << u"lock.shield"_s;
        QTest::newRow("policies, outbound mode") << u"signpost.right"_s << u"arrow.triangle.branch"_s;
    }
    void distinctSymbols()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        // Both names must resolve first. An unknown name yields an empty glyph, so two unknown
        // names would compare equal and hide the real question.
        QVERIFY(Symbols::find(a) && Symbols::find(b));
        QVERIFY(Symbols::glyph(a) != Symbols::glyph(b));
    }

    void fillVariants()
    {
        QCOMPARE(Symbols::find(QStringLiteral("checkmark.circle.fill"))->material, "check_circle");
        QCOMPARE(Symbols::find(QStringLiteral("checkmark.circle"))->material, "check_circle_outline");
        // No own entry: the plain name's.
        QCOMPARE(Symbols::find(QStringLiteral("gearshape.fill"))->material, "settings");
        // An unknown name gives a null entry from find and an empty glyph, so callers can test
        // either one.
        QVERIFY(!Symbols::find(QStringLiteral("no.such.symbol")));
        QCOMPARE(Symbols::glyph(QStringLiteral("no.such.symbol")), QString());
        QCOMPARE(Symbols::find(QStringLiteral("speedometer"))->material, "speed");
    }

    // The application's icon may come after the view is made and shown: a view deep in a window
    // draws the new icon once the application has it.
    void appIconFollowsTheApplication()
    {
        const QIcon given = QApplication::windowIcon();
        // The guard puts the original icon back when the slot returns, including an early return
        // from a failed QVERIFY.
        const auto restore = qScopeGuard([&] { QApplication::setWindowIcon(given); });
        // Starting with no icon means the first paint cannot already be red.
        QApplication::setWindowIcon(QIcon());
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        // The view sits in an inner widget inside the window, so the icon change must reach a
        // widget that is not a top-level window.
        auto *inner = new QWidget(&window);
        column->addWidget(inner);
        // 26 is the side length the view takes, as the size check after showing confirms.
        auto *view = new AppIconView(26, inner);
        (new QVBoxLayout(inner))->addWidget(view);
        PaintCount paints;
        view->installEventFilter(&paints);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Waits until at least one paint has happened, so the first grab reflects a drawn view.
        QTRY_VERIFY(paints.count > 0);
        QCOMPARE(view->size(), QSize(26, 26));
        // (13, 13) is the middle pixel of the 26 × 26 grab.
        const auto centre = [view] { return view->grab().toImage().pixelColor(13, 13); };
        QVERIFY(centre() != QColor(Qt::red));

        // The count is taken before the icon changes, so only a repaint caused by setWindowIcon
        // satisfies the wait below.
        const int before = paints.count;
        // A solid red pixmap stays red at the centre whatever scaling the view applies.
        QPixmap red(64, 64);
        red.fill(Qt::red);
        QApplication::setWindowIcon(QIcon(red));
        QTRY_VERIFY(paints.count > before);
        QCOMPARE(centre(), QColor(Qt::red));
    }

    // Every dotted lower-case name written in the view code is in the table.
    void namesUsedByTheViews()
    {
        // Matches `u"…"_s` or `QStringLiteral("…")` whose text has at least two dot-separated
        // lower-case or digit parts. For example, `u"lock.shield"_s` fills capture 1, while an
        // undotted literal is not matched at all.
        static const QRegularExpression literal(QStringLiteral("u\"([a-z0-9]+(?:\\.[a-z0-9]+)+)\"_s|QStringLiteral\\(\"([a-z0-9]+(?:\\.[a-z0-9]+)+)\"\\)"));
        // Pane.cpp is checked alongside every .cpp and .h file found recursively under ui and
        // shell.
        QStringList files{QStringLiteral(PALVEX_SOURCE_DIR "/Sources/PalvexApp/engine/Pane.cpp")};
        for (const char *dir : {"/Sources/PalvexApp/ui", "/Sources/PalvexApp/shell"}) {
        QDirIterator it(QStringLiteral(PALVEX_SOURCE_DIR) + QLatin1StringView(dir), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        }
        int seen = 0;
        for (const QString &path : std::as_const(files)) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            for (auto m = literal.globalMatch(QString::fromUtf8(f.readAll())); m.hasNext();) {
                const auto match = m.next();
                // Only one alternative matches at a time, so exactly one of the two captures is
                // non-empty.
                const QString name = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
                // Font files, .strings names, reverse-domain identifiers and host names share the
                // dotted lower-case form but are not symbols.
                if (name.endsWith(u".ttf") || name.endsWith(u".strings") || name.startsWith(u"org.") || name.startsWith(u"dev.")
                    || name.endsWith(u".com")) // host names
                    continue;
                ++seen;
                QVERIFY2(Symbols::find(name), qPrintable(path + QStringLiteral(": ") + name));
            }
        }
        // At least ten names must be seen, so a regex or path that matches nothing cannot pass
        // vacuously.
        QVERIFY(seen >= 10);
    }
};

PALVEX_TEST_MAIN(TestSymbols)
#include "tst_symbols.moc"
