#pragma once
// How the grouping and the choice of the best photographs talk to the run that calls them: the run's
// cancel test at its stop points and its progress text.
#include <functional>
#include <string>

namespace kadrello::batch {

struct ChoiceRunHooks {
    // Called at stop point `n` (3: each photograph of the grouping; 4: each photograph of the personal
    // files; 2 and 5: each person of the choice, with and without plates). When the run has been
    // cancelled it runs the stop protocol and throws, so that the step ends there.
    std::function<void(int n)> stopPoint;
    // Receives each progress text, folder prefix included.
    std::function<void(const std::string& text)> progress;
    // The folder prefix of progress texts ("" for a run over one folder).
    std::string dirMessage;
};

}  // namespace kadrello::batch
