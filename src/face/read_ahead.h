#pragma once
// Decoding of the next photograph of a batch run while the current one is searched: the runner names
// the photograph it will load next, a thread of its own decodes it, and the load takes the decoded
// picture instead of reading the file. At most `capacity` decoded photographs wait to be taken (the
// oldest is dropped past that), so memory stays bounded however long the run. A decode ahead runs under
// the stop check of the thread that named it (core/stop_check.h), and a dropped one stops.
#include "face/face_search.h"

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace kadrello::face {

class ReadAhead {
public:
    ReadAhead(PhotoReader reader, std::size_t capacity);
    ~ReadAhead();  // stops the decodes still under way and waits for them
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts decoding `path` unless it is being decoded already.
    void prefetch(const std::string& path);
    // The decoded picture of `path` when it was prefetched (a failure of that decode is thrown here),
    // else the file read now.
    PhotoRead read(const std::string& path);
    // Drops every waiting picture (a drop of folders: the files may change); decodes under way stop.
    void clear();

private:
    struct DecodeState {
        std::atomic<bool> dropped{false};  // nobody will take it: the decode stops
        std::atomic<bool> stopped{false};  // a stop check ended the decode
    };
    struct Pending {
        std::string path;
        std::shared_future<PhotoRead> decoded;
        std::shared_ptr<DecodeState> state;
    };
    Pending start(const std::string& path);

    PhotoReader reader_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::deque<Pending> pending_;
};

}  // namespace kadrello::face
