#include "window/preview/kaonashi_pop.h"

#include <QHBoxLayout>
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
    // 0.15 of the body wide (half of a centred box of 0.3).
    auto* row = new QWidget(body());
    auto* rowLayout = new QHBoxLayout(row);
    okBtn_ = makeActionButton(QStringLiteral("OK"), row);
    okBtn_->setObjectName(QStringLiteral("okBtn"));
    rowLayout->addStretch(85);
    rowLayout->addWidget(okBtn_, 15);
    rowLayout->addStretch(85);
    followHeight(body(), okBtn_, [button = okBtn_](double h) {
        setPixelFont(button, h * 0.12);
        button->setFixedHeight(button->fontMetrics().height() + 50);
    });
    bodyLayout()->addWidget(row, 1);
}

}  // namespace kadrello::window
