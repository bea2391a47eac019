#pragma once
// The deferred-callback clock of the user-interface thread. A callback scheduled with delay 0 runs on
// the next tick; callbacks due on the same tick run in the order they were scheduled, and one scheduled
// while a tick runs waits for the following tick. Every callback carries a key (its name), so that all
// pending calls of one callback can be cancelled at once, as the rebuild does with the preview render.
// Delays and intervals are QTimers. The clock belongs to the window: its callbacks die with it.
#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

class QTimer;

namespace kadrello::window {

class UiClock : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void()>;
    using EventId = std::uint64_t;

    explicit UiClock(QObject* parent = nullptr);

    // Runs `callback` once, `delaySeconds` from now (0: the next tick).
    EventId schedule_once(const std::string& key, Callback callback, double delaySeconds = 0);
    // Runs `callback` every `intervalSeconds` until it is cancelled.
    EventId schedule_interval(const std::string& key, Callback callback, double intervalSeconds);
    // Cancels one scheduled event (a poller stops its own interval this way). Unknown ids are ignored.
    void cancel(EventId id);
    // Cancels every pending call scheduled under `key`.
    void unschedule(const std::string& key);
    // How many calls under `key` are pending (intervals count once).
    int pending(const std::string& key) const;

private:
    struct Entry {
        std::string key;
        Callback callback;
        QTimer* timer = nullptr;  // null: waits for the next tick
        bool repeat = false;
    };
    void requestTick();
    void runTick();
    void fireTimer(EventId id);

    EventId nextId_ = 1;
    std::map<EventId, Entry> entries_;
    std::deque<EventId> nextTick_;
    bool tickRequested_ = false;
};

}  // namespace kadrello::window
