// Pictures of the request lists' shared parts: the showcase's requests in one section per
// application (expanded, collapsed, and the unrecognised ones) under the application pickers.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "ui/kit/Notices.h"
#include "ui/pages/lists/ApplicationRequestPicker.h"
#include "ui/pages/lists/RequestApplicationGroup.h"
#include "ui/pages/lists/RequestApplicationHeader.h"

#include "engine/Core.h"
#include "engine/LiveData.h"

#include "Platform/Localization.h"

#include "FakeRunningApps.h"

#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// An application icon file, drawn once: a rounded square with a globe.
QString browserIcon()
{
    // The directory is static, so it and the icon file in it last for the whole run. On later
    // calls the file already exists and the path comes back without drawing again. If the save
    // fails, the next call draws again.
    static QTemporaryDir dir;
    const QString path = dir.filePath(u"browser.png"_s);
    if (QFile::exists(path))
        return path;
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 48);
    fill.setColorAt(0, QColor(0xFF, 0x9F, 0x2E));
    fill.setColorAt(1, QColor(0xE2, 0x4A, 0x2B));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // The 44-pixel square is inset 2 pixels on each side of the 48-pixel image, with 11-pixel
    // corner radii.
    p.drawRoundedRect(QRectF(2, 2, 44, 44), 11, 11);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(Qt::NoBrush);
    // The globe is centred at (24, 24) because 11 + 26 / 2 = 24. The narrower ellipse, 18 to 30
    // across, and the line at y = 24 cross inside it.
    p.drawEllipse(QRectF(11, 11, 26, 26));
    p.drawEllipse(QRectF(18, 11, 12, 26));
    p.drawLine(QPointF(11, 24), QPointF(37, 24));
    p.end();
    image.save(path);
    return path;
}

// Application names as a desktop would give them, the same on every machine.
AppNames &pictureNames()
{
    // The list is built once and shared by every picture. Only the first application gets an icon
    // file; the second has none.
    static FakeAppNames names(
        {
            FakeRunningApps::app(u"/usr/lib/firefox/firefox"_s, u"Firefox"_s, browserIcon()),
            FakeRunningApps::app(u"/usr/bin/wechat"_s, u"微信"_s),
        },
        Localization::isEnglish());
    return *names;
}

QList<Connection> requests()
{
    // The static showcase keeps its Core alive after the first call. Its live connections are
    // copied, and three more rows are appended to that copy.
    static Showcase::ShowcaseCore showcase;
    QList<Connection> rows = showcase.core->live().connections();
    const auto add = [&rows](qint64 id, const QString &target, std::optional<QString> process, const QString &outbound) {
        Connection c;
        c.id = id;
        c.target = target;
        c.process = std::move(process);
        c.outbound = outbound;
        rows.append(c);
    };
    add(105, u"addons.example.org:443"_s, u"firefox"_s, u"HK-01"_s);
    // One request has no process at all and the next has a process of only spaces, so the sections
    // get rows that name no application.
    add(106, u"10.0.0.8:8080"_s, std::nullopt, u"DIRECT"_s);
    add(107, u"tracker.example.net:443"_s, u"  "_s, u"REJECT"_s);
    return rows;
}

QWidget *requestRow(const Connection &c, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    // The 48-pixel left margin, against 24 on the right, sets each row further in than the section
    // headers.
    line->setContentsMargins(48, 4, 24, 4);
    auto *target = new TokenLabel(c.target, DS::FontToken::label, DS::ColorToken::ink, row);
    // The target takes the stretch of 1 and is elided in the middle, so a long address keeps both
    // ends and the outbound label keeps its natural width.
    target->setElideMode(Qt::ElideMiddle);
    line->addWidget(target, 1);
    line->addWidget(new TokenLabel(c.outbound, DS::FontToken::small, DS::ColorToken::ink2, row));
    return row;
}

void sections(QWidget *page)
{
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);

    const QList<Connection> rows = requests();
    // One entry is kept per row, in row order, including the missing ones. Both pickers are given
    // the same list.
    QList<std::optional<QString>> processes;
    for (const Connection &c : rows)
        processes << c.process;

    auto *pickers = new QHBoxLayout;
    pickers->setSpacing(12);
    auto *all = new ApplicationRequestPicker(pictureNames(), page);
    all->setProcesses(processes);
    pickers->addWidget(all);
    auto *one = new ApplicationRequestPicker(pictureNames(), page);
    one->setProcesses(processes);
    // The key is built with the same names object that the picker was given, so the selection it
    // makes matches the picker's own entries.
    one->setSelection(ApplicationRequestFilter::key(u"firefox"_s, pictureNames()));
    pickers->addWidget(one);
    pickers->addStretch();
    column->addLayout(pickers);
    column->addSpacing(4);

    // Rows are grouped by the process the lambda returns, with the same application names that the
    // pickers and headers use.
    const auto groups = RequestApplicationGroup<Connection>::group(
        rows, [](const Connection &c) { return c.process; }, pictureNames());
    for (const auto &group : groups) {
        auto *header = new RequestApplicationHeaderView(pictureNames(), page);
        // Only a group whose id is exactly "git" is collapsed. If no such group exists, every
        // section shows its rows.
        const bool collapsed = group.id == u"git"_s;
        // The header reads the first row's process, so this relies on each group holding at least
        // one row. A collapsed group still reports its full row count.
        header->setContent({ group.id, group.rows.first().process, group.rows.size(), collapsed });
        column->addWidget(header);
        if (collapsed)
            continue;
        for (const Connection &c : group.rows)
            column->addWidget(requestRow(c, page));
    }
    column->addStretch();
}

} // namespace

// Each entry gives a picture's name, its page size and the function that fills the page.
std::vector<ShowcaseView> listViews()
{
    return {
        { u"request-app-sections"_s, QSize(640, 640), sections },
    };
}
