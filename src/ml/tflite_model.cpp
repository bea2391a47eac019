/*
 * Turns the bytes of a model file into a parsed graph and a pool of nets built from it, and runs
 * tensors through those nets. fromFile has the bytes tried and passes them to fromBytes, which
 * parses them and checks the limits before the constructor builds the first net. The
 * interpreter-style calls share stored tensors under mutex_, while run() keeps its own; both
 * borrow a net from the pool, which poolMutex_ guards. mutex_ may be held while waiting for a net,
 * so code that already holds a net must not then lock mutex_.
 */
#include "ml/tflite_model.h"

#include "core/file_io.h"
#include "ml/model_archive.h"
#include "ml/model_error.h"
#include "ml/model_limits.h"
#include "ml/model_trial.h"
#include "ml/net_builder.h"
#include "ml/tensor_layout.h"
#include "ml/tensor_shape.h"
#include "ml/tflite_graph.h"

namespace kadrello::ml {
namespace {

std::vector<int> shapeOfMat(const cv::Mat& m) {
    std::vector<int> shape(m.size.p, m.size.p + m.dims);
    // Channels become a last axis, so a 256×256 CV_32FC3 image is reported as [256 256 3].
    if (m.channels() > 1) shape.push_back(m.channels());
    return shape;
}

// The value as an n-dimensional Mat of `shape`, or an empty Mat when its shape differs.
cv::Mat asTensor(const cv::Mat& value, const std::vector<int>& shape) {
    if (value.depth() != CV_32F || static_cast<int64_t>(value.total() * value.channels()) != elementCount(shape))
        return {};
    // The data is rewrapped below through one bare pointer, which needs the elements without gaps
    // between rows; a cropped view is copied first.
    const cv::Mat dense = value.isContinuous() ? value : value.clone();
    // The channel test matters: shapeOfMat would give a 4×4 CV_32FC3 image the shape [4 4 3], yet
    // such an image is accepted only for the 4-D shape [1 4 4 3].
    const bool sameDims = value.channels() == 1 && shapeOfMat(value) == shape;
    const bool image = shape.size() == 4 && shape[0] == 1 && value.dims == 2 && value.rows == shape[1] &&
                       value.cols == shape[2] && value.channels() == shape[3];
    // A Mat has rows and columns even for a list, so shape [5] accepts both 1×5 and 5×1, and a
    // scalar accepts 1×1.
    const bool vector = shape.size() <= 1 && value.channels() == 1 && (value.rows == 1 || value.cols == 1);
    if (!sameDims && !image && !vector) return {};
    std::vector<int> dims = shape.empty() ? std::vector<int>{1} : shape;
    // Interleaved channels already lie in NHWC order, so only the dimensions change. The inner Mat
    // borrows the memory of `dense`; the clone gives the result its own, independent of the
    // caller's later writes.
    return cv::Mat(static_cast<int>(dims.size()), dims.data(), CV_32F, const_cast<uchar*>(dense.ptr())).clone();
}

cv::Mat zerosOfShape(std::vector<int> shape) {
    // A scalar has no dimensions but one element, so it is held as a 1-D Mat of length 1, as in
    // asTensor.
    if (shape.empty()) shape = {1};
    return cv::Mat(static_cast<int>(shape.size()), shape.data(), CV_32F, cv::Scalar(0));
}

}  // namespace

std::unique_ptr<TfliteModel> TfliteModel::fromFile(const std::filesystem::path& file) {
    const std::string name = file.string();
    std::vector<uint8_t> bytes;
    try {
        bytes = files::readRegularFileBytes(file, kMaxModelBytes);
    } catch (const files::ReadError& e) {
        throw ModelError(name + ": model file cannot be read: " + e.reason());
    }
    // A view into `bytes`, so both the trial and the shipped-model test must come before the
    // vector is moved away.
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    passTrial(content, TrialRole::tflite, file.filename().string());
    const ModelNets nets = isShippedModel(content) ? ModelNets::perThread : ModelNets::one;
    return fromBytes(std::move(bytes), name, nets);
}

std::unique_ptr<TfliteModel> TfliteModel::fromBytes(std::vector<uint8_t> bytes, const std::string& displayName,
                                                    ModelNets nets) {
    std::unique_ptr<TfliteGraph> graph;
    try {
        graph = parseTflite(std::move(bytes));
    } catch (const FlatFormatError& e) {
        throw ModelError(displayName + ": not a readable .tflite model (" + e.what() + ")");
    }
    checkModelLimits(*graph, displayName);
    // parseTflite has already checked that these indices name tensors. Other input types are
    // refused here because asTensor takes CV_32F values only.
    for (int t : graph->inputs)
        if (graph->tensors[t].type != static_cast<int>(TensorType::Float32))
            throw ModelError(displayName + ": input \"" + graph->tensors[t].name + "\" is not float32",
                             ModelFault::unsupportedOperator);
    return std::unique_ptr<TfliteModel>(new TfliteModel(std::move(graph), displayName, nets));
}

// A net borrowed for one call, given back however the call ends.
class TfliteModel::NetLoan {
public:
    // borrowNet may wait or throw. If it throws, the loan was never constructed, its destructor
    // does not run and nothing is given back.
    explicit NetLoan(TfliteModel& model) : model_(model), built_(model.borrowNet()) {}
    ~NetLoan() { model_.giveBack(std::move(built_)); }
    NetLoan(const NetLoan&) = delete;
    NetLoan& operator=(const NetLoan&) = delete;
    BuiltNet& operator*() { return *built_; }

private:
    TfliteModel& model_;
    std::unique_ptr<BuiltNet> built_;
};

TfliteModel::TfliteModel(std::unique_ptr<TfliteGraph> graph, const std::string& fileName, ModelNets nets)
    : graph_(std::move(graph)), fileName_(fileName), netsAllowed_(nets) {
    // No lock is needed while no other thread can know the object. Building here makes an
    // unbuildable model fail at construction, and gives a one-net model the net that its calls
    // will wait for.
    idleNets_.push_back(newNet());
    pooledNets_ = 1;
    // Each slot starts with zeros, so the first pass can run before set_tensor has been called.
    for (int t : graph_->inputs) inputValues_.push_back(zerosOfShape(graph_->tensors[t].shape));
    for (int t : graph_->outputs) outputValues_.push_back(zerosOfShape(graph_->tensors[t].shape));
}

// Defined here because the header only declares TfliteGraph and BuiltNet, and unique_ptr needs the
// complete types to delete them.
TfliteModel::~TfliteModel() = default;

std::unique_ptr<BuiltNet> TfliteModel::newNet() const {
    std::unique_ptr<BuiltNet> built;
    try {
        built = std::make_unique<BuiltNet>(buildNet(*graph_, fileName_));
    } catch (const cv::Exception& e) {
        throw ModelError(fileName_ + ": the model could not be built (" + e.what() + ")");
    } catch (const FlatFormatError& e) {
        throw ModelError(fileName_ + ": not a readable .tflite model (" + e.what() + ")");
    }
    built->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    built->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return built;
}

// Runs the net once on zeros, so that a model whose shapes do not fit together fails here, naming
// the file, rather than at the first real use.
void TfliteModel::allocate_tensors() {
    std::lock_guard lock(mutex_);
    allocateLocked();
}

void TfliteModel::allocateLocked() {
    // Set before the pass because invokeLocked refuses to run without it, and taken back on
    // failure so that a later call tries again. The pass uses inputValues_ as they stand,
    // including values already set.
    allocated_ = true;
    try {
        invokeLocked();
    } catch (...) {
        allocated_ = false;
        throw;
    }
    // The results of the checking pass are wiped, so get_tensor reads zeros until a real invoke.
    for (auto& value : outputValues_) value.setTo(0);
}

TensorDetails TfliteModel::details(int tensor) const {
    const auto& t = graph_->tensors[tensor];
    return {t.name, tensor, t.shape, "float32"};
}

std::vector<TensorDetails> TfliteModel::get_input_details() const {
    std::vector<TensorDetails> all;
    for (int t : graph_->inputs) all.push_back(details(t));
    return all;
}

std::vector<TensorDetails> TfliteModel::get_output_details() const {
    std::vector<TensorDetails> all;
    for (int t : graph_->outputs) all.push_back(details(t));
    return all;
}

// Translates a tensor's index in the file to its position in the inputs list, which is also its
// position in inputValues_. With inputs {0, 7}, index 7 gives slot 1; a tensor that is not an
// input gives -1.
int TfliteModel::inputSlot(int index) const {
    for (size_t i = 0; i < graph_->inputs.size(); ++i)
        if (graph_->inputs[i] == index) return static_cast<int>(i);
    return -1;
}

int TfliteModel::outputSlot(int index) const {
    for (size_t i = 0; i < graph_->outputs.size(); ++i)
        if (graph_->outputs[i] == index) return static_cast<int>(i);
    return -1;
}

void TfliteModel::set_tensor(int index, const cv::Mat& value) {
    std::lock_guard lock(mutex_);
    setTensorLocked(index, value);
}

void TfliteModel::setTensorLocked(int index, const cv::Mat& value) {
    const int slot = inputSlot(index);
    if (slot < 0) throw ModelError(fileName_ + ": tensor " + std::to_string(index) + " is not an input");
    // tensorFor throws before the assignment, so a refused value leaves the earlier one in place.
    inputValues_[slot] = tensorFor(index, value);
}

// Reads only the graph and the file name, which do not change after construction, so run() can
// call it without mutex_.
cv::Mat TfliteModel::tensorFor(int index, const cv::Mat& value) const {
    const auto& shape = graph_->tensors[index].shape;
    cv::Mat tensor = asTensor(value, shape);
    if (tensor.empty())
        throw ModelError(fileName_ + ": cannot set tensor " + std::to_string(index) + ": got " +
                         (value.depth() == CV_32F ? "float32 " : "a non-float32 array ") +
                         shapeText(shapeOfMat(value)) + " but expected float32 " + shapeText(shape));
    return tensor;
}

void TfliteModel::invoke() {
    std::lock_guard lock(mutex_);
    invokeLocked();
}

void TfliteModel::invokeLocked() {
    if (!allocated_) throw ModelError(fileName_ + ": invoke called before allocate_tensors");
    // With a single net this may wait, mutex_ held, for a run() on another thread; that run() can
    // finish because it needs no mutex_ once it has its net.
    NetLoan built(*this);
    // Assigned only after forward succeeds, so a failed run keeps the previous outputs.
    outputValues_ = forward(*built, inputValues_);
}

// Runs `built` on inputs in the file's layout and returns the outputs in the file's layout.
std::vector<cv::Mat> TfliteModel::forward(BuiltNet& built, const std::vector<cv::Mat>& inputs) const {
    auto& net = built.net;
    std::vector<cv::Mat> results;
    try {
        for (size_t i = 0; i < inputs.size(); ++i) net.setInput(toNetLayout(inputs[i]), built.inputNames[i]);
        net.forward(results, built.outputLayers);
    } catch (const cv::Exception& e) {
        throw ModelError(fileName_ + ": the model failed to run (" + e.what() + ")");
    }
    std::vector<cv::Mat> outputs(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& declared = graph_->tensors[graph_->outputs[i]].shape;
        // Only the counts are compared, since the net may shape its result differently: a 1×10
        // result passes for a declared [10]. A differing count would make the rewrapping below
        // read the wrong extent.
        if (static_cast<int64_t>(results[i].total()) != elementCount(declared))
            throw ModelError(fileName_ + ": output \"" + graph_->tensors[graph_->outputs[i]].name +
                             "\" comes out as " + shapeText(shapeOfMat(results[i])) + " but the file declares " +
                             shapeText(declared));
        auto netDims = netShape(declared);
        if (netDims.empty()) netDims = {1};
        const cv::Mat dense = results[i].isContinuous() ? results[i] : results[i].clone();
        // Borrows the memory of `dense`, which must therefore stay alive until toFileLayout is
        // done.
        const cv::Mat inNet(static_cast<int>(netDims.size()), netDims.data(), CV_32F, const_cast<uchar*>(dense.ptr()));
        outputs[i] = toFileLayout(inNet);
    }
    return outputs;
}

cv::Mat TfliteModel::get_tensor(int index) const {
    std::lock_guard lock(mutex_);
    return getTensorLocked(index);
}

cv::Mat TfliteModel::getTensorLocked(int index) const {
    // Outputs are looked up first, so a tensor listed as both input and output gives its computed
    // value. The clone keeps a caller's edits out of the stored tensors.
    if (const int slot = outputSlot(index); slot >= 0) return outputValues_[slot].clone();
    if (const int slot = inputSlot(index); slot >= 0) return inputValues_[slot].clone();
    throw ModelError(fileName_ + ": tensor " + std::to_string(index) + " is neither an input nor an output");
}

std::vector<cv::Mat> TfliteModel::run(const std::vector<cv::Mat>& inputs) {
    if (inputs.size() != graph_->inputs.size())
        throw ModelError(fileName_ + ": the model takes " + std::to_string(graph_->inputs.size()) + " inputs");
    {
        // A model that nobody allocated is checked on zeros first, as allocate_tensors does.
        std::lock_guard lock(mutex_);
        // Threads arriving together wait here while one does the first pass; the others then find
        // allocated_ set, or try the pass themselves if it failed.
        if (!allocated_) allocateLocked();
    }
    std::vector<cv::Mat> tensors;
    // Inputs are converted before a net is borrowed, so a wrong shape throws without occupying one
    // and the conversion keeps no other call waiting.
    for (size_t i = 0; i < inputs.size(); ++i) tensors.push_back(tensorFor(graph_->inputs[i], inputs[i]));
    NetLoan built(*this);
    return forward(*built, tensors);
}

// An idle net when there is one; else a new one when the model allows one per thread, or the next
// net given back.
std::unique_ptr<BuiltNet> TfliteModel::borrowNet() {
    {
        std::unique_lock lock(poolMutex_);
        // With perThread the condition holds at once and nothing waits. With ModelNets::one it
        // holds only when a net is idle, so such a model never goes on to build a second.
        netReturned_.wait(lock, [&] { return !idleNets_.empty() || netsAllowed_ == ModelNets::perThread; });
        if (!idleNets_.empty()) {
            std::unique_ptr<BuiltNet> built = std::move(idleNets_.back());
            idleNets_.pop_back();
            return built;
        }
        // Counted before it is built, so that a reserveNets running meanwhile includes this net; a
        // failed build takes the count back.
        ++pooledNets_;
    }
    // Built outside the lock (the parsed graph is read-only): another thread may return a net meanwhile,
    // and the pool then keeps both.
    try {
        return newNet();
    } catch (...) {
        std::lock_guard lock(poolMutex_);
        --pooledNets_;
        throw;
    }
}

void TfliteModel::giveBack(std::unique_ptr<BuiltNet> built) {
    {
        std::lock_guard lock(poolMutex_);
        idleNets_.push_back(std::move(built));
    }
    // One returned net can serve one waiter, so waking a single thread is enough.
    netReturned_.notify_one();
}

void TfliteModel::reserveNets(std::size_t nets) {
    if (netsAllowed_ == ModelNets::one) return;
    std::vector<cv::Mat> zeros;
    for (int t : graph_->inputs) zeros.push_back(zerosOfShape(graph_->tensors[t].shape));
    for (;;) {
        {
            std::lock_guard lock(poolMutex_);
            // From a pool of 1, reserveNets(3) goes round twice, raising the count to 2 and 3, and
            // returns on the third check. Claiming the place under the lock keeps two callers from
            // both filling it.
            if (pooledNets_ >= nets) return;
            ++pooledNets_;
        }
        std::unique_ptr<BuiltNet> built;
        try {
            built = newNet();
            // The net is run before it joins the pool, so one that fails is dropped and its place
            // released; nets added in earlier rounds stay.
            forward(*built, zeros);
        } catch (...) {
            std::lock_guard lock(poolMutex_);
            --pooledNets_;
            throw;
        }
        giveBack(std::move(built));
    }
}

std::size_t TfliteModel::pooledNets() const {
    std::lock_guard lock(poolMutex_);
    // Includes nets still being built, so the figure can briefly exceed the number of finished
    // ones.
    return pooledNets_;
}

}  // namespace kadrello::ml
