#pragma once
// WidgetLeft2: the column of option controls on the left of the trimming screen, made anew by every
// rebuild. Each control carries its id as object name (found with RootWidget::leftId) and is also a
// member here; a control that the first-value setter removes becomes null. Sizes and fonts are
// fractions of the panel's height, designed for 680.
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kadrello::window {

class RootWidget;
class TextSpinner;
class RealSlider;
class CheckBox;
class LabelButton;
class LinkButton;
class EditnextBtnBox;

class WidgetLeft2 : public QWidget {
    Q_OBJECT
public:
    explicit WidgetLeft2(RootWidget& root, QWidget* parent = nullptr);

    QPointer<LinkButton> manual_link;
    QPointer<TextSpinner> setting_set, dpi_setting, outputsize, photo_num, ai_select, qr_select, houkou_select;
    QPointer<CheckBox> delbg_check, force_trim_check, color_space_check, output_dir_check;
    QPointer<LabelButton> delbg, force_trim, color_space, output_dir;
    QPointer<TextSpinner> back_color, kyoudo;
    QPointer<QWidget> adjustbox, box1, box2, box3, box4, box5, box6;
    QPointer<QLabel> chosei_text, chosei_text2;
    QPointer<RealSlider> tate_slider, yoko_slider, kaiten_slider, daisyou_slider;
    QPointer<QPushButton> reset_btn, set_all;
    QPointer<CheckBox> check1, check2, check3;
    QPointer<LabelButton> print_file_name, print_folder, print_placed_only;
    QPointer<RealSlider> sharp_slider, speed_slider;
    QPointer<TextSpinner> dir_list;
    QPointer<QLabel> img_no;
    QPointer<EditnextBtnBox> nextbtnbox;
    QPointer<QPushButton> saveBtn_one, saveBtn;
    // The button that replaces outputsize for the manual size ("regsizeBtn"), once made.
    QPointer<QPushButton> regsizeBtn;

    // The ten spinners whose drop-down rows setSpinnerOption styles, in its order.
    QList<TextSpinner*> styledSpinners() const;

private:
    void buildOptionRows();
    void buildCheckRows();
    void buildAdjustBox();
    void buildSliderRows();
    void buildBottom();

    RootWidget& root_;
    QVBoxLayout* column_;
};

}  // namespace kadrello::window
