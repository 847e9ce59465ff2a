// Symbol names used by the views, drawn with the Material Icons font: one table from each symbol
// name to a Material glyph name and its code point. A ".fill" name takes its own entry when it has
// one, else the entry of its plain name.
#pragma once

#include "DesignSystem.h"

#include <QFont>
#include <QString>
#include <QWidget>

class QVariantAnimation;

#include <optional>
#include <vector>

namespace Symbols {

struct Entry {
    const char *symbol;
    const char *material;
    char16_t codePoint;
};

const std::vector<Entry> &table();
std::optional<Entry> find(const QString &symbol);
QString glyph(const QString &symbol); // the glyph's text, or "" for an unknown name

// The icon font: loaded once from <Resources>/fonts (else the system's copy).
QString fontFamily();
QFont font(int pixelSize);
bool fontLoaded();
void setResourcesDirectory(const QString &directory);
// The bundle's Resources directory (given, else beside the program).
QString resourcesDirectory();
// A symbol's bounce as a scale about its centre, owned by `parent`: down a little, up past its
// size, and back to 1 (the glyph keeps inside its square).
QVariantAnimation *makeBounce(QObject *parent);

} // namespace Symbols

// A symbol painted in a colour token of the window's scheme.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    explicit SymbolView(QString symbol = {}, QWidget *parent = nullptr);
    void setSymbol(const QString &symbol);
    void setTone(DS::ColorToken tone);
    void setGlyphSize(int pixels);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override;
    // The symbol squashes and springs back once, about its centre; nothing with reduce motion or
    // while hidden.
    void bounce();
    bool bouncing() const;
    double scale() const { return m_scale; }
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_symbol;
    QVariantAnimation *m_bounce = nullptr;
    double m_scale = 1;
    double m_opacity = 1;
    DS::ColorToken m_tone = DS::ColorToken::ink2;
    int m_size = 16;
};
