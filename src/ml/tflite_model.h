#pragma once
// A .tflite model run on OpenCV's dnn engine, with the calls of a TensorFlow Lite interpreter:
//   model.allocate_tensors();
//   const int in = model.get_input_details()[0].index;
//   model.set_tensor(in, blob);            // float32, the tensor's shape (NHWC for images)
//   model.invoke();
//   cv::Mat out = model.get_tensor(model.get_output_details()[0].index);
// Tensors go in and come out in the file's layout (NHWC for 4-D tensors), as callers address them.
// The interpreter-style calls are serialised on the model. run() does the whole sequence at once and
// may be called from many threads together. Every call runs on a net borrowed from the model's nets:
// the one built when the model is made, which allocate_tensors runs first, serves every call while the
// calls come one at a time. A second net (as large again) is built only when two calls really run at
// once, and only for models that allow one net per thread (the shipped ones, whose size is known):
// a studio's file was tried with one net, and its calls wait for that net instead, so that the program
// holds what the trial measured.
#include <filesystem>
#include <condition_variable>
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

// How many nets a model may build for calls that run at once.
enum class ModelNets {
    one,        // the calls wait for the one net
    perThread,  // one more for every call that finds all the others busy
};

class TfliteModel {
public:
    // Throws ModelError naming the file when it is missing, unreadable, not a .tflite model, or uses
    // an operator the reader does not know; RefusedInTrial<ModelError> when its trial refuses it (see
    // passTrial). The model is built from the bytes that were tried; a shipped model gets a net per
    // thread, any other file one net, as in its trial.
    static std::unique_ptr<TfliteModel> fromFile(const std::filesystem::path& file);
    // `displayName` stands for the file in error messages.
    static std::unique_ptr<TfliteModel> fromBytes(std::vector<uint8_t> bytes, const std::string& displayName,
                                                  ModelNets nets = ModelNets::one);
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
    // How many nets the model holds: 1 until two calls run at once.
    std::size_t pooledNets() const;
    // Builds and runs once (on zeros) as many nets as make the pool `nets` large (at most 1 with
    // ModelNets::one), so that as many threads can start running the model without building one first.
    void reserveNets(std::size_t nets);

    const std::string& fileName() const { return fileName_; }

private:
    class NetLoan;
    TfliteModel(std::unique_ptr<TfliteGraph> graph, const std::string& fileName, ModelNets nets);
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
    std::string fileName_;
    ModelNets netsAllowed_;
    std::vector<cv::Mat> inputValues_;   // file layout, as set
    std::vector<cv::Mat> outputValues_;  // file layout, after invoke
    bool allocated_ = false;
    mutable std::mutex mutex_;
    mutable std::mutex poolMutex_;
    std::condition_variable netReturned_;
    std::vector<std::unique_ptr<BuiltNet>> idleNets_;
    std::size_t pooledNets_ = 0;  // idle and borrowed
};

}  // namespace kadrello::ml
