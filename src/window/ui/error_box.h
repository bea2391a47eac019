#pragma once
// The box that tells the operator why something could not be done. Its message may quote paths of
// thousands of bytes: such a path is shortened in the middle, the text wraps anywhere, and it scrolls
// inside an area of bounded size, so that the box and its OK button stay on the screen however long
// or many-lined the message is.
#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QPushButton;
class QRect;
class QTextEdit;

namespace kadrello::window {

class ErrorBox : public QDialog {
    Q_OBJECT
public:
    ErrorBox(const QString& title, const QString& message, QWidget* parent = nullptr);
    // Sizes the box to its message within `area`, the free part of a screen, and places it there: over
    // the middle of its parent's window when it has one, else in the middle of the area.
    void fitInto(const QRect& area);
    // The same, within the screen the box is to show on (its parent's).
    void fitIntoScreen();
    QPushButton* okButton() const { return ok_; }
    // The message as the box shows it.
    QTextEdit* messageView() const { return message_; }

private:
    // The width of the message area for `text`: its widest line, within a box's usual widths and `room`.
    int messageWidth(int room) const;

    QString wholeMessage_;
    QLabel* icon_;
    QTextEdit* message_;
    QDialogButtonBox* buttons_;
    QPushButton* ok_;
};

// Shows an ErrorBox over `parent` (or alone when it has none) and returns once it has been closed.
void showErrorBox(QWidget* parent, const QString& title, const QString& message);

}  // namespace kadrello::window
