#pragma once
// setSizeModle: the manual-size dialog. The operator types width, height, margin, crown to chin and top
// edge to crown in millimetres or pixels; "セットする" validates and registers them, "変更しない" cancels.
// The unit labels beside the fields follow the stored unit (`show_unit`) at all times.
#include <QPointer>

#include "window/ui/modal_view.h"

class QLabel;
class QPushButton;

namespace kadrello::window {

class TextSpinner;
class TabbedTextInput;
class RootWidget;

class setSizeModle : public ModalView {
    Q_OBJECT
public:
    setSizeModle(RootWidget& root, QWidget* host);

    TextSpinner* unit_spinner = nullptr;
    TabbedTextInput* width_input = nullptr;
    TabbedTextInput* height_input = nullptr;
    TabbedTextInput* margin_input = nullptr;
    TabbedTextInput* face_size_input = nullptr;
    TabbedTextInput* top_margin_input = nullptr;
    QLabel* error_text = nullptr;
    QPushButton* cancelButton = nullptr;  // "変更しない"
    QPushButton* setButton = nullptr;     // "セットする"
    QList<QLabel*> unitLabels;
};

}  // namespace kadrello::window
