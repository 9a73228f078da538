// The window running real jobs against boardsim over loopback UDP.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "boardrecovery/form/main_form.h"
#include "tests/boardrecovery_form/form_test_kit.h"

using namespace formtest;

namespace {

constexpr int kLevelWarning = 2;
constexpr int kLevelInfo = 3;
constexpr int kJobMs = 120000;
const QString kEndLine = QStringLiteral("=== Операция завершена");

bool hasLine(const QListWidget *log, const QString &text, int level)
{
    for (int row = 0; row < log->count(); ++row)
        if (log->item(row)->text().contains(text) && log->item(row)->data(Qt::UserRole).toInt() == level)
            return true;
    return false;
}

class FormJobTest : public testing::Test {
protected:
    explicit FormJobTest(const QStringList &simOptions = {}) : sim_(simOptions) {}

    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(sim_.started()) << sim_.output().toStdString();
    }

    // A form aimed at the simulator, shown, in the given mode.
    std::unique_ptr<TMainForm> openForm(const QStringList &parameters, int mode)
    {
        auto form = std::make_unique<TMainForm>(parameters, JobPorts{sim_.port(), 0});
        form->show();
        control<QLineEdit>(*form, "eBoardIP")->setText(QStringLiteral("127.0.0.1"));
        control<QComboBox>(*form, "cbMode")->setCurrentIndex(mode);
        return form;
    }

    static bool idle(TMainForm &form)
    {
        return !form.jobRunning() && control<QPushButton>(form, "bStart")->isEnabled();
    }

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
    FormJobStuckUpload() : FormJobTest({QStringLiteral("--silent-phase"), QStringLiteral("3")}) {}
};

class FormJobStuckOperation : public FormJobTest {
protected:
    FormJobStuckOperation() : FormJobTest({QStringLiteral("--silent-phase"), QStringLiteral("4")}) {}
};

TEST_F(FormJobTest, WriteRunFillsTheLogAndSavedLogMatchesIt)
{
    const QString image = makeFile(dir_.path(), QStringLiteral("image.bin"), 300 * 1024 + 17);
    auto form = openForm({image}, 1);  // "Записать образ в плату"
    auto *log = control<QListWidget>(*form, "lbLog");
    control<QPushButton>(*form, "bStart")->click();
    EXPECT_FALSE(control<QPushButton>(*form, "bStart")->isEnabled());
    EXPECT_FALSE(control<QComboBox>(*form, "cbMode")->isEnabled());
    EXPECT_TRUE(control<QPushButton>(*form, "bSaveLog")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return idle(*form); }, kJobMs));

    const QStringList lines = logLines(log);
    ASSERT_GE(lines.size(), 4);
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} "));
    for (const QString &line : lines)
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("--- Запись образа из файла '%1'").arg(image)));
    EXPECT_TRUE(lines.filter(QStringLiteral("<-- Ответил аварийный загрузчик версии")).size() == 1);
    EXPECT_TRUE(lines.filter(QStringLiteral("<-- Образ удачно записан")).size() == 1);
    EXPECT_TRUE(lines.last().endsWith(kEndLine));
    EXPECT_EQ(log->currentRow(), log->count() - 1);
    expectControlsRestored(*form);

    const QString saved = dir_.filePath(QStringLiteral("saved.log"));
    const auto dialog = chooseInNextFileDialog(saved);
    control<QPushButton>(*form, "bSaveLog")->click();
    EXPECT_EQ(dialog->title, QStringLiteral("Сохранение лог-файла"));
    EXPECT_EQ(dialog->initialFiles.value(0).section(QLatin1Char('/'), -1),
              QStringLiteral("RecoveryX150.log"));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
}

TEST_F(FormJobStuckUpload, AbortDuringUploadEndsTheJobAndRestoresTheForm)
{
    const QString dump = makeFile(dir_.path(), QStringLiteral("am29.bin"), 0x400000);
    auto form = openForm({dump}, 4);  // "Восстановление флеш AM29 из дампа"
    auto *log = control<QListWidget>(*form, "lbLog");
    auto *progress = control<QProgressBar>(*form, "pbProgress");
    const auto question = answerNextBox(QMessageBox::Yes);
    control<QPushButton>(*form, "bStart")->click();
    ASSERT_TRUE(question->shown);
    ASSERT_TRUE(
        waitUntil([&] { return hasLine(log, QStringLiteral("--> Закачка данных..."), kLevelInfo); }, kJobMs));
    ASSERT_TRUE(waitUntil([&] { return progress->isVisible(); }, kJobMs));
    EXPECT_TRUE(progress->text().contains(QStringLiteral("из 4096 кб")));
    EXPECT_TRUE(control<QPushButton>(*form, "bAbort")->isEnabled());
    saveScreenshot(form.get(), QStringLiteral("boardrecovery-upload"));

    control<QPushButton>(*form, "bAbort")->click();
    EXPECT_FALSE(control<QPushButton>(*form, "bAbort")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return idle(*form); }, kJobMs));
    EXPECT_TRUE(hasLine(log, QStringLiteral("Операция прервана оператором"), kLevelWarning));
    EXPECT_TRUE(logLines(log).last().endsWith(kEndLine));
    expectControlsRestored(*form);
}

// The restore waits up to 150 s for the board: the bar counts that wait down.
TEST_F(FormJobStuckOperation, LongWaitCountsDownAndClosingTheWindowEndsTheJob)
{
    const QString dump = makeFile(dir_.path(), QStringLiteral("am29.bin"), 0x400000);
    auto form = openForm({dump}, 4);
    answerNextBox(QMessageBox::Yes);
    control<QPushButton>(*form, "bStart")->click();
    auto *log = control<QListWidget>(*form, "lbLog");
    ASSERT_TRUE(waitUntil([&] { return hasLine(log, QStringLiteral("Данные удачно закачаны"), kLevelInfo); },
                          kJobMs));
    EXPECT_TRUE(form->jobRunning());
    auto *progress = control<QProgressBar>(*form, "pbProgress");
    ASSERT_TRUE(waitUntil(
        [&] { return progress->isVisible() && progress->text().endsWith(QStringLiteral("из 150 с")); }));
    EXPECT_TRUE(progress->text().startsWith(QStringLiteral("Ожидание ответа платы: осталось ")))
        << progress->text().toStdString();
    EXPECT_EQ(progress->maximum(), 150000);
    const int left = progress->value();
    EXPECT_LE(left, 150000);
    EXPECT_TRUE(waitUntil([&] { return progress->value() < left - 1000; }, 10000));
    saveScreenshot(form.get(), QStringLiteral("boardrecovery-waiting"));
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->jobRunning());
    EXPECT_TRUE(hasLine(log, QStringLiteral("Операция прервана оператором"), kLevelWarning));
    EXPECT_TRUE(logLines(log).last().endsWith(kEndLine));
}

}  // namespace
