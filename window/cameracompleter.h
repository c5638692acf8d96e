// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include "stream/onvif/onvifdiscovery.h"

class QLineEdit;

// Offers the ONVIF cameras found on the local network as completions of the
// address field: one discovery when the window opens, and again when the
// field gets the focus, at most once in 10 s. Owned by the field.
class CameraCompleter : public QObject
{
    Q_OBJECT

public:
    explicit CameraCompleter(QLineEdit *addressField);

    OnvifDiscovery *discovery() { return &cameras; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    OnvifDiscovery cameras;
};
