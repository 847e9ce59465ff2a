// English text in the CJK UI face: its quotes and middle dots are proportional, its Han text and
// line metrics are the Chinese face's; the Chinese layer keeps the full-width marks.
#include "ui/kit/DesignSystem.h"
#include "ui/kit/TextFaces.h"

#include "Platform/Localization.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QTest>

using namespace Qt::StringLiterals;
using DS::FontToken;

namespace {

struct Layer : Localization::Translator {
    bool english;
    explicit Layer(bool english) : english(english) { }
    bool isEnglish() const override { return english; }
    QString translate(const QString &text) override { return text; }
    QString translateKey(const QString &key) override { return key; }
};

void useLayer(bool english)
{
    Localization::install(std::make_shared<Layer>(english));
}

QImage draw(const QFont &font, const QString &text)
{
    QImage image(120, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPointF(4, 30), text);
    return image;
}

const QString chineseFace = u"Noto Sans CJK SC"_s;

} // namespace

Q_DECLARE_METATYPE(FontToken)

class TestTextFaces : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        UiTestSupport::setUpRendering();
        QVERIFY2(!TextFaces::punctuationFamily().isEmpty(), "the punctuation face is not in the bundle");
        QVERIFY(TextFaces::widePunctuation(chineseFace));
    }
    void cleanup() { Localization::install(nullptr); }

    // Whether a face's quotation marks are full width, as the English layer asks of the UI face.
    void punctuationWidth_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("wide");
        QTest::newRow("Chinese face") << chineseFace << true;
        QTest::newRow("Latin face") << u"DejaVu Sans"_s << false;
        QTest::newRow("the marks' own face") << TextFaces::punctuationFamily() << false;
    }
    void punctuationWidth()
    {
        QFETCH(QString, family);
        QFETCH(bool, wide);
        if (!QFontDatabase::hasFamily(family))
            QSKIP("the face is not installed");
        QCOMPARE(TextFaces::widePunctuation(family), wide);
    }

    void marks_data()
    {
        QTest::addColumn<FontToken>("token");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bare");
        QTest::addColumn<int>("marks");
        QTest::newRow("double quotes") << FontToken::small << u"“Log”"_s << u"Log"_s << 2;
        QTest::newRow("single quotes") << FontToken::label << u"‘Log’"_s << u"Log"_s << 2;
        QTest::newRow("middle dot") << FontToken::small << u"Profile·General"_s << u"ProfileGeneral"_s << 1;
        QTest::newRow("bullet") << FontToken::caption << u"•List"_s << u"List"_s << 1;
        QTest::newRow("semibold quotes") << FontToken::heading << u"“Log”"_s << u"Log"_s << 2;
    }

    // In English each mark adds well under an em (a quote about half); in Chinese, a full em as before.
    void marks()
    {
        QFETCH(FontToken, token);
        QFETCH(QString, text);
        QFETCH(QString, bare);
        QFETCH(int, marks);
        const double em = DS::fontSpec(token).pixelSize;

        useLayer(true);
        const QFont english = DS::font(token);
        QCOMPARE(english.families(), (QStringList{TextFaces::punctuationFamily(), chineseFace}));
        const QFontMetricsF en(english);
        const double narrow = en.horizontalAdvance(text) - en.horizontalAdvance(bare);
        QVERIFY2(narrow > 0 && narrow < marks * 0.65 * em, qPrintable(QString::number(narrow)));

        useLayer(false);
        const QFont chinese = DS::font(token);
        QCOMPARE(chinese.families(), QStringList{chineseFace});
        const QFontMetricsF zh(chinese);
        const double wide = zh.horizontalAdvance(text) - zh.horizontalAdvance(bare);
        QVERIFY2(qAbs(wide - marks * em) < 0.5, qPrintable(QString::number(wide)));
    }

    // Everything but the marks is the Chinese face's: Han forms, Latin letters, line metrics.
    void restIsTheChineseFace()
    {
        useLayer(true);
        const QFont english = DS::font(FontToken::label);
        useLayer(false);
        const QFont chinese = DS::font(FontToken::label);
        for (const QString &text : {u"骨直写角"_s, u"连接：，。"_s, u"Log 123"_s, u"Testing…"_s})
            QVERIFY2(draw(english, text) == draw(chinese, text), qPrintable(text));
        const QFontMetricsF en(english), zh(chinese);
        QCOMPARE(en.ascent(), zh.ascent());
        QCOMPARE(en.descent(), zh.descent());
        QCOMPARE(en.height(), zh.height());
        QCOMPARE(en.lineSpacing(), zh.lineSpacing());
    }

    // The strong tokens draw the face's Medium weight, between Regular and Bold, in both layers.
    void mediumIsItsOwnWeight()
    {
        for (const bool english : {false, true}) {
            useLayer(english);
            const QFont medium = DS::font(FontToken::labelStrong);
            // The English layer leads with the marks' face: it has the weight too, else the CJK face
            // behind it would be taken at the marks' Regular.
            QCOMPARE(QFontInfo(medium).styleName(), u"Medium"_s);
            QFont regular = medium;
            regular.setWeight(QFont::Normal);
            QFont bold = medium;
            bold.setWeight(QFont::Bold);
            const QString text = u"代理服务 Proxy"_s;
            QVERIFY(draw(medium, text) != draw(regular, text));
            QVERIFY(draw(medium, text) != draw(bold, text));
        }
        useLayer(false);
    }

    // The application font takes the layer's families; the kit's fonts still start from the UI
    // face, not from the marks' face.
    void applicationFont()
    {
        const QFont saved = QApplication::font();
        DS::pinFontFamilies(QString(), u"Noto Sans Mono CJK SC"_s);
        useLayer(true);
        TextFaces::fitApplicationFont();
        QCOMPARE(QApplication::font().families(), (QStringList{TextFaces::punctuationFamily(), chineseFace}));
        QCOMPARE(DS::fontFamily(), chineseFace);
        QCOMPARE(DS::font(FontToken::label).families(), QApplication::font().families());
        TextFaces::fitApplicationFont(); // a second call changes nothing
        QCOMPARE(QApplication::font().families().size(), 2);
        QApplication::setFont(saved);
        DS::pinFontFamilies(chineseFace, u"Noto Sans Mono CJK SC"_s);

        useLayer(false);
        TextFaces::fitApplicationFont();
        QCOMPARE(QApplication::font().families(), QStringList{chineseFace});
    }
};

PALVEX_TEST_MAIN(TestTextFaces)
#include "tst_textfaces.moc"
