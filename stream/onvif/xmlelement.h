// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// A small element tree read from untrusted XML. Names are local names: the
// namespaces that cameras use vary, the names do not. Text is the element's
// own text, trimmed.
struct XmlElement
{
    static constexpr qsizetype MaxBytes = 256 * 1024;
    static constexpr int MaxDepth = 32;
    static constexpr int MaxElements = 8192;

    QString name;
    QString text;
    QHash<QString, QString> attributes;
    std::vector<XmlElement> children;

    const XmlElement *child(const QString &childName) const;
    QList<const XmlElement *> childrenNamed(const QString &childName) const;
    // The first element of that name below this one, depth first.
    const XmlElement *find(const QString &descendantName) const;
    // The text of the element at the end of a path of child names, or "".
    QString textAt(const QStringList &path) const;

    // The document's root, or nothing when it is not well-formed, carries a
    // DTD, or passes the bounds above.
    static std::optional<XmlElement> read(const QByteArray &document);
};
