/*
 * Keeps at most one RoleBinding per widget, as a direct child found by object name. It stores
 * role-to-token pairs and resolves every token against the widget again on palette, parent and
 * show events. Each resolved colour is written to the active, inactive and disabled groups.
 */
#include "TokenPalette.h"

#include <QEvent>
#include <QList>
#include <QWidget>

#include <utility>

namespace {

class RoleBinding : public QObject {
public:
    // bind searches the widget's direct children for this name to reuse an existing binding.
    static inline const QString name = QStringLiteral("tokenPaletteBinding");

    // As the widget's child, the binding is deleted along with the widget.
    explicit RoleBinding(QWidget *widget) : QObject(widget), m_widget(widget)
    {
        setObjectName(name);
        widget->installEventFilter(this);
    }

    void set(QPalette::ColorRole role, DS::ColorToken token)
    {
        // An existing role has its token replaced, so each role appears once in m_roles.
        for (auto &binding : m_roles)
            if (binding.first == role) {
                binding.second = token;
                apply();
                return;
            }
        m_roles.append({role, token});
        apply();
    }

    bool eventFilter(QObject *, QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::PaletteChange:
        case QEvent::ParentChange:
        case QEvent::Show:
            apply();
            break;
        default:
            break;
        }
        // Returning false lets every event still reach the widget.
        return false;
    }

private:
    void apply()
    {
        QPalette p = m_widget->palette();
        bool changed = false;
        for (const auto &[role, token] : std::as_const(m_roles)) {
            const QColor c = DS::color(token, m_widget);
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                if (p.color(group, role) != c) {
                    p.setColor(group, role, c);
                    changed = true;
                }
        }
        // Setting it sends one more PaletteChange, which then finds nothing to change.
        if (changed)
            m_widget->setPalette(p);
    }

    QWidget *m_widget;
    QList<std::pair<QPalette::ColorRole, DS::ColorToken>> m_roles;
};

} // namespace

void TokenPalette::bind(QWidget *widget, QPalette::ColorRole role, DS::ColorToken token)
{
    // A child with this name that is not a RoleBinding casts to null, and a new binding is
    // created.
    auto *binding = dynamic_cast<RoleBinding *>(widget->findChild<QObject *>(RoleBinding::name, Qt::FindDirectChildrenOnly));
    if (!binding)
        binding = new RoleBinding(widget);
    binding->set(role, token);
}
