// The window running real jobs against boardsim over loopback UDP.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "boardrecovery/form/main_form.h"
#include "tests/boardrecovery_form/form_test_kit.h"

using namespace formtest;
using boardrecovery::FlashMode;
using boardrecovery::modeIndex;
using enum boardrecovery::FlashMode;

namespace {

// Log levels as stored under Qt::UserRole on each log item; hasLine compares a row's stored number
// with one of these, so a line counts only at the level the form gave it.
constexpr int kLevelError = 1;
constexpr int kLevelWarning = 2;
constexpr int kLevelInfo = 3;
// A limit of 120000 ms, two minutes, for each wait on a whole job or on one of its log lines.
constexpr int kJobMs = 120000;
// A finished log ends with a line ending in kEndLine and then one verdict line such as kDone or
// kAborted; endsWith is used so the timestamp in front is ignored.
const QString kEndLine = QStringLiteral("=== Операция завершена");
const QString kDone = QStringLiteral("Итог: выполнено");
const QString kAborted = QStringLiteral("Итог: прервано оператором");

// A log that ends with the end line and then the given verdict.
bool endsWithVerdict(const QStringList &lines, const QString &verdict)
{
    // Needs at least two lines and checks only the last two, so a verdict seen earlier in the log
    // does not count; e.g. [..., "<stamp> === Операция завершена", "<stamp> Итог: выполнено"]
    // matches kDone.
    return lines.size() >= 2 && lines[lines.size() - 2].endsWith(kEndLine) && lines.last().endsWith(verdict);
}

// Checks every row; a row matches only if its text contains the fragment and its stored level
// equals the given one, so the same words at another level do not count; an empty log gives false.
bool hasLine(const QListWidget *log, const QString &text, int level)
{
    for (int row = 0; row < log->count(); ++row)
        if (log->item(row)->text().contains(text) && log->item(row)->data(Qt::UserRole).toInt() == level)
            return true;
    return false;
}

// Needs both the form's job flag cleared and "Старт" enabled again, so waiting on this also waits
// for the controls to be handed back after the job.
bool idle(TMainForm &form)
{
    return !form.jobRunning() && control<QPushButton>(form, "bStart")->isEnabled();
}

// A form shown with boards answering on the port, the addresses in its field and the mode chosen.
std::unique_ptr<TMainForm> openFormAt(uint16_t port, const QString &addresses, const QStringList &parameters,
                                      FlashMode mode)
{
    // The port goes to the form through JobPorts; the form is shown at once because Qt reports
    // isVisible() as false for children of a hidden window, and the tab bar and progress bar
    // checks depend on it.
    auto form = std::make_unique<TMainForm>(parameters, JobPorts{port, 0});
    form->show();
    control<QLineEdit>(*form, "eBoardIP")->setText(addresses);
    chooseMode(*form, mode);
    return form;
}

// Each test gets a fresh temporary directory and its own simulator; the constructor passes
// simulator options through, so subclasses choose a fault by handing them up.
class FormJobTest : public testing::Test {
protected:
    explicit FormJobTest(const QStringList &simOptions = {}) : sim_(simOptions) {}

    void SetUp() override
    {
        // A failed ASSERT here stops the test before its body runs; the simulator's output is
        // printed to show why it did not start.
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(sim_.started()) << sim_.output().toStdString();
    }

    // A form aimed at the simulator, shown, in the given mode.
    std::unique_ptr<TMainForm> openForm(const QStringList &parameters, FlashMode mode)
    {
        // One address, so the form works with a single board and a single log pane.
        return openFormAt(sim_.port(), QStringLiteral("127.0.0.1"), parameters, mode);
    }

    // The state after any finished job: every listed control enabled, "Прервать" disabled and the
    // progress bar hidden.
    static void expectControlsRestored(TMainForm &form)
    {
        for (const char *name :
             {"lBoard", "cbBoard", "lBoardIP", "eBoardIP", "lImagePref", "lImage", "bImage", "lDumpPref",
              "lDump", "bDump", "cbMode", "bStart", "bClose", "bSaveLog"})
            EXPECT_TRUE(control<QWidget>(form, name)->isEnabled()) << name;
        EXPECT_FALSE(control<QPushButton>(form, "bAbort")->isEnabled());
        EXPECT_FALSE(control<QProgressBar>(form, "pbProgress")->isVisible());
    }

    QTemporaryDir dir_;
    BoardSim sim_;
};

// The simulator leaves one engine phase unanswered, so the job is sure to be in it.
class FormJobStuckUpload : public FormJobTest {
protected:
    // Phase 3 left silent keeps the job waiting in its upload, where "--> Закачка данных..." is
    // logged, so the tests can act while it is there.
    FormJobStuckUpload() : FormJobTest({QStringLiteral("--silent-phase"), QStringLiteral("3")}) {}
};

class FormJobStuckOperation : public FormJobTest {
protected:
    // Phase 4 left silent lets the upload finish ("Данные удачно закачаны") but leaves the board's
    // answer to the operation outstanding, which gives the long wait the countdown test watches.
    FormJobStuckOperation() : FormJobTest({QStringLiteral("--silent-phase"), QStringLiteral("4")}) {}
};

// A board whose flash spoils the third block of whatever it writes.
class FormJobSpoiltBlock : public FormJobTest {
protected:
    // Block index 2 is spoilt; the test below expects the first differing block at offset
    // 0x00000800.
    FormJobSpoiltBlock() : FormJobTest({QStringLiteral("--corrupt-written-block"), QStringLiteral("2")}) {}
};

// "Проверить после записи" is offered in the modes the board can read back, is remembered for
// the next window, and makes the job read back: here it finds the spoilt block.
TEST_F(FormJobSpoiltBlock, VerifyCheckBoxReadsBackAndIsRemembered)
{
    // A 64 KiB dump in the temporary directory, handed to the form as its only parameter so it is
    // the file the job uses.
    const QString dump = makeFile(dir_.path(), QStringLiteral("am29.bin"), 64 * 1024);
    auto form = openForm({dump}, MODE_COMPARE);
    auto *verify = control<QCheckBox>(*form, "chkVerify");
    // Compare mode does not offer the read-back, while each of the three writing modes checked in
    // the loop does.
    EXPECT_FALSE(verify->isEnabled());
    for (FlashMode mode : {MODE_WRITE_IMAGE, MODE_RESTORE_AM29, MODE_RESTORE_NAND}) {
        chooseMode(*form, mode);
        EXPECT_TRUE(verify->isEnabled()) << modeIndex(mode);
    }
    // Unchecked at first; it is checked here, before the run, so the choice is both used by the
    // job and remembered.
    EXPECT_FALSE(verify->isChecked());
    verify->setChecked(true);

    chooseMode(*form, MODE_RESTORE_AM29);
    // The restore asks for confirmation in a modal box, which opens inside click(), so the answer
    // has to be set up before the button is pressed.
    answerNextBox(QMessageBox::Yes);
    control<QPushButton>(*form, "bStart")->click();
    // While the job runs the checkbox is locked like the other controls.
    EXPECT_FALSE(verify->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return idle(*form); }, kJobMs));
    const QStringList lines = logLines(control<QListWidget>(*form, "lbLog"));
    // The read-back reports the mismatch at warning level, naming the file and the first differing
    // block; the whole log is printed if it is missing.
    EXPECT_TRUE(
        hasLine(control<QListWidget>(*form, "lbLog"),
                QStringLiteral("Проверка: флеш AM29 отличается от файла '%1', первый отличающийся блок "
                               "по смещению 0x00000800 (адрес 0x90000800)")
                    .arg(dump),
                kLevelWarning))
        << lines.join(QLatin1Char('\n')).toStdString();
    // The verdict repeats the offset, so a read-back mismatch changes the job's outcome, not just
    // one log line.
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(kEndLine));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(
        "Итог: образ в плате и файл отличаются: первый отличающийся блок по смещению 0x00000800")))
        << lines.last().toStdString();
    // The checkbox is unlocked again once the job is over.
    EXPECT_TRUE(verify->isEnabled());

    // The next window starts with the choice made here, and forgets it once it is undone.
    EXPECT_TRUE(
        openForm({dump}, MODE_WRITE_IMAGE)->findChild<QCheckBox *>(QStringLiteral("chkVerify"))->isChecked());
    // Unchecking takes effect for new windows straight away, with no job run; each temporary form
    // in these checks is destroyed at the end of its statement.
    verify->setChecked(false);
    EXPECT_FALSE(
        openForm({dump}, MODE_WRITE_IMAGE)->findChild<QCheckBox *>(QStringLiteral("chkVerify"))->isChecked());
}

// The board tells its processor when it answers; from then on an image whose name gives
// another one is flagged before "Старт" in the modes the board would refuse it in, and
// "Старт" stays open (the board has the last word).
TEST_F(FormJobTest, ImageForAnotherProcessorIsFlaggedBeforeStart)
{
    // The name carries "6412", which the form compares with the processor the board reports
    // (TMS6713 from the simulator).
    const QString for6412 = makeFile(dir_.path(), QStringLiteral("img6412.bin"), 2048);
    auto form = openForm({for6412}, MODE_WRITE_IMAGE);
    auto *reason = control<QLabel>(*form, "lStartReason");
    auto *start = control<QPushButton>(*form, "bStart");
    // No job has run yet, so there is nothing to compare against and no warning.
    EXPECT_EQ(reason->text(), QString());  // nothing is known of the board yet

    // A connection test is run only to learn the board's processor.
    chooseMode(*form, MODE_TEST_CONNECTION);  // boardsim answers as a TMS6713
    start->click();
    ASSERT_TRUE(waitUntil([&] { return idle(*form); }, kJobMs));
    const QString warning = QStringLiteral(
        "Тип процессора в названии образа не соответствует процессору платы 127.0.0.1 (TMS6713)");
    // Expected label per mode: the warning for writing and comparing, nothing for starting an
    // image or testing the connection.
    struct Case {
        FlashMode mode;
        QString said;
    } cases[] = {{MODE_WRITE_IMAGE, warning},
                 {MODE_COMPARE, warning},
                 {MODE_START_IMAGE, QString()},
                 {MODE_TEST_CONNECTION, QString()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(modeIndex(c.mode));
        chooseMode(*form, c.mode);
        EXPECT_EQ(reason->text(), c.said);
        // The warning never blocks "Старт"; the board decides.
        EXPECT_TRUE(start->isEnabled());
        if (!c.said.isEmpty()) {
            // A shown warning is drawn in magenta, 0xFF00FF.
            EXPECT_EQ(reason->palette().color(QPalette::WindowText), QColor(0xFF, 0x00, 0xFF));
        }
    }
    // Back to a warning mode so the screenshot shows it.
    chooseMode(*form, MODE_WRITE_IMAGE);
    saveScreenshot(form.get(), QStringLiteral("boardrecovery-processor-warning"));

    // Pressed all the same, the board refuses it with the same words.
    start->click();
    // Started anyway, the job fails at error level with the wording the form used.
    ASSERT_TRUE(waitUntil([&] { return idle(*form); }, kJobMs));
    EXPECT_TRUE(hasLine(control<QListWidget>(*form, "lbLog"),
                        QStringLiteral("Тип процессора в названии образа не соответствует процессору платы"),
                        kLevelError));

    // An image for the board's own processor is not flagged.
    const QString for6713 = makeFile(dir_.path(), QStringLiteral("img6713.bin"), 2048);
    // The next file dialog returns the 6713 image when "bImage" is pressed; choosing it clears the
    // label at once, with no new job.
    chooseInNextFileDialog(for6713);
    control<QPushButton>(*form, "bImage")->click();
    EXPECT_EQ(reason->text(), QString());
}

TEST_F(FormJobTest, WriteRunFillsTheLogAndSavedLogMatchesIt)
{
    // 300 KiB plus 17 bytes, 307217 in all, which is not a multiple of 1024.
    const QString image = makeFile(dir_.path(), QStringLiteral("image.bin"), 300 * 1024 + 17);
    auto form = openForm({image}, MODE_WRITE_IMAGE);
    auto *log = control<QListWidget>(*form, "lbLog");
    control<QPushButton>(*form, "bStart")->click();
    // Right after "Старт" the mode and start are locked while "Сохранить лог" stays usable during
    // the job.
    EXPECT_FALSE(control<QPushButton>(*form, "bStart")->isEnabled());
    EXPECT_FALSE(control<QComboBox>(*form, "cbMode")->isEnabled());
    EXPECT_TRUE(control<QPushButton>(*form, "bSaveLog")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return idle(*form); }, kJobMs));

    const QStringList lines = logLines(log);
    ASSERT_GE(lines.size(), 4);
    // Every line begins with a timestamp such as "2024.01.31 12:00:00.123 "; the first line names
    // the operation and the file.
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} "));
    for (const QString &line : lines)
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("--- Запись образа из файла '%1'").arg(image)));
    // Exactly one bootloader answer and one successful write are logged.
    EXPECT_TRUE(lines.filter(QStringLiteral("<-- Ответил аварийный загрузчик версии")).size() == 1);
    EXPECT_TRUE(lines.filter(QStringLiteral("<-- Образ удачно записан")).size() == 1);
    EXPECT_TRUE(endsWithVerdict(lines, kDone)) << lines.last().toStdString();
    // The list's current row follows the last line written.
    EXPECT_EQ(log->currentRow(), log->count() - 1);
    expectControlsRestored(*form);

    // Saving the log: the dialog's title and default file name are checked, then the file must
    // equal the shown lines.
    const QString saved = dir_.filePath(QStringLiteral("saved.log"));
    const auto dialog = chooseInNextFileDialog(saved);
    control<QPushButton>(*form, "bSaveLog")->click();
    EXPECT_EQ(dialog->title, QStringLiteral("Сохранение лог-файла"));
    EXPECT_EQ(dialog->initialFiles.value(0).section(QLatin1Char('/'), -1),
              QStringLiteral("RecoveryX150.log"));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Lines joined with CRLF plus a final CRLF, in UTF-8; lines "a" and "b" give "a\r\nb\r\n".
    EXPECT_EQ(file.readAll(), (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
}

TEST_F(FormJobStuckUpload, AbortDuringUploadEndsTheJobAndRestoresTheForm)
{
    // 0x400000 bytes are 4096 KiB, which is why the progress text shows "из 4096 кб".
    const QString dump = makeFile(dir_.path(), QStringLiteral("am29.bin"), 0x400000);
    auto form = openForm({dump}, MODE_RESTORE_AM29);
    auto *log = control<QListWidget>(*form, "lbLog");
    auto *progress = control<QProgressBar>(*form, "pbProgress");
    // The returned handle records whether the box was shown and with what text.
    const auto question = answerNextBox(QMessageBox::Yes);
    control<QPushButton>(*form, "bStart")->click();
    ASSERT_TRUE(question->shown);
    ASSERT_TRUE(
        waitUntil([&] { return hasLine(log, QStringLiteral("--> Закачка данных..."), kLevelInfo); }, kJobMs));
    // The progress bar appears during the upload, and "Прервать" is open while it does.
    ASSERT_TRUE(waitUntil([&] { return progress->isVisible(); }, kJobMs));
    EXPECT_TRUE(progress->text().contains(QStringLiteral("из 4096 кб")));
    EXPECT_TRUE(control<QPushButton>(*form, "bAbort")->isEnabled());
    saveScreenshot(form.get(), QStringLiteral("boardrecovery-upload"));

    // "Прервать" is disabled as soon as it is pressed; the job ends later, so the test waits for
    // idle.
    control<QPushButton>(*form, "bAbort")->click();
    EXPECT_FALSE(control<QPushButton>(*form, "bAbort")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return idle(*form); }, kJobMs));
    // An abort is logged at warning level and ends the log with the aborted verdict.
    EXPECT_TRUE(hasLine(log, QStringLiteral("Операция прервана оператором"), kLevelWarning));
    EXPECT_TRUE(endsWithVerdict(logLines(log), kAborted));
    expectControlsRestored(*form);
}

// After "Старт" the keyboard is on "Прервать"; closing the window or "Выход" mid-job asks first,
// naming the operation and the board, and only a confirmed exit aborts the job.
TEST_F(FormJobStuckUpload, ExitDuringAJobAsksFirstAndFocusIsOnAbort)
{
    const QString dump = makeFile(dir_.path(), QStringLiteral("am29.bin"), 0x400000);
    auto form = openForm({dump}, MODE_RESTORE_AM29);
    auto *log = control<QListWidget>(*form, "lbLog");
    answerNextBox(QMessageBox::Yes);
    control<QPushButton>(*form, "bStart")->click();
    // On start the focus moves to "Прервать".
    EXPECT_EQ(form->focusWidget(), control<QPushButton>(*form, "bAbort"));
    ASSERT_TRUE(
        waitUntil([&] { return hasLine(log, QStringLiteral("--> Закачка данных..."), kLevelInfo); }, kJobMs));

    // The handler skips modal widgets that are not message boxes by returning false, and answers
    // the box with No after a screenshot.
    bool pictured = false;
    whenModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return false;
        saveScreenshot(box, QStringLiteral("boardrecovery-exit-question"));
        pictured = true;
        box->button(QMessageBox::No)->click();
        return true;
    });
    // close() returns false because the form refused the close after No.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(pictured);
    // No, and Escape (the kit's Cancel).
    for (const auto answer : {QMessageBox::No, QMessageBox::Cancel}) {
        const auto question = answerNextBox(answer);
        EXPECT_FALSE(form->close());
        ASSERT_TRUE(question->shown);
        EXPECT_TRUE(question->text.contains(QStringLiteral("\"Восстановление флеш AM29 из дампа\"")))
            << question->text.toStdString();
        EXPECT_TRUE(question->text.contains(QStringLiteral("127.0.0.1"))) << question->text.toStdString();
        EXPECT_TRUE(form->jobRunning());
        EXPECT_TRUE(form->isVisible());
    }
    // Neither refusal aborted the job.
    EXPECT_FALSE(hasLine(log, QStringLiteral("Операция прервана оператором"), kLevelWarning));

    // A Yes through "Выход" stops the job and hides the window, and the log ends with the aborted
    // verdict.
    const auto question = answerNextBox(QMessageBox::Yes);
    control<QPushButton>(*form, "bClose")->click();
    EXPECT_TRUE(question->shown);
    EXPECT_FALSE(form->jobRunning());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(endsWithVerdict(logLines(log), kAborted));
}

// Pressing "Прервать" from the keyboard never leaves the focus on "Выход".
TEST_F(FormJobStuckUpload, KeyboardAbortLeavesTheFocusOffExit)
{
    const QString dump = makeFile(dir_.path(), QStringLiteral("am29.bin"), 0x400000);
    auto form = openForm({dump}, MODE_RESTORE_AM29);
    auto *log = control<QListWidget>(*form, "lbLog");
    answerNextBox(QMessageBox::Yes);
    control<QPushButton>(*form, "bStart")->click();
    ASSERT_TRUE(
        waitUntil([&] { return hasLine(log, QStringLiteral("--> Закачка данных..."), kLevelInfo); }, kJobMs));
    control<QPushButton>(*form, "bAbort")->click();
    // Right after the abort the focus is not on "Выход"; once idle it lands on "Старт".
    EXPECT_NE(form->focusWidget(), control<QPushButton>(*form, "bClose"));
    ASSERT_TRUE(waitUntil([&] { return idle(*form); }, kJobMs));
    EXPECT_EQ(form->focusWidget(), control<QPushButton>(*form, "bStart"));
}

// The restore waits up to 150 s for the board: the bar counts that wait down.
TEST_F(FormJobStuckOperation, LongWaitCountsDownAndClosingTheWindowEndsTheJob)
{
    // A 4 MiB dump; the simulator is silent in phase 4, after the upload.
    const QString dump = makeFile(dir_.path(), QStringLiteral("am29.bin"), 0x400000);
    auto form = openForm({dump}, MODE_RESTORE_AM29);
    answerNextBox(QMessageBox::Yes);
    control<QPushButton>(*form, "bStart")->click();
    auto *log = control<QListWidget>(*form, "lbLog");
    // This line means the upload finished and the job is in the unanswered phase.
    ASSERT_TRUE(waitUntil([&] { return hasLine(log, QStringLiteral("Данные удачно закачаны"), kLevelInfo); },
                          kJobMs));
    EXPECT_TRUE(form->jobRunning());
    auto *progress = control<QProgressBar>(*form, "pbProgress");
    // Uses waitUntil's default limit; the bar is reused as a countdown in milliseconds, up to
    // 150000, its text ending "из 150 с".
    ASSERT_TRUE(waitUntil(
        [&] { return progress->isVisible() && progress->text().endsWith(QStringLiteral("из 150 с")); }));
    EXPECT_TRUE(progress->text().startsWith(QStringLiteral("Ожидание ответа платы: осталось ")))
        << progress->text().toStdString();
    EXPECT_EQ(progress->maximum(), 150000);
    // The value is the time left; it must drop by more than 1000 ms within 10 s, which shows it is
    // counting down.
    const int left = progress->value();
    EXPECT_LE(left, 150000);
    EXPECT_TRUE(waitUntil([&] { return progress->value() < left - 1000; }, 10000));
    saveScreenshot(form.get(), QStringLiteral("boardrecovery-waiting"));
    // Closing the window with Yes returns true, stops the job and logs it as aborted.
    const auto question = answerNextBox(QMessageBox::Yes);
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(question->shown);
    EXPECT_FALSE(form->jobRunning());
    EXPECT_TRUE(hasLine(log, QStringLiteral("Операция прервана оператором"), kLevelWarning));
    EXPECT_TRUE(endsWithVerdict(logLines(log), kAborted));
}

// Stray late replies under loss, duplicates and reordering are logged at error level; a write
// that reaches the board byte for byte is still shown as done, on every seed.
TEST(FormVerdict, WriteThroughLossDuplicatesAndReorderingIsDone)
{
    // No fixture: a simulator is built for each seed inside the loop.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 64 KiB plus 17 bytes, compared byte for byte against what the board stored.
    const QString image = makeFile(dir.path(), QStringLiteral("image.bin"), 64 * 1024 + 17);
    for (const char *seed : {"1", "2", "3"}) {
        SCOPED_TRACE(seed);
        const QString written = dir.filePath(QStringLiteral("written%1.bin").arg(QLatin1String(seed)));
        // Loss and duplication set to 8 with reordering on, and each seed run separately;
        // "--image-file" makes the simulator write out what it received.
        BoardSim sim({QStringLiteral("--loss"), QStringLiteral("8"), QStringLiteral("--duplicate"),
                      QStringLiteral("8"), QStringLiteral("--reorder"), QStringLiteral("--seed"),
                      QLatin1String(seed), QStringLiteral("--image-file"), written});
        ASSERT_TRUE(sim.started()) << sim.output().toStdString();
        auto form = openFormAt(sim.port(), QStringLiteral("127.0.0.1"), {image}, MODE_WRITE_IMAGE);
        auto *log = control<QListWidget>(*form, "lbLog");
        control<QPushButton>(*form, "bStart")->click();
        ASSERT_TRUE(waitUntil([&] { return idle(*form); }, kJobMs));
        const QStringList lines = logLines(log);
        EXPECT_TRUE(endsWithVerdict(lines, kDone)) << lines.join(QLatin1Char('\n')).toStdString();
        // The last line stays at info level even when stray replies were logged as errors; the
        // verdict goes by the write, not by those errors.
        EXPECT_EQ(log->item(log->count() - 1)->data(Qt::UserRole).toInt(), kLevelInfo);
        QFile a(image), b(written);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), b.readAll());
    }
}

// Two boards on loopback addresses sharing one port, as a shelf shares port 22222.
class FormShelfTest : public testing::Test {
protected:
    explicit FormShelfTest(const QStringList &first, const QStringList &second)
        : first_(first, QStringLiteral("127.0.0.2")),
          second_(second, QStringLiteral("127.0.0.3"), first_.port())
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(first_.started()) << first_.output().toStdString();
        ASSERT_TRUE(second_.started()) << second_.output().toStdString();
    }

    std::unique_ptr<TMainForm> openForm(const QStringList &parameters, FlashMode mode)
    {
        // Both addresses in one field, split on the comma, so one start runs both boards.
        return openFormAt(first_.port(), QStringLiteral("127.0.0.2, 127.0.0.3"), parameters, mode);
    }

    // Each tab page holds its own "lbLog"; a board's index is its tab index, in the order of the
    // addresses.
    static QListWidget *paneLog(QTabWidget *tabs, int board)
    {
        return tabs->widget(board)->findChild<QListWidget *>(QStringLiteral("lbLog"));
    }

    QTemporaryDir dir_;
    BoardSim first_, second_;
};

class FormShelfOneSilent : public FormShelfTest {
protected:
    // The first board answers as board 1, the second is silent in phase 1, so it times out waiting
    // for the connection.
    FormShelfOneSilent()
        : FormShelfTest({QStringLiteral("--board"), QStringLiteral("1")},
                        {QStringLiteral("--silent-phase"), QStringLiteral("1")})
    {
    }
};

class FormShelfStuckUploads : public FormShelfTest {
protected:
    FormShelfStuckUploads()
        : FormShelfTest({QStringLiteral("--silent-phase"), QStringLiteral("3")},
                        {QStringLiteral("--silent-phase"), QStringLiteral("3")})
    {
    }
};

// Each board has a tab named by its address with its own log, coloured by how the board ended;
// "Сохранить лог" saves the log of the tab shown.
TEST_F(FormShelfOneSilent, EachBoardGetsATabColouredByItsOutcome)
{
    auto form = openForm({}, MODE_TEST_CONNECTION);
    auto *tabs = control<QTabWidget>(*form, "tcBoards");
    // The tab bar is hidden until a start with two addresses; the tabs are made during the click.
    EXPECT_FALSE(tabs->tabBar()->isVisible());
    control<QPushButton>(*form, "bStart")->click();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_TRUE(tabs->tabBar()->isVisible());
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(control<QPushButton>(*form, "bAbort")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return idle(*form); }, kJobMs));

    const QStringList healthy = logLines(paneLog(tabs, 0)), silent = logLines(paneLog(tabs, 1));
    EXPECT_EQ(
        healthy.filter(QStringLiteral("<-- Ответил аварийный загрузчик версии 1.1.08.9070 (плата 1)")).size(),
        1);
    EXPECT_TRUE(endsWithVerdict(healthy, kDone));
    EXPECT_TRUE(silent.filter(QStringLiteral("(плата 1)")).isEmpty());
    // The timeout line is fourth from the end, with one line between it and the end line, then the
    // verdict naming the timeout.
    ASSERT_GE(silent.size(), 4);
    EXPECT_TRUE(silent[silent.size() - 4].endsWith(QStringLiteral("Таймаут в фазе ожидания соединения")));
    EXPECT_TRUE(endsWithVerdict(
        silent, QStringLiteral("Итог: плата не ответила: Таймаут в фазе ожидания соединения")));
    // Blue for a board that finished, red for one that did not answer.
    EXPECT_EQ(tabs->tabBar()->tabTextColor(0), QColor(0x00, 0x00, 0xFF));
    EXPECT_EQ(tabs->tabBar()->tabTextColor(1), QColor(0xFF, 0x00, 0x00));
    saveScreenshot(form.get(), QStringLiteral("boardrecovery-shelf"));

    // "Сохранить лог" saves the shown tab; its default name adds that board's address.
    tabs->setCurrentIndex(1);
    const QString saved = dir_.filePath(QStringLiteral("silent.log"));
    const auto dialog = chooseInNextFileDialog(saved);
    control<QPushButton>(*form, "bSaveLog")->click();
    EXPECT_EQ(dialog->initialFiles.value(0).section(QLatin1Char('/'), -1),
              QStringLiteral("RecoveryX150_127.0.0.3.log"));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), (silent.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());

    // One address again: one pane, no tabs, as the window always was.
    control<QLineEdit>(*form, "eBoardIP")->setText(QStringLiteral("127.0.0.2"));
    // One address again gives one pane and a hidden tab bar, and "lbLog" is found in that single
    // pane.
    control<QPushButton>(*form, "bStart")->click();
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_FALSE(tabs->tabBar()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return idle(*form); }, kJobMs));
    EXPECT_TRUE(endsWithVerdict(logLines(control<QListWidget>(*form, "lbLog")), kDone));
}

// The restore question is asked once and names both boards; Abort stops both.
TEST_F(FormShelfStuckUploads, OneQuestionAndOneAbortForEveryBoard)
{
    // A 4 MiB dump; both boards are silent in phase 3, so both stay in their upload.
    const QString dump = makeFile(dir_.path(), QStringLiteral("am29.bin"), 0x400000);
    auto form = openForm({dump}, MODE_RESTORE_AM29);
    auto *tabs = control<QTabWidget>(*form, "tcBoards");
    const auto question = answerNextBox(QMessageBox::Yes);
    control<QPushButton>(*form, "bStart")->click();
    ASSERT_TRUE(question->shown);
    // One question for the whole shelf, ending with a blank line and both addresses.
    EXPECT_TRUE(question->text.endsWith(QStringLiteral("\n\nПлаты: 127.0.0.2, 127.0.0.3")))
        << question->text.toStdString();
    // Each board logs its own upload start in its own tab.
    for (int board : {0, 1})
        ASSERT_TRUE(waitUntil(
            [&] {
                return hasLine(paneLog(tabs, board), QStringLiteral("--> Закачка данных..."), kLevelInfo);
            },
            kJobMs))
            << board;
    // Each tab page has its own progress bar; tab 0's bar being shown marks the upload as under
    // way.
    ASSERT_TRUE(waitUntil([&] { return tabs->widget(0)->findChild<QProgressBar *>()->isVisible(); }));
    saveScreenshot(form.get(), QStringLiteral("boardrecovery-shelf-upload"));
    // One "Прервать" ends both boards; each logs the abort, ends aborted and has its tab drawn in
    // magenta.
    control<QPushButton>(*form, "bAbort")->click();
    ASSERT_TRUE(waitUntil([&] { return idle(*form); }, kJobMs));
    for (int board : {0, 1}) {
        EXPECT_TRUE(
            hasLine(paneLog(tabs, board), QStringLiteral("Операция прервана оператором"), kLevelWarning));
        EXPECT_TRUE(endsWithVerdict(logLines(paneLog(tabs, board)), kAborted));
        EXPECT_EQ(tabs->tabBar()->tabTextColor(board), QColor(0xFF, 0x00, 0xFF));
    }
}

}  // namespace
