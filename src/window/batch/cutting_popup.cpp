/*
 * Builds the popup of a batch run and the box that ends it. CuttingPopup puts a cancel row and a
 * spacer under the busy animation; showEndBox() later removes that row and the animation and adds
 * the end box to the same body layout. The end box keeps its full message and derives the
 * displayed text from it, so each refit starts from the whole paths. Sizes and fonts are set by
 * height callbacks.
 */
#include "window/batch/cutting_popup.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "window/ui/scaling.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
namespace {

// A row holding `button` centred at 80 % of the row's width and its full height.
FloatBox* buttonRow(QPushButton* button, QWidget* parent)
{
    // The row becomes the button's parent, so deleting the row deletes the button with it.
    auto* row = new FloatBox(parent);
    button->setParent(row);
    row->placeCentred(button, 0.8, 1.0, 0.5, 0.5);
    return row;
}

// `folder` within `width` on one line: whole when it fits, else its end whole in up to five sixths of the
// width (a run's folder and the folder inside it tell the runs apart) and as much of its start as the
// rest holds.
QString shortenedFolder(const QString& folder, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(folder) <= width)
        return folder;
    const QChar ellipsis(0x2026);
    // With a width of 300 the end gets at most 250 pixels. Its leading ellipsis is dropped because
    // the start, cut on its right, brings the one that marks the gap.
    QString end = metrics.elidedText(folder, Qt::ElideLeft, width * 5 / 6);
    if (end.startsWith(ellipsis))
        end.remove(0, 1);
    // The start is what the end left over: of 90 characters with 60 in the end, the first 30.
    const QString start = folder.left(folder.size() - end.size());
    return metrics.elidedText(start, Qt::ElideRight, width - metrics.horizontalAdvance(end)) + end;
}

void removeFromLayout(QWidget* widget)
{
    // Null is accepted, so showEndBox() may follow an earlier removeCancelButton().
    if (!widget)
        return;
    widget->hide();
    // A layout drops a widget that loses its parent, so no removeWidget() is needed.
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace

CuttingPopup::CuttingPopup(QWidget* host) : LoadingPopup(host)
{
    setObjectName(QStringLiteral("cuttingPopup"));
    cancel_button = makeActionButton(QStringLiteral("キャンセル（中止）"));
    cancel_button->setObjectName(QStringLiteral("cancel_button"));
    cancelRow_ = buttonRow(cancel_button, body());
    // A body 400 high gives a row of 80 and a font of 48 pixels.
    followHeight(body(), cancelRow_, [row = cancelRow_, button = cancel_button](double h) {
        row->setFixedHeight(qRound(h * 0.2));
        setPixelFont(button, h * 0.2 * 0.6);
    });
    bodyLayout()->addWidget(cancelRow_);
    auto* spacer = new MerginBox(body());
    // Follows the whole popup, not the body: 9 pixels at a height of 680.
    followHeight(this, spacer, [spacer](double h) { spacer->setFixedHeight(qRound(h * 0.6 * 15 / 680)); });
    bodyLayout()->addWidget(spacer);
}

void CuttingPopup::removeCancelButton()
{
    removeFromLayout(cancelRow_);
    cancelRow_ = nullptr;
    cancel_button = nullptr;
}

void CuttingPopup::showEndBox(QWidget* endBox)
{
    removeCancelButton();
    removeFromLayout(messbox());
    bodyLayout()->addWidget(endBox, 1);
}

CutEndMessBox::CutEndMessBox(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CutEndMessBox"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    endmess = makeLabel(QStringLiteral("トリミングが終了しました。outputフォルダ内をご確認ください。"),
                        QStringLiteral("#333333"), this);
    endmess->setObjectName(QStringLiteral("endmess"));
    endmess->setAlignment(Qt::AlignCenter);
    endmess->setWordWrap(true);
    // The font is set before the refit, which measures the paths with it.
    followHeight(this, endmess, [this](double h) {
        setPixelFont(endmess, h * 0.05);
        fitMessage();
    });
    // The stretches add up to 100: 40 for the message, then 20 for each button and 10 for the gap
    // below it.
    column->addWidget(endmess, 40);
    openButton = makeActionButton(QStringLiteral("出力フォルダを開く"));
    openButton->setObjectName(QStringLiteral("openButton"));
    closeButton = makeActionButton(QStringLiteral("閉じる"));
    closeButton->setObjectName(QStringLiteral("closeButton"));
    for (QPushButton* button : {openButton, closeButton}) {
        followHeight(this, button, [button](double h) { setPixelFont(button, h * 0.1); });
        column->addWidget(buttonRow(button, this), 20);
        column->addWidget(new MerginBox(this), 10);
    }
}

void CutEndMessBox::setMessage(const QString& text)
{
    message_ = text;
    fitMessage();
}

void CutEndMessBox::fitMessage()
{
    // A height callback may come before setMessage(); the constructor's text then stays.
    if (message_.isNull())
        return;
    const QFontMetrics metrics(endmess->font());
    QStringList lines = message_.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.startsWith(QLatin1Char('/')))
            line = shortenedFolder(line, metrics, std::max(1, width() - 2));
    endmess->setText(lines.join(QLatin1Char('\n')));
}

}  // namespace kadrello::window
