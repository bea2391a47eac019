// The trimming screen laid out at the default window, at a window a saved record brings back and at
// the small-screen window: texts stay clear of the selector arrows and inside their rows, controls of a
// row never overlap, the rows keep their shares of the panel, and the no-face notice's button keeps its
// share of its row.
#include <QLabel>
#include <QtTest>

#include "shell/app_object.h"
#include "window/preview/kaonashi_pop.h"
#include "window/support/window_fixture.h"
#include "window/ui/left_panel.h"
#include "window/ui/option_popups.h"
#include "window/ui/right_panels.h"
#include "window/ui/widgets.h"

using namespace kadrello;
using namespace kadrello::window;

namespace {

const QSize kWindowSizes[] = {{1200, 800}, {1000, 700}, {800, 533}};

QString sizeName(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// A basic size with a folder shown, the start counter at its end.
RootWidget& shownFolder(test::WindowFixture& fixture)
{
    RootWidget& root = fixture.start();
    test::loadFolder(root, "A", {"a1.jpg", "a2.jpg"});
    root.on_mode();
    [[maybe_unused]] const bool ready =
        QTest::qWaitFor([&root] { return root.startOkCnt >= 3 && root.cutpage_is_init_finished; }, 5000);
    return root;
}

// The columns just left of the arrow show only the spinner's own red: no text reaches them.
bool clearBeforeArrow(TextSpinner* spinner)
{
    const QImage face = spinner->grab().toImage();
    const int arrowLeft = spinner->arrow()->geometry().left();
    for (int x = std::max(0, arrowLeft - 2); x < arrowLeft; ++x)
        for (int y = 0; y < face.height(); ++y)
            if (face.pixelColor(x, y) != QColor(kRed))
                return false;
    return true;
}

}  // namespace

class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    // Long texts ("パスポート・マイナンバーカード 35×45", "上下判定通常") never run into their arrows and are
    // still shown whole.
    void selectorTextsKeepClearOfTheirArrows()
    {
        for (const QSize size : kWindowSizes) {
            test::WindowFixture fixture(size.width(), size.height());
            RootWidget& root = shownFolder(fixture);
            fixture.app().set_delbg_check_state(QStringLiteral("down"));  // shows the background choices
            QTRY_VERIFY(root.leftPanel() && root.leftPanel()->back_color->isEnabled());
            for (TextSpinner* spinner : root.leftPanel()->styledSpinners()) {
                const QString where = sizeName(size) + " " + spinner->objectName() + " " + spinner->text();
                QVERIFY2(clearBeforeArrow(spinner), qPrintable(where));
                QVERIFY2(spinner->shownText() == spinner->text(), qPrintable(where));
            }
        }
    }

    // Each text of the resolution selector shows whole and clear of its arrow at every window size,
    // also one narrow for its height; at the sizes the program opens with it keeps at least the share
    // of its size that any selector keeps before it would shorten a text.
    void theResolutionSelectorShowsEachTextWholeAtEveryWindowSize()
    {
        const struct {
            QSize window;
            bool opensWith;
        } cases[] = {{{1200, 800}, true},  {{1000, 700}, true},  {{800, 533}, true},
                     {{800, 800}, false},  {{800, 1200}, false}, {{1920, 1080}, false}};
        for (const auto& c : cases) {
            test::WindowFixture fixture(c.window.width(), c.window.height());
            TextSpinner* dpi = shownFolder(fixture).leftPanel()->dpi_setting;
            QStringList texts = dpi->values();
            texts.append(QStringLiteral("ピクセル指定"));
            for (const QString& text : texts) {
                dpi->setText(text);
                const QString where = sizeName(c.window) + " " + text;
                QVERIFY2(dpi->shownText() == text, qPrintable(where + " → " + dpi->shownText()));
                QVERIFY2(clearBeforeArrow(dpi), qPrintable(where));
                if (c.opensWith)
                    QVERIFY2(dpi->shownFont().pixelSize() >= std::floor(dpi->font().pixelSize() * 0.7),
                             qPrintable(where + QStringLiteral(" at %1 of %2 px")
                                                    .arg(dpi->shownFont().pixelSize())
                                                    .arg(dpi->font().pixelSize())));
            }
            if (c.window == QSize(1000, 700) && QDir().mkpath(SCREENSHOT_DIR))
                fixture.app().window()->grab().save(QStringLiteral(SCREENSHOT_DIR "/resolution-selector-1000x700.png"));
        }
    }

    // The three selectors of the selection row lie side by side within the row.
    void theSelectionRowsSelectorsDoNotOverlap()
    {
        for (const QSize size : kWindowSizes) {
            test::WindowFixture fixture(size.width(), size.height());
            WidgetLeft2* panel = shownFolder(fixture).leftPanel();
            const QRect ai = panel->ai_select->geometry(), qr = panel->qr_select->geometry(),
                        houkou = panel->houkou_select->geometry();
            QVERIFY2(ai.left() >= 0 && ai.right() < qr.left() && qr.right() < houkou.left() &&
                         houkou.right() < panel->width(),
                     qPrintable(sizeName(size)));
        }
    }

    // The four check rows and the previous / next box share what the fixed rows leave, 0.4 : 0.4 : 0.4 :
    // 0.4 : 1, whatever their labels hold; each label's text shows whole on lines that fit its row.
    void checkRowsKeepTheirSharesAndTheirTextsFit()
    {
        for (const QSize size : kWindowSizes) {
            test::WindowFixture fixture(size.width(), size.height());
            WidgetLeft2* panel = shownFolder(fixture).leftPanel();
            const QString where = sizeName(size);
            const int rowHeight = panel->delbg->height();
            for (LabelButton* label : {panel->delbg.data(), panel->force_trim.data(), panel->color_space.data(),
                                       panel->output_dir.data()}) {
                QVERIFY2(std::abs(label->height() - rowHeight) <= 1, qPrintable(where + " " + label->text()));
                QCOMPARE(label->label()->text(), label->text());
                const QFontMetrics metrics(label->label()->font());
                const int spacing = metrics.lineSpacing();
                const int lines = (metrics.boundingRect(QRect(0, 0, label->label()->contentsRect().width(), 1 << 20),
                                                        Qt::TextWordWrap, label->text())
                                       .height() +
                                   spacing / 2) /
                                  spacing;
                QVERIFY2(lines <= std::max(1, label->height() / metrics.lineSpacing()),
                         qPrintable(where + " " + label->text()));
            }
            // "簡易背景変更" on one line.
            const QFontMetrics metrics(panel->delbg->label()->font());
            QVERIFY2(metrics.horizontalAdvance(panel->delbg->text()) <= panel->delbg->label()->contentsRect().width(),
                     qPrintable(where));
            const double shares = panel->nextbtnbox->height() / (rowHeight / 0.4);
            QVERIFY2(std::abs(shares - 1) < 0.1, qPrintable(where + " " + QString::number(shares)));
        }
    }

    // After the window is made smaller and then given its first size back, every check box of the panel
    // is as large as it was: nothing of the small size sticks.
    void checkBoxesTakeTheirSizeBackAfterAResizeRoundTrip()
    {
        const std::pair<QSize, QSize> roundTrips[] = {{{1200, 800}, {800, 533}}, {{1200, 800}, {1000, 700}},
                                                       {{800, 533}, {1200, 800}}};
        for (const auto& [first, between] : roundTrips) {
            test::WindowFixture fixture(first.width(), first.height());
            RootWidget& root = shownFolder(fixture);
            const auto boxSizes = [&root] {
                WidgetLeft2* panel = root.leftPanel();
                QList<QSize> sizes;
                for (CheckBox* box : {panel->delbg_check.data(), panel->force_trim_check.data(),
                                      panel->color_space_check.data(), panel->output_dir_check.data(),
                                      panel->check1.data(), panel->check2.data(), panel->check3.data()})
                    if (box)  // the print boxes are there for a sheet only
                        sizes.append(box->size());
                return sizes;
            };
            // The sizes once the panel has settled (on a busy machine its last polish can come late).
            const auto settledBoxSizes = [&boxSizes] {
                QList<QSize> last = boxSizes();
                for (int tries = 0; tries < 50; ++tries) {
                    test::WindowFixture::settle(100);
                    if (boxSizes() == last)
                        break;
                    last = boxSizes();
                }
                return last;
            };
            const QList<QSize> before = settledBoxSizes();
            for (const QSize size : {between, first}) {
                fixture.app().window()->resize(size);
                test::WindowFixture::settle();
            }
            QCOMPARE(fixture.app().window()->size(), first);
            const auto sizesText = [](const QList<QSize>& sizes) {
                QStringList names;
                for (const QSize size : sizes)
                    names.append(sizeName(size));
                return names.join(' ');
            };
            QTRY_VERIFY2(boxSizes() == before, qPrintable(sizeName(first) + " via " + sizeName(between) + ": " +
                                                          sizesText(before) + " → " + sizesText(boxSizes())));
        }
    }

    // A label holding a long output folder keeps to its row: smaller, and at the smallest size shortened
    // in the middle with the whole text as its tooltip.
    void aLongOutputFolderKeepsToItsRow()
    {
        test::WindowFixture fixture(1000, 700);
        WidgetLeft2* panel = shownFolder(fixture).leftPanel();
        const int rowHeight = panel->output_dir->height();
        const QString folder =
            QStringLiteral("出力場所：/home/studio/写真/2024年度/春の入学式/三年二組/個別撮影/修整済み/出力");
        panel->output_dir->setText(folder);
        QCOMPARE(panel->output_dir->text(), folder);
        QCOMPARE(panel->output_dir->height(), rowHeight);
        const QString shown = panel->output_dir->label()->text();
        QVERIFY(shown != folder && shown.contains(QChar(0x2026)));
        QVERIFY(shown.startsWith(QStringLiteral("出力場所")) && shown.endsWith(QStringLiteral("出力")));
        QCOMPARE(panel->output_dir->toolTip(), folder);
    }

    // The no-face notice's OK button is 0.15 of its row wide, centred in it.
    void theNoFaceNoticesButtonKeepsItsShareOfTheRow()
    {
        for (const QSize size : kWindowSizes) {
            test::WindowFixture fixture(size.width(), size.height());
            RootWidget& root = fixture.start();
            auto* notice = new Kaonashi_pop(&root);
            notice->endmess()->setText(QStringLiteral("「a.jpg」は顔を認識することができませんでした。"));
            notice->open();
            test::WindowFixture::settle();
            const QWidget* row = notice->okBtn()->parentWidget();
            const QRect button = notice->okBtn()->geometry();
            QVERIFY2(std::abs(button.width() - row->width() * 0.15) <= 1, qPrintable(sizeName(size)));
            QVERIFY2(std::abs(button.center().x() - row->width() / 2) <= 1, qPrintable(sizeName(size)));
            QVERIFY2(button.top() >= 0 && button.bottom() < row->height(), qPrintable(sizeName(size)));
            QCOMPARE(row->width(), notice->body()->width());
            QDir().mkpath(SCREENSHOT_DIR);
            fixture.app().window()->grab().save(QStringLiteral(SCREENSHOT_DIR "/no-face-notice-%1.png").arg(sizeName(size)));
            notice->dismiss();
        }
    }

    // The AI-selection notice keeps its three rows in their shares (message 1, manual link 0.25,
    // buttons 1): its long message gets smaller instead of pushing the manual link out.
    void theAiNoticeKeepsItsRowsInTheirShares()
    {
        for (const QSize size : kWindowSizes) {
            test::WindowFixture fixture(size.width(), size.height());
            RootWidget& root = fixture.start();
            auto* notice = new Ai_kakunin_popup(&root);
            notice->open();
            test::WindowFixture::settle();
            const QString where = sizeName(size);
            const int shared = notice->body()->height() - notice->messLabel()->height();
            const int linkRow = notice->manualLink->parentWidget()->height();
            QVERIFY2(std::abs(linkRow - shared * 0.25 / 2.25) <= 3, qPrintable(where + " " + QString::number(linkRow)));
            const QRect room = notice->endmess->contentsRect();
            const QFontMetrics metrics(notice->endmess->font());
            QVERIFY2(metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, notice->endmess->text())
                             .height() <= room.height(),
                     qPrintable(where));
            fixture.app().window()->grab().save(QStringLiteral(SCREENSHOT_DIR "/ai-notice-%1.png").arg(where));
            notice->dismiss();
        }
    }
};

QTEST_MAIN(LayoutTest)
#include "layout_qtest.moc"
