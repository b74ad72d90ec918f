#include "tests/support/Accessibility.h"

#include <QWidget>

QString AccessibleText(QWidget *control, QAccessible::Text text)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
    return iface ? iface->text(text) : QString();
}
