/*
 * Builds the modal dialog in which the operator types a temporary output size. The constructor
 * lays out the rows from top to bottom, fills the fields from the application's temporary size
 * setting, and then connects the signals. The dialog checks and stores nothing itself: a change of
 * unit and both buttons go to RootWidget. When the setting changes, the application's signal
 * brings the new unit back into the labels and the spinner.
 */
#include "window/sizes/manual_size_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "shell/app_object.h"
#include "sizes/manual_size.h"
#include "window/ui/root_widget.h"
#include "window/ui/scaling.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
namespace {

QString stored(const shell::TestBoxLayoutApp& app, const char* key)
{
    return app.tempSizeSetting().value(QString::fromLatin1(key)).toString();
}

QLabel* greyLabel(const QString& text, QWidget* body, QWidget* row)
{
    // The font follows the row, not the dialog: a row 40 pixels high gives 24 pixel text.
    QLabel* label = makeLabel(text, QStringLiteral("#444444"), row);
    followHeight(row, label, [label](double h) { setPixelFont(label, h * 0.6); });
    (void)body;
    return label;
}

}  // namespace

setSizeModle::setSizeModle(RootWidget& root, QWidget* host) : ModalView(host)
{
    setObjectName(QStringLiteral("setSizeModle"));
    setBodyShare(0.8, 0.8);
    shell::TestBoxLayoutApp& app = root.app();
    QWidget* dialog = body();
    const auto fixedShare = [dialog](QWidget* w, double share) {
        // A dialog 600 high gives the title, at 0.12, 72 pixels; the floor of 1 keeps the height
        // from rounding to 0.
        followHeight(dialog, w, [w, share](double h) { w->setFixedHeight(std::max(1L, std::lround(h * share))); });
    };

    QLabel* title = addTitleBand(QStringLiteral("サイズを入力してください"));
    fixedShare(title, 0.12);
    followHeight(dialog, title, [title](double h) { setPixelFont(title, h * 0.05); });

    auto* content = new QWidget(dialog);
    auto* column = new QVBoxLayout(content);
    followHeight(dialog, content, [column](double h) {
        const int border = std::lround(h * 0.03);
        column->setContentsMargins(border, border, border, border);
        column->setSpacing(std::lround(h * 0.01));
    });
    bodyLayout()->addWidget(content, 1);
    // Rows share the content by their fractions of the dialog's height.
    const auto share = [column](QWidget* w, double fraction) {
        w->setMinimumHeight(0);
        // Ignored drops the size hint, so a row's height comes from its stretch and not from its
        // text. Stretches are whole numbers, hence the 1000: 0.015 becomes 15. All the rows and
        // gaps add up to 675, so a row of 0.05 gets 50/675 of the height left after margins and
        // spacing.
        w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        column->addWidget(w, static_cast<int>(std::lround(fraction * 1000)));
    };
    const auto space = [&](double fraction) { share(new MerginBox(content), fraction); };
    const auto row = [&](double fraction) {
        auto* line = new QWidget(content);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        share(line, fraction);
        return std::make_pair(line, layout);
    };
    // `id` serves twice: as the key of the stored value and as the object name by which the
    // members are looked up below. The two must stay the same.
    const auto field = [&](QWidget* line, const char* id) {
        auto* input = new TabbedTextInput(line);
        input->setObjectName(QString::fromLatin1(id));
        input->setText(stored(app, id));
        // A hint to input methods such as an on-screen keyboard, not a check of the text.
        input->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        followHeight(line, input, [input](double h) { setPixelFont(input, h * 0.6); });
        return input;
    };
    const auto unitLabel = [&](QWidget* line) {
        QLabel* label = greyLabel(stored(app, "show_unit"), dialog, line);
        // Kept so that the handler at the end can rewrite every unit label when the unit changes.
        unitLabels.append(label);
        return label;
    };

    space(0.02);
    auto* note = new QLabel(QStringLiteral("一時的に使用するサイズ設定です。恒久的に設定を残したい場合はCSVファイル設定を変更してください。"
                                           "多面配置の設定はこの画面では行うことは出来ません。"),
                            content);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    note->setStyleSheet(QStringLiteral("color: #444444;"));
    followHeight(dialog, note, [note](double h) { setPixelFont(note, h * 0.034); });
    share(note, 0.1);
    space(0.04);

    auto [unitRow, unitLayout] = row(0.05);
    unitLayout->addWidget(greyLabel(QStringLiteral("単位"), dialog, unitRow), 30);
    unit_spinner = new TextSpinner(stored(app, "unit_spinner"),
                                   {QString::fromUtf8(sizes::kUnitMillimetre), QString::fromUtf8(sizes::kUnitPixel)},
                                   unitRow);
    unit_spinner->setObjectName(QStringLiteral("unit_spinner"));
    followHeight(unitRow, unit_spinner, [s = unit_spinner](double h) { setPixelFont(s, h * 0.6); });
    unitLayout->addWidget(unit_spinner, 20);
    unitLayout->addStretch(50);
    space(0.015);

    // The value rows: below the 0.3 of the item name, the rest in fourteenths (×10 here). A cell is a
    // grey label, a field with its unit label (4 + 1 fourteenths), or empty space.
    struct Cell {
        const char* label;
        const char* field;
        int stretch;
    };
    // A field's own stretch of 0 is not read, as the loop gives it 40 and its unit label 10. The
    // margin row thus adds up to 60 + 50 + 90 = 200, of which the item name's 60 is the 0.3.
    const std::vector<std::vector<Cell>> valueRows = {
        {{"全体サイズ", nullptr, 60}, {"横", nullptr, 10}, {nullptr, "width_input", 0}, {"× 縦", nullptr, 15},
         {nullptr, "height_input", 0}, {nullptr, nullptr, 5}},
        {{"マージン", nullptr, 60}, {nullptr, "margin_input", 0}, {nullptr, nullptr, 90}},
        {{"頭頂～あご", nullptr, 60}, {nullptr, "face_size_input", 0}, {"天〜頭頂", nullptr, 30},
         {nullptr, "top_margin_input", 0}, {nullptr, nullptr, 10}},
    };
    for (const auto& cells : valueRows) {
        auto [line, layout] = row(0.05);
        for (const Cell& cell : cells) {
            // The label is tested first, then the field; a cell with neither becomes empty space.
            if (cell.label) {
                layout->addWidget(greyLabel(QString::fromUtf8(cell.label), dialog, line), cell.stretch);
            } else if (cell.field) {
                layout->addWidget(field(line, cell.field), 40);
                layout->addWidget(unitLabel(line), 10);
            } else {
                layout->addStretch(cell.stretch);
            }
        }
        // The address tells the last row, which gets the wider gap. This works because `cells` is
        // a reference; a copy would never match.
        space(&cells == &valueRows.back() ? 0.02 : 0.015);
    }
    // The loop creates the fields without keeping their pointers, so they are fetched by object
    // name, and only after the loop. A name changed in the table but not here would leave its
    // member null.
    width_input = content->findChild<TabbedTextInput*>(QStringLiteral("width_input"));
    height_input = content->findChild<TabbedTextInput*>(QStringLiteral("height_input"));
    margin_input = content->findChild<TabbedTextInput*>(QStringLiteral("margin_input"));
    face_size_input = content->findChild<TabbedTextInput*>(QStringLiteral("face_size_input"));
    top_margin_input = content->findChild<TabbedTextInput*>(QStringLiteral("top_margin_input"));

    auto [errorRow, errorLayout] = row(0.05);
    // Starts empty, but its row holds its place, so a message appearing later does not push the
    // buttons down.
    error_text = new QLabel(errorRow);
    error_text->setObjectName(QStringLiteral("error_text"));
    error_text->setStyleSheet(QStringLiteral("color: #FF0000;"));
    followHeight(errorRow, error_text, [l = error_text](double h) { setPixelFont(l, h * 0.6); });
    errorLayout->addWidget(error_text);

    auto [buttonRow, buttonLayout] = row(0.2);
    cancelButton = new QPushButton(QStringLiteral("変更しない"), buttonRow);
    keepKeyboardFocusAway(cancelButton);
    cancelButton->setStyleSheet(QStringLiteral("QPushButton { border-image: url(%1); color: #FFFFFF; }")
                                    .arg(resourceImage(QStringLiteral("btnbg_cancel.png"))));
    setButton = makeActionButton(QStringLiteral("セットする"), buttonRow);
    for (auto [button, font, extra] : {std::tuple{cancelButton, 0.04, 25}, std::tuple{setButton, 0.06, 50}}) {
        button->setObjectName(QStringLiteral("set_button"));
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        // The font is set first because the height limit is measured from it: one line of text
        // plus 25 pixels for cancel, or 50 for set. In a dialog 500 high the fonts are 20 and 30
        // pixels.
        followHeight(dialog, button, [button, font, extra](double h) {
            setPixelFont(button, h * font);
            button->setMaximumHeight(QFontMetrics(button->font()).height() + extra);
        });
    }
    buttonLayout->addWidget(cancelButton, 40, Qt::AlignCenter);
    buttonLayout->addWidget(setButton, 60, Qt::AlignCenter);

    // The handlers keep this pointer, so the root widget has to outlive the dialog's connections.
    // They are made after the spinner has its stored text, so filling it in does not count as a
    // change of unit by the operator.
    RootWidget* owner = &root;
    connect(unit_spinner, &TextSpinner::textChanged, this, [owner, s = unit_spinner] { owner->on_change_unit_spinner(s); });
    connect(cancelButton, &QPushButton::pressed, this, [owner] { owner->cancelTmpSize(); });
    connect(setButton, &QPushButton::pressed, this, [owner] { owner->registTmpSize(); });
    // With `this` as context the connection ends with the dialog; the application's signal could
    // otherwise reach deleted labels. Only the unit texts are read again, and the number fields
    // keep what has been typed.
    connect(&app, &shell::TestBoxLayoutApp::tempSizeSettingChanged, this, [this, &app] {
        for (QLabel* label : unitLabels)
            label->setText(stored(app, "show_unit"));
        unit_spinner->setText(stored(app, "unit_spinner"));
    });
}

}  // namespace kadrello::window
