// A control the operator cannot use looks so: every kind of control of the window is drawn paler while
// disabled and exactly as before once enabled again, and on an unreadable photograph the adjustment
// controls that are off show it.
#include <QDir>
#include <QPainter>
#include <QtTest>

#include <functional>
#include <memory>

#include "shell/app_object.h"
#include "window/support/window_fixture.h"
#include "window/ui/left_panel.h"
#include "window/ui/scaling.h"
#include "window/ui/widgets.h"

using namespace kadrello;
using namespace kadrello::window;

namespace {

// Where two looks of one control differ: the share of its pixels, and how much lighter those pixels
// got on average (0 to 255).
struct Change {
    double share = 0;
    double lighter = 0;
};

Change changeBetween(const QImage& before, const QImage& after)
{
    int changed = 0;
    double lighter = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y)) {
                ++changed;
                lighter += qGray(after.pixel(x, y)) - qGray(before.pixel(x, y));
            }
    return {static_cast<double>(changed) / std::max(1, before.width() * before.height()),
            changed ? lighter / changed : 0};
}

// A change an operator sees: a part of the control (an empty check box's frame is about 2 % of its
// row) got clearly lighter; at least 10 grey levels on average (a label button's panel-coloured face
// gains about 16, its grey text about 100).
bool visiblyPaler(const QImage& before, const QImage& after)
{
    const Change change = changeBetween(before, after);
    if (change.share >= 0.01 && change.lighter >= 10)
        return true;
    qWarning("only %.1f %% of the pixels, %.1f lighter", change.share * 100, change.lighter);
    return false;
}

QImage look(QWidget* control)
{
    return control->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The two looks one above the other, for the eye.
void saveSideBySide(const QImage& enabled, const QImage& disabled, const QString& name)
{
    QImage both(enabled.width(), enabled.height() * 2, QImage::Format_RGB32);
    QPainter painter(&both);
    painter.drawImage(0, 0, enabled);
    painter.drawImage(0, enabled.height(), disabled);
    painter.end();
    QDir().mkpath(SCREENSHOT_DIR);
    both.save(QStringLiteral(SCREENSHOT_DIR "/disabled-look-%1.png").arg(QString(name).replace(' ', '-')));
}

// Photographs render, except those whose name starts with "broken": the loader cannot read them.
void failOnBrokenPhotos(test::WindowFixture& fixture)
{
    test::loadRenderablePhotos(fixture);
    fixture.services().loader = [render = fixture.services().loader](const face::LoaderOptions& options) {
        face::LoadedPhoto photo = render(options);
        if (photo.fileName.starts_with("broken"))
            throw std::runtime_error("cannot read " + photo.fileName);
        return photo;
    };
}

}  // namespace

class DisabledLookTest : public QObject {
    Q_OBJECT

private slots:
    void everyKindOfControlLooksPalerWhileDisabled_data()
    {
        QTest::addColumn<std::function<QWidget*(QWidget*)>>("make");
        using Make = std::function<QWidget*(QWidget*)>;
        QTest::newRow("selector") << Make([](QWidget* p) { return new TextSpinner("300dpi", {"300dpi"}, p); });
        QTest::newRow("action button") << Make([](QWidget* p) { return makeActionButton("調整ﾘｾｯﾄ", p); });
        QTest::newRow("manual-page button")
            << Make([](QWidget* p) { return new LinkButton(">>マニュアルページ表示<<", "https://example.com/", p); });
        QTest::newRow("menu button") << Make([](QWidget* p) { return new MenuButton("トリミング", 2, p); });
        QTest::newRow("label button") << Make([](QWidget* p) { return new LabelButton("簡易背景変更", p); });
        QTest::newRow("ticked check box") << Make([](QWidget* p) { return new CheckBox(true, p); });
        QTest::newRow("empty check box") << Make([](QWidget* p) { return new CheckBox(false, p); });
        QTest::newRow("slider") << Make([](QWidget* p) { return new RealSlider(-20, 20, 0.05, 0, p); });
    }

    void everyKindOfControlLooksPalerWhileDisabled()
    {
        QFETCH(std::function<QWidget*(QWidget*)>, make);
        QWidget panel;
        fillBackground(&panel, QColor(kPanelPink));
        panel.resize(220, 44);
        QWidget* control = make(&panel);
        control->setGeometry(2, 2, 216, 40);
        if (auto* box = qobject_cast<CheckBox*>(control))
            box->fitInto(control->size());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        const QImage enabled = look(control);
        control->setEnabled(false);
        const QImage disabled = look(control);
        QVERIFY(visiblyPaler(enabled, disabled));
        saveSideBySide(enabled, disabled, QTest::currentDataTag());
        control->setEnabled(true);
        QCOMPARE(look(control), enabled);
    }

    // On a photograph the loader cannot read the four position sliders, the reset and the apply-to-all
    // buttons are off, and look it; on a readable one they look as usable as they are.
    void theControlsOffOnAnUnreadablePhotographLookOff()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        failOnBrokenPhotos(fixture);
        test::loadFolder(root, "A", {"a1.jpg", "broken-a2.jpg"});
        root.on_mode();
        QTRY_VERIFY(root.loadedPhoto && root.startOkCnt >= 3);
        QTRY_VERIFY_WITH_TIMEOUT(!root.LoadingPopup.has(), 3000);
        const auto controls = [&root] {
            WidgetLeft2* panel = root.leftPanel();
            return QList<QWidget*>{panel->tate_slider, panel->yoko_slider, panel->kaiten_slider,
                                   panel->daisyou_slider, panel->reset_btn, panel->set_all};
        };
        QList<QImage> usable;
        for (QWidget* control : controls())
            usable.append(look(control));

        root.next_release();
        QTRY_VERIFY(root.cutpage_is_init_finished && root.startOkCnt >= 3 && !root.loadedPhoto);
        QTRY_VERIFY_WITH_TIMEOUT(!root.LoadingPopup.has(), 2000);
        test::WindowFixture::settle(100);
        for (int i = 0; i < usable.size(); ++i) {
            QWidget* control = controls().at(i);
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
            QVERIFY2(visiblyPaler(usable.at(i), look(control)), qPrintable(control->objectName()));
        }
        QDir().mkpath(SCREENSHOT_DIR);
        QVERIFY(fixture.app().window()->grab().save(QStringLiteral(SCREENSHOT_DIR "/unreadable-photograph-controls-off.png")));
    }
};

QTEST_MAIN(DisabledLookTest)
#include "disabled_look_qtest.moc"
