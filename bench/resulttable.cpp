// SPDX-License-Identifier: MIT
#include "resulttable.h"

#include <algorithm>
#include <cmath>

ResultTable::ResultTable(QString title, QStringList headings)
    : title(std::move(title))
    , headings(std::move(headings))
{
}

void ResultTable::addRow(QStringList cells)
{
    rows.push_back(std::move(cells));
}

void ResultTable::addNote(QString note)
{
    notes.append(std::move(note));
}

QString ResultTable::toText() const
{
    std::vector<int> widths(size_t(headings.size()), 0);
    // Columns past the headings are ignored, so the number of headings fixes the number of
    // columns.
    const auto widen = [&widths](const QStringList &cells) {
        for (int column = 0; column < cells.size() && column < int(widths.size()); ++column)
            widths[size_t(column)] = std::max(widths[size_t(column)], int(cells[column].size()));
    };
    widen(headings);
    for (const QStringList &row : rows)
        widen(row);

    const auto line = [&widths](const QStringList &cells) {
        QString text;
        for (int column = 0; column < int(widths.size()); ++column) {
            // value() gives an empty cell for a short row, which is padded to the column width.
            const QString cell = cells.value(column);
            const int width = widths[size_t(column)];
            // Widths 5 and 3 with cells "name" and "12" give "name " + "  " + " 12".
            text += column == 0 ? cell.leftJustified(width) : QStringLiteral("  ") + cell.rightJustified(width);
        }
        return text + u'\n';
    };
    QString text = QStringLiteral("== %1 ==\n").arg(title);
    text += line(headings);
    for (const QStringList &row : rows)
        text += line(row);
    for (const QString &note : notes)
        text += QStringLiteral("  %1\n").arg(note);
    return text;
}

QString formatNumber(double value, int decimals)
{
    // NaN, such as NotMeasured, and infinities both print as "-".
    if (!std::isfinite(value))
        return QStringLiteral("-");
    // Fixed notation with exactly decimals digits: 1.234 with 2 gives "1.23".
    return QString::number(value, 'f', decimals);
}
