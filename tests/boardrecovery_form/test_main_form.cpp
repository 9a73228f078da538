// The window driven as an operator would: command line, mode rules, refusals and questions.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <pthread.h>

#include <string_view>

#include "boardrecovery/command_line.h"
#include "boardrecovery/form/main_form.h"
#include "tests/boardrecovery_form/form_test_kit.h"

using namespace formtest;
using boardrecovery::FlashMode;
using boardrecovery::modeAt;
using boardrecovery::modeIndex;
using enum boardrecovery::FlashMode;

namespace {

const QColor kGrey(0x80, 0x80, 0x80);
constexpr int kLevelError = 1;
constexpr int kJobMs = 120000;

class FormTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        previousDirectory_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        ASSERT_NE(silentBoard_.port(), 0);
        silentPorts_.board = silentBoard_.port();
        silentPorts_.local = 0;
    }
    void TearDown() override { QDir::setCurrent(previousDirectory_); }

    QString path(const QString &name) const { return dir_.filePath(name); }

    // Presses Abort and waits for the job to make its end-of-job call.
    static void abortRunningJob(TMainForm &form)
    {
        control<QPushButton>(form, "bAbort")->click();
        ASSERT_TRUE(waitUntil([&] { return !form.jobRunning(); }));
    }

    QTemporaryDir dir_;
    QString previousDirectory_;
    SilentBoard silentBoard_;
    JobPorts silentPorts_;
};

TEST_F(FormTest, CommandLineChoosesBoardAddressAndImage)
{
    const QString image = makeFile(dir_.path(), QStringLiteral("image.bin"), 1000);
    TMainForm form({QStringLiteral("TIRSA16T"), QStringLiteral("10.0.0.7"), QStringLiteral("image.bin")});
    EXPECT_EQ(control<QComboBox>(form, "cbBoard")->currentIndex(), 1);
    EXPECT_EQ(control<QLineEdit>(form, "eBoardIP")->text(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(control<QLabel>(form, "lImage")->toolTip(), image);
    EXPECT_EQ(control<QComboBox>(form, "cbMode")->currentIndex(), 0);
    EXPECT_TRUE(control<QPushButton>(form, "bStart")->isEnabled());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("  Утилита восстановления плат КВЕЛТ 1.2.09.6100"));
    EXPECT_EQ(form.minimumSize(), QSize(700, 200));
}

struct AddressCase {
    QStringList parameters;
    int board;
    QString address;  // empty: the board's default address
};

class FormAddress : public FormTest, public testing::WithParamInterface<AddressCase> {};

TEST_P(FormAddress, ShowsAddressOrBoardDefault)
{
    const AddressCase &c = GetParam();
    TMainForm form(c.parameters);
    EXPECT_EQ(control<QComboBox>(form, "cbBoard")->currentIndex(), c.board);
    const QString expected =
        c.address.isEmpty() ? QString::fromUtf8(boardrecovery::boardDefaultAddress(c.board)) : c.address;
    EXPECT_EQ(control<QLineEdit>(form, "eBoardIP")->text(), expected);
}

INSTANTIATE_TEST_SUITE_P(Parameters, FormAddress,
                         testing::Values(AddressCase{{"192.168.001.010"}, 0, "192.168.1.10"},
                                         AddressCase{{"1.2.3"}, 0, {}}, AddressCase{{"1.2.3.4.5"}, 0, {}},
                                         AddressCase{{"0.0.0.0"}, 0, {}}, AddressCase{{"6150"}, 1, {}},
                                         AddressCase{{"tirsa16t", "10.1.1.1", "7150"}, 0, "10.1.1.1"},
                                         AddressCase{{"10.1.1.1", "10.2.2.2"}, 0, "10.1.1.1, 10.2.2.2"}));

// Changing the model replaces the address only while the field still holds the previous
// model's default; typed addresses stay, and so does what "Старт" allows.
TEST_F(FormTest, ModelChangeKeepsTypedAddresses)
{
    TMainForm form({});
    form.show();
    auto *board = control<QComboBox>(form, "cbBoard");
    auto *address = control<QLineEdit>(form, "eBoardIP");
    auto *start = control<QPushButton>(form, "bStart");
    chooseMode(form, MODE_TEST_CONNECTION);  // needs no image
    const QString first = QString::fromUtf8(boardrecovery::boardDefaultAddress(0));
    const QString second = QString::fromUtf8(boardrecovery::boardDefaultAddress(1));
    ASSERT_NE(first, second);
    const auto choose = [&](int index) {
        board->setFocus();
        QTest::keyClick(board, index > board->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(board->currentIndex(), index);
    };
    struct Case {
        int from;
        QString typed;
        int to;
        QString shown;
    } cases[] = {
        {0, first, 1, second},  // the default follows the model
        {1, second, 0, first},
        {0, QString(), 1, second},  // an empty field gets the default
        {0, QStringLiteral("127.0.0.2 127.0.0.3"), 1, QStringLiteral("127.0.0.2 127.0.0.3")},
        {1, QStringLiteral("127.0.0.999"), 0, QStringLiteral("127.0.0.999")},
        {0, second, 1, second},  // the other model's default, typed while this one was chosen
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + " -> " + std::to_string(c.to));
        if (board->currentIndex() != c.from)
            choose(c.from);
        address->setText(c.typed);
        const bool startable = start->isEnabled();
        choose(c.to);
        EXPECT_EQ(address->text(), c.shown);
        if (c.shown == c.typed) {
            EXPECT_EQ(start->isEnabled(), startable);
        }
    }
}

// "Старт" says why it is off: the part of the address that is no address, a missing image, and
// an image the mode would refuse, all before it is pressed.
TEST_F(FormTest, DisabledStartSaysWhy)
{
    const QString image = makeFile(dir_.path(), QStringLiteral("image.bin"), 1000);
    const QString big = makeFile(dir_.path(), QStringLiteral("big.bin"), 851969);
    TMainForm form({});
    form.show();
    auto *address = control<QLineEdit>(form, "eBoardIP");
    auto *reason = control<QLabel>(form, "lStartReason");
    auto *start = control<QPushButton>(form, "bStart");
    struct Case {
        QString address;
        FlashMode mode;
        bool startable;
        QString why;
    } cases[] = {
        {QStringLiteral("127.0.0.999"), MODE_TEST_CONNECTION, false,
         QStringLiteral("'127.0.0.999' не является IP-адресом платы")},
        {QStringLiteral("127.0.0.2;127.0.0.3"), MODE_TEST_CONNECTION, false,
         QStringLiteral("'127.0.0.2;127.0.0.3' не является IP-адресом платы")},
        {QStringLiteral("127.0.0.2 127.0.0.2"), MODE_TEST_CONNECTION, false,
         QStringLiteral("Плата 127.0.0.2 указана дважды")},
        {QString(), MODE_TEST_CONNECTION, false, QStringLiteral("Не задан IP-адрес платы")},
        {QStringLiteral("127.0.0.2"), MODE_WRITE_IMAGE, false, QStringLiteral("Не задан файл образа")},
        {QStringLiteral("127.0.0.2"), MODE_TEST_CONNECTION, true, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        chooseMode(form, c.mode);
        address->setText(c.address);
        EXPECT_EQ(start->isEnabled(), c.startable);
        EXPECT_EQ(reason->text(), c.why);
        if (!c.startable && c.why.startsWith(QLatin1Char('\''))) {
            EXPECT_EQ(address->toolTip(), c.why);
        }
        if (c.address.contains(QLatin1Char(';')))
            saveScreenshot(&form, QStringLiteral("boardrecovery-start-reason"));
    }

    // An image over the form's limit in "Старт образа на плате": said at once, as the box says it.
    TMainForm withBig({big});
    control<QLineEdit>(withBig, "eBoardIP")->setText(QStringLiteral("127.0.0.2"));
    chooseMode(withBig, MODE_START_IMAGE);
    EXPECT_EQ(control<QLabel>(withBig, "lStartReason")->text(),
              QStringLiteral("Слишком большой файл образа 851969, должен быть не более 851968 байт!"));
    chooseMode(withBig, MODE_RESTORE_AM29);  // restores take it
    EXPECT_EQ(control<QLabel>(withBig, "lStartReason")->text(), QString());
    TMainForm withImage({image});
    control<QLineEdit>(withImage, "eBoardIP")->setText(QStringLiteral("127.0.0.2"));
    chooseMode(withImage, MODE_START_IMAGE);
    EXPECT_EQ(control<QLabel>(withImage, "lStartReason")->text(), QString());
}

// What "Старт" would refuse is said in the log's error colour; what the operator should weigh
// first (a dump not known to be whole) in its warning colour, with "Старт" left open.
TEST_F(FormTest, ImageWarningsBeforeStart)
{
    const QString big = makeFile(dir_.path(), QStringLiteral("big.bin"), 851969);
    TMainForm form({big});
    form.show();
    control<QLineEdit>(form, "eBoardIP")->setText(QStringLiteral("127.0.0.2"));
    auto *reason = control<QLabel>(form, "lStartReason");
    auto *start = control<QPushButton>(form, "bStart");
    const QColor red(0xFF, 0x00, 0x00);
    const QColor fuchsia(0xFF, 0x00, 0xFF);

    chooseMode(form, MODE_WRITE_IMAGE);
    EXPECT_EQ(reason->text(),
              QStringLiteral("Слишком большой файл образа 851969, должен быть не более 851968 байт!"));
    EXPECT_EQ(reason->palette().color(QPalette::WindowText), red);
    EXPECT_TRUE(start->isEnabled());  // pressed, it says so in a box, as it always did

    chooseMode(form, MODE_RESTORE_NAND);  // a NAND restore without its ".bad"
    const QString missingMask = QStringLiteral("Отсутствует файл описания BAD-блоков '%1'")
                                    .arg(dir_.filePath(QStringLiteral("big.bad")));
    EXPECT_EQ(reason->text(), missingMask);
    EXPECT_EQ(reason->toolTip(), missingMask);
    EXPECT_EQ(reason->palette().color(QPalette::WindowText), fuchsia);
    EXPECT_TRUE(start->isEnabled());
    saveScreenshot(&form, QStringLiteral("boardrecovery-image-warning"));

    makeFile(dir_.path(), QStringLiteral("big.bad"), 1024);
    chooseMode(form, MODE_RESTORE_AM29);
    chooseMode(form, MODE_RESTORE_NAND);
    EXPECT_EQ(reason->text(), QString());
    chooseMode(form, MODE_TEST_CONNECTION);  // no image needed: nothing to say of it
    EXPECT_EQ(reason->text(), QString());
}

TEST_F(FormTest, SecondImageSetsOnlyTheDumpDirectory)
{
    const QString first = makeFile(dir_.path(), QStringLiteral("first.bin"), 100);
    TMainForm form({QStringLiteral("first.bin"), QStringLiteral("dumps/second.bin")});
    EXPECT_EQ(control<QLabel>(form, "lImage")->toolTip(), first);
    EXPECT_EQ(control<QLabel>(form, "lDump")->toolTip(), path(QStringLiteral("dumps/")));
}

TEST_F(FormTest, MissingImageIsReportedAndTheNextOneTaken)
{
    const QString second = makeFile(dir_.path(), QStringLiteral("second.bin"), 100);
    const auto box = answerNextBox(QMessageBox::Ok);
    TMainForm form({QStringLiteral("missing.bin"), QStringLiteral("second.bin")});
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->text, QStringLiteral("Файл образа 'missing.bin' не найден!"));
    EXPECT_EQ(box->icon, QMessageBox::Critical);
    EXPECT_EQ(control<QLabel>(form, "lImage")->toolTip(), second);
    // Dumps start in the home folder, never the program's.
    EXPECT_EQ(control<QLabel>(form, "lDump")->toolTip(), QDir::homePath() + "/");
}

TEST_F(FormTest, StartNeedsAnImageOnlyInImageModes)
{
    TMainForm form({});
    form.show();
    auto *mode = control<QComboBox>(form, "cbMode");
    auto *start = control<QPushButton>(form, "bStart");
    auto *imagePrefix = control<QLabel>(form, "lImagePref");
    auto *image = control<QLabel>(form, "lImage");
    EXPECT_EQ(image->text(), QStringLiteral("Не задан"));
    const QList<FlashMode> withoutImage{MODE_DUMP_AM29,  MODE_DUMP_NAND, MODE_ERASE_AM29,
                                        MODE_ERASE_NAND, MODE_RESTART,   MODE_TEST_CONNECTION};
    for (int m = 0; m < mode->count(); ++m) {
        SCOPED_TRACE(m);
        mode->setCurrentIndex(m);
        const bool free = withoutImage.contains(*modeAt(m));
        EXPECT_EQ(start->isEnabled(), free);
        EXPECT_EQ(imagePrefix->palette().color(QPalette::WindowText) == kGrey, free);
        EXPECT_EQ(image->palette().color(QPalette::WindowText) == kGrey, free);
    }

    chooseMode(form, MODE_WRITE_IMAGE);
    const QString chosen = makeFile(dir_.path(), QStringLiteral("chosen.bin"), 100);
    chooseInNextFileDialog(chosen);
    control<QPushButton>(form, "bImage")->click();
    EXPECT_EQ(image->toolTip(), chosen);
    // The label grows to the new path once the row is laid out again.
    EXPECT_TRUE(waitUntil([&] { return image->text() == chosen; })) << image->text().toStdString();
    for (int m = 0; m < mode->count(); ++m) {
        mode->setCurrentIndex(m);
        EXPECT_TRUE(start->isEnabled()) << m;
    }

    // An address a job could not send to keeps Start disabled in every mode.
    auto *address = control<QLineEdit>(form, "eBoardIP");
    for (const char *text : {"", "1.2.3", "0.0.0.0", "192.168.0.256", "255.255.255.255"}) {
        address->setText(QString::fromLatin1(text));
        for (FlashMode m : {MODE_WRITE_IMAGE, MODE_TEST_CONNECTION}) {
            chooseMode(form, m);
            EXPECT_FALSE(start->isEnabled()) << text << " mode " << modeIndex(m);
        }
    }
    address->setText(QStringLiteral("192.168.0.050"));
    EXPECT_TRUE(start->isEnabled());
    // Several boards: separated by commas or blanks, each usable, none twice.
    const std::pair<const char *, const char *> lists[] = {
        {"192.168.0.50, 192.168.0.51 192.168.0.52", ""},
        {"192.168.0.50, 192.168.0.050", "Плата 192.168.0.50 указана дважды"},
        {"192.168.0.50; 192.168.0.51", "'192.168.0.50;' не является IP-адресом платы"},
    };
    for (const auto &[text, problem] : lists) {
        address->setText(QString::fromUtf8(text));
        EXPECT_EQ(start->isEnabled(), *problem == 0) << text;
        EXPECT_EQ(address->toolTip(), QString::fromUtf8(problem)) << text;
    }
}

TEST_F(FormTest, OversizedImageIsRefusedBeforeAnyJobInImageModesOnly)
{
    makeFile(dir_.path(), QStringLiteral("big.bin"), 851969);
    TMainForm form({QStringLiteral("big.bin")}, silentPorts_);
    form.show();
    auto *log = control<QListWidget>(form, "lbLog");
    control<QLineEdit>(form, "eBoardIP")->setText(QStringLiteral("127.0.0.1"));

    chooseMode(form, MODE_START_IMAGE);
    auto box = answerNextBox(QMessageBox::Ok);
    control<QPushButton>(form, "bStart")->click();
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->text,
              QStringLiteral("Слишком большой файл образа 851969, должен быть не более 851968 байт!"));
    EXPECT_FALSE(form.jobRunning());
    EXPECT_EQ(log->count(), 0);
    EXPECT_TRUE(control<QPushButton>(form, "bStart")->isEnabled());
    EXPECT_FALSE(control<QPushButton>(form, "bAbort")->isEnabled());

    // The same file restores the AM29 flash: the engine gets it after the question.
    chooseMode(form, MODE_RESTORE_AM29);
    box = answerNextBox(QMessageBox::Yes);
    control<QPushButton>(form, "bStart")->click();
    EXPECT_TRUE(box->shown);
    ASSERT_TRUE(waitUntil([&] { return log->count() > 0; }));
    EXPECT_TRUE(log->item(0)->text().endsWith(QStringLiteral("--- Восстановление флеш AM29 из дампа")));
    EXPECT_FALSE(control<QPushButton>(form, "bStart")->isEnabled());
    abortRunningJob(form);
}

TEST_F(FormTest, NoOrCancelToTheEraseQuestionChangesNothing)
{
    TMainForm form({}, silentPorts_);
    form.show();
    auto *log = control<QListWidget>(form, "lbLog");
    control<QLineEdit>(form, "eBoardIP")->setText(QStringLiteral("127.0.0.1"));
    chooseMode(form, MODE_TEST_CONNECTION);
    control<QPushButton>(form, "bStart")->click();
    ASSERT_TRUE(waitUntil([&] { return log->count() > 1; }));
    abortRunningJob(form);
    ASSERT_TRUE(waitUntil([&] { return control<QPushButton>(form, "bStart")->isEnabled(); }));
    const QStringList before = logLines(log);

    chooseMode(form, MODE_ERASE_NAND);
    for (auto answer : {QMessageBox::No, QMessageBox::Cancel}) {
        SCOPED_TRACE(answer);
        const auto box = answerNextBox(answer);
        control<QPushButton>(form, "bStart")->click();
        EXPECT_TRUE(box->shown);
        EXPECT_EQ(box->text,
                  QStringLiteral("Вы уверены, что хотите ПОЛНОСТЬЮ СТЕРЕТЬ содержимое флеш NAND (на этой "
                                 "флеш находятся ПОЛЬЗОВАТЕЛЬСКИЕ ФАЙЛЫ и ОСНОВНОЙ ЗАГРУЗЧИК ПЛАТЫ!!!)???"));
        EXPECT_FALSE(form.jobRunning());
        EXPECT_EQ(logLines(log), before);
        for (const char *name : {"cbBoard", "eBoardIP", "cbMode", "bImage", "bDump", "bStart"})
            EXPECT_TRUE(control<QWidget>(form, name)->isEnabled()) << name;
        EXPECT_FALSE(control<QPushButton>(form, "bAbort")->isEnabled());
    }
}

TEST_F(FormTest, SilentBoardEndsWithTheConnectTimeout)
{
    TMainForm form({}, silentPorts_);
    form.show();
    control<QLineEdit>(form, "eBoardIP")->setText(QStringLiteral("127.0.0.1"));
    chooseMode(form, MODE_TEST_CONNECTION);
    control<QPushButton>(form, "bStart")->click();
    ASSERT_TRUE(waitUntil([&] { return !form.jobRunning(); }, kJobMs));
    auto *log = control<QListWidget>(form, "lbLog");
    const QListWidgetItem *timeout = nullptr;
    for (int row = 0; row < log->count(); ++row)
        if (!timeout && log->item(row)->text().endsWith(QStringLiteral("Таймаут в фазе ожидания соединения")))
            timeout = log->item(row);
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->data(Qt::UserRole).toInt(), kLevelError);
    EXPECT_TRUE(log->item(log->count() - 2)->text().endsWith(QStringLiteral("=== Операция завершена")));
    EXPECT_TRUE(log->item(log->count() - 1)
                    ->text()
                    .endsWith(QStringLiteral("Итог: плата не ответила: Таймаут в фазе ожидания соединения")));
    EXPECT_TRUE(control<QPushButton>(form, "bStart")->isEnabled());
    EXPECT_FALSE(control<QPushButton>(form, "bAbort")->isEnabled());

    // Error lines are red and unselected information lines blue; the last line is selected.
    ASSERT_EQ(log->currentRow(), log->count() - 1);
    const auto rowRect = [&](const QListWidgetItem *item) {
        return log->visualItemRect(item).translated(log->viewport()->mapTo(log, QPoint(0, 0)));
    };
    EXPECT_TRUE(hasPixel(log, rowRect(timeout), QColor(0xFF, 0x00, 0x00)));
    EXPECT_TRUE(hasPixel(log, rowRect(log->item(0)), QColor(0x00, 0x00, 0xFF)));
    EXPECT_FALSE(hasPixel(log, rowRect(log->item(0)), QColor(0xFF, 0x00, 0x00)));
    // The verdict is an error line: red, selected or not.
    const QListWidgetItem *last = log->item(log->count() - 1);
    EXPECT_TRUE(hasPixel(log, rowRect(last), QColor(0xFF, 0x00, 0x00)));
    saveScreenshot(&form, QStringLiteral("boardrecovery-finished-error"));
    // A selected information line is drawn white instead of blue.
    log->setCurrentRow(log->count() - 2);
    const QListWidgetItem *end = log->item(log->count() - 2);
    EXPECT_TRUE(hasPixel(log, rowRect(end), QColor(0xFF, 0xFF, 0xFF)));
    EXPECT_FALSE(hasPixel(log, rowRect(end), QColor(0x00, 0x00, 0xFF)));
}

// The system refuses the job thread (here: no room for its stack): the log says so and the form
// stays usable; the next Start runs.
TEST_F(FormTest, JobThreadThatCannotStartLeavesTheFormUsable)
{
    TMainForm form({}, silentPorts_);
    form.show();
    control<QLineEdit>(form, "eBoardIP")->setText(QStringLiteral("127.0.0.1"));
    chooseMode(form, MODE_TEST_CONNECTION);
    auto *log = control<QListWidget>(form, "lbLog");

    constexpr size_t kImpossibleStack = size_t(1) << 46;
    pthread_attr_t saved, impossible;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_init(&impossible);
    pthread_attr_setstacksize(&impossible, kImpossibleStack);
    ASSERT_EQ(pthread_setattr_default_np(&impossible), 0);
    control<QPushButton>(form, "bStart")->click();
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&impossible);
    pthread_attr_destroy(&saved);

    EXPECT_FALSE(form.jobRunning());
    ASSERT_EQ(log->count(), 1);
    EXPECT_TRUE(log->item(0)->text().endsWith(QStringLiteral("Не удалось запустить поток")));
    EXPECT_EQ(log->item(0)->data(Qt::UserRole).toInt(), kLevelError);
    for (const char *name :
         {"cbBoard", "eBoardIP", "cbMode", "bImage", "bDump", "bStart", "bClose", "bSaveLog"})
        EXPECT_TRUE(control<QWidget>(form, name)->isEnabled()) << name;
    EXPECT_FALSE(control<QPushButton>(form, "bAbort")->isEnabled());

    control<QPushButton>(form, "bStart")->click();
    ASSERT_TRUE(waitUntil([&] { return log->count() > 1; }));
    EXPECT_TRUE(log->item(0)->text().endsWith(QStringLiteral("--- Тест соединения с платой")));
    abortRunningJob(form);
}

// The process's home folder for one case: the form's dialogs start there.
class HomeFolder {
public:
    explicit HomeFolder(const QString &path) : previous_(qgetenv("HOME")) { qputenv("HOME", path.toUtf8()); }
    ~HomeFolder() { qputenv("HOME", previous_); }
    HomeFolder(const HomeFolder &) = delete;
    HomeFolder &operator=(const HomeFolder &) = delete;

private:
    QByteArray previous_;
};

// A first run opens at the size its controls ask for, with a log of about two dozen lines, not
// at the size of the screen; each "..." sits right after its path.
TEST_F(FormTest, FirstRunSizeFitsTheControlsAndKeepsEachButtonBesideItsPath)
{
    const HomeFolder home(dir_.path());
    const QString image = makeFile(dir_.path(), QStringLiteral("TIRSA16T_6412_image.bin"), 4096);
    for (const QStringList &parameters : {QStringList{}, QStringList{QStringLiteral("TIRSA16T"), image}}) {
        SCOPED_TRACE(parameters.join(QLatin1Char(' ')).toStdString());
        TMainForm form(parameters);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        auto *options = control<QWidget>(form, "pOptions");
        // No control is squeezed below what it asks for (the reason label and the paths
        // shorten by design).
        for (QWidget *widget : options->findChildren<QWidget *>()) {
            if (!widget->isVisible() || widget->objectName() == QStringLiteral("lStartReason") ||
                widget->objectName() == QStringLiteral("lImage") ||
                widget->objectName() == QStringLiteral("lDump"))
                continue;
            // Buttons by their text: the style would make even "..." 80 pixels wide.
            int wanted = widget->minimumSizeHint().width();
            if (auto *button = qobject_cast<QAbstractButton *>(widget))
                wanted =
                    button->fontMetrics().horizontalAdvance(QString(button->text()).remove(QLatin1Char('&')));
            else if (qobject_cast<QLabel *>(widget) || qobject_cast<QComboBox *>(widget))
                wanted = widget->sizeHint().width();
            EXPECT_GE(widget->width(), wanted) << widget->objectName().toStdString();
        }
        // Wide enough for the controls, no wider than a long path may ask, nor the screen.
        const QRect screen = form.screen()->availableGeometry();
        EXPECT_GE(form.width(), qMin(options->sizeHint().width(), screen.width() - 40));
        EXPECT_LE(form.width(), qMax(700, qMin(1000, options->sizeHint().width())));
        // Room for 24 log lines, not the rest of the screen.
        auto *log = control<QListWidget>(form, "lbLog");
        EXPECT_GE(log->viewport()->height(), 20 * 16);
        EXPECT_LE(log->viewport()->height(), 26 * 16);
        // Centred, its top a quarter down the rest of the screen.
        EXPECT_EQ(form.x(), screen.x() + (screen.width() - form.width()) / 2);
        EXPECT_EQ(form.y(), screen.y() + (screen.height() - form.height()) / 4);
        for (const auto &[label, button] : {std::pair{"lImage", "bImage"}, std::pair{"lDump", "bDump"}}) {
            auto *path = control<QLabel>(form, label);
            auto *dots = control<QPushButton>(form, button);
            const int gap = dots->geometry().left() - path->geometry().right();
            EXPECT_GT(gap, 0) << label;
            EXPECT_LE(gap, 12) << label << ": the button sits beside its path";
        }
        // The paths fit whole in the window of a first run.
        EXPECT_EQ(control<QLabel>(form, "lDump")->text(), dir_.path() + QLatin1Char('/'));
        if (!parameters.isEmpty()) {
            EXPECT_EQ(control<QLabel>(form, "lImage")->text(), image);
            saveScreenshot(&form, QStringLiteral("boardrecovery-idle"));
        } else {
            EXPECT_EQ(control<QLabel>(form, "lImage")->text(), QStringLiteral("Не задан"));
            saveScreenshot(&form, QStringLiteral("boardrecovery-first-run"));
        }
        // Narrowed, a path shortens and its button follows it.
        const int narrow = qMax(700, form.minimumSizeHint().width());
        form.resize(narrow, form.height());
        ASSERT_TRUE(waitUntil([&] { return form.width() == narrow; }));
        QApplication::processEvents();
        auto *dump = control<QLabel>(form, "lDump");
        EXPECT_LE(control<QPushButton>(form, "bDump")->geometry().left() - dump->geometry().right(), 12);
    }
}

// The image, dump and log dialogs start in the dump directory, else the home folder, never the
// program's folder; the log dialog offers log files and all files.
TEST_F(FormTest, DialogsStartInTheDumpDirectoryOrTheHomeFolder)
{
    QTemporaryDir homeDir;
    ASSERT_TRUE(homeDir.isValid());
    const HomeFolder home(homeDir.path());
    QDir(dir_.path()).mkpath(QStringLiteral("images"));
    QDir(dir_.path()).mkpath(QStringLiteral("dumps"));
    const QString image = makeFile(dir_.filePath(QStringLiteral("images")), QStringLiteral("a.bin"), 4096);
    const QString second = makeFile(dir_.filePath(QStringLiteral("dumps")), QStringLiteral("b.bin"), 4096);
    const struct {
        QStringList parameters;
        QString imageDialog, dumpDirectory;
    } cases[] = {
        {{}, homeDir.path(), homeDir.path()},
        {{second}, dir_.filePath(QStringLiteral("dumps")), homeDir.path()},
        {{image, second}, dir_.filePath(QStringLiteral("images")), dir_.filePath(QStringLiteral("dumps"))},
    };
    const QString program = QCoreApplication::applicationDirPath();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.parameters.join(QLatin1Char(' ')).toStdString());
        TMainForm form(c.parameters);
        form.show();
        const std::pair<const char *, QString> dialogs[] = {
            {"bImage", c.imageDialog}, {"bDump", c.dumpDirectory}, {"bSaveLog", c.dumpDirectory}};
        for (const auto &[button, expected] : dialogs) {
            const auto seen = cancelNextFileDialog();
            control<QPushButton>(form, button)->click();
            ASSERT_TRUE(seen->shown) << button;
            EXPECT_EQ(seen->directory, expected) << button;
            EXPECT_NE(seen->directory, program) << button;
            if (std::string_view(button) == "bSaveLog") {
                EXPECT_EQ(seen->nameFilters, (QStringList{QStringLiteral("Лог-файлы (*.log)"),
                                                          QStringLiteral("Все файлы (*)")}));
            }
        }
    }
}

// Alt and the underlined letter press each of the four buttons; the texts are the fixed ones.
TEST_F(FormTest, ButtonsHaveAcceleratorsOverTheirFixedTexts)
{
    const HomeFolder home(dir_.path());
    TMainForm form({});
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const std::pair<const char *, QString> buttons[] = {{"bStart", QStringLiteral("Старт")},
                                                        {"bAbort", QStringLiteral("Прервать")},
                                                        {"bClose", QStringLiteral("Выход")},
                                                        {"bSaveLog", QStringLiteral("Сохранить лог")}};
    QList<QKeySequence> keys;
    for (const auto &[name, fixed] : buttons) {
        const QString text = control<QPushButton>(form, name)->text();
        EXPECT_EQ(QString(text).remove(QLatin1Char('&')), fixed) << name;
        const QKeySequence mnemonic = QKeySequence::mnemonic(text);
        EXPECT_FALSE(mnemonic.isEmpty()) << name;
        EXPECT_FALSE(keys.contains(mnemonic)) << name << ": two buttons on one key";
        keys.append(mnemonic);
    }
    // "Сохранить лог" from the keyboard opens its dialog; "Выход" closes the idle window.
    // The letters are Cyrillic: the key is sent with its text, as a Russian layout types it.
    const auto press = [&](const char *name) {
        const QKeyCombination keys = QKeySequence::mnemonic(control<QPushButton>(form, name)->text())[0];
        QTest::sendKeyEvent(QTest::Click, &form, keys.key(), QString(QChar(char16_t(keys.key()))).toLower(),
                            keys.keyboardModifiers());
    };
    const auto seen = cancelNextFileDialog();
    press("bSaveLog");
    // A button pressed by its letter clicks a moment later, as it is drawn pressed first.
    EXPECT_TRUE(waitUntil([&] { return seen->shown; }));
    ASSERT_TRUE(waitUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    form.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return form.isActiveWindow(); }));
    press("bClose");
    EXPECT_TRUE(waitUntil([&] { return !form.isVisible(); }));
}

// A dump known to be incomplete is restored only when the operator confirms a box that names
// what it lacks; No starts nothing and asks nothing more.
TEST_F(FormTest, IncompleteDumpIsRestoredOnlyAfterABoxNamingWhatIsMissing)
{
    const QString dump =
        makeFile(dir_.path(), QStringLiteral("NAND_20261206_10_05_incomplete.bin"), 32 << 20);
    makeFile(dir_.path(), QStringLiteral("NAND_20261206_10_05_incomplete.bad"), 4096);
    QFile marker(path(QStringLiteral("NAND_20261206_10_05_incomplete.missing")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("flash: NAND\nfinished: yes\nparts-read: 4\nparts-stored: 0 2 3\nmasks-stored: 0 1 2 3\n");
    marker.close();
    TMainForm form({dump}, silentPorts_);
    form.show();
    auto *log = control<QListWidget>(form, "lbLog");
    control<QLineEdit>(form, "eBoardIP")->setText(QStringLiteral("127.0.0.1"));
    chooseMode(form, MODE_RESTORE_NAND);

    auto box = answerNextBox(QMessageBox::No);
    control<QPushButton>(form, "bStart")->click();
    ASSERT_TRUE(box->shown);
    EXPECT_EQ(box->text,
              QStringLiteral("Дамп неполон:\nДамп '%1' неполон: нет частей 1\n\nВосстановить флеш из "
                             "этого дампа, несмотря на это?")
                  .arg(dump));
    EXPECT_FALSE(form.jobRunning());
    EXPECT_EQ(log->count(), 0);

    // Yes to it, then Yes to the restore question: the job runs and its log says what it lacks.
    auto restoreQuestion = std::make_shared<std::shared_ptr<BoxSeen>>();
    whenModal([restoreQuestion](QWidget *modal) {
        auto *incomplete = qobject_cast<QMessageBox *>(modal);
        if (!incomplete)
            return false;
        *restoreQuestion = answerNextBox(QMessageBox::Yes);
        incomplete->button(QMessageBox::Yes)->click();
        return true;
    });
    control<QPushButton>(form, "bStart")->click();
    ASSERT_TRUE(*restoreQuestion && (*restoreQuestion)->shown);
    EXPECT_TRUE((*restoreQuestion)->text.startsWith(QStringLiteral("Вы уверены, что хотите восстановить")));
    ASSERT_TRUE(waitUntil([&] { return log->count() > 2; }));
    EXPECT_TRUE(logLines(log).join(QLatin1Char('\n')).contains(QStringLiteral("неполон: нет частей 1")));
    abortRunningJob(form);
}

}  // namespace
