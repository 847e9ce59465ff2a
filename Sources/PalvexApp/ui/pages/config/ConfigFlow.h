// The strip at the top of the configuration page: the profile read as a flow of four steps
// (subscriptions provide nodes, policy groups pick them, rules distribute traffic, the default exit
// takes what no rule matched), each with its count or name, and the text button after them. It is
// also the page's editor-mode selector: a step, or the text button, chooses the mode. It holds no
// state of its own; when the full row does not fit, the compact one (no icon tiles) is shown.
#pragma once

#include "ui/kit/Buttons.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <optional>

class StructuredConfig;
class QHBoxLayout;

class ConfigFlow : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripHeight = 48;
    static constexpr int stepHeight = 44;
    static constexpr int fullStepWidth = 118;
    static constexpr int compactStepWidth = 72;

    // What the strip shows of a profile.
    struct Figures {
        qsizetype subscriptions = 0;
        qsizetype groups = 0;
        qsizetype rules = 0; // every rule, the final ones too (as the rules table lists them)
        std::optional<QString> fallback; // the policy of the first FINAL rule
        bool operator==(const Figures &) const = default;

        static Figures of(const StructuredConfig &document);
        // The default exit as shown: a subscription node's short label, or "未设置".
        QString fallbackLabel() const;
    };

    // One step: the title, the value and, in the full form, the icon tile.
    class Step : public QAbstractButton {
    public:
        Step(const QString &title, const QString &symbol, const QString &note, const QString &mode, QWidget *parent);
        QString title() const { return m_title; }
        QString mode() const { return m_mode; }
        QString value() const { return m_value; }
        void setValue(const QString &value);
        bool highlighted() const { return m_highlighted; }
        void setHighlighted(bool on);
        void setCompact(bool on);
        QSize sizeHint() const override;
        QSize minimumSizeHint() const override;

    protected:
        void paintEvent(QPaintEvent *) override;

    private:
        QString m_title;
        QString m_symbol;
        QString m_mode;
        QString m_value;
        bool m_highlighted = false;
        bool m_compact = false;
    };

    explicit ConfigFlow(QWidget *parent = nullptr);

    void setDocument(const StructuredConfig &document);
    Figures figures() const { return m_figures; }
    QString selection() const { return m_selection; }
    void setSelection(const QString &mode);
    bool isCompact() const { return m_compact; }
    // The width the full row needs.
    int fullWidth() const;

    Step *step(int index) const { return m_steps.at(index); }
    QAbstractButton *textButton() const { return m_text; }

Q_SIGNALS:
    // A step or the text button was clicked: the mode it selects.
    void modeChosen(const QString &mode);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(bool compact);

    Figures m_figures;
    QString m_selection;
    bool m_compact = false;
    QList<Step *> m_steps;
    QList<QWidget *> m_arrows;
    CapsuleButton *m_text;
    QHBoxLayout *m_row;
};
