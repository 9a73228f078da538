#include "boardrecovery/form/main_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCharFormat>
#include <QTimer>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "boardrecovery/command_line.h"
#include "boardrecovery/flash_mode.h"
#include "boardrecovery/flash_preflight.h"
#include "boardrecovery/form/board_log_pane.h"
#include "boardrecovery/form/log_item_delegate.h"
#include "boardrecovery/form/path_label.h"

using namespace boardrecovery;

namespace {

const QString kCaption = QStringLiteral("  Утилита восстановления плат КВЕЛТ 1.2.09.6100");
const QString kNoImage = QStringLiteral("Не задан");
const QString kErrorCaption = QStringLiteral("Ошибка");
const QString kConfirmCaption = QStringLiteral("Подтверждение");
const QString kLogFileName = QStringLiteral("RecoveryX150.log");
const QString kBoardLogFileName = QStringLiteral("RecoveryX150_%1.log");
// Saved board logs keep the CR LF line ends their readers on the service PCs expect.
const char kLineEnd[] = "\r\n";
const QStringList kLogFileFilters{QStringLiteral("Лог-файлы (*.log)"), QStringLiteral("Все файлы (*)")};

constexpr int kMinimumWidth = 700;
constexpr int kMinimumHeight = 200;
constexpr int kOptionsHeight = 105;
// The window opens as wide as its controls want (a long path no wider than this) and with
// room for this many log lines; it never takes more of the screen than the margins leave.
constexpr int kFirstWidthLimit = 1000;
constexpr int kFirstLogLines = 24;
constexpr int kLogFrame = 4;  // the log list's frame, above and below
constexpr int kScreenWidthMargin = 40;
constexpr int kScreenHeightMargin = 80;
constexpr int kTopShareDivisor = 4;

constexpr int kButtonWidth = 110;
constexpr int kSmallButtonWidth = 28;
constexpr int kBoardListWidth = 110;
constexpr int kAddressEditWidth = 120;
// With several addresses the field grows with its text up to this width.
constexpr int kAddressEditMaxWidth = 420;
constexpr int kAddressEditPadding = 16;
constexpr int kModeListWidth = 300;
constexpr int kGroupGap = 14;
constexpr int kProgressPollMs = 100;
const QColor kNoImageColor(0x80, 0x80, 0x80);
const QColor kMarkColor(0xFF, 0x00, 0x00);

// Why the address field's list cannot be served; empty when it can (or is empty).
QString boardListProblem(const BoardList &list)
{
    const QString offending = QString::fromStdString(list.offending);
    switch (list.problem) {
    case BoardList::NotAnAddress:
        return QStringLiteral("'%1' не является IP-адресом платы").arg(offending);
    case BoardList::NamedTwice:
        return QStringLiteral("Плата %1 указана дважды").arg(offending);
    case BoardList::TooMany:
        return QStringLiteral("Не более %1 плат одновременно").arg(kMaxBoards);
    case BoardList::None:
    case BoardList::Empty:
        break;
    }
    return {};
}

// The window's own settings (user scope, INI format), beside the locator's.
const QString kSettingsOrganisation = QStringLiteral("Quelt-RT");
const QString kSettingsApplication = QStringLiteral("Quelt-QV board recovery");
const QString kVerifySetting = QStringLiteral("Options/VerifyAfterWrite");

bool verifySetting()
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, kSettingsOrganisation,
                       kSettingsApplication);
    return settings.value(kVerifySetting, false).toBool();
}

void rememberVerify(bool verify)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, kSettingsOrganisation,
                       kSettingsApplication);
    settings.setValue(kVerifySetting, verify);
}

QString withTrailingSeparator(const QString &directory)
{
    return directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
}

// Russian texts on the dialogs of the framework, which carries no translation here.
void russianDialogLabels(QFileDialog *dialog)
{
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("Папка:"));
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("Имя файла:"));
    dialog->setLabelText(QFileDialog::FileType, QStringLiteral("Тип файлов:"));
    dialog->setLabelText(QFileDialog::Reject, QStringLiteral("Отмена"));
}

int messageBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text,
               QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setDefaultButton(defaultButton);
    const std::pair<QMessageBox::StandardButton, const char *> names[] = {{QMessageBox::Ok, "OK"},
                                                                          {QMessageBox::Yes, "Да"},
                                                                          {QMessageBox::No, "Нет"},
                                                                          {QMessageBox::Cancel, "Отмена"}};
    for (const auto &[button, name] : names)
        if (QAbstractButton *b = box.button(button))
            b->setText(QString::fromUtf8(name));
    return box.exec();
}

void errorBox(QWidget *parent, const QString &text)
{
    messageBox(parent, QMessageBox::Critical, kErrorCaption, text, QMessageBox::Ok, QMessageBox::Ok);
}

QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <typename W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A path row: its prefix, the path, and the "..." button that picks it.
QHBoxLayout *pathRow(QLabel *prefix, QWidget *path, QPushButton *choose)
{
    auto *row = new QHBoxLayout;
    row->addWidget(prefix);
    // Each "..." button right after its path, however wide the window.
    row->addWidget(path);
    row->addWidget(choose);
    row->addStretch(1);
    return row;
}

}  // namespace

TMainForm::TMainForm(const QStringList &parameters, JobPorts ports, QWidget *parent)
    : QWidget(parent), ports_(ports), mainThread_([this] {
          QMetaObject::invokeMethod(
              this, [this] { mainThread_.runPending(); }, Qt::QueuedConnection);
      })
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(kCaption);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    createControls();

    // The program's folder is no place for the operator's files: dumps, and the dialogs while
    // nothing else is chosen, start in the home folder.
    startDirectory_ = withTrailingSeparator(QDir::homePath());
    readCommandLine(parameters);

    cbBoardClick();
    cbMode->setCurrentIndex(modeIndex(MODE_COMPARE));

    if (dumpDirectory_.isEmpty())
        dumpDirectory_ = startDirectory_;
    if (!imagePath_.isEmpty()) {
        imagePath_ = QFileInfo(imagePath_).absoluteFilePath();
        dlgOpen->setDirectory(QFileInfo(imagePath_).absolutePath());
    } else {
        dlgOpen->setDirectory(dumpDirectory_);
    }
    lImage->setPath(imagePath_);

    dlgSave->setDirectory(dumpDirectory_);
    lDump->setPath(dumpDirectory_);

    cbModeClick();
    if (!commandLineAddress_.isEmpty())
        eBoardIP->setText(commandLineAddress_);

    placeOnScreen();
}

TMainForm::~TMainForm()
{
    stopJob();
}

bool TMainForm::jobRunning() const
{
    return job_ && !job_->finished();
}

void TMainForm::createControls()
{
    pOptions = named(new QWidget(this), "pOptions");
    // Created in the order Tab walks them.
    createBoardControls();
    createPathControls();
    createButtons();
    createStartReason();
    layOutOptions();
    createBoardPanes();
    createDialogs();
    connectControls();
}

void TMainForm::createBoardControls()
{
    lBoard = named(new QLabel(QStringLiteral("Плата:"), pOptions), "lBoard");
    cbBoard = named(new QComboBox(pOptions), "cbBoard");
    for (int board = 0; board < kBoardCount; ++board)
        cbBoard->addItem(QString::fromUtf8(boardTitle(board)));
    cbBoard->setFixedWidth(kBoardListWidth);
    lBoardIP = named(new QLabel(QStringLiteral("IP-адрес:"), pOptions), "lBoardIP");
    eBoardIP = named(new QLineEdit(QString::fromUtf8(boardDefaultAddress(0)), pOptions), "eBoardIP");
    eBoardIP->setFixedWidth(kAddressEditWidth);
    lUDPPort = named(new QLabel(QStringLiteral("Порт UDP: %1").arg(ports_.board), pOptions), "lUDPPort");
    cbMode = named(new QComboBox(pOptions), "cbMode");
    for (const FlashOperation &operation : flashOperations())
        cbMode->addItem(fromView(operation.title));
    cbMode->setMinimumWidth(kModeListWidth);
    chkVerify = named(new QCheckBox(QStringLiteral("Проверить после записи"), pOptions), "chkVerify");
    chkVerify->setToolTip(QStringLiteral("После записи или восстановления прочитать записанное из платы и "
                                         "сравнить с файлом"));
    chkVerify->setChecked(verifySetting());
}

void TMainForm::createPathControls()
{
    lImagePref = named(new QLabel(QStringLiteral("Файл образа:"), pOptions), "lImagePref");
    lImage = named(new PathLabel(kNoImage, pOptions), "lImage");
    bImage = named(new QPushButton(QStringLiteral("..."), pOptions), "bImage");
    lDumpPref = named(new QLabel(QStringLiteral("Путь для дампа:"), pOptions), "lDumpPref");
    lDump = named(new PathLabel(QString(), pOptions), "lDump");
    bDump = named(new QPushButton(QStringLiteral("..."), pOptions), "bDump");
    QFont bold = lImage->font();
    bold.setBold(true);
    lImage->setFont(bold);
    lDump->setFont(bold);
    bImage->setToolTip(QStringLiteral("Выбор файла образа"));
    bDump->setToolTip(QStringLiteral("Выбор пути для дампов"));
    for (QPushButton *small : {bImage, bDump})
        small->setFixedWidth(kSmallButtonWidth);
    const int prefixWidth = qMax(lImagePref->sizeHint().width(), lDumpPref->sizeHint().width());
    lImagePref->setFixedWidth(prefixWidth);
    lDumpPref->setFixedWidth(prefixWidth);
}

void TMainForm::createButtons()
{
    // Alt and the underlined letter press each button from the keyboard.
    bStart = named(new QPushButton(QStringLiteral("&Старт"), pOptions), "bStart");
    bAbort = named(new QPushButton(QStringLiteral("&Прервать"), pOptions), "bAbort");
    bClose = named(new QPushButton(QStringLiteral("&Выход"), pOptions), "bClose");
    bSaveLog = named(new QPushButton(QStringLiteral("Сохранить &лог"), pOptions), "bSaveLog");
    for (QPushButton *button : {bStart, bAbort, bClose, bSaveLog})
        button->setFixedWidth(kButtonWidth);
    bStart->setEnabled(false);
    bAbort->setEnabled(false);
}

void TMainForm::createStartReason()
{
    lStartReason = named(new QLabel(pOptions), "lStartReason");
    QPalette reasonColours = lStartReason->palette();
    reasonColours.setColor(QPalette::WindowText, kMarkColor);
    lStartReason->setPalette(reasonColours);
    lStartReason->setMinimumWidth(0);
    lStartReason->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TMainForm::layOutOptions()
{
    auto *boardRow = new QHBoxLayout;
    boardRow->addWidget(lBoard);
    boardRow->addWidget(cbBoard);
    boardRow->addSpacing(kGroupGap);
    boardRow->addWidget(lBoardIP);
    boardRow->addWidget(eBoardIP);
    boardRow->addSpacing(kGroupGap);
    boardRow->addWidget(lUDPPort);
    boardRow->addStretch(1);
    boardRow->addWidget(bStart);
    boardRow->addWidget(bAbort);

    auto *modeRow = new QHBoxLayout;
    modeRow->addWidget(cbMode);
    modeRow->addSpacing(kGroupGap);
    modeRow->addWidget(chkVerify);
    modeRow->addStretch(1);
    modeRow->addWidget(bClose);
    modeRow->addWidget(bSaveLog);

    auto *options = new QVBoxLayout(pOptions);
    options->setContentsMargins(6, 4, 6, 4);
    options->setSpacing(2);
    options->addLayout(boardRow);
    options->addLayout(modeRow);
    options->addLayout(pathRow(lImagePref, lImage, bImage));
    options->addLayout(pathRow(lDumpPref, lDump, bDump));
    // A line of its own: what stands against "Старт" is read in full at any window width.
    options->addWidget(lStartReason);
    pOptions->setFixedHeight(kOptionsHeight + lStartReason->fontMetrics().height() + options->spacing());
}

void TMainForm::createBoardPanes()
{
    // One pane for one board, as the window always was; a tab per board for several. The
    // first pane stays, so its log is the one the window shows between jobs.
    tcBoards = named(new QTabWidget(this), "tcBoards");
    tcBoards->setDocumentMode(true);
    tcBoards->setTabBarAutoHide(true);
    panes_.push_back(new BoardLogPane(tcBoards));
    tcBoards->addTab(panes_.front(), QString());

    auto *window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    window->addWidget(pOptions);
    window->addWidget(tcBoards, 1);
}

void TMainForm::createDialogs()
{
    dlgOpen = named(new QFileDialog(this), "dlgOpen");
    russianDialogLabels(dlgOpen);
    dlgOpen->setWindowTitle(QStringLiteral("Выбор файла образа"));
    dlgOpen->setNameFilter(QStringLiteral("Файлы образа (*.bin)"));
    dlgOpen->setDefaultSuffix(QStringLiteral("bin"));
    dlgOpen->setFileMode(QFileDialog::ExistingFile);
    dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);
    dlgOpen->setLabelText(QFileDialog::Accept, QStringLiteral("Открыть"));

    dlgSave = named(new QFileDialog(this), "dlgSave");
    russianDialogLabels(dlgSave);
}

void TMainForm::connectControls()
{
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kProgressPollMs);
    connect(progressTimer_, &QTimer::timeout, this, qOverload<>(&TMainForm::showProgress));

    connect(cbBoard, &QComboBox::activated, this, &TMainForm::cbBoardClick);
    connect(cbMode, &QComboBox::currentIndexChanged, this, &TMainForm::cbModeClick);
    connect(eBoardIP, &QLineEdit::textChanged, this, &TMainForm::cbModeClick);
    connect(eBoardIP, &QLineEdit::textChanged, this, &TMainForm::fitAddressField);
    connect(bImage, &QPushButton::clicked, this, &TMainForm::bImageClick);
    connect(bDump, &QPushButton::clicked, this, &TMainForm::bDumpClick);
    connect(bStart, &QPushButton::clicked, this, &TMainForm::bStartClick);
    connect(bAbort, &QPushButton::clicked, this, &TMainForm::bAbortClick);
    connect(bClose, &QPushButton::clicked, this, &QWidget::close);
    connect(bSaveLog, &QPushButton::clicked, this, &TMainForm::bSaveLogClick);
    connect(chkVerify, &QCheckBox::toggled, this, &rememberVerify);
}

void TMainForm::readCommandLine(const QStringList &parameters)
{
    std::vector<std::string> params;
    for (const QString &parameter : parameters)
        params.push_back(parameter.toStdString());
    const CommandLine line = parseCommandLine(
        params, [](const std::string &path) { return QFileInfo(QString::fromStdString(path)).isFile(); });
    for (const std::string &error : line.errors)
        errorBox(this, QString::fromStdString(error));
    cbBoard->setCurrentIndex(line.board);
    imagePath_ = QString::fromStdString(line.imagePath);
    if (!line.dumpDir.empty())
        dumpDirectory_ = withTrailingSeparator(QDir(QString::fromStdString(line.dumpDir)).absolutePath());
    // Every address given, as the field takes a shelf: separated by commas.
    QStringList addresses;
    for (const std::string &address : line.addresses)
        addresses.append(QString::fromStdString(address));
    commandLineAddress_ = addresses.join(QStringLiteral(", "));
}

void TMainForm::placeOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Sized by what it shows, not by the screen: a full-screen window would be mostly empty log.
    const QRect area = screen->availableGeometry();
    const int wanted = qBound(kMinimumWidth, pOptions->sizeHint().width(), kFirstWidthLimit);
    const int logHeight = kFirstLogLines * LogItemDelegate::kItemHeight + kLogFrame;
    const int width = qMax(kMinimumWidth, qMin(wanted, area.width() - kScreenWidthMargin));
    const int height =
        qMax(kMinimumHeight, qMin(pOptions->height() + logHeight, area.height() - kScreenHeightMargin));
    resize(width, height);
    move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / kTopShareDivisor);
}

// The field follows the model only while it still holds the previous model's default (or
// nothing): addresses the operator typed stay.
void TMainForm::cbBoardClick()
{
    const QString typed = eBoardIP->text().trimmed();
    if (typed.isEmpty() || typed == QString::fromUtf8(boardDefaultAddress(addressBoard_)))
        eBoardIP->setText(QString::fromUtf8(boardDefaultAddress(cbBoard->currentIndex())));
    addressBoard_ = cbBoard->currentIndex();
}

void TMainForm::cbModeClick()
{
    const FlashOperation &operation = operationOf(chosenMode());
    QPalette labels = palette();
    if (!operation.needsFile())
        labels.setColor(QPalette::WindowText, kNoImageColor);
    lImagePref->setPalette(labels);
    lImage->setPalette(labels);
    // An empty or malformed address would send to 0.0.0.0, which is this machine; a board
    // named twice could not be told from itself.
    const BoardList boards = parseBoardList(eBoardIP->text().toStdString());
    const QString addressProblem = boardListProblem(boards);
    eBoardIP->setToolTip(addressProblem);
    markInAddressField(QString::fromStdString(boards.offending), !addressProblem.isEmpty());
    const Preflight checked = preflight(requestFor(boards));
    bStart->setEnabled(boards.problem == BoardList::None && !checked.has(PreflightFinding::MissingImage));
    showStartReason(boards, checked);
    // The other modes write nothing the board could read back for a comparison.
    chkVerify->setEnabled(operation.canVerify() && cbMode->isEnabled());
}

FlashMode TMainForm::chosenMode() const
{
    return modeAt(cbMode->currentIndex()).value_or(MODE_COMPARE);
}

FlashRequest TMainForm::requestFor(const BoardList &boards) const
{
    FlashRequest request;
    request.mode = chosenMode();
    request.boards = boards.addresses;
    request.imagePath = imagePath_.toStdString();
    request.dumpDirectory = dumpDirectory_.toStdString();
    request.verify = chkVerify->isChecked();
    request.processorTypes = processorTypes_;
    request.boardPort = ports_.board;
    request.localPort = ports_.local;
    return request;
}

// Why "Старт" is off, or what it would refuse or should be weighed first, said before it is
// pressed: refusals in the log's error colour, warnings in its warning colour.
void TMainForm::showStartReason(const BoardList &boards, const Preflight &checked)
{
    QString reason = boardListProblem(boards);
    QStringList details;
    bool warning = false;
    if (reason.isEmpty() && boards.problem == BoardList::Empty)
        reason = QStringLiteral("Не задан IP-адрес платы");
    if (reason.isEmpty() && !checked.findings.empty()) {
        for (const PreflightFinding &finding : checked.findings)
            details.append(QString::fromStdString(finding.text));
        reason = details.front();
        const PreflightFinding::Kind first = checked.findings.front().kind;
        warning = first == PreflightFinding::IncompleteDump || first == PreflightFinding::ProcessorMismatch;
    }
    QPalette colours = lStartReason->palette();
    colours.setColor(QPalette::WindowText,
                     LogItemDelegate::textColor(warning ? LOG_WARNING : LOG_ERROR, false));
    lStartReason->setPalette(colours);
    lStartReason->setText(reason);
    lStartReason->setToolTip(details.isEmpty() ? reason : details.join(QLatin1Char('\n')));
}

// The part of the address field that is no address is drawn red and wavy-underlined, as a
// spelling checker marks a word; the text itself is left as typed.
void TMainForm::markInAddressField(const QString &offending, bool mark)
{
    QList<QInputMethodEvent::Attribute> formats;
    const qsizetype at = mark && !offending.isEmpty() ? eBoardIP->text().indexOf(offending) : -1;
    if (at >= 0) {
        QTextCharFormat format;
        format.setForeground(kMarkColor);
        format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        format.setUnderlineColor(kMarkColor);
        formats.append(QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat,
                                                    static_cast<int>(at) - eBoardIP->cursorPosition(),
                                                    static_cast<int>(offending.size()), format));
    }
    QInputMethodEvent event(QString(), formats);
    QCoreApplication::sendEvent(eBoardIP, &event);
}

void TMainForm::fitAddressField()
{
    const int wanted = eBoardIP->fontMetrics().horizontalAdvance(eBoardIP->text()) + kAddressEditPadding;
    eBoardIP->setFixedWidth(qBound(kAddressEditWidth, wanted, kAddressEditMaxWidth));
}

void TMainForm::bImageClick()
{
    // Until an image is chosen the dialog follows the dump directory.
    if (imagePath_.isEmpty())
        dlgOpen->setDirectory(dumpDirectory_);
    if (dlgOpen->exec() != QDialog::Accepted || dlgOpen->selectedFiles().isEmpty())
        return;
    imagePath_ = QFileInfo(dlgOpen->selectedFiles().constFirst()).absoluteFilePath();
    dlgOpen->setDirectory(QFileInfo(imagePath_).absolutePath());
    lImage->setPath(imagePath_);
    cbModeClick();
}

void TMainForm::bDumpClick()
{
    dlgSave->setWindowTitle(QStringLiteral("Выбор пути для дампов"));
    dlgSave->setAcceptMode(QFileDialog::AcceptOpen);
    dlgSave->setFileMode(QFileDialog::Directory);
    dlgSave->setOption(QFileDialog::ShowDirsOnly);
    dlgSave->setNameFilter(QString());
    dlgSave->setDefaultSuffix(QString());
    dlgSave->setLabelText(QFileDialog::Accept, QStringLiteral("Выбрать"));
    dlgSave->setDirectory(dumpDirectory_);
    if (dlgSave->exec() != QDialog::Accepted || dlgSave->selectedFiles().isEmpty())
        return;
    const QFileInfo chosen(dlgSave->selectedFiles().constFirst());
    dumpDirectory_ =
        withTrailingSeparator(chosen.isDir() ? chosen.absoluteFilePath() : chosen.absolutePath());
    lDump->setPath(dumpDirectory_);
    cbModeClick();
}

void TMainForm::bSaveLogClick()
{
    dlgSave->setWindowTitle(QStringLiteral("Сохранение лог-файла"));
    dlgSave->setAcceptMode(QFileDialog::AcceptSave);
    dlgSave->setFileMode(QFileDialog::AnyFile);
    dlgSave->setOption(QFileDialog::ShowDirsOnly, false);
    dlgSave->setNameFilters(kLogFileFilters);
    dlgSave->setDefaultSuffix(QStringLiteral("log"));
    dlgSave->setLabelText(QFileDialog::Accept, QStringLiteral("Сохранить"));
    dlgSave->setDirectory(dumpDirectory_);
    // With several boards the shown board's log, named after it.
    const int shown = tcBoards->currentIndex();
    dlgSave->selectFile(jobBoards_.size() > 1 ? kBoardLogFileName.arg(jobBoards_.value(shown))
                                              : kLogFileName);
    if (dlgSave->exec() != QDialog::Accepted || dlgSave->selectedFiles().isEmpty())
        return;
    const QString fileName = dlgSave->selectedFiles().constFirst();
    if (!saveLog(*panes_[static_cast<size_t>(shown)], fileName))
        errorBox(this, QStringLiteral("Не удалось сохранить лог в файл '%1'").arg(fileName));
}

bool TMainForm::saveLog(const BoardLogPane &pane, const QString &fileName)
{
    // Written beside the old file and renamed over it: a failed save keeps what was there.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text;
    for (const QString &line : pane.lines())
        text += line.toUtf8() + kLineEnd;
    return file.write(text) == text.size() && file.commit();
}

bool TMainForm::refuseOversizedImage(const Preflight &checked)
{
    const PreflightFinding *oversized = checked.find(PreflightFinding::OversizedImage);
    if (oversized)
        errorBox(this, QString::fromStdString(oversized->text));
    return oversized != nullptr;
}

bool TMainForm::confirmMode(const Preflight &checked, const QStringList &boards)
{
    if (checked.confirmation.empty())
        return true;
    QString text = fromView(checked.confirmation);
    // Asked once for all the boards it concerns.
    if (boards.size() > 1)
        text += QStringLiteral("\n\nПлаты: ") + boards.join(QStringLiteral(", "));
    // The flash is lost on Yes, so the safe answer is the default one.
    return messageBox(this, QMessageBox::Question, kConfirmCaption, text,
                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                      QMessageBox::No) == QMessageBox::Yes;
}

// A restore from a dump not known to be whole goes on only when the operator, told what is
// missing, says so.
bool TMainForm::confirmIncompleteDump(const Preflight &checked)
{
    if (!checked.has(PreflightFinding::IncompleteDump))
        return true;
    QString text = QStringLiteral("Дамп неполон:");
    for (const PreflightFinding &finding : checked.findings)
        if (finding.kind == PreflightFinding::IncompleteDump)
            text += QStringLiteral("\n") + QString::fromStdString(finding.text);
    text += QStringLiteral("\n\nВосстановить флеш из этого дампа, несмотря на это?");
    return messageBox(this, QMessageBox::Warning, kConfirmCaption, text, QMessageBox::Yes | QMessageBox::No,
                      QMessageBox::No) == QMessageBox::Yes;
}

void TMainForm::bStartClick()
{
    const BoardList list = parseBoardList(eBoardIP->text().toStdString());
    if (list.problem != BoardList::None)
        return;
    QStringList boards;
    for (const std::string &address : list.addresses)
        boards.append(QString::fromStdString(address));
    // A missing image goes on to the engine, which says so in the log.
    Preflight checked = preflight(requestFor(list));
    if (refuseOversizedImage(checked) || !confirmIncompleteDump(checked) || !confirmMode(checked, boards))
        return;

    // The previous job ends before the controls change, so that its end-of-job call
    // cannot enable them again under the new one.
    stopJob();
    showBoards(boards);
    setOptionsEnabled(false);

    // The operator has just agreed to restore the dump as it is.
    checked.settings.restoreIncomplete = checked.has(PreflightFinding::IncompleteDump);
    jobMode_ = checked.settings.mode;
    job_ = std::make_unique<CFlashSM>(std::move(checked.settings), static_cast<FlashJobOwner &>(*this),
                                      mainThread_);
    if (!startFlashJob(*job_, *this)) {
        job_.reset();
        setOptionsEnabled(true);
        return;
    }
    progressTimer_->start();
    // The next key press should reach "Прервать", never "Выход".
    bAbort->setFocus(Qt::OtherFocusReason);
}

// A pane per board, emptied; the first pane is always the window's own.
void TMainForm::showBoards(const QStringList &boards)
{
    jobBoards_ = boards;
    while (panes_.size() > 1) {
        tcBoards->removeTab(static_cast<int>(panes_.size()) - 1);
        delete panes_.back();
        panes_.pop_back();
    }
    while (panes_.size() < static_cast<size_t>(boards.size())) {
        panes_.push_back(new BoardLogPane(tcBoards));
        tcBoards->addTab(panes_.back(), QString());
    }
    for (int board = 0; board < boards.size(); ++board) {
        tcBoards->setTabText(board, boards[board]);
        tcBoards->tabBar()->setTabTextColor(board, QColor());
        panes_[static_cast<size_t>(board)]->clear();
    }
    tcBoards->setCurrentIndex(0);
}

void TMainForm::bAbortClick()
{
    // Disabled, the button would hand its focus on to "Выход"; the log takes it meanwhile.
    if (focusWidget() == bAbort) {
        focusStartAtEnd_ = true;
        tcBoards->currentWidget()->setFocus(Qt::OtherFocusReason);
    }
    bAbort->setEnabled(false);
    if (job_)
        job_->terminate();
}

// Closing mid-write can cost a board: while a job runs the window asks first, and only a
// confirmed exit aborts it.
void TMainForm::closeEvent(QCloseEvent *event)
{
    if (jobRunning() && !confirmExit()) {
        event->ignore();
        return;
    }
    stopJob();
    event->accept();
}

bool TMainForm::confirmExit()
{
    const QString operation = fromView(operationOf(jobMode_).title);
    const QString text =
        QStringLiteral("Идет операция \"%1\" (%2 %3).\n\nПрервать ее и выйти из программы?")
            .arg(operation, jobBoards_.size() > 1 ? QStringLiteral("платы") : QStringLiteral("плата"),
                 jobBoards_.join(QStringLiteral(", ")));
    return messageBox(this, QMessageBox::Warning, kConfirmCaption, text, QMessageBox::Yes | QMessageBox::No,
                      QMessageBox::No) == QMessageBox::Yes;
}

void TMainForm::stopJob()
{
    if (!job_)
        return;
    job_->terminate();
    job_->waitFor();
    job_.reset();
}

void TMainForm::releaseFinishedJob()
{
    if (job_ && job_->finished()) {
        job_->waitFor();
        job_.reset();
    }
}

void TMainForm::setOptionsEnabled(bool enabled)
{
    for (QWidget *control :
         std::initializer_list<QWidget *>{lBoard, cbBoard, lBoardIP, eBoardIP, lImagePref, lImage, bImage,
                                          lDumpPref, lDump, bDump, cbMode, bStart})
        control->setEnabled(enabled);
    chkVerify->setEnabled(enabled && operationOf(chosenMode()).canVerify());
    bAbort->setEnabled(!enabled);
}

void TMainForm::addLogLine(int board, LogLevel level, const std::string &text)
{
    if (board >= 0 && static_cast<size_t>(board) < panes_.size())
        panes_[static_cast<size_t>(board)]->addLine(level, QString::fromStdString(text));
}

void TMainForm::showProgress()
{
    const bool nandParts = jobMode_ == MODE_RESTORE_NAND || jobMode_ == MODE_DUMP_NAND;
    for (size_t board = 0; board < panes_.size(); ++board)
        if (job_ && static_cast<int>(board) < job_->boardCount())
            panes_[board]->showProgress(job_->progress(static_cast<int>(board)), nandParts);
}

// The board's tab takes the colour of its verdict line; the board remembers
// its processor for the next operation.
void TMainForm::endOfBoard(int board)
{
    const BoardOutcome outcome = job_->outcome(board);
    if (outcome.processorType != 0)
        processorTypes_[jobBoards_.value(board).toStdString()] = outcome.processorType;
    tcBoards->tabBar()->setTabTextColor(board,
                                        LogItemDelegate::textColor(verdictLevel(outcome.result), false));
    panes_[static_cast<size_t>(board)]->hideProgress();
}

void TMainForm::endOfJob()
{
    progressTimer_->stop();
    focusStartAtEnd_ = focusStartAtEnd_ || focusWidget() == bAbort;
    setOptionsEnabled(true);
    if (focusStartAtEnd_)
        bStart->setFocus(Qt::OtherFocusReason);
    focusStartAtEnd_ = false;
    for (BoardLogPane *pane : panes_)
        pane->hideProgress();
    // The boards have just told their processor; an image meant for another one is worth a
    // word before the next Start ("Старт" itself stays as the end of a job leaves it).
    const BoardList boards = parseBoardList(eBoardIP->text().toStdString());
    showStartReason(boards, preflight(requestFor(boards)));
    // The job thread still has to return from this call; join it once it has.
    QMetaObject::invokeMethod(this, &TMainForm::releaseFinishedJob, Qt::QueuedConnection);
}
