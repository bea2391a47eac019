/*
 * Runs callbacks later on the thread of the clock's event loop, by two routes that share one map
 * of entries keyed by id. Calls without a delay queue their id for a single posted tick, while
 * delayed and repeating ones own a QTimer. Both routes look the id up again before calling, so
 * erasing the entry is what cancels a call.
 */
#include "window/ui_clock.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kadrello::window {

UiClock::UiClock(QObject* parent) : QObject(parent) {}

UiClock::EventId UiClock::schedule_once(const std::string& key, Callback callback, double delaySeconds)
{
    // Ids only count up, so a stale id left in the queue or in a timer's connection cannot match a
    // later entry.
    const EventId id = nextId_++;
    Entry entry{key, std::move(callback), nullptr, false};
    if (delaySeconds <= 0) {
        entries_.emplace(id, std::move(entry));
        nextTick_.push_back(id);
        requestTick();
        return id;
    }
    entry.timer = new QTimer(this);
    entry.timer->setSingleShot(true);
    entry.timer->setTimerType(Qt::PreciseTimer);
    connect(entry.timer, &QTimer::timeout, this, [this, id] { fireTimer(id); });
    // Rounded to whole milliseconds: 0.0166 s becomes 17 ms.
    entry.timer->start(static_cast<int>(std::lround(delaySeconds * 1000)));
    entries_.emplace(id, std::move(entry));
    return id;
}

UiClock::EventId UiClock::schedule_interval(const std::string& key, Callback callback, double intervalSeconds)
{
    const EventId id = nextId_++;
    Entry entry{key, std::move(callback), new QTimer(this), true};
    entry.timer->setTimerType(Qt::PreciseTimer);
    connect(entry.timer, &QTimer::timeout, this, [this, id] { fireTimer(id); });
    entry.timer->start(static_cast<int>(std::lround(intervalSeconds * 1000)));
    entries_.emplace(id, std::move(entry));
    return id;
}

void UiClock::cancel(EventId id)
{
    const auto found = entries_.find(id);
    if (found == entries_.end())
        return;
    // Deleted later because a callback may cancel the very timer whose signal is still being
    // delivered.
    if (found->second.timer)
        found->second.timer->deleteLater();
    entries_.erase(found);
    // A next-tick id left in the queue is skipped when the tick finds no entry for it.
}

void UiClock::unschedule(const std::string& key)
{
    // Ids are gathered first, since cancel erases from the map this loop walks.
    std::vector<EventId> ids;
    for (const auto& [id, entry] : entries_)
        if (entry.key == key)
            ids.push_back(id);
    for (EventId id : ids)
        cancel(id);
}

int UiClock::pending(const std::string& key) const
{
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [&](const auto& item) { return item.second.key == key; }));
}

void UiClock::requestTick()
{
    if (tickRequested_)
        return;
    tickRequested_ = true;
    QMetaObject::invokeMethod(this, [this] { runTick(); }, Qt::QueuedConnection);
}

void UiClock::runTick()
{
    // Cleared before the callbacks run, so that one scheduling anew can post the following tick.
    tickRequested_ = false;
    // Only what was due when the tick began; callbacks scheduled now wait for the next tick.
    std::deque<EventId> due;
    due.swap(nextTick_);
    while (!due.empty()) {
        const EventId id = due.front();
        due.pop_front();
        const auto found = entries_.find(id);
        if (found == entries_.end())
            continue;  // cancelled meanwhile
        // The entry goes before the call, so the callback no longer counts as pending and may
        // schedule its own key again.
        Callback callback = std::move(found->second.callback);
        entries_.erase(found);
        try {
            callback();
        } catch (...) {
            // The rest of this tick stays due; the failure goes on to the error hook.
            for (auto it = due.rbegin(); it != due.rend(); ++it)
                nextTick_.push_front(*it);
            // Refilled back to front, the queue keeps its order: 3 and 4 left over, 5 newly
            // scheduled, gives 3, 4, 5.
            if (!nextTick_.empty())
                requestTick();
            throw;
        }
    }
}

void UiClock::fireTimer(EventId id)
{
    const auto found = entries_.find(id);
    if (found == entries_.end())
        return;
    if (found->second.repeat) {
        Callback callback = found->second.callback;  // the callback may cancel its own interval
        callback();
        return;
    }
    Callback callback = std::move(found->second.callback);
    found->second.timer->deleteLater();
    entries_.erase(found);
    callback();
}

}  // namespace kadrello::window
