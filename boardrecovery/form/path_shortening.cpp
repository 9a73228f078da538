/*
 * Tries shorter and shorter forms of a path in a fixed order and returns the first whose pixel
 * width fits. It falls back to the bare file name.
 */
#include "boardrecovery/form/path_shortening.h"

#include <QFontMetrics>
#include <QStringList>

namespace {

const QString kSeparator = QStringLiteral("/");
const QString kDots = QStringLiteral("...");

}  // namespace

QString shortenPath(const QString &path, const QFontMetrics &metrics, int width)
{
    const auto fits = [&](const QString &text) { return metrics.horizontalAdvance(text) <= width; };
    if (fits(path))
        return path;

    // root + "/" + dirs... + "/" + name; the root is empty for an absolute path.
    QStringList parts = path.split(kSeparator);
    QString name = parts.takeLast();
    // A path with no separator is returned whole, even when it is too wide.
    if (parts.isEmpty())
        return name;
    const QString root = parts.takeFirst();

    // Each pass hides one more leading directory after the root. For the relative "dir/sub/x.bin"
    // the only pass tries "dir/.../x.bin".
    for (qsizetype dropped = 1; dropped <= parts.size(); ++dropped) {
        const QStringList kept = parts.mid(dropped);
        QString form = root + kSeparator + kDots + kSeparator;
        if (!kept.isEmpty())
            form += kept.join(kSeparator) + kSeparator;
        form += name;
        if (fits(form))
            return form;
    }
    QString dotsAndName = kDots + kSeparator + name;
    if (fits(dotsAndName))
        return dotsAndName;
    return name;
}
