// The corners of the trimming screen that an operator met: the band of the menu strip after the preview
// has been stepped, the resolution selector at every window size, the preview picture of a large manual
// size against the buttons around it, and the caption rows' check boxes.
#include <QAbstractButton>
#include <QApplication>
#include <QtTest>

#include <filesystem>

#include "shell/app_object.h"
#include "support/test_support.h"
#include "window/support/window_fixture.h"
#include "window/sizes/manual_size_dialog.h"
#include "window/ui/left_panel.h"
#include "window/ui/right_panels.h"
#include "window/ui/widgets.h"

namespace fs = std::filesystem;
using namespace kadrello;
using namespace kadrello::window;

namespace {

// A window with a folder of three photographs dropped on it, which render, once its screen is rebuilt.
struct DroppedFolder {
    DroppedFolder(int width, int height) : fixture(width, height)
    {
        fs::create_directories(photos / "A");
        for (const char* name : {"a1.jpg", "a2.jpg", "a3.jpg"})
            test::writeFile(photos / "A" / name, "read by the fake loader only");
        test::loadRenderablePhotos(fixture);
        root = &fixture.start();
        dropped = test::dropOn(fixture.app().window(), {photos / "A"}) &&
                  QTest::qWaitFor([this] { return !root->LoadingPopup.has() && qobject_cast<WidgetRight1*>(root->rightPanel()); });
    }
    test::TempDir photos;
    test::WindowFixture fixture;
    RootWidget* root = nullptr;
    bool dropped = false;
};

QString sizeName(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

void saveScreenshot(QWidget* window, const QString& name)
{
    QDir().mkpath(SCREENSHOT_DIR);
    window->grab().save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name));
}

// The band is red with white text: its text's edges mix the red with white, so no pixel of a flat band
// is darker than the red itself. A focus frame or a bevel darkens it.
bool flatRed(const QImage& band)
{
    const QColor red(kRed);
    for (int y = 0; y < band.height(); ++y)
        for (int x = 0; x < band.width(); ++x) {
            const QColor pixel = band.pixelColor(x, y);
            if (pixel.red() < red.red() || pixel.green() < red.green() || pixel.blue() < red.blue())
                return false;
        }
    return true;
}

// The red square a ticked box draws, in the box's coordinates (empty when none).
QRect redSquare(CheckBox* box)
{
    const QImage look = box->grab().toImage();
    QRect square;
    for (int y = 0; y < look.height(); ++y)
        for (int x = 0; x < look.width(); ++x)
            if (look.pixelColor(x, y) == QColor(0xFF, 0, 0))
                square |= QRect(x, y, 1, 1);
    return square;
}

}  // namespace

class WindowCornersTest : public QObject {
    Q_OBJECT

private slots:
    // Stepping the preview with the › arrow rebuilds the panel under the pointer; a key pressed
    // afterwards (the operator's arrow keys) must not turn the band into a focused button.
    void theBandStaysFlatRedAfterTheNextArrowAndAKey()
    {
        DroppedFolder screen(1000, 700);
        QVERIFY(screen.dropped);
        test::WindowFixture& fixture = screen.fixture;
        RootWidget& root = *screen.root;
        for (int step = 1; step <= 2; ++step) {
            auto* next = root.leftPanel()->findChild<QPushButton*>(QStringLiteral("next_btn"));
            QTest::mouseClick(next, Qt::LeftButton, {}, next->rect().center());
            QTRY_COMPARE(root.cut_item[root.current_dir].show_file_no, step);
            test::WindowFixture::settle(200);
            QWidget* focus = QApplication::focusWidget();
            QVERIFY2(!qobject_cast<QAbstractButton*>(focus), focus ? qPrintable(focus->objectName()) : "");
            QVERIFY2(flatRed(root.menuButton->grab().toImage()), qPrintable(QString::number(step)));
            QTest::keyClick(focus ? focus : fixture.app().window(), Qt::Key_Up);
            test::WindowFixture::settle(200);
        }
        saveScreenshot(fixture.app().window(), QStringLiteral("band-after-next-arrow"));
    }

    // The ticked boxes of the three caption rows of a sheet size, and those of the four option rows above
    // them, are squares of one size within each block, each inside its row, at every window size.
    void theTickedBoxesOfABlockOfRowsAreOfOneSize()
    {
        for (const QSize size : {QSize(1200, 800), QSize(1000, 700), QSize(800, 533), QSize(1100, 733), QSize(900, 600)}) {
            test::WindowFixture fixture(size.width(), size.height());
            RootWidget& root = fixture.start();
            test::loadFolder(root, "A", {"a1.jpg", "a2.jpg"});
            const auto& list = root.trimingList();
            const auto sheet = std::find_if(list.begin(), list.end(), [](const auto& e) { return e->is_kihon != 1; });
            root.leftPanel()->outputsize->setText(QString::fromStdString((*sheet)->name));
            QTRY_VERIFY(root.leftPanel() && root.leftPanel()->check3 && root.startOkCnt >= 3);
            WidgetLeft2* panel = root.leftPanel();
            const std::pair<const char*, QList<CheckBox*>> blocks[] = {
                {"caption", {panel->check1, panel->check2, panel->check3}},
                {"option", {panel->delbg_check, panel->force_trim_check, panel->color_space_check, panel->output_dir_check}}};
            for (const auto& [name, boxes] : blocks)
                for (CheckBox* box : boxes) {
                    box->blockSignals(true);  // the look only: the handlers would open choosers
                    box->setChecked(true);
                    box->blockSignals(false);
                }
            test::WindowFixture::settle(200);
            for (const auto& [name, boxes] : blocks) {
                QStringList squares;
                QSet<QSize> sides;
                for (CheckBox* box : boxes) {
                    const QWidget* row = box->parentWidget()->parentWidget();
                    const QRect square = redSquare(box);
                    const QRect inRow(box->mapTo(row, square.topLeft()), square.size());
                    squares.append(QStringLiteral("%1x%2 at %3 in %4").arg(square.width()).arg(square.height())
                                       .arg(inRow.top()).arg(row->height()));
                    const QString where = sizeName(size) + " " + name + ": " + squares.join(", ");
                    QVERIFY2(!square.isEmpty() && square.width() == square.height(), qPrintable(where));
                    QVERIFY2(inRow.top() >= 1 && inRow.bottom() < row->height() - 1, qPrintable(where));
                    sides.insert(square.size());
                }
                QVERIFY2(sides.size() == 1, qPrintable(sizeName(size) + " " + name + ": " + squares.join(", ")));
            }
            saveScreenshot(fixture.app().window(), QStringLiteral("ticked-boxes-") + sizeName(size));
        }
    }

    // A 500 × 500 mm manual size gives a square preview wider than the room between the pad's columns:
    // where it reaches under a round button the button is on top, and a click there works it.
    void thePadStaysAboveTheSquarePictureOfALargeManualSize()
    {
        DroppedFolder screen(1200, 800);
        QVERIFY(screen.dropped);
        test::WindowFixture& fixture = screen.fixture;
        RootWidget& root = *screen.root;
        root.leftPanel()->setting_set->setText(QStringLiteral("手動設定"));
        auto* dialog = qobject_cast<setSizeModle*>(root.LoadingPopup.get());
        QVERIFY(dialog);
        const std::pair<TabbedTextInput*, const char*> fields[] = {{dialog->width_input, "500"},
                                                                   {dialog->height_input, "500"},
                                                                   {dialog->margin_input, "0"},
                                                                   {dialog->face_size_input, "300"},
                                                                   {dialog->top_margin_input, "50"}};
        for (const auto& [field, value] : fields)
            field->setText(QString::fromLatin1(value));
        QTest::mouseClick(dialog->setButton, Qt::LeftButton);
        QCOMPARE(root.cut_param->output, std::string("500×500_m0_fs300_tm50"));
        QTRY_VERIFY(!root.LoadingPopup.has());
        auto* preview = qobject_cast<WidgetRight1*>(root.rightPanel());
        QVERIFY(preview);
        QTRY_VERIFY(!preview->cutImg->pictureSize().isEmpty() && preview->cutImg->source().isEmpty());
        test::WindowFixture::settle(200);
        saveScreenshot(fixture.app().window(), QStringLiteral("pad-over-square-preview"));

        const QRect picture(preview->cutImg->mapTo(preview, preview->cutImg->pictureRect().topLeft()),
                            preview->cutImg->pictureRect().size());
        // Where the picture reaches under a button, the button is what lies on top.
        int covered = 0;
        for (NBUTTON* button : {preview->btn1.data(), preview->btn2.data(), preview->btn3.data(), preview->btn4.data(),
                                preview->btn6.data(), preview->btn7.data(), preview->btn8.data(), preview->btn9.data()}) {
            const QRect shared = button->geometry().intersected(picture);
            if (shared.isEmpty())
                continue;
            ++covered;
            QWidget* top = preview->childAt(shared.center());
            QVERIFY2(top == button, qPrintable(button->objectName() + " under " + (top ? top->objectName() : "-")));
        }
        QVERIFY2(covered >= 2, qPrintable(QString::number(covered)));  // else nothing is tested
        const auto shownSize = [&root] {
            return root.cut_param->param[root.current_dir][root.dir_info[root.current_dir].files.front()][root.cut_param->output]
                .daisyou;
        };
        const double before = shownSize();
        // Pressed through the window, which hands the press to whatever lies on top there.
        QWindow* window = fixture.app().window()->windowHandle();
        const QPoint plus = preview->mapTo(fixture.app().window(), preview->btn9->geometry().intersected(picture).center());
        QTest::mousePress(window, Qt::LeftButton, {}, plus);
        test::WindowFixture::settle(100);
        QTest::mouseRelease(window, Qt::LeftButton, {}, plus);
        QVERIFY(shownSize() > before);  // "+" makes the photograph larger
    }
};

QTEST_MAIN(WindowCornersTest)
#include "window_corners_qtest.moc"
