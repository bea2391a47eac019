// Dropped folders and files: each item of a drop joins the pending set, and once the drop is complete
// (the next tick) the set replaces the folder set, every per-photo record and face cache is dropped, and
// the busy popup rebuilds the screen for the first folder.
#include "core/natural_sort.h"
#include "core/pyformat.h"
#include "shell/app_object.h"
#include "shell/dropped_items.h"
#include "window/ui/left_panel.h"
#include "window/ui/qt_text.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"

namespace kadrello::window {

// A running batch reads the folder set, and an open popup is waiting for the operator (or covers a
// rebuild): a drop then would pull the folder set from under them.
bool RootWidget::dropRefused() const
{
    if (cutting_now)
        return true;
    for (const ModalView* popup : window()->findChildren<ModalView*>())
        if (popup->isOpen())
            return true;
    return false;
}

bool RootWidget::drop_file(const QString& path)
{
    if (dropRefused()) {
        py::print({std::string("drop refused while a run or a popup is open:"), path.toStdString()});
        return false;
    }
    if (!shell::collectDroppedItem(path.toStdString(), dir_list))
        return false;  // nothing in it to load: the drop changes nothing
    clock().unschedule("add_dir_finish");
    clock().schedule_once("add_dir_finish", [this] { add_dir_finish(); });
    return true;
}

void RootWidget::add_dir_finish()
{
    // Loads of the earlier set are stale from here on, not only from the busy popup's rebuild a paint
    // later: a result taken in between would be filed in the new set.
    ++generation;
    services_.clearFaceCaches();
    if (cut_param)
        cut_param->param.clear();
    noface_files.clear();
    cut_item.clear();
    for (auto& [label, folder] : dir_list) {
        folder.files_org = folder.files;
        noface_files[label];
        cut_item[label];
    }
    dir_info = dir_list;
    std::vector<std::string> labels = dir_info.keys();
    naturalSort(labels);
    current_dir = labels.front();
    QStringList shown;
    for (const std::string& label : labels)
        shown.append(qs(label));
    // The selector's coming change of text is not the operator's. When its text already names the first
    // folder no change comes, and a raised flag would swallow the operator's next choice instead.
    const WidgetLeft2* panel = leftPanel();
    on_change_dir_first_flag = panel && panel->dir_list && panel->dir_list->text() != shown.front() &&
                               app_.current_dtxt() != shown.front();
    app_.set_dir_list_kivy(shown);
    app_.set_current_dtxt(shown.front());
    org_text = current_dir;  // the folder handled last is the one shown now
    dir_list.clear();
    app_.opcty = 0;
    app_.starting = 1;
    openBusyPopup(QStringLiteral("フォルダを切り替えます"));
}

}  // namespace kadrello::window
