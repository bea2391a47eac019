/*
 * Builds the failure popup from a title band and one centred, wrapping message that fills the
 * remaining height.
 */
#include "window/sizes/settings_popups.h"

#include <QLabel>
#include <QVBoxLayout>

#include "window/ui/scaling.h"

namespace kadrello::window {

CantLoadSettingsPopup::CantLoadSettingsPopup(QWidget* host, const QString& title, const QString& message)
    : ModalView(host)
{
    setObjectName(QStringLiteral("CantLoadSettingsPopup"));
    addTitleBand(title);
    errormess_ = new QLabel(message, body());
    errormess_->setObjectName(QStringLiteral("errormess"));
    errormess_->setWordWrap(true);
    errormess_->setAlignment(Qt::AlignCenter);
    errormess_->setContentsMargins(10, 0, 10, 0);
    errormess_->setStyleSheet(QStringLiteral("color: #333333;"));
    // The text scales with the body: a height of 400 gives a 22-pixel font. The label pointer is
    // copied because a member cannot be captured by name.
    followHeight(body(), errormess_, [label = errormess_](double h) { setPixelFont(label, h * 0.055); });
    bodyLayout()->addWidget(errormess_, 1);
}

}  // namespace kadrello::window
