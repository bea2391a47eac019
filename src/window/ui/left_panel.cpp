/*
 * Fills the left column from top to bottom: the constructor makes column_, and five build steps
 * append their rows to it, so the order of the calls is the order on screen. Heights and fonts are
 * given as followHeight callbacks that work out pixels from the height they receive, while rows
 * added with a stretch share what the fixed ones leave. Signals are connected once a control has
 * its starting value; from then on the application's attributes refresh the widgets that show
 * them, and the widgets' own signals call handlers of the root widget.
 */
#include "window/ui/left_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

#include "core/control_ranges.h"
#include "shell/app_object.h"
#include "window/ui/qt_text.h"
#include "window/ui/right_panels.h"
#include "window/ui/root_widget.h"
#include "window/ui/scaling.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
namespace {

// A double, so that the divisions by it keep their fraction until lround: 27 parts give exactly 27
// pixels at a panel height of 680, and 40.5, rounded to 41, at 1020.
constexpr double kDesignHeight = 680;

// A horizontal row inside the column.
QHBoxLayout* newRow(QWidget* row)
{
    // Giving the layout its widget at once installs it there, so the row owns it. Margins and
    // spacing are zero because the gaps are separate spacer widgets that scale with the panel,
    // which Qt's default gaps would not do.
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

// Sizes written as n/680 of the panel height, and fonts as a fraction of it.
#define PANEL_HEIGHT(widget, n)                                                                      \
    followHeight(this, widget, [w = widget](double h) {                                              \
        w->setFixedHeight(static_cast<int>(std::lround(h * (n) / kDesignHeight)));                   \
    })
// Like PANEL_HEIGHT it names this, so it works in member functions alone; the free helpers call
// followHeight themselves with the panel they are handed. The widget pointer is copied into the
// callback, which runs after the calling function's variables are gone. A fraction of 0.020 asks
// for 13.6 pixels at 680.
#define PANEL_FONT(widget, fraction) \
    followHeight(this, widget, [w = widget](double h) { setPixelFont(w, h * (fraction)); })

// The root is kept by reference and has to outlive the panel. Several build steps read the
// application's current values through it, so a panel made anew starts with the present state.
WidgetLeft2::WidgetLeft2(RootWidget& root, QWidget* parent) : QWidget(parent), root_(root)
{
    setObjectName(QStringLiteral("WidgetLeft2"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    buildOptionRows();
    buildCheckRows();
    buildAdjustBox();
    buildSliderRows();
    buildBottom();
}

// The members are QPointers and turn null when their widget is deleted, so the list can be shorter
// than ten and later entries move up: with photo_num gone, qr_select is at index 2 instead of 3.
// Callers should not tie a fixed index to a control.
QList<TextSpinner*> WidgetLeft2::styledSpinners() const
{
    QList<TextSpinner*> spinners;
    for (TextSpinner* s : {outputsize.data(), ai_select.data(), photo_num.data(), qr_select.data(),
                           houkou_select.data(), dpi_setting.data(), setting_set.data(), dir_list.data(),
                           back_color.data(), kyoudo.data()})
        if (s)
            spinners.append(s);
    return spinners;
}

namespace {

// A spacer of n/680 of the panel height in the column, or of a fixed width in a row.
MerginBox* spacer(QWidget* panel, QBoxLayout* layout, double n, bool horizontal)
{
    // The horizontal case fixes a width but still derives it from the panel's height, which keeps
    // gaps in both directions in proportion: 3 parts are 3 pixels at 680 and 4.5, rounded to 5, at
    // 1020. The other dimension is left to the layout.
    auto* box = new MerginBox(panel);
    followHeight(panel, box, [box, n, horizontal](double h) {
        const int pixels = static_cast<int>(std::lround(h * n / kDesignHeight));
        if (horizontal)
            box->setFixedWidth(pixels);
        else
            box->setFixedHeight(pixels);
    });
    layout->addWidget(box);
    return box;
}

TextSpinner* spinner(QWidget* panel, const char* id, const QString& text, const QStringList& values)
{
    // Made without a parent. The caller has to add it to a row's layout, which makes it a child of
    // that row and so settles who deletes it.
    auto* s = new TextSpinner(text, values);
    s->setObjectName(QString::fromLatin1(id));
    followHeight(panel, s, [s](double h) { setPixelFont(s, h * 0.020); });
    // The arrow is 7/680 of the panel high (a third of the spinner on the two wide spinners).
    s->setArrowHeight([panel](double) { return panel->height() * 7 / kDesignHeight; });
    return s;
}

}  // namespace

void WidgetLeft2::buildOptionRows()
{
    shell::TestBoxLayoutApp& app = root_.app();
    // 1: the manual page.
    manual_link = new LinkButton(qs(">>マニュアルページ表示<<"), manualPageAddress(), this);
    manual_link->setObjectName(QStringLiteral("manual_link"));
    PANEL_HEIGHT(manual_link.data(), 27);
    PANEL_FONT(manual_link.data(), 0.020);
    column_->addWidget(manual_link);
    connect(manual_link, &LinkButton::notOpened, &root_, &RootWidget::sayPageNotShown);
    spacer(this, column_, 5, false);

    // 3: size set and resolution.
    auto* row3 = new QWidget(this);
    PANEL_HEIGHT(row3, 27);
    auto* l3 = newRow(row3);
    setting_set = spinner(this, "setting_set", qs("基本設定"), {});
    // Replaces the arrow rule that spinner() has just set. In a row of 27 pixels this arrow is 9
    // high, where the other rule gives 7 at the same panel height.
    setting_set->setArrowHeight([](double spinnerHeight) { return spinnerHeight / 3; });
    // The stretches divide the width that is left after the fixed spacer, not the whole row: with
    // 360 pixels and a gap of 3, this selector gets 70 of 100 parts of 357, about 250.
    l3->addWidget(setting_set, 70);
    spacer(this, l3, 3, true);
    // The resolution's texts are few and short, but "ピクセル指定" is six full-width characters: the
    // selector takes the row's spare twentieth as well, and draws its text smaller where the window is
    // narrow for its height rather than cut it.
    dpi_setting = spinner(this, "dpi_setting", qs("300dpi"), app.dpi_settings());
    dpi_setting->setKeepsTextWhole(true);
    l3->addWidget(dpi_setting, 30);
    column_->addWidget(row3);
    spacer(this, column_, 5, false);

    // 5: output size and photographs per person.
    auto* row5 = new QWidget(this);
    row5->setObjectName(QStringLiteral("outputRow"));
    PANEL_HEIGHT(row5, 27);
    auto* l5 = newRow(row5);
    // The text shown and the choices are separate arguments: START is displayed at first without
    // being one of the two entries to choose from.
    outputsize = spinner(this, "outputsize", qs("START"), {qs("Home"), qs("Work")});
    outputsize->setArrowHeight([](double spinnerHeight) { return spinnerHeight / 3; });
    l5->addWidget(outputsize, 70);
    spacer(this, l5, 3, true);
    photo_num = spinner(this, "photo_num", qs("-"), {qs("-"), qs("1枚/人")});
    l5->addWidget(photo_num, 25);
    l5->addStretch(5);
    column_->addWidget(row5);
    spacer(this, column_, 5, false);

    // 7: automatic choice, name plates, orientation search.
    auto* row7 = new QWidget(this);
    PANEL_HEIGHT(row7, 27);
    auto* l7 = newRow(row7);
    ai_select = spinner(this, "ai_select", qs("AIセレクト無し"),
                        {qs("AIセレクト無し"), qs("AI証明(1枚)"), qs("AI証明(2枚)"), qs("AI笑顔(1枚)"),
                         qs("AI笑顔(2枚)"), qs("AI笑顔(3枚)")});
    l7->addWidget(ai_select);
    spacer(this, l7, 3, true);
    qr_select = spinner(this, "qr_select", qs("QR無し"), {qs("QR無し"), qs("QR有り")});
    l7->addWidget(qr_select);
    // 140 and 100 of the 360 the row is wide at the design size (140/680 and 100/680 of the panel's
    // height there): a share of the width, so that on a window narrower for its height the
    // orientation selector keeps room for its text.
    for (const auto& [selector, share] : {std::pair{ai_select.data(), 140.0 / 360}, std::pair{qr_select.data(), 100.0 / 360}}) {
        selector->setSizePolicy(QSizePolicy::Fixed, selector->sizePolicy().verticalPolicy());
        // The followed widget is the row, not the panel, because the callback needs the row's
        // width; the height it is passed goes unused. At a width of 360 the two selectors get 140
        // and 100, and after two gaps of 3 the orientation selector has 114 left.
        followHeight(row7, selector, [row7, s = selector, share](double) {
            s->setFixedWidth(static_cast<int>(std::lround(row7->width() * share)));
        });
    }
    spacer(this, l7, 3, true);
    houkou_select = spinner(this, "houkou_select", qs("上下判定通常"),
                            {qs("上下判定無し"), qs("上下判定通常"), qs("上下判定慎重")});
    l7->addWidget(houkou_select, 1);
    column_->addWidget(row7);
    spacer(this, column_, 2, false);

    RootWidget* root = &root_;
    // Connected after the starting texts are in place, so building the panel does not run these
    // handlers. The lambdas copy plain pointers; the spinner in each is also the sender, so its
    // connection ends with it and the pointer is not used after its deletion.
    connect(setting_set, &TextSpinner::textChanged, this, [root, s = setting_set.data()] { root->on_setting_set_change(s); });
    connect(dpi_setting, &TextSpinner::textChanged, this, [root, s = dpi_setting.data()] { root->dpi_setting_select_change(s); });
    connect(outputsize, &TextSpinner::textChanged, this, [root, s = outputsize.data()] { root->on_output_change(s); });
    connect(photo_num, &TextSpinner::textChanged, this, [root, s = photo_num.data()] { root->photo_num_select_change(s); });
    connect(ai_select, &TextSpinner::textChanged, this, [root, s = ai_select.data()] { root->on_ai_select(s); });
    connect(qr_select, &TextSpinner::textChanged, this, [root, s = qr_select.data()] { root->qr_select(s); });
    connect(houkou_select, &TextSpinner::textChanged, this, [root, s = houkou_select.data()] { root->seido_select(s); });
    // The spinner is the context object here: the application lives on when the panel is made
    // anew, and the connection has to end with the spinner that the lambda writes to. Since app is
    // itself a reference, capturing it by reference binds the application object and not a local
    // of this function.
    connect(&app, &shell::TestBoxLayoutApp::dpi_settingsChanged, dpi_setting,
            [&app, s = dpi_setting.data()] { s->setValues(app.dpi_settings()); });
}

namespace {

// One check row: the box in a box 0.1 wide and its label button; the state follows the application's
// attribute one way (attribute → box), and the box's own changes go to its handler.
struct CheckRow {
    QWidget* row;
    // Handed out so that the caller can append further controls after the label, as the background
    // row does with its colour and strength selectors.
    QHBoxLayout* layout;
    CheckBox* box;
    LabelButton* label;
};

// The rows of relative height share what the fixed rows leave: their controls must not claim more.
void letShrink(QWidget* control)
{
    // Both lines are needed. The zero minimum clears one set explicitly, and the Ignored policy
    // makes the parent layout disregard the size hints that come from text or font. An ignored
    // control also takes whatever space it is given, so the stretch factors alone decide the
    // sizes.
    control->setMinimumSize(0, 0);
    control->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

// Check boxes of rows one above the other are drawn alike. Each row's height is its share of the
// column, which rounding makes a pixel more in some rows than in others: the smallest room among the
// rows serves every box, whichever row was resized last. It lives as long as the panel.
class AlikeBoxes : public QObject {
public:
    explicit AlikeBoxes(QObject* panel) : QObject(panel) {}
    void add(QWidget* holder, QBoxLayout* holderLayout, CheckBox* box)
    {
        // The row is stored before its callback is registered, so that a fit() started from there
        // already counts it.
        rows_.push_back({holder, holderLayout, box});
        followHeight(holder, box, [this](double) { fit(); });
    }

private:
    struct Row {
        QPointer<QWidget> holder;
        // A plain pointer beside two guarded ones: the holder owns its layout, so fit() may use it
        // as long as holder is not null.
        QBoxLayout* layout;
        QPointer<CheckBox> box;
    };
    void fit()
    {
        // Starts from Qt's largest widget size and narrows to the smallest width and height found.
        // Two holders of 20 by 18 and 20 by 19, each with a pixel of margin above and below, leave
        // 20 by 16 and 20 by 17, so both boxes are fitted into 20 by 16. A deleted row no longer
        // limits the others.
        QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        for (const Row& row : rows_)
            if (row.holder)
                room = room.boundedTo(row.holder->size().shrunkBy(row.layout->contentsMargins()));
        for (const Row& row : rows_)
            if (row.box)
                row.box->fitInto(room);
    }
    std::vector<Row> rows_;
};

CheckRow checkRow(QWidget* panel, AlikeBoxes* alike, const char* boxId, const char* labelId, const QString& state,
                  const QString& text, int labelStretch)
{
    auto* row = new QWidget(panel);
    auto* layout = newRow(row);
    auto* holder = new QWidget(row);
    auto* holderLayout = new QHBoxLayout(holder);
    // A pixel above and below: on rows squeezed to the box's height, two ticked boxes would otherwise
    // merge into one red bar.
    holderLayout->setContentsMargins(0, 1, 0, 1);
    // Only the exact text "down" ticks the box; every other state, an empty one included, leaves
    // it clear. The state goes in through the constructor, before the caller connects toggled.
    auto* box = new CheckBox(state == QLatin1String("down"), holder);
    box->setObjectName(QString::fromLatin1(boxId));
    holderLayout->addWidget(box, 0, Qt::AlignCenter);
    alike->add(holder, holderLayout, box);
    // Ten parts are a tenth of the width as long as the row's stretches add up to 100. Plain rows
    // pass 90 for the label; the background row passes 22 and later adds 38 and 30. A new control
    // in a row has to keep that sum, or the boxes of the rows no longer stand in one line.
    layout->addWidget(holder, 10);
    auto* label = new LabelButton(text, row);
    label->setObjectName(QString::fromLatin1(labelId));
    followHeight(panel, label, [label](double h) { setPixelFont(label, h * 0.018); });
    layout->addWidget(label, labelStretch);
    // The label button's inner text label is included, as the length of its text would otherwise
    // give it a minimum size of its own.
    for (QWidget* control : {static_cast<QWidget*>(row), holder, static_cast<QWidget*>(box), static_cast<QWidget*>(label),
                             static_cast<QWidget*>(label->label())})
        letShrink(control);
    return {row, layout, box, label};
}

}  // namespace

void WidgetLeft2::buildCheckRows()
{
    shell::TestBoxLayoutApp& app = root_.app();
    using App = shell::TestBoxLayoutApp;
    RootWidget* root = &root_;

    // 9: background change, with the background image and the fringe-removal strength.
    auto* optionBoxes = new AlikeBoxes(this);
    // This row and the next three hand their boxes to the same AlikeBoxes, which is what makes the
    // four boxes equal in size.
    CheckRow bg = checkRow(this, optionBoxes, "delbg_check", "delbg", app.delbg_check_state(), qs("簡易背景変更"), 22);
    delbg_check = bg.box;
    delbg = bg.label;
    auto* backHolder = new QWidget(bg.row);
    auto* backLayout = newRow(backHolder);
    back_color = spinner(this, "back_color", app.current_back(), app.back_list_kivy());
    backLayout->addWidget(back_color);
    bg.layout->addWidget(backHolder, 38);
    spacer(this, bg.layout, 3, true);
    kyoudo = spinner(this, "kyoudo", app.current_kyoudo(), shell::fringeRemovalStrengths());
    bg.layout->addWidget(kyoudo, 30);
    // checkRow() knows nothing of these three, so they are freed of their minimum sizes here. The
    // width is then split by the stretches, whatever text the two spinners show.
    for (QWidget* control : {backHolder, static_cast<QWidget*>(back_color.data()), static_cast<QWidget*>(kyoudo.data())})
        letShrink(control);
    // The four check rows weigh 4 each against the 10 of nextbtnbox in buildBottom(). At a panel
    // height of 680 the fixed rows and gaps take 569 pixels; of the remaining 111 a check row's
    // share is 4/26, about 17. Another fixed row in the column therefore makes these rows lower.
    column_->addWidget(bg.row, 4);
    spacer(this, column_, 2, false);
    connect(&app, &App::back_list_kivyChanged, back_color, [&app, s = back_color.data()] { s->setValues(app.back_list_kivy()); });
    // The list and the chosen text arrive by separate signals, so each has its own connection. The
    // text is read afresh from the application when the signal comes, not taken from the signal.
    connect(&app, &App::current_backChanged, back_color, [&app, s = back_color.data()] { s->setText(app.current_back()); });
    connect(&app, &App::current_kyoudoChanged, kyoudo, [&app, s = kyoudo.data()] { s->setText(app.current_kyoudo()); });
    connect(back_color, &TextSpinner::textChanged, this, [root, s = back_color.data()] { root->on_change_back_color(s); });
    connect(kyoudo, &TextSpinner::textChanged, this, [root, s = kyoudo.data()] { root->on_change_kyoudo(s); });

    // 11: trim photographs without a face too.
    CheckRow force = checkRow(this, optionBoxes, "force_trim_check", "force_trim", app.force_trim_check_state(),
                              qs("顔がみつからない画像もトリミングする"), 90);
    force_trim_check = force.box;
    force_trim = force.label;
    column_->addWidget(force.row, 4);
    spacer(this, column_, 2, false);

    // 13: keep the colour profile.
    CheckRow colour = checkRow(this, optionBoxes, "color_space_check", "color_space", app.color_space_check_state(),
                               qs("埋め込まれたカラープロファイル情報を引き継ぐ"), 90);
    color_space_check = colour.box;
    color_space = colour.label;
    column_->addWidget(colour.row, 4);
    spacer(this, column_, 2, false);

    // 15: a chosen output folder; its label shows where the output goes.
    CheckRow out = checkRow(this, optionBoxes, "output_dir_check", "output_dir", app.output_dir_state(), app.output_dir_print(), 90);
    output_dir_check = out.box;
    output_dir = out.label;
    column_->addWidget(out.row, 4);
    spacer(this, column_, 5, false);

    // The boxes follow their attributes; their own changes and the label buttons go to the handlers.
    const auto follow = [this, &app](CheckBox* box, void (App::*changed)(), QString (App::*state)() const) {
        // The getter is copied into the inner lambda as a member pointer, because the parameters
        // of follow are gone when the signal comes. The box is the context object, so a box
        // deleted before the application is no longer called.
        connect(&app, changed, box, [&app, box, state] { box->setState((app.*state)()); });
    };
    follow(delbg_check, &App::delbg_check_stateChanged, &App::delbg_check_state);
    follow(force_trim_check, &App::force_trim_check_stateChanged, &App::force_trim_check_state);
    follow(color_space_check, &App::color_space_check_stateChanged, &App::color_space_check_state);
    follow(output_dir_check, &App::output_dir_stateChanged, &App::output_dir_state);
    connect(&app, &App::output_dir_printChanged, output_dir, [&app, l = output_dir.data()] { l->setText(app.output_dir_print()); });

    // toggled, unlike clicked, also fires when code changes the box. An attribute change that
    // flips a box through follow therefore reaches the handler too, and the handlers must cope
    // with being told a state the application already has.
    connect(delbg_check, &QCheckBox::toggled, this, [root, b = delbg_check.data()] { root->on_chenge_delbg(b); });
    connect(force_trim_check, &QCheckBox::toggled, this, [root, b = force_trim_check.data()] { root->on_chenge_force_trim(b); });
    connect(color_space_check, &QCheckBox::toggled, this, [root, b = color_space_check.data()] { root->on_chenge_color_space(b); });
    connect(output_dir_check, &QCheckBox::toggled, this, [root, b = output_dir_check.data()] { root->on_chenge_output_dir_path(b); });
    // The labels of the first two rows act when the mouse button comes up, those of the next two
    // as soon as it goes down.
    connect(delbg, &QPushButton::released, this, [root, b = delbg.data()] { root->on_chenge_delbg_mess(b); });
    connect(force_trim, &QPushButton::released, this, [root, b = force_trim.data()] { root->on_chenge_force_trim_mess(b); });
    connect(color_space, &QPushButton::pressed, this, [root, b = color_space.data()] { root->on_chenge_color_space_mess(b); });
    connect(output_dir, &QPushButton::pressed, this, [root, b = output_dir.data()] { root->on_chenge_output_dir_mess(b); });
}

namespace {

// A labelled slider row of the adjustment box.
QWidget* sliderRow(QWidget* panel, const char* boxId, const QString& name, RealSlider* slider)
{
    // The row has no parent yet, and the slider handed in has none either. Adding the slider to
    // the layout makes it a child of the row, and the row is owned once the caller adds it to a
    // layout in turn.
    auto* row = new QWidget;
    row->setObjectName(QString::fromLatin1(boxId));
    auto* layout = newRow(row);
    QLabel* label = makeLabel(name, "#000000", row);
    followHeight(panel, label, [label](double h) { setPixelFont(label, h * 0.018); });
    layout->addWidget(label, 20);
    layout->addWidget(slider, 80);
    return row;
}

RealSlider* adjustmentSlider(const char* id, const char* key, controls::SliderRange range, double step)
{
    auto* slider = new RealSlider(range.low, range.high, step, 0);
    slider->setObjectName(QString::fromLatin1(id));
    // The adjustment sliders and those of buildSliderRows() share one handler, change_slider_val,
    // which receives the slider itself; the key goes with it to tell one from another.
    slider->key = QString::fromLatin1(key);
    return slider;
}

}  // namespace

void WidgetLeft2::buildAdjustBox()
{
    RootWidget* root = &root_;
    adjustbox = new QWidget(this);
    adjustbox->setObjectName(QStringLiteral("adjustbox"));
    // The box has a fixed height, so its contents share 166 parts and cannot push the rest of the
    // column down. The stretches inside it (45, 40, 60) are weights, not pixels: when a part is
    // removed, the remaining ones divide its share.
    PANEL_HEIGHT(adjustbox.data(), 166);
    auto* layout = new QVBoxLayout(adjustbox);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    chosei_text = makeLabel(qs("----位置微調整----"), "#444444", adjustbox);
    chosei_text->setObjectName(QStringLiteral("chosei_text"));
    PANEL_FONT(chosei_text.data(), 0.016);
    followHeight(this, chosei_text, [l = chosei_text.data()](double h) { l->setFixedHeight(std::lround(h * 0.032)); });
    layout->addWidget(chosei_text);

    tate_slider = adjustmentSlider("tate_slider", "tate", controls::kTateRange, 0.05);
    yoko_slider = adjustmentSlider("yoko_slider", "yoko", controls::kYokoRange, 0.05);
    kaiten_slider = adjustmentSlider("kaiten_slider", "kaiten", controls::kKaitenRange, 0.2);
    daisyou_slider = adjustmentSlider("daisyou_slider", "daisyou", controls::kDaisyouRange, 0.2);
    // The sliders have to be made first, since each is handed to its row here. The rows in turn
    // become children of adjustbox in the loop below.
    box1 = sliderRow(this, "box1", qs("縦"), tate_slider);
    box2 = sliderRow(this, "box2", qs("横"), yoko_slider);
    box3 = sliderRow(this, "box3", qs("回転"), kaiten_slider);
    box4 = sliderRow(this, "box4", qs("大小"), daisyou_slider);
    for (QWidget* box : {box1.data(), box2.data(), box3.data(), box4.data()})
        layout->addWidget(box, 45);
    for (RealSlider* s : {tate_slider.data(), yoko_slider.data(), kaiten_slider.data(), daisyou_slider.data()})
        connect(s, &RealSlider::valueChanged, this, [root, s] { root->change_slider_val(s); });
    spacer(this, layout, 5, false);

    box5 = new QWidget(adjustbox);
    box5->setObjectName(QStringLiteral("box5"));
    auto* l5 = newRow(box5);
    reset_btn = makeActionButton(qs("調整ﾘｾｯﾄ"), box5);
    reset_btn->setObjectName(QStringLiteral("reset_btn"));
    set_all = makeActionButton(qs("▲この写真の位置設定を全ての写真に反映▲"), box5);
    set_all->setObjectName(QStringLiteral("set_all"));
    for (QPushButton* b : {reset_btn.data(), set_all.data()})
        PANEL_FONT(b, 0.020);
    l5->addWidget(reset_btn, 20);
    l5->addStretch(2);
    l5->addWidget(set_all, 75);
    layout->addWidget(box5, 40);
    connect(reset_btn, &QPushButton::pressed, this, [root] { root->reset_pos(); });
    connect(set_all, &QPushButton::pressed, this, [root] { root->setpos_all_imgs(); });

    chosei_text2 = makeLabel(qs("顔のサイズや位置の調整は個別のサイズ設定で行ってください。複数配置画面では調整できません"),
                             "#444444", adjustbox);
    chosei_text2->setObjectName(QStringLiteral("chosei_text2"));
    chosei_text2->setWordWrap(true);
    PANEL_FONT(chosei_text2.data(), 0.030);
    layout->addWidget(chosei_text2, 60);

    box6 = new QWidget(adjustbox);
    box6->setObjectName(QStringLiteral("box6"));
    auto* l6 = new QVBoxLayout(box6);
    l6->setContentsMargins(0, 0, 0, 0);
    l6->setSpacing(0);
    QLabel* heading = makeLabel(qs("◆↓をクリックで文字プリントの切り替え↓◆"), "#444444", box6);
    PANEL_FONT(heading, 0.020);
    l6->addWidget(heading, 20);
    struct PrintRow {
        // References to the panel's own members: assigning through them in the loop sets check1 to
        // check3 and their labels, although the table itself is gone after the loop.
        QPointer<CheckBox>& box;
        QPointer<LabelButton>& label;
        const char* boxId;
        const char* labelId;
        const char* text;
        const char* chkid;
    };
    // A group of its own, apart from the option rows: these rows get their height inside
    // adjustbox, and sharing one group would shrink every box to the lowest row of both places.
    auto* captionBoxes = new AlikeBoxes(this);
    for (const PrintRow& p : {PrintRow{check1, print_file_name, "check1", "print_file_name", "ファイル名/QRの内容をプリント", "1"},
                              PrintRow{check2, print_folder, "check2", "print_folder", "フォルダ名をプリント", "2"},
                              PrintRow{check3, print_placed_only, "check3", "print_placed_only",
                                       "トリミング済みデータを配置のみ行う", "3"}}) {
        // The three boxes start ticked. No attribute of the application is followed here, so after
        // this the box itself carries the state.
        CheckRow row = checkRow(this, captionBoxes, p.boxId, p.labelId, QStringLiteral("down"), qs(p.text), 90);
        // checkRow() makes the row a child of the panel it is given, which it also needs for the
        // font rule. The row belongs in box6, so that it is hidden or deleted together with it.
        row.row->setParent(box6);
        // checkRow() has already registered a font of 0.018 for this label, 12.24 pixels at 680.
        // This later rule has to take effect after it to give 13.6.
        PANEL_FONT(row.label, 0.020);
        p.box = row.box;
        p.label = row.label;
        const QString chkid = QString::fromLatin1(p.chkid);
        // The box and its id are copied, because row and p end with this pass of the loop while
        // the connection stays.
        connect(row.box, &QCheckBox::toggled, this, [root, b = row.box, chkid] { root->on_chenge_chk(b, chkid); });
        connect(row.label, &QPushButton::pressed, this,
                [root, l = row.label, b = row.box] { root->on_press_checkbtn(l, b); });
        l6->addWidget(row.row, 40);
    }
    layout->addWidget(box6, 40);
    column_->addWidget(adjustbox);
    spacer(this, column_, 15, false);
}

void WidgetLeft2::buildSliderRows()
{
    shell::TestBoxLayoutApp& app = root_.app();
    using App = shell::TestBoxLayoutApp;
    RootWidget* root = &root_;
    struct SliderRow {
        QPointer<RealSlider>& slider;
        const char* id;
        const char* key;
        const char* name;
        double min, max, step, value;
        // The getter supplies the text of the value label and the signal tells when to read it
        // again. As member pointers they let one loop body serve both rows.
        QString (App::*text)() const;
        void (App::*changed)();
        double spaceAfter;
    };
    // The sharpness slider moves in steps of 0.01 from 0. The quality slider has a step of 500
    // between 2000 and 3000, which leaves three stops: 2000, 2500, where it starts, and 3000.
    for (const SliderRow& r : {SliderRow{sharp_slider, "sharp_slider", "sharp", "シャープ", controls::kSharpnessRange.low,
                                         controls::kSharpnessRange.high, 0.01, 0,
                                         &App::sharp_val_property, &App::sharp_val_propertyChanged, 10},
                               SliderRow{speed_slider, "speed_slider", "speed", "出力画質", 2000, 3000, 500, 2500,
                                         &App::image_quality_property, &App::image_quality_propertyChanged, 30}}) {
        auto* row = new QWidget(this);
        // Set on the row for the name label, which has no font rule of its own and inherits it;
        // the value label gets a smaller one below.
        PANEL_FONT(row, 0.018);
        // The row is as high as its font, 12 pixels at 680. The lower bound keeps it at 1 when the
        // panel is tiny: at a height of 20, 0.36 would round to 0. lround returns long, hence 1L,
        // as std::max needs two arguments of one type.
        followHeight(this, row, [row](double h) { row->setFixedHeight(std::max(1L, std::lround(h * 0.018))); });
        auto* layout = newRow(row);
        QLabel* name = makeLabel(qs(r.name), "#000000", row);
        layout->addWidget(name, 20);
        r.slider = new RealSlider(r.min, r.max, r.step, r.value, row);
        r.slider->setObjectName(QString::fromLatin1(r.id));
        r.slider->key = QString::fromLatin1(r.key);
        r.slider->setCursorSize(15);
        layout->addWidget(r.slider, 70);
        QLabel* valueLabel = makeLabel((app.*r.text)(), "#000000", row);
        valueLabel->setObjectName(QString::fromLatin1(r.key) + QStringLiteral("_value"));
        PANEL_FONT(valueLabel, 0.014);
        layout->addWidget(valueLabel, 10);
        // The label shows the application's text, not the slider's number. It changes only after
        // the application reports a new value, so moving the slider alone does not alter it.
        connect(&app, r.changed, valueLabel, [&app, valueLabel, text = r.text] { valueLabel->setText((app.*text)()); });
        connect(r.slider, &RealSlider::valueChanged, this, [root, s = r.slider.data()] { root->change_slider_val(s); });
        column_->addWidget(row);
        spacer(this, column_, r.spaceAfter, false);
    }
}

void WidgetLeft2::buildBottom()
{
    shell::TestBoxLayoutApp& app = root_.app();
    RootWidget* root = &root_;
    // 23: the folder shown in the preview.
    auto* row = new QWidget(this);
    followHeight(this, row, [row](double h) { row->setFixedHeight(std::lround(h * 0.030)); });
    auto* layout = newRow(row);
    QLabel* name = makeLabel(qs("ﾌﾟﾚﾋﾞｭｰﾌｫﾙﾀﾞ"), "#000000", row);
    PANEL_FONT(name, 0.018);
    layout->addWidget(name, 20);
    layout->addStretch(2);
    dir_list = spinner(this, "dir_list", app.current_dtxt(), app.dir_list_kivy());
    layout->addWidget(dir_list, 70);
    layout->addStretch(8);
    column_->addWidget(row);
    connect(&app, &shell::TestBoxLayoutApp::dir_list_kivyChanged, dir_list,
            [&app, s = dir_list.data()] { s->setValues(app.dir_list_kivy()); });
    // The folder can also be changed from elsewhere in the application; this brings the spinner's
    // text along, while the connection after it reports the user's choice.
    connect(&app, &shell::TestBoxLayoutApp::current_dtxtChanged, dir_list,
            [&app, s = dir_list.data()] { s->setText(app.current_dtxt()); });
    connect(dir_list, &TextSpinner::textChanged, this, [root, s = dir_list.data()] { root->on_change_dir(s); });
    spacer(this, column_, 10, false);

    // 25 to 27: the counter, its hint and the previous / next buttons.
    img_no = makeLabel(qs("--- / ---"), kRed, this);
    img_no->setObjectName(QStringLiteral("img_no"));
    PANEL_HEIGHT(img_no.data(), 20);
    // Written as 18 of 680 because the macro expects a fraction: 18 pixels at the design height,
    // inside a line of 20.
    PANEL_FONT(img_no.data(), 18.0 / kDesignHeight);
    column_->addWidget(img_no);
    QLabel* hint = makeLabel(qs("プレビュー画像入れ替え"), kRed, this);
    PANEL_HEIGHT(hint, 30);
    PANEL_FONT(hint, 0.012);
    column_->addWidget(hint);
    nextbtnbox = new EditnextBtnBox(root_, this);
    nextbtnbox->setObjectName(QStringLiteral("nextbtnbox"));
    // Apart from the check rows this is the one part of the column with a stretch, so it takes up
    // most of the change when the panel's height changes.
    column_->addWidget(nextbtnbox, 10);
    spacer(this, column_, 10, false);

    // 29 to 31: the two cut buttons, as high as their text plus padding.
    struct CutButton {
        QPointer<QPushButton>& button;
        const char* id;
        const char* text;
        double font, padding;
        int mode;
    };
    for (const CutButton& c : {CutButton{saveBtn_one, "saveBtn_one", "表示している1枚だけ切り抜き", 0.02, 8, 1},
                               CutButton{saveBtn, "saveBtn", "全て切り抜き", 0.05, 10, 0}}) {
        c.button = makeActionButton(qs(c.text), this);
        c.button->setObjectName(QString::fromLatin1(c.id));
        // Font and height are set in one callback because the height depends on the font. At 680
        // the small button has 13.6 × 1.2 + 16 = 32.32, so 32 pixels, and the large one 34 × 1.2 +
        // 20 = 60.8, so 61. The entry c is copied, as the table does not outlive the loop.
        followHeight(this, c.button, [b = c.button.data(), c](double h) {
            setPixelFont(b, h * c.font);
            // One line of text (1.2 × the font size) and the padding above and below it.
            b->setFixedHeight(std::lround(h * c.font * 1.2 + 2 * h * c.padding / kDesignHeight));
        });
        column_->addWidget(c.button);
        // Both buttons start the same cut and differ in the mode alone: 1 for the photograph on
        // show, 0 for all of them.
        connect(c.button, &QPushButton::pressed, this, [root, mode = c.mode] { root->cutStart(mode); });
        if (c.mode == 1)
            spacer(this, column_, 5, false);
    }
}

}  // namespace kadrello::window
