#include "statusreader.h"

#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "imagedifference.h"

namespace {

const QString LabelStyle =
    QStringLiteral("border-width: 1px;border-style: solid;border-color: rgb(0, 0, 110);");
const QSize WindowSize(339, 339);
const QRect LabelGeometry(10, 315, 320, 20);
// Pixels that may differ from the rendering and still count as a match.
constexpr int Tolerance = 16;

} // namespace

StatusReader::StatusReader(const QStringList &candidates)
    : texts(candidates)
{
    for (const QString &text : texts)
        renderings.append(render(text));
}

QImage StatusReader::render(const QString &text)
{
    QWidget window;
    window.resize(WindowSize);
    QLabel label(&window);
    label.setGeometry(LabelGeometry);
    label.setFrameShape(QFrame::StyledPanel);
    label.setStyleSheet(LabelStyle);
    label.setText(text);
    return window.grab(LabelGeometry).toImage().convertToFormat(QImage::Format_RGB32);
}

QString StatusReader::read(const QImage &statusArea) const
{
    int best = -1;
    int bestDifference = 0;
    for (int i = 0; i < renderings.size(); ++i) {
        const int difference = compareImages(statusArea, renderings.at(i)).differingPixels;
        if (best < 0 || difference < bestDifference) {
            best = i;
            bestDifference = difference;
        }
    }
    if (best >= 0 && bestDifference <= Tolerance)
        return texts.at(best);
    return QStringLiteral("<no known text: nearest \"%1\", %2 pixels differ>")
        .arg(best >= 0 ? texts.at(best) : QString())
        .arg(bestDifference);
}
