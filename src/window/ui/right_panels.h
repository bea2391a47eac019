#pragma once
// The preview panels that fill the right box: WidgetRight1 while a folder is shown (the preview image
// `cutImg`, the hint line `altmess`, the drop hint and the eight-button adjustment pad), WidgetRight2_NG
// while none is loaded (a placeholder picture). Also the previous / next button pair of the left panel
// and the pad buttons. Everything they do goes to RootWidget methods of the preview code.
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "window/ui/scaling.h"

class QLabel;

namespace kadrello::window {

class RootWidget;
class ImageView;
class Label_DROP;

// The hint under the preview of a basic size: it names the key that shows or hides the guide lines
// (the key handler's "alt").
QString guideKeyHint();

// A pad button: `no` is its keypad digit; its images are "number/<no>_off.png" and "_on.png".
class NBUTTON : public QPushButton {
    Q_OBJECT
public:
    NBUTTON(const QString& no, QWidget* parent = nullptr);
    QString no;
};
class NBUTTON_MINI : public NBUTTON {
    Q_OBJECT
public:
    using NBUTTON::NBUTTON;
};

class WidgetRight1 : public FloatBox {
    Q_OBJECT
public:
    explicit WidgetRight1(RootWidget& root, QWidget* parent = nullptr);
    // Forwards every mouse event that reaches the panel to the preview handlers.
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> imgbg;
    QPointer<ImageView> cutImg;
    QPointer<QLabel> altmess;
    QPointer<Label_DROP> dropmess;
    // The pad, btn1 … btn9 without btn5 (null once removed for a sheet).
    QPointer<NBUTTON> btn1, btn2, btn3, btn4, btn6, btn7, btn8, btn9;
    // The image box's share of the panel height (0.8; 0.9 for a sheet) and the image's share of the box
    // (0.3 while loading, 1 once the preview is shown).
    void setImageBoxHeight(double fraction);
    void setImageSizeHint(double fraction);
    // The image box takes the aspect of the output shown (width in cm over height in cm); 0 for either
    // leaves the box as wide as the panel.
    void setFrameAspect(double w, double h);
    double imageBoxHeight() const { return imageBoxHeight_; }
    double imageSizeHint() const { return imageSizeHint_; }
    // In place of the picture (and of the loading animation): `text`, saying the photograph could not
    // be read; showPicture puts the picture back (a sheet page is loaded again on the same panel).
    void showUnreadable(const QString& text);
    void showPicture();
    QPointer<QLabel> unreadmess;  // null until a photograph could not be read

private:
    void placeImage();
    QSizeF imageBoxSize(QSizeF panel) const;
    RootWidget& root_;
    double imageBoxHeight_ = 0.8;
    double imageSizeHint_ = 0.3;
    double aspectW_ = 0, aspectH_ = 0;
};

class WidgetRight2_NG : public FloatBox {
    Q_OBJECT
public:
    explicit WidgetRight2_NG(QWidget* parent = nullptr);
    QPointer<QWidget> imgbg;
    QPointer<QLabel> altmess;
    QPointer<Label_DROP> dropmess;
};

// The previous and next buttons under the photo counter, with the arrow art near the central gap.
class EditnextBtnBox : public QWidget {
    Q_OBJECT
public:
    explicit EditnextBtnBox(RootWidget& root, QWidget* parent = nullptr);
    QPushButton* backButton() const { return back_; }
    QPushButton* nextButton() const { return next_; }
    // The arrow image inside a button (its only child).
    static ImageView* arrowOf(QPushButton* button);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* back_;
    QPushButton* next_;
};

}  // namespace kadrello::window
