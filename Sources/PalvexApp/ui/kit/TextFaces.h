// The faces interface text is drawn in. Simplified Chinese faces draw the curly quotes and the
// middle dot a full em wide, as Chinese text wants; English text in such a face shows gaps
// around “Log” and “Profile · General”. In the English layer a small face holding just those
// marks in their proportional forms (taken from the same family's Korean face: same design,
// same vertical metrics) comes first, and everything else falls through to the UI face, so Han
// text keeps its Chinese forms. The Chinese layer is left exactly as it is.
#pragma once

#include <QStringList>

namespace TextFaces {

// The family of the proportional marks, loaded once from the bundle's fonts; empty when missing.
QString punctuationFamily();
// Whether `family` draws the curly quotes a full em wide.
bool widePunctuation(const QString &family);
// The families a font of `family` is made from in the current language layer: `family` alone,
// or in English, when `family` has wide marks, the marks' family first.
QStringList families(const QString &family);
// Gives the application font the families of its layer (call after the layer is installed).
void fitApplicationFont();

} // namespace TextFaces
