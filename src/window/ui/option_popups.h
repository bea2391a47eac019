#pragma once
// The two popups of the option handlers: the note shown while the folder chooser for the output root
// is open, and the one-time notice about the automatic photo choice with its two answer buttons.
#include <QPointer>

#include "window/ui/modal_view.h"

class QLabel;
class QPushButton;

namespace kadrello::window {

class LinkButton;

class Plz_select_dir_popup : public ModalView {
    Q_OBJECT
public:
    explicit Plz_select_dir_popup(QWidget* host);
    QLabel* endmess = nullptr;
};

class Ai_kakunin_popup : public ModalView {
    Q_OBJECT
public:
    explicit Ai_kakunin_popup(QWidget* host);
    QLabel* endmess = nullptr;
    LinkButton* manualLink = nullptr;
    QPushButton* withoutQr = nullptr;  // "QR無し"
    QPushButton* withQr = nullptr;     // "QR有り"
};

}  // namespace kadrello::window
