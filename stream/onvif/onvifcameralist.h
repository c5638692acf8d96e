// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

// A camera that answered a discovery probe.
struct OnvifCamera
{
    QString endpoint; // its endpoint reference, which stays when its address changes
    QString name;
    QString model;
    QString host;
    quint16 port = 80;

    // onvif://HOST[:PORT], the port left out when it is 80.
    QString address() const;
    // "name model", or the address when the camera names neither.
    QString label() const;
};

// The cameras found, for a completer: each row shows the camera's label and
// completes (Qt::EditRole) to its onvif:// address.
class OnvifCameraList : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr int MaxCameras = 64;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Adds the camera, or updates the row of the one with its endpoint or address.
    void add(const OnvifCamera &camera);
    OnvifCamera camera(int row) const { return cameras.value(row); }

private:
    QList<OnvifCamera> cameras;
};
