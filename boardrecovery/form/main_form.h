#pragma once

#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board_protocol/board_port.h"
#include "boardrecovery/flash_job_owner.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/flash_sm.h"
#include "boardrecovery/main_thread_queue.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class BoardLogPane;
class QTimer;
class PathLabel;

namespace boardrecovery {
struct BoardList;
struct FlashRequest;
struct Preflight;
}  // namespace boardrecovery

// Where jobs send and bind: the board's own port on both sides unless a loopback run
// against boardsim moves them.
struct JobPorts {
    uint16_t board = boardrecovery::kBoardPort;
    uint16_t local = boardrecovery::kBoardPort;
};

// The single window of boardrecovery: board, address, mode and files on the options panel,
// Start/Abort of one flash job at a time, and the job's colour-coded log.
class TMainForm : public QWidget, private boardrecovery::FlashJobOwner {
    Q_OBJECT
public:
    // parameters: the command line after the program name, read once as the board
    // operator knows it (board names, ".bin" files, an address).
    explicit TMainForm(const QStringList &parameters, JobPorts ports = JobPorts(), QWidget *parent = nullptr);
    ~TMainForm() override;

    bool jobRunning() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void createBoardControls();
    void createPathControls();
    void createButtons();
    void createStartReason();
    void layOutOptions();
    void createBoardPanes();
    void createDialogs();
    void connectControls();
    void readCommandLine(const QStringList &parameters);
    void placeOnScreen();

    void cbBoardClick();
    void cbModeClick();
    void bImageClick();
    void bDumpClick();
    void bSaveLogClick();
    void bStartClick();
    void bAbortClick();

    void fitAddressField();
    void markInAddressField(const QString &offending, bool mark);
    boardrecovery::FlashMode chosenMode() const;
    boardrecovery::FlashRequest requestFor(const boardrecovery::BoardList &boards) const;
    void showStartReason(const boardrecovery::BoardList &boards, const boardrecovery::Preflight &checked);
    bool refuseOversizedImage(const boardrecovery::Preflight &checked);
    bool confirmMode(const boardrecovery::Preflight &checked, const QStringList &boards);
    bool confirmExit();
    bool confirmIncompleteDump(const boardrecovery::Preflight &checked);
    void showBoards(const QStringList &boards);
    void setOptionsEnabled(bool enabled);
    void stopJob();
    void releaseFinishedJob();
    bool saveLog(const BoardLogPane &pane, const QString &fileName);
    // Polled from the running job, so that the window never holds it up.
    void showProgress();

    // FlashJobOwner, called on this thread while the job waits.
    void addLogLine(int board, boardrecovery::LogLevel level, const std::string &text) override;
    void endOfBoard(int board) override;
    void endOfJob() override;

    QString startDirectory_;  // the program's directory, or home when installed
    QString imagePath_;
    QString dumpDirectory_;
    QString commandLineAddress_;
    JobPorts ports_;
    boardrecovery::FlashMode jobMode_ = boardrecovery::MODE_COMPARE;
    int addressBoard_ = 0;          // the model whose default address the field was last given
    bool focusStartAtEnd_ = false;  // the operator was on "Прервать": "Старт" takes the focus back
    QStringList jobBoards_;         // the boards of the last job, in the job's order
    // What each board reported of its processor, for its next operation.
    std::map<std::string, int> processorTypes_;

    // The controls keep the form's own names.
    // NOLINTBEGIN(readability-identifier-naming)
    QWidget *pOptions = nullptr;
    QLabel *lBoard = nullptr;
    QComboBox *cbBoard = nullptr;
    QLabel *lBoardIP = nullptr;
    QLineEdit *eBoardIP = nullptr;
    QLabel *lUDPPort = nullptr;
    QComboBox *cbMode = nullptr;
    QLabel *lStartReason = nullptr;  // why "Старт" is off, or what it would refuse
    // Read back what a write or restore wrote; remembered in the settings.
    QCheckBox *chkVerify = nullptr;
    QLabel *lImagePref = nullptr;
    PathLabel *lImage = nullptr;
    QPushButton *bImage = nullptr;
    QLabel *lDumpPref = nullptr;
    PathLabel *lDump = nullptr;
    QPushButton *bDump = nullptr;
    QPushButton *bStart = nullptr;
    QPushButton *bAbort = nullptr;
    QPushButton *bClose = nullptr;
    QPushButton *bSaveLog = nullptr;
    QTabWidget *tcBoards = nullptr;
    // One pane per board of the last job; the first is always there.
    std::vector<BoardLogPane *> panes_;
    QFileDialog *dlgOpen = nullptr;
    QFileDialog *dlgSave = nullptr;
    // NOLINTEND(readability-identifier-naming)
    QTimer *progressTimer_ = nullptr;

    // The queue outlives every job, so it is declared before the job.
    boardrecovery::MainThreadQueue mainThread_;
    std::unique_ptr<boardrecovery::CFlashSM> job_;
};
