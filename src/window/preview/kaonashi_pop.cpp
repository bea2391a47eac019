#include "window/preview/kaonashi_pop.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "window/ui/scaling.h"
#include "window/ui/widgets.h"

namespace kadrello::window {

Kaonashi_pop::Kaonashi_pop(QWidget* host) : ModalView(host)
{
    setObjectName(QStringLiteral("Kaonashi_pop"));
    addTitleBand(QStringLiteral("顔を認識できませんでした"));

    endmess_ = makeLabel(QString(), QStringLiteral("#333333"), body());
    endmess_->setObjectName(QStringLiteral("endmess"));
    endmess_->setWordWrap(true);
    followHeight(body(), endmess_, [label = endmess_](double h) { setPixelFont(label, h * 0.055); });
    bodyLayout()->addWidget(endmess_, 1);

    // The button row shares the remaining height with the message; the button sits in its middle,
    // 0.15 of the row wide (half of a centred box of 0.3) and as high as its text plus 50 pixels.
    auto* row = new FloatBox(body());
    okBtn_ = makeActionButton(QStringLiteral("OK"));
    okBtn_->setObjectName(QStringLiteral("okBtn"));
    row->place(okBtn_, {[button = okBtn_](QSizeF box) {
                            return QSizeF(box.width() * 0.15, button->fontMetrics().height() + 50);
                        },
                        0.5, 0.5, true});
    followHeight(body(), okBtn_, [button = okBtn_, row](double h) {
        setPixelFont(button, h * 0.12);
        row->relayout();
    });
    bodyLayout()->addWidget(row, 1);
}

}  // namespace kadrello::window
