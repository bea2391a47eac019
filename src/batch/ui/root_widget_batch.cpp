// RootWidget's batch-run methods, bound to the two cut buttons of the left panel; still to be filled in.
#include "window/ui/root_widget.h"

namespace kadrello::window {

void RootWidget::cutStart(int) {}

}  // namespace kadrello::window
