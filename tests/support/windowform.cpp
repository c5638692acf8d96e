// SPDX-License-Identifier: MIT
#include "windowform.h"

#include <QHash>
#include <QWidget>

#include "window/widget.h"
#include "window/widgetform.h"

namespace {

struct FormLayout
{
    QHash<QString, QRect> places;
    QString title;
};

const FormLayout &formLayout()
{
    // Built once, on the first call, from a bare QWidget set up by the form alone, so the places
    // are those the form gives, not those the Widget class may change.
    static const FormLayout layout = [] {
        QWidget window;
        WidgetForm form;
        form.setupUi(&window);
        FormLayout built;
        built.title = window.windowTitle();
        // The window's own name maps to its whole rectangle at the origin; each child keeps its
        // geometry relative to its own parent, and a repeated name keeps the last one found.
        built.places.insert(window.objectName(), QRect(QPoint(), window.size()));
        for (const QWidget *child : window.findChildren<QWidget *>())
            built.places.insert(child->objectName(), child->geometry());
        return built;
    }();
    return layout;
}

} // namespace

QRect formGeometry(const QString &objectName)
{
    const auto place = formLayout().places.constFind(objectName);
    if (place == formLayout().places.cend())
        qFatal("the form has no widget named %s", qPrintable(objectName));
    return *place;
}

QString formTitle()
{
    return formLayout().title;
}

QImage windowAtStart()
{
    // Rendered once and cached; converted to RGB32 so that comparisons do not depend on the pixel
    // format the grab returns.
    static const QImage rendering = [] {
        Widget window;
        return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }();
    return rendering;
}
