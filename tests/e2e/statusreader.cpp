// SPDX-License-Identifier: MIT
#include "statusreader.h"

#include <QLabel>
#include <QPixmap>

#include "imagedifference.h"
#include "window/widget.h"

namespace {

// Pixels that may differ from the rendering and still count as a match.
constexpr int Tolerance = 16;

} // namespace

StatusReader::StatusReader(const QStringList &candidates)
    : texts(candidates)
{
    // Each candidate is rendered once, up front; renderings stays index-aligned with texts.
    for (const QString &text : texts)
        renderings.append(render(text));
}

QImage StatusReader::render(const QString &text)
{
    // A fresh Widget is built for each text and its label is found by object name, which assumes a
    // child named statuslabel exists.
    Widget window;
    auto *label = window.findChild<QLabel *>(QStringLiteral("statuslabel"));
    label->setText(text);
    // Only the label's rectangle is grabbed, so the rendering covers the same area as a screenshot
    // of the status area.
    return window.grab(label->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
}

QString StatusReader::read(const QImage &statusArea) const
{
    int best = -1;
    int bestDifference = 0;
    for (int i = 0; i < renderings.size(); ++i) {
        const int difference = compareImages(statusArea, renderings.at(i)).differingPixels;
        // Keeps the candidate with the fewest differing pixels; on a tie the earlier one wins.
        if (best < 0 || difference < bestDifference) {
            best = i;
            bestDifference = difference;
        }
    }
    // A nearest match that differs by more than Tolerance pixels is rejected, and the message
    // names it with its count; with no candidates best stays -1 and the name is empty.
    if (best >= 0 && bestDifference <= Tolerance)
        return texts.at(best);
    return QStringLiteral("<no known text: nearest \"%1\", %2 pixels differ>")
        .arg(best >= 0 ? texts.at(best) : QString())
        .arg(bestDifference);
}
