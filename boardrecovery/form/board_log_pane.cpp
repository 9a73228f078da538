/*
 * Builds one board's pane: a progress bar over a list of log lines that LogItemDelegate paints,
 * reading each row's level from kLevelRole. addLine stores the time-stamped text and the level as
 * an int, and lines() reads the stamped texts back in order. showProgress takes one snapshot per
 * call and shows either the countdown of a wait or the block count of a transfer, hiding the bar
 * when neither applies.
 */
#include "boardrecovery/form/board_log_pane.h"

#include <QDateTime>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QListWidget>
#include <QProgressBar>
#include <QVBoxLayout>

#include "boardrecovery/form/log_item_delegate.h"

using namespace boardrecovery;

namespace {

// The trailing space separates the stamp from the text, because addLine joins them with nothing
// between.
const QString kLogTimeFormat = QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz ");
constexpr int kLogFontPixels = 13;
constexpr uint32_t kMsPerSecond = 1000;

// Courier New is asked for first. If the font that is actually matched is not fixed-pitch, the
// system's fixed font is used instead, and the pixel size is set again because systemFont brings
// its own size.
QFont logFont()
{
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(kLogFontPixels);
    if (!QFontInfo(font).fixedPitch()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(kLogFontPixels);
    }
    return font;
}

}  // namespace

BoardLogPane::BoardLogPane(QWidget *parent) : QWidget(parent)
{
    pbProgress = new QProgressBar(this);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setTextVisible(true);
    pbProgress->hide();

    lbLog = new QListWidget(this);
    lbLog->setObjectName(QStringLiteral("lbLog"));
    lbLog->setFont(logFont());
    lbLog->setItemDelegate(new LogItemDelegate(lbLog));
    // This matches the delegate, which gives every row the same height, so the list need not
    // measure each row.
    lbLog->setUniformItemSizes(true);
    lbLog->setSelectionMode(QAbstractItemView::SingleSelection);
    lbLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pbProgress);
    layout->addWidget(lbLog, 1);
    // A setFocus on the pane lands on the log list.
    setFocusProxy(lbLog);
}

void BoardLogPane::addLine(LogLevel level, const QString &text)
{
    auto *item = new QListWidgetItem(QDateTime::currentDateTime().toString(kLogTimeFormat) + text);
    item->setData(LogItemDelegate::kLevelRole, static_cast<int>(level));
    lbLog->addItem(item);
    // Selecting the newest row scrolls the list to it.
    lbLog->setCurrentRow(lbLog->count() - 1);
}

void BoardLogPane::clear()
{
    lbLog->clear();
    lbLog->repaint();
}

QStringList BoardLogPane::lines() const
{
    QStringList all;
    for (int row = 0; row < lbLog->count(); ++row)
        all.append(lbLog->item(row)->text());
    return all;
}

void BoardLogPane::showProgress(const FlashProgress &progress, bool nandParts)
{
    if (progress.countsDown()) {
        // Counts down: the bar empties as the board's time runs out.
        const uint32_t left = (progress.waitLeftMs + kMsPerSecond - 1) / kMsPerSecond;
        pbProgress->setRange(0, static_cast<int>(progress.waitTotalMs));
        pbProgress->setValue(static_cast<int>(progress.waitLeftMs));
        pbProgress->setFormat(QStringLiteral("Ожидание ответа платы: осталось %1 с из %2 с")
                                  .arg(left)
                                  .arg(progress.waitTotalMs / kMsPerSecond));
        pbProgress->show();
        return;
    }
    // With no total there is nothing to scale the bar by, so it hides just as it does between
    // transfers.
    if (!progress.active || progress.totalBlocks == 0) {
        pbProgress->hide();
        return;
    }
    const bool upload = progress.kind == FlashProgress::Upload;
    QString text = QStringLiteral("%1: %2 из %3 кб")
                       .arg(upload ? QStringLiteral("Закачка") : QStringLiteral("Чтение дампа"))
                       .arg(progress.doneBlocks)
                       .arg(progress.totalBlocks);
    // The part is counted from zero: part 0 of 2 shows as "часть 1 из 2".
    if (nandParts)
        text += QStringLiteral(", часть %1 из %2").arg(progress.part + 1).arg(progress.parts);
    pbProgress->setRange(0, static_cast<int>(progress.totalBlocks));
    // The count is capped at the total so the value never falls outside the bar's range.
    pbProgress->setValue(static_cast<int>(qMin(progress.doneBlocks, progress.totalBlocks)));
    pbProgress->setFormat(text);
    pbProgress->show();
}

void BoardLogPane::hideProgress()
{
    pbProgress->hide();
}
