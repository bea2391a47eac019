#pragma once
// OpenCV's own thread pool is process-wide and serves one caller at a time; a caller that finds it busy
// runs alone. While loader threads of a batch run keep every core busy, the pool's workers only spin
// beside them, so batch loads switch it off for as long as any of them runs (the single preview load,
// alone, keeps it).
namespace kadrello::face {

class SerialOpenCv {
public:
    SerialOpenCv();   // the first one of several at a time sets OpenCV to one thread
    ~SerialOpenCv();  // the last one gives OpenCV back the number of threads it had
    SerialOpenCv(const SerialOpenCv&) = delete;
    SerialOpenCv& operator=(const SerialOpenCv&) = delete;
};

}  // namespace kadrello::face
