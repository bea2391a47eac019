#pragma once
// Popups of the window: an in-window overlay that dims the whole window, takes every mouse and key
// event while it is open, and is closed only by code (neither Escape nor a click outside its body
// closes it). `opened` is emitted once the popup has been painted, so work bound to it (the rebuild
// behind the busy popup) runs with the popup on screen.
//
// ModalSlot is RootWidget's one slot for the popup that code closes again (`LoadingPopup`): empty, or
// holding one open popup. A popup put into a full slot takes the place of the one there, which is
// closed: nothing else would ever close it, and it would dim the window and eat every click for good.
// A run's popup is kept instead: the run alone closes it, once the operator has read its end box, so no
// later popup and no pending close may take it away; a popup put over it leaves it open beneath.
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kadrello::window {

class ModalView : public QWidget {
    Q_OBJECT
public:
    // The popup covers `host`'s top-level window; its body is 0.8 × 0.6 of the window, centred.
    explicit ModalView(QWidget* host);

    QWidget* body() const { return body_; }
    // The body's share of the window (0.8 × 0.6 unless a popup says otherwise), centred.
    void setBodyShare(double width, double height);
    QVBoxLayout* bodyLayout() const { return bodyLayout_; }
    void open();
    void dismiss();
    bool isOpen() const { return open_; }
    // A white body with a red title band (`messLabel`), as every popup of the window has.
    QLabel* addTitleBand(const QString& text);
    QLabel* messLabel() const { return messLabel_; }

signals:
    void opened();
    void dismissed();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitToWindow();
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    QLabel* messLabel_ = nullptr;
    bool open_ = false;
    bool openedSent_ = false;
    double widthShare_ = 0.8, heightShare_ = 0.6;
};

// The busy popup: "保存処理中です。お待ちください" under the title band until the opener replaces it, and the
// "loading.gif" animation in a square half as high as the area below the band.
class LoadingPopup : public ModalView {
    Q_OBJECT
public:
    explicit LoadingPopup(QWidget* host);
    QWidget* messbox() const { return messbox_; }

private:
    QWidget* messbox_;
};

class ModalSlot {
public:
    ModalView* get() const { return popup_; }
    bool has() const { return !popup_.isNull(); }
    bool holdsOpen() const { return popup_ && popup_->isOpen(); }
    void put(ModalView* popup);
    // Puts a popup that only closeKept() closes.
    void keep(ModalView* popup);
    // Dismisses the popup in the slot (a kept popup stays) and empties it; the kept popup, while open,
    // is in the slot again. Nothing when it is empty.
    void dismissAndClear();
    // Dismisses the kept popup; the slot is empty unless a popup was put over it.
    void closeKept();

private:
    QPointer<ModalView> popup_;
    QPointer<ModalView> kept_;
};

}  // namespace kadrello::window
