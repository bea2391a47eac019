#pragma once
// The blocking popup shown when the size tables, the resolution list or the stored manual size cannot
// be read: a title band and a message, no button; nothing closes it.
#include "window/ui/modal_view.h"

class QLabel;

namespace kadrello::window {

class CantLoadSettingsPopup : public ModalView {
    Q_OBJECT
public:
    CantLoadSettingsPopup(QWidget* host, const QString& title, const QString& message);
    QLabel* errormess() const { return errormess_; }

private:
    QLabel* errormess_;
};

}  // namespace kadrello::window
