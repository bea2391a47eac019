#pragma once
// The run's popup: the busy popup with a cancel button while the run works, and the end box that
// replaces the animation and the button once it has ended.
#include "window/ui/modal_view.h"

class QLabel;
class QPushButton;

namespace kadrello::window {

class CuttingPopup : public LoadingPopup {
    Q_OBJECT
public:
    explicit CuttingPopup(QWidget* host);
    QPushButton* cancelButton() const { return cancel_button; }
    // Takes the cancel button out (the run has ended: nothing is left to cancel).
    void removeCancelButton();
    // Takes the animation out and shows `endBox` below the title band and the bottom spacer.
    void showEndBox(QWidget* endBox);

private:
    QPushButton* cancel_button;
    QWidget* cancelRow_;
};

// The end box: its message and the two buttons "出力フォルダを開く" and "閉じる".
class CutEndMessBox : public QWidget {
    Q_OBJECT
public:
    explicit CutEndMessBox(QWidget* parent = nullptr);
    // Shows `text` in endmess. A line that names a folder ("/…") and is wider than the box is shortened
    // to one line, keeping its end, again at each new size: a path of thousands of bytes, wrapped, would
    // take the buttons' room, and they are the only way out of the run's popup. The log has it whole.
    void setMessage(const QString& text);
    QLabel* endmess;
    QPushButton* openButton;
    QPushButton* closeButton;

private:
    void fitMessage();
    QString message_;
};

}  // namespace kadrello::window
