#pragma once
// A loader thread hands its result over through a preview::LatestLoads; the user-interface thread
// fetches it with a poller on the window's clock, every 0.05 s, until the result is there or a newer
// load has made this one stale. Each beat receives its own poller's id, so that it can stop itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "preview/latest_loads.h"
#include "window/ui_clock.h"

namespace kadrello::window {

inline constexpr double kResultPollSeconds = 0.05;

// Schedules `beat` every kResultPollSeconds under `key` and passes it the interval's id.
inline UiClock::EventId startResultPoller(UiClock& clock, const std::string& key,
                                          std::function<void(UiClock::EventId poller)> beat)
{
    auto poller = std::make_shared<UiClock::EventId>(0);
    *poller = clock.schedule_interval(key, [poller, beat = std::move(beat)] { beat(*poller); }, kResultPollSeconds);
    return *poller;
}

// One beat: the poller stops when its load is stale or once the result is taken; nothing is returned
// until then.
template <typename Result>
std::optional<preview::LoadOutcome<Result>> takeResult(UiClock& clock, UiClock::EventId poller, bool stale,
                                                       preview::LatestLoads<Result>& loads, std::uint64_t loadNo)
{
    if (stale) {
        clock.cancel(poller);  // a newer load has its own poller
        return std::nullopt;
    }
    std::optional<preview::LoadOutcome<Result>> result = loads.take(loadNo);
    if (result)
        clock.cancel(poller);
    return result;
}

}  // namespace kadrello::window
