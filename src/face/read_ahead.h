#pragma once
// Decoding of the next photograph of a batch run while the current one is searched: the runner names
// the photograph it will load next, a thread of its own decodes it, and the load takes the decoded
// picture instead of reading the file. At most `capacity` decoded photographs wait to be taken (the
// oldest is dropped past that), so memory stays bounded however long the run.
#include "face/face_search.h"

#include <deque>
#include <future>
#include <mutex>
#include <string>

namespace kadrello::face {

class ReadAhead {
public:
    ReadAhead(PhotoReader reader, std::size_t capacity);
    ~ReadAhead();  // waits for the decodes still under way
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts decoding `path` unless it is being decoded already.
    void prefetch(const std::string& path);
    // The decoded picture of `path` when it was prefetched (a failure of that decode is thrown here),
    // else the file read now.
    PhotoRead read(const std::string& path);
    // Drops every waiting picture (a drop of folders: the files may change).
    void clear();

private:
    using Pending = std::pair<std::string, std::shared_future<PhotoRead>>;
    PhotoReader reader_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::deque<Pending> pending_;
};

}  // namespace kadrello::face
