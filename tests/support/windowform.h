// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

// The program's window as its form (window/widget.ui) and its class make it,
// built in this process, which needs a QApplication for it.

// Where the child with this object name lies, from the window's top-left
// corner; the window's own name ("Widget") gives the window.
QRect formGeometry(const QString &objectName);
// The window's title.
QString formTitle();
// The window as the program first shows it.
QImage windowAtStart();
