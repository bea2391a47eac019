/*
 * Builds the contents of two popups on top of ModalView: each constructor adds the title band
 * first, then stacks its rows in bodyLayout(), so the order of the calls is the order on screen.
 * Text sizes are set in followHeight callbacks as fractions of a widget's height, so they scale
 * with the window. Neither constructor calls open() or connects the answer buttons; the public
 * pointers give access to the widgets for that.
 */
#include "window/ui/option_popups.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "window/ui/scaling.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
namespace {

// The message keeps to its share of the popup: on a small window its text gets smaller instead of
// pushing the rows below it out.
QLabel* message(ModalView* popup, const char* text, double fontFraction)
{
    auto* label = new FittingLabel(QString::fromUtf8(text), popup->body());
    label->setObjectName(QStringLiteral("endmess"));
    label->setContentsMargins(10, 10, 10, 10);
    label->setStyleSheet(QStringLiteral("color: #333333;"));
    // Both values are captured by copy because the callback outlives this call. With a body 480
    // high, a fraction of 0.04 asks for 19.2 pixels.
    followHeight(popup->body(), label, [label, fontFraction](double h) { label->setWantedPixelSize(h * fontFraction); });
    return label;
}

}  // namespace

Plz_select_dir_popup::Plz_select_dir_popup(QWidget* host) : ModalView(host)
{
    setObjectName(QStringLiteral("Plz_select_dir_popup"));
    addTitleBand(QStringLiteral("出力先を選択してください"));
    endmess = message(this, "どこに出力するかを選択してください。", 0.04);
    bodyLayout()->addWidget(endmess, 15);
    auto* row = new FloatBox(body());
    auto* picture = new ImageView(QStringLiteral("select_dir.png"));
    picture->setAllowStretch(true);
    // Flush left, with a tenth of the row free above and below the picture.
    row->placeAt(picture, 0.8, 0.8, 0, 0.1);
    bodyLayout()->addWidget(row, 85);
}

Ai_kakunin_popup::Ai_kakunin_popup(QWidget* host) : ModalView(host)
{
    setObjectName(QStringLiteral("Ai_kakunin_popup"));
    addTitleBand(QStringLiteral("ご確認ください"));
    endmess = message(this,
                      "個人別にAIが良い写真を指定枚数選択します。この機能はQRプレート（無料）を使って個人を識別するか、QRプ"
                      "レートを使わずに顔自体で個人を識別する方法の2通りあります。QRプレートを使った場合はファイル名も個人別"
                      "に変更されます※機能は限界があります。",
                      0.055);
    bodyLayout()->addWidget(endmess, 100);

    auto* linkRow = new FloatBox(body());
    manualLink = new LinkButton(QStringLiteral(">>マニュアルページ表示<<"), manualPageAddress());
    manualLink->setObjectName(QStringLiteral("manual_link"));
    linkRow->placeCentred(manualLink, 0.6, 1, 0.5, 0.5);
    followHeight(linkRow, manualLink, [link = manualLink](double h) { setPixelFont(link, h * 0.8); });
    // Stretch factors are relative, not percentages: 100 + 25 + 100 gives this row a ninth of the
    // shared height.
    bodyLayout()->addWidget(linkRow, 25);

    auto* buttons = new QWidget(body());
    auto* layout = new QHBoxLayout(buttons);
    withoutQr = makeActionButton(QStringLiteral("QR無し"), buttons);
    withoutQr->setObjectName(QStringLiteral("withoutQr"));
    withQr = makeActionButton(QStringLiteral("QR有り"), buttons);
    withQr->setObjectName(QStringLiteral("withQr"));
    for (QPushButton* button : {withoutQr, withQr}) {
        followHeight(this, button, [button](double h) {
            // The height followed is the whole popup's, so 0.6, the body's default share, is
            // multiplied in: 800 gives 800 × 0.6 × 0.06 = 28.8 pixels. The font must be set before
            // the next line measures it.
            setPixelFont(button, h * 0.6 * 0.06);
            button->setFixedHeight(QFontMetrics(button->font()).height() + 50);
        });
        layout->addWidget(button, 1, Qt::AlignVCenter);
    }
    bodyLayout()->addWidget(buttons, 100);
}

}  // namespace kadrello::window
