#pragma once

#include <QStringList>
#include <QWidget>

#include "boardrecovery/flash_job_owner.h"
#include "boardrecovery/log_level.h"

class QListWidget;
class QProgressBar;

// One board's part of the window: its progress bar (hidden while there is nothing to show) over
// its colour-coded log. The window shows one pane, or a tab of them when a job serves several
// boards.
class BoardLogPane : public QWidget {
    Q_OBJECT
public:
    explicit BoardLogPane(QWidget *parent = nullptr);

    // Appends a line stamped with the local time and scrolls to it.
    void addLine(boardrecovery::LogLevel level, const QString &text);
    void clear();
    // Every line as shown, time stamp and text.
    QStringList lines() const;
    // The board's figures: the transfer (with the NAND part when nandParts), or the countdown
    // of a long wait; hidden when neither.
    void showProgress(const boardrecovery::FlashProgress &progress, bool nandParts);
    void hideProgress();

private:
    // The controls keep the form's own names.
    QProgressBar *pbProgress = nullptr;  // NOLINT(readability-identifier-naming)
    QListWidget *lbLog = nullptr;        // NOLINT(readability-identifier-naming)
};
