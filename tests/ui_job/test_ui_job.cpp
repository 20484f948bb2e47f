// "Berechnung starten" and the result tabs, driven through the window with a stand-in pipe
// tool: a shell script in a program folder of the test's own.
#include "AnsweringDialogs.h"
#include "ImageView.h"
#include "LabeledEdit.h"
#include "TForm1.h"
#include "WrappingButton.h"
#include "job/ToolRunner.h"
#include "skalora/imageio.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <filesystem>

using namespace skalora::ui;
namespace fs = std::filesystem;

namespace {

const QString noResult =
    QStringLiteral("Berechnung nicht möglich! Evtl. ist die Ziel-Auflösung zu hoch.");

void writePicture(const QString& file, int width, int height, quint8 alpha) {
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 200);
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = alpha;
    skalora::imageio::writePng(file.toStdString(), width, height, rgba.data(), width * 4);
}

} // namespace

class UiJobTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void successfulRunAddsAnActiveResultTab();
    void messagesLeaveTheWindowIdle_data();
    void messagesLeaveTheWindowIdle();
    void failedLaunchShowsTwoBoxes();
    void undecodableResultAddsNoTab();
    void tabCaptionsAndClosing();
    void savingUnderJpegNameWritesPng();
    void windowAnswersAndClosingWaitsForTheTool();

private:
    void writeTool(const QByteArray& body);
    void loadSource();
    // Starts the job and waits until it has ended.
    void calculate() {
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form->isCalculating(), 10000);
    }
    QStringList tabCaptions() const;
    void expectIdle() const;

    std::unique_ptr<QTemporaryDir> folder;
    QString data;
    QString resultPicture;
    AnsweringDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;
};

void UiJobTest::init() {
    folder = std::make_unique<QTemporaryDir>();
    data = folder->filePath("Skalora/data");
    fs::create_directories(data.toStdString());
    QFile plugin(data + "/nnedi3.so");
    QVERIFY(plugin.open(QIODevice::WriteOnly));
    resultPicture = folder->filePath("result.png");
    writePicture(resultPicture, 30, 20, 90);
    writeTool("cp '" + resultPicture.toUtf8() + "' \"$(dirname \"$1\")/temp_000000.png\"\n");

    auto answering = std::make_unique<AnsweringDialogs>();
    dialogs = answering.get();
    form = std::make_unique<TForm1>(std::move(answering));
    form->setProgramDir(folder->filePath("Skalora").toStdString());
    form->show();
    loadSource();
}

void UiJobTest::cleanup() {
    form.reset();
    folder.reset();
}

void UiJobTest::writeTool(const QByteArray& body) {
    QFile tool(data + "/avs2pipemod");
    QVERIFY(tool.open(QIODevice::WriteOnly | QIODevice::Truncate));
    tool.write("#!/bin/sh\n" + body);
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void UiJobTest::loadSource() {
    const QString source = folder->filePath("quelle.png");
    writePicture(source, 10, 8, 255);
    dialogs->sourcePictureAnswers << source;
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(form->LabeledEdit2->text(), QStringLiteral("10"));
}

QStringList UiJobTest::tabCaptions() const {
    QStringList captions;
    for (int i = 0; i < form->PageControl1->count(); ++i)
        captions << form->PageControl1->tabText(i);
    return captions;
}

void UiJobTest::expectIdle() const {
    QVERIFY(form->Button2->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(!form->isCalculating());
    QVERIFY(!QFile::exists(data + "/temp.avs"));
}

void UiJobTest::successfulRunAddsAnActiveResultTab() {
    calculate();
    QCOMPARE(dialogs->plainMessages, QStringList());
    QCOMPARE(dialogs->errorReports, QStringList());
    QCOMPARE(tabCaptions(), QStringList({"Original", "Neu1"}));
    QCOMPARE(form->PageControl1->currentIndex(), 1);
    QVERIFY(form->Button3->isVisible());
    QVERIFY(form->Button4->isVisible());
    auto* view = form->PageControl1->widget(1)->findChild<ImageView*>();
    QVERIFY(view != nullptr);
    QCOMPARE(view->picture().size(), QSize(30, 20));
    QVERIFY(!QFile::exists(data + "/temp_000000.png"));
    expectIdle();
}

void UiJobTest::messagesLeaveTheWindowIdle_data() {
    QTest::addColumn<QString>("missingFile");
    QTest::addColumn<QString>("widthText");
    QTest::addColumn<QByteArray>("tool");
    QTest::addColumn<QString>("expectedMessage");
    const QByteArray writesNothing = "exit 0\n";
    QTest::newRow("no plug-in") << "nnedi3.so"
                                << "20" << writesNothing << "NNEDI3.so nicht gefunden!";
    QTest::newRow("no pipe tool") << "avs2pipemod"
                                  << "20" << writesNothing << "avs2pipemod nicht gefunden!";
    QTest::newRow("empty width") << ""
                                 << "" << writesNothing << "Keine gültige Auflösung!";
    QTest::newRow("no result") << ""
                               << "20" << writesNothing << noResult;
}

void UiJobTest::messagesLeaveTheWindowIdle() {
    QFETCH(QString, missingFile);
    QFETCH(QString, widthText);
    QFETCH(QByteArray, tool);
    QFETCH(QString, expectedMessage);
    writeTool(tool);
    if (!missingFile.isEmpty())
        QFile::remove(data + "/" + missingFile);
    form->LabeledEdit2->setText(widthText);
    calculate();
    QCOMPARE(dialogs->plainMessages, QStringList{expectedMessage});
    QCOMPARE(form->PageControl1->count(), 1);
    expectIdle();
}

void UiJobTest::failedLaunchShowsTwoBoxes() {
    QFile::setPermissions(data + "/avs2pipemod", QFile::ReadOwner | QFile::WriteOwner);
    calculate();
    QCOMPARE(dialogs->plainMessages,
             QStringList({skalora::job::systemErrorText(EACCES), noResult}));
    expectIdle();
}

void UiJobTest::undecodableResultAddsNoTab() {
    writeTool("printf broken > \"$(dirname \"$1\")/temp_000000.png\"\n");
    calculate();
    QCOMPARE(dialogs->errorReports.size(), 1);
    QCOMPARE(form->PageControl1->count(), 1);
    QVERIFY(!form->Button4->isVisible());
    QVERIFY(!QFile::exists(data + "/temp_000000.png"));
    expectIdle();
}

void UiJobTest::tabCaptionsAndClosing() {
    calculate();
    calculate();
    calculate();
    QCOMPARE(tabCaptions(), QStringList({"Original", "Neu1", "Neu2", "Neu3"}));

    form->PageControl1->setCurrentIndex(2);
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QCOMPARE(tabCaptions(), QStringList({"Original", "Neu1", "Neu3"}));
    QCOMPARE(form->PageControl1->currentIndex(), 1);
    QVERIFY(form->Button3->isVisible());

    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QCOMPARE(form->PageControl1->currentIndex(), 0);
    QVERIFY(!form->Button3->isVisible());
    QVERIFY(!form->Button4->isVisible());

    // Numbers come from the page count, so one can appear twice.
    calculate();
    QCOMPARE(tabCaptions(), QStringList({"Original", "Neu3", "Neu2"}));

    form->PageControl1->setCurrentIndex(0);
    QVERIFY(!form->Button4->isVisible());
    form->PageControl1->setCurrentIndex(2);
    QVERIFY(form->Button4->isVisible());
}

void UiJobTest::savingUnderJpegNameWritesPng() {
    calculate();
    const QString target = folder->filePath("ergebnis.jpg");
    dialogs->saveFileAnswers << target;
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    QCOMPARE(dialogs->errorReports, QStringList());
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    saved.close();
    // Read back as PNG: the alpha of the result is kept.
    QFile::rename(target, folder->filePath("ergebnis.png"));
    const auto back = skalora::imageio::readPicture(folder->filePath("ergebnis.png").toStdString());
    QCOMPARE(back.width, 30);
    QCOMPARE(int(back.rgba[3]), 90);

    dialogs->saveFileAnswers << QString(); // cancelled
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    QCOMPARE(dialogs->errorReports, QStringList());
}

void UiJobTest::windowAnswersAndClosingWaitsForTheTool() {
    writeTool("sleep 1\n"); // and no result, whose message then closes by itself
    int ticksDuringRun = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (form->isCalculating())
            ++ticksDuringRun;
    });
    ticker.start(20);
    dialogs->yesNoAnswers << false; // do not cancel: close once the job has ended
    QTimer::singleShot(200, form.get(), [this] {
        form->LabeledEdit2->setText(QStringLiteral("40")); // other handlers still run
        form->close();
    });
    calculate();
    QVERIFY(ticksDuringRun >= 10);
    QCOMPARE(form->LabeledEdit3->text(), QStringLiteral("32"));
    QCOMPARE(dialogs->plainMessages, QStringList());
    QTRY_VERIFY(!form->isVisible());
    expectIdle();
}

QTEST_MAIN(UiJobTest)
#include "test_ui_job.moc"
