// SPDX-License-Identifier: MIT
#include "stream/onvif/onvifcameralist.h"

#include <QUrl>

QString OnvifCamera::address() const
{
    QUrl url;
    url.setScheme(QStringLiteral("onvif"));
    url.setHost(host);
    if (port != 80)
        url.setPort(port);
    return url.toString();
}

QString OnvifCamera::label() const
{
    // simplified() removes the joining space when one part is empty, so a camera with name "" and
    // model "X" is labelled "X" rather than " X".
    const QString text = QStringList{name, model}.join(QLatin1Char(' ')).simplified();
    return text.isEmpty() ? address() : text;
}

int OnvifCameraList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(cameras.size());
}

QVariant OnvifCameraList::data(const QModelIndex &index, int role) const
{
    // An index with a parent, or a row out of range, gives an empty variant instead of reading
    // past the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const OnvifCamera &camera = cameras.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return camera.label();
    case Qt::EditRole:
    case Qt::ToolTipRole:
        return camera.address();
    default:
        return QVariant();
    }
}

void OnvifCameraList::add(const OnvifCamera &camera)
{
    for (int row = 0; row < cameras.size(); ++row) {
        const OnvifCamera &known = cameras.at(row);
        // A camera without an endpoint is matched by address; a match replaces that row in place,
        // so a camera that answers again keeps its row.
        const bool same = camera.endpoint.isEmpty() ? known.address() == camera.address()
                                                    : known.endpoint == camera.endpoint;
        if (same) {
            cameras[row] = camera;
            emit dataChanged(index(row), index(row));
            return;
        }
    }
    // At MaxCameras, new cameras are dropped, but cameras already listed are still updated above.
    if (cameras.size() >= MaxCameras)
        return;
    beginInsertRows(QModelIndex(), int(cameras.size()), int(cameras.size()));
    cameras.append(camera);
    endInsertRows();
}
