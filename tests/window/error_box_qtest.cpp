// Boxes that quote paths of thousands of bytes: the error boxes (a run's failure, a full disk, a refused
// model file, output folders the desktop cannot show) stay within the screen at the window's sizes with
// their OK button, shorten a long path in the middle, scroll a message of many lines and close on
// Return; on a screen too short for a box, its title bar stays on the screen; the run's end box naming
// folders keeps its buttons. The screen of this executable is as small as the smallest window.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <optional>
#include <vector>

#include "window/batch/cutting_popup.h"
#include "window/support/window_fixture.h"
#include "window/ui/error_box.h"
#include "window/ui/root_widget.h"

using namespace kadrello;

namespace {

const QSize kWindowSizes[] = {{1200, 800}, {1000, 700}, {800, 533}};

// Nineteen nested folders of 200 letters each: a path of about 3,800 bytes, as deep as a path may go
// with room for an output folder's name below it.
QString deepFolder()
{
    QString path = QStringLiteral("/home/studio");
    for (int level = 0; level < 19; ++level)
        path += QLatin1Char('/') + QString(200, QChar(u'a' + level));
    return path;
}

struct Message {
    const char* name;
    QString text;
    QStringList kept;    // what the box must show of it as it is: its words, a long path's start and end
    bool shortened;      // a path in it is too long to show whole
    bool scrolls;        // too many lines for any of the screens
};

QList<Message> messages()
{
    const QString deep = deepFolder();
    const QString sheet = QStringLiteral("/classA_(3x4)_20261218_101011/.kadrello-abcdefabcdef.part");
    const QString notShown = QStringLiteral("ファイルマネージャーでフォルダを開けませんでした。次のフォルダを直接ご確認ください。\n");
    QString deepNotShown = notShown, manyNotShown = notShown;
    for (int folder = 1; folder <= 2; ++folder)
        deepNotShown += QStringLiteral("\n") + deep + QStringLiteral("/class%1_(3x4)_20261218_101011").arg(folder);
    for (int folder = 1; folder <= 40; ++folder)
        manyNotShown += QStringLiteral("\n/home/studio/写真/2026年度/class%1_(3x4)_20261218_101011").arg(folder);
    const QString model = QString(250, QLatin1Char('m')) + QStringLiteral(".tflite");
    return {
        {"a full disk",
         QStringLiteral("切り取り中に予期しないエラーが発生しました。cannot write \"") + deep + sheet +
             QStringLiteral("\": No space left on device"),
         {QStringLiteral("切り取り中に予期しないエラーが発生しました。cannot write \"/home/studio/aaaa"),
          sheet + QStringLiteral("\": No space left on device")},
         true, false},
        {"a refused model file",
         QStringLiteral("モデルファイル「") + model +
             QStringLiteral("」は使えません（壊れています）。modelsフォルダのファイルを確かめてから実行してください。"),
         {QStringLiteral("モデルファイル「mmmm"),
          QStringLiteral("mmmm.tflite」は使えません（壊れています）。modelsフォルダのファイルを確かめてから実行してください。")},
         true, false},
        {"deep output folders not shown", deepNotShown,
         {notShown, QStringLiteral("\n/home/studio/aaaa"), QStringLiteral("ssss/class2_(3x4)_20261218_101011")}, true, false},
        {"many output folders not shown", manyNotShown, {manyNotShown}, false, true},
        {"a short message", QStringLiteral("出力先にフォルダを作成できませんでした。空き容量などご確認ください"),
         {QStringLiteral("出力先にフォルダを作成できませんでした。空き容量などご確認ください")}, false, false},
    };
}

bool within(const QRect& outer, const QRect& inner)
{
    return outer.contains(inner.topLeft()) && outer.contains(inner.bottomRight());
}

QRect globalRect(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// What an error box showed: where it and its buttons were, and whether Return closed it.
struct ShownBox {
    QRect box;
    QList<QRect> buttons;
    bool closedByReturn = false;
};

}  // namespace

class ErrorBoxTest : public QObject {
    Q_OBJECT

private slots:
    // The program's own box over its smallest window, on a screen of that size, with a failure naming a
    // file deep down: the box and its OK button are on the screen, Return closes it, and the log has the
    // whole message.
    void theProgramsBoxOfALongPathStaysOnTheScreen()
    {
        test::WindowFixture fixture(800, 533);
        window::RootWidget& root = fixture.start();
        root.window()->activateWindow();
        const QRect screen = root.window()->screen()->availableGeometry();
        QCOMPARE(screen.size(), QSize(800, 533));

        std::optional<ShownBox> shown;
        QTimer look;
        look.setInterval(20);
        connect(&look, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || shown)
                return;
            look.stop();
            QTest::qWait(50);  // painted
            shown = ShownBox{box->frameGeometry(), {}, false};
            for (const QPushButton* button : box->findChildren<QPushButton*>())
                shown->buttons.append(globalRect(button));
            QDir().mkpath(SCREENSHOT_DIR);
            box->grab().save(QStringLiteral(SCREENSHOT_DIR "/error-box-long-path-800x533.png"));
            QTest::keyClick(box, Qt::Key_Return);
            QTest::qWait(50);
            shown->closedByReturn = !box->isVisible();
            box->reject();  // a box that Return left open ends the test rather than hanging it
        });
        look.start();
        const QString message = messages().first().text;
        test::StdoutCapture log;
        window::defaultRootServices().showError(QStringLiteral("エラー発生"), message);
        QVERIFY(QString::fromStdString(log.finish()).contains(message));  // the log has the whole path

        QVERIFY(shown);
        QVERIFY2(within(screen, shown->box), qPrintable(QStringLiteral("box at %1,%2 %3×%4")
                                                            .arg(shown->box.x()).arg(shown->box.y())
                                                            .arg(shown->box.width()).arg(shown->box.height())));
        QVERIFY(!shown->buttons.isEmpty());
        for (const QRect& button : shown->buttons)
            QVERIFY2(within(screen, button), qPrintable(QStringLiteral("button at %1,%2").arg(button.x()).arg(button.y())));
        QVERIFY(shown->closedByReturn);
    }

    // The run's end box naming folders its copies could not go into, deep or near the root, at every
    // window size: a deep folder takes one line like a near one, its start and its end shown, so that
    // "出力フォルダを開く" and "閉じる", the only way out of the run's popup, keep their place.
    void theEndBoxKeepsItsButtonsWhateverFoldersItNames()
    {
        const QString said = QStringLiteral("全てのトリミングを終了しました\n\n3枚の写真は顔認識ができませんでした\n"
                                            "【顔を認識できなかった画像】フォルダをご確認ください。\n\n"
                                            "そのうち2枚はコピーできませんでした（空き容量などご確認ください）。コピー先：");
        const QString tail = QStringLiteral("/classA_(3x4)_20261218_101011/顔を認識できなかった画像");
        for (const QSize& size : kWindowSizes) {
            std::vector<QRect> buttonsAt;
            for (const QString& folder : {QStringLiteral("/home/studio"), deepFolder()}) {
                test::WindowFixture fixture(size.width(), size.height());
                window::RootWidget& root = fixture.start();
                auto* popup = new window::CuttingPopup(&root);
                popup->open();
                auto* box = new window::CutEndMessBox;
                box->setMessage(said + QStringLiteral("\n") + folder + tail + QStringLiteral("\n") + folder + tail);
                popup->showEndBox(box);
                test::WindowFixture::settle(200);
                const QString row = QStringLiteral("%1 at %2×%3").arg(folder.left(20)).arg(size.width()).arg(size.height());
                QVERIFY2(box->endmess->text().startsWith(said + QStringLiteral("\n") + folder.left(12)), qPrintable(row));
                QVERIFY2(box->endmess->text().endsWith(tail), qPrintable(row));
                for (const QPushButton* button : {box->openButton, box->closeButton}) {
                    buttonsAt.push_back(QRect(button->mapTo(popup, QPoint(0, 0)), button->size()));
                    QVERIFY2(within(popup->body()->geometry(), buttonsAt.back()), qPrintable(row));
                }
                if (folder != QStringLiteral("/home/studio") && size == kWindowSizes[2])
                    root.window()->grab().save(QStringLiteral(SCREENSHOT_DIR "/end-box-deep-folder-800x533.png"));
            }
            QCOMPARE(buttonsAt[2], buttonsAt[0]);
            QCOMPARE(buttonsAt[3], buttonsAt[1]);
        }
    }

    // Every kind of message at every window size: the box lies within the screen with its OK button
    // inside it at its full height, even over a window pushed into the screen's corner; the message
    // shows its words and each path's start and end on lines of the box's width, and scrolls when it
    // has more lines than the screen holds.
    void everyMessageFitsEveryWindowSize()
    {
        QWidget cornered;
        cornered.setGeometry(600, 400, 400, 300);
        cornered.show();
        for (const Message& message : messages()) {
            for (const QSize& size : kWindowSizes) {
                const QString row = QStringLiteral("%1 at %2×%3").arg(message.name).arg(size.width()).arg(size.height());
                const QRect screen(QPoint(0, 0), size);
                window::ErrorBox box(QStringLiteral("エラー発生"), message.text, &cornered);
                box.fitInto(screen);
                box.show();
                QVERIFY(QTest::qWaitForWindowExposed(&box));
                QVERIFY2(within(screen, box.frameGeometry()), qPrintable(row));
                const QRect ok = globalRect(box.okButton());
                QVERIFY2(within(box.geometry(), ok), qPrintable(row));
                QVERIFY2(ok.height() >= box.okButton()->sizeHint().height(), qPrintable(row));

                const QTextEdit* view = box.messageView();
                const QString shown = view->toPlainText();
                for (const QString& part : message.kept)
                    QVERIFY2(shown.contains(part), qPrintable(row + QStringLiteral(": ") + part.left(80)));
                QVERIFY2((shown.size() < message.text.size()) == message.shortened, qPrintable(row));
                QVERIFY2(view->document()->size().width() <= view->viewport()->width() + 1, qPrintable(row));
                QVERIFY2((view->verticalScrollBar()->maximum() > 0) == message.scrolls, qPrintable(row));
            }
        }
        QDir().mkpath(SCREENSHOT_DIR);
        for (const int shot : {0, 1, 2, 3}) {
            window::ErrorBox box(QStringLiteral("エラー発生"), messages()[shot].text);
            box.fitInto(QRect(0, 0, 800, 533));
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            box.grab().save(QStringLiteral(SCREENSHOT_DIR "/error-box-%1-800x533.png").arg(shot));
        }
    }

    // A screen too short for one line of the message and the buttons: the box cannot lie within it, and
    // it hangs from the top of the free area, so that its title bar stays in reach to move it. Centred
    // on the area, the box's middle would put its top above; centred on a window low in the area, the
    // farthest place down would.
    void aBoxTallerThanTheScreenHangsFromItsTop()
    {
        const QRect shortArea(100, 40, 1000, 60);  // below a top panel
        QWidget lowWindow;
        lowWindow.setGeometry(300, 80, 400, 20);
        const struct {
            const char* name;
            QWidget* parent;
        } rows[] = {{"centred on the area", nullptr}, {"over a window low in the area", &lowWindow}};
        for (const auto& row : rows) {
            window::ErrorBox box(QStringLiteral("エラー発生"), messages().first().text, row.parent);
            box.fitInto(shortArea);
            QVERIFY2(box.height() > shortArea.height(), row.name);  // else nothing here is tested
            QVERIFY2(box.pos().y() == shortArea.top(),
                     qPrintable(QStringLiteral("%1: top at %2").arg(row.name).arg(box.pos().y())));
        }
    }
};

// The offscreen platform's screen set to the smallest window's size: a box must fit there.
int main(int argc, char** argv)
{
    QTemporaryFile screens;
    if (!screens.open())
        return 1;
    screens.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 800, "height": 533,)"
                  R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screens.flush();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.fileName()).toUtf8());
    QApplication application(argc, argv);
    ErrorBoxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "error_box_qtest.moc"
