// RootWidget's preview and adjustment methods: the photo counter, and the handlers of the sliders, the
// pad, the keys, the mouse on the preview and the photo navigation. The handlers are bound by the panels
// and are still to be filled in; until then they do nothing.
#include <QLabel>

#include "window/ui/left_panel.h"
#include "window/ui/root_widget.h"

namespace kadrello::window {

// "page / pages" for a sheet, "photo / photos" for a basic size; nothing while no folder is shown.
void RootWidget::setPnum()
{
    if (current_dir.empty())
        return;
    const trim::page_state& counters = cut_item[current_dir];
    const QString text = kihon ? QStringLiteral("%1/%2").arg(counters.show_file_no + 1).arg(dir_info[current_dir].files.size())
                               : QStringLiteral("%1/%2").arg(counters.show_page_no + 1).arg(counters.all_page_cnt);
    if (WidgetLeft2* panel = leftPanel())
        panel->img_no->setText(text);
}

void RootWidget::change_slider_val(QWidget*) {}
void RootWidget::reset_pos() {}
void RootWidget::setpos_all_imgs() {}
void RootWidget::on_change_dir(QWidget*) {}
void RootWidget::back_press(QWidget*) {}
void RootWidget::back_release(QWidget*) {}
void RootWidget::next_press(QWidget*) {}
void RootWidget::next_release(QWidget*) {}
void RootWidget::nbutm_press(QWidget*) {}
void RootWidget::nbutm_press_up(QWidget*) {}
void RootWidget::imgOn_down(QWidget*, QMouseEvent*) {}
void RootWidget::imgOn_move(QWidget*, QMouseEvent*) {}
void RootWidget::imgOn_up(QWidget*, QMouseEvent*) {}
void RootWidget::key_down(QKeyEvent*) {}
void RootWidget::key_up(QKeyEvent*) {}

}  // namespace kadrello::window
