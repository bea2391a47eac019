// RootWidget's option handlers: what the controls of the left panel do to the application object, the
// options record and the screen.
#include "window/ui/root_widget.h"

namespace kadrello::window {

void RootWidget::on_chenge_force_trim(QWidget*) {}
void RootWidget::on_chenge_delbg(QWidget*) {}
void RootWidget::on_chenge_color_space(QWidget*) {}
void RootWidget::on_chenge_force_trim_mess(QWidget*) {}
void RootWidget::on_chenge_delbg_mess(QWidget*) {}
void RootWidget::on_chenge_color_space_mess(QWidget*) {}
void RootWidget::on_chenge_output_dir_path(QWidget*) {}
void RootWidget::on_chenge_output_dir_mess(QWidget*) {}
void RootWidget::on_change_back_color(QWidget*) {}
void RootWidget::on_change_kyoudo(QWidget*) {}
void RootWidget::on_chenge_chk(QWidget*, const QString&) {}
void RootWidget::on_press_checkbtn(QWidget*, QWidget*) {}
void RootWidget::dpi_setting_select_change(QWidget*) {}
void RootWidget::on_ai_select(QWidget*) {}
void RootWidget::qr_select(QWidget*) {}
void RootWidget::seido_select(QWidget*) {}
void RootWidget::on_setting_set_change(QWidget*) {}
void RootWidget::on_output_change(QWidget*) {}
void RootWidget::photo_num_select_change(QWidget*) {}
void RootWidget::show_setSizeModle() {}

void RootWidget::startPreviewLoader()
{
    if (trimingSize->is_kihon == 1)
        kaonashi = 0;
    else
        loadFukusuImgs_finish_flag = false;
}

}  // namespace kadrello::window
