// SPDX-License-Identifier: MIT
#include "stream/onvif/xmlelement.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace {
// Reads the element the reader stands on, to its end.
bool readElement(QXmlStreamReader &reader, XmlElement &element, int depth, int &count)
{
    if (depth > XmlElement::MaxDepth || ++count > XmlElement::MaxElements)
        return false;
    element.name = reader.name().toString();
    for (const QXmlStreamAttribute &attribute : reader.attributes())
        element.attributes.insert(attribute.name().toString(), attribute.value().toString());
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            element.children.emplace_back();
            if (!readElement(reader, element.children.back(), depth + 1, count))
                return false;
            break;
        case QXmlStreamReader::Characters:
            element.text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            element.text = element.text.trimmed();
            return true;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return false;
        default:
            break;
        }
    }
    return false;
}
}

const XmlElement *XmlElement::child(const QString &childName) const
{
    for (const XmlElement &element : children) {
        if (element.name == childName)
            return &element;
    }
    return nullptr;
}

QList<const XmlElement *> XmlElement::childrenNamed(const QString &childName) const
{
    QList<const XmlElement *> found;
    for (const XmlElement &element : children) {
        if (element.name == childName)
            found.append(&element);
    }
    return found;
}

const XmlElement *XmlElement::find(const QString &descendantName) const
{
    for (const XmlElement &element : children) {
        if (element.name == descendantName)
            return &element;
        if (const XmlElement *below = element.find(descendantName))
            return below;
    }
    return nullptr;
}

QString XmlElement::textAt(const QStringList &path) const
{
    const XmlElement *element = this;
    for (const QString &step : path) {
        element = element->child(step);
        if (!element)
            return QString();
    }
    return element->text;
}

std::optional<XmlElement> XmlElement::read(const QByteArray &document)
{
    if (document.size() > MaxBytes)
        return std::nullopt;
    QXmlStreamReader reader(document);
    XmlElement root;
    int count = 0;
    bool haveRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (haveRoot || !readElement(reader, root, 1, count))
                return std::nullopt;
            haveRoot = true;
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return std::nullopt;
        default:
            break;
        }
    }
    if (reader.hasError() || !haveRoot)
        return std::nullopt;
    return root;
}
