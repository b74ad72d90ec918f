// What assistive technology reads of the windows.
#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

// The text `control` offers assistive technology, as a screen reader asks for it.
QString AccessibleText(QWidget *control, QAccessible::Text text = QAccessible::Name);
