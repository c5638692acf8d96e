// SPDX-License-Identifier: MIT
#include "window/cameracompleter.h"

#include <QCompleter>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>

CameraCompleter::CameraCompleter(QLineEdit *addressField)
    : QObject(addressField)
{
    auto *completer = new QCompleter(cameras.cameras(), this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    addressField->setCompleter(completer);
    // The filter lets this object see the field's focus events. The completer hangs off this
    // object, which hangs off the field, so both go when the field is deleted.
    addressField->installEventFilter(this);
    // Once the event loop runs: the window opens at once.
    QTimer::singleShot(0, this, [this] { cameras.probe(); });
}

bool CameraCompleter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn)
        cameras.probe();
    // The base filter returns false, so the field still handles its own focus event.
    return QObject::eventFilter(watched, event);
}
