// A dialog's title that holds a user's name ("删除节点「<name>」？"): when the title bar cannot show
// it whole, the name is elided in its middle and the words and quotes around it stay, so the user
// still reads what is asked; the window manager would otherwise cut the end, quotes and question
// mark included.
#pragma once

#include <QString>

class QFontMetrics;
class QMessageBox;

namespace NamedTitle {

// `pattern` (translated, "%@" where the name goes) with `name` put in, the name elided in its
// middle so that the whole is no wider than `width`; the pattern alone is never cut.
QString fitted(const QFontMetrics &metrics, const QString &pattern, const QString &name, int width);

// Characters of the name the box's text shows at most, cut in the middle past that: the text
// wraps, and a megabyte-long name would take the box seconds to lay out.
inline constexpr qsizetype shownNameLimit = 200;

// The box's text shows the title whole (it wraps), the name bounded by shownNameLimit; its window
// title is fitted to the title bar, again whenever the box is shown or resized.
void apply(QMessageBox *box, const QString &pattern, const QString &name);

// A title without a name: the box is made wide enough to show it beside the title bar's
// controls (up to the same bound); the box's text is left to the caller.
void fitTitle(QMessageBox *box, const QString &title);

// What a title bar takes beside its title: the window manager's icon and buttons and its margins.
inline constexpr int titleBarControls = 140;

} // namespace NamedTitle
