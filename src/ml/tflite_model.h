#pragma once
// A .tflite model run on OpenCV's dnn engine, with the calls of a TensorFlow Lite interpreter:
//   model.allocate_tensors();
//   const int in = model.get_input_details()[0].index;
//   model.set_tensor(in, blob);            // float32, the tensor's shape (NHWC for images)
//   model.invoke();
//   cv::Mat out = model.get_tensor(model.get_output_details()[0].index);
// Tensors go in and come out in the file's layout (NHWC for 4-D tensors), as callers address them.
// The interpreter-style calls are serialised on the model. run() does the whole sequence at once and
// may be called from many threads together: each call borrows a net of its own from a small pool that
// grows, on demand, to the number of threads that have run the model at the same moment.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kadrello::ml {

struct TfliteGraph;
struct BuiltNet;

struct TensorDetails {
    std::string name;
    int index = 0;            // the tensor's index in the file, for set_tensor and get_tensor
    std::vector<int> shape;   // in the file's layout
    std::string dtype;        // "float32"
};

class TfliteModel {
public:
    // Throws ModelError naming the file when it is missing, unreadable, not a .tflite model, or uses
    // an operator the reader does not know; RefusedInTrial<ModelError> when its trial refuses it (see
    // passTrial). The model is built from the bytes that were tried.
    static std::unique_ptr<TfliteModel> fromFile(const std::filesystem::path& file);
    // `displayName` stands for the file in error messages.
    static std::unique_ptr<TfliteModel> fromBytes(std::vector<uint8_t> bytes, const std::string& displayName);
    ~TfliteModel();

    void allocate_tensors();
    std::vector<TensorDetails> get_input_details() const;
    std::vector<TensorDetails> get_output_details() const;
    // `value`: float32 with the tensor's shape, either as an n-dimensional CV_32F Mat of that shape
    // or, for an image tensor 1×H×W×C, as an H×W CV_32FC(C) image. Anything else raises ModelError.
    void set_tensor(int index, const cv::Mat& value);
    void invoke();
    // A copy of an input or output tensor as an n-dimensional CV_32F Mat of the tensor's shape.
    cv::Mat get_tensor(int index) const;

    // set_tensor on every input in order, invoke, and every output in order, on a net of its own:
    // neither waits for nor changes the tensors of the interpreter-style calls.
    std::vector<cv::Mat> run(const std::vector<cv::Mat>& inputs);
    // How many nets run() has built so far (the pool's size).
    std::size_t pooledNets() const;
    // Builds and runs once (on zeros) as many nets as make the pool `nets` large, so that as many
    // threads can start running the model without building one first.
    void reserveNets(std::size_t nets);

    const std::string& fileName() const { return fileName_; }

private:
    TfliteModel(std::unique_ptr<TfliteGraph> graph, const std::string& fileName);
    TensorDetails details(int tensor) const;
    void allocateLocked();
    void setTensorLocked(int index, const cv::Mat& value);
    void invokeLocked();
    cv::Mat getTensorLocked(int index) const;
    cv::Mat tensorFor(int index, const cv::Mat& value) const;
    std::vector<cv::Mat> forward(BuiltNet& built, const std::vector<cv::Mat>& inputs) const;
    std::unique_ptr<BuiltNet> newNet() const;
    std::unique_ptr<BuiltNet> borrowNet();
    void giveBack(std::unique_ptr<BuiltNet> built);
    int inputSlot(int index) const;
    int outputSlot(int index) const;

    std::unique_ptr<TfliteGraph> graph_;
    std::unique_ptr<BuiltNet> built_;
    std::string fileName_;
    std::vector<cv::Mat> inputValues_;   // file layout, as set
    std::vector<cv::Mat> outputValues_;  // file layout, after invoke
    bool allocated_ = false;
    mutable std::mutex mutex_;
    mutable std::mutex poolMutex_;
    std::vector<std::unique_ptr<BuiltNet>> idleNets_;
    std::size_t pooledNets_ = 0;
};

}  // namespace kadrello::ml
