#pragma once
// The no-face notice: names the photograph in which no face was found. Only its OK button closes it;
// closing rebuilds the trimming screen, which leaves that photograph out of the folder set.
#include <QPointer>

#include "window/ui/modal_view.h"

class QLabel;
class QPushButton;

namespace kadrello::window {

class Kaonashi_pop : public ModalView {
    Q_OBJECT
public:
    explicit Kaonashi_pop(QWidget* host);
    QLabel* endmess() const { return endmess_; }
    QPushButton* okBtn() const { return okBtn_; }

private:
    QLabel* endmess_;
    QPushButton* okBtn_;
};

}  // namespace kadrello::window
