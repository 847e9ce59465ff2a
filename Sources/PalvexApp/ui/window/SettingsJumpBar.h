// The bar of section buttons above the settings column: labels when they fit its width, icons
// only otherwise (each with its title as tooltip). The highlight slides to the current section.
#pragma once

#include "SettingsSection.h"

#include <QRectF>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QVariantAnimation;

class SettingsJumpBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int buttonHeight = 28;
    static constexpr int padding = 3;
    static constexpr int spacing = 2;

    explicit SettingsJumpBar(QWidget *parent = nullptr);

    // None highlights the first section.
    void setCurrent(std::optional<SettingsSection> current);
    std::optional<SettingsSection> current() const { return m_current; }
    SettingsSection highlighted() const;
    bool showsLabels() const { return m_labels; }
    QAbstractButton *button(SettingsSection section) const;
    // The bar's own width in each form.
    int widthWithLabels() const;
    int widthWithIcons() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void jump(SettingsSection section);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void arrange();
    QRectF buttonRect(SettingsSection section) const;

    QList<QAbstractButton *> m_buttons;
    std::optional<SettingsSection> m_current;
    bool m_labels = true;
    QRectF m_highlight;
    QVariantAnimation *m_slide = nullptr;
};
