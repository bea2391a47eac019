#include "ml/model_trial.h"

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>
#include <system_error>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/digest.h"
#include "core/file_io.h"
#include "ml/checked_build.h"
#include "ml/model_trial_budget.h"

namespace kadrello::ml {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;


// What the child may write back: one result line. More is read and dropped.
constexpr std::size_t kMaxReplyBytes = 4096;
constexpr int kPollMilliseconds = 10;

// The trial's limits, chosen from what the shipped models and studio-sized networks take in it (the
// figures are in the README's model-file section): the largest of them, a detector that upsamples twice,
// takes 5.7 s and 850 MB on each of its two pictures of the working size; a ResNet-18 pair model 0.8 s
// and 180 MB. A detector's limit keeps more than three times its two searches.
constexpr std::uint64_t kTrialMemoryBytes = std::uint64_t(3) << 30;
struct RoleLimits {
    TrialRole role;
    double cpuSeconds, wallSeconds, runSeconds;
};
constexpr std::array<RoleLimits, 5> kRoleLimits = {{
    {TrialRole::tflite, 10, 15, 5},
    {TrialRole::landmarkerBundle, 10, 15, 5},
    {TrialRole::shapePredictor, 10, 15, 2},
    {TrialRole::detector, 45, 60, 20},
    {TrialRole::faceNetwork, 10, 15, 5},
}};

constexpr double kCheckedBuildSlowdown = 4;

struct ShippedModel {
    std::size_t size;
    const char* sha256;
};
constexpr std::array<ShippedModel, 2> kShippedModels = {{
    {249024, "8d13b7fae74af625c641226813616a2117bd6bca19eb3b75574621fc08557f27"},   // selfie_segmenter.tflite
    {1241896, "c603fa6149219a3e9487dc9abd7a0c24474c77263273d24868378cdf40aa26d1"},  // face_landmark.tflite
}};

// True when `bytes`, whose digest is `digest`, are a shipped model; the size spares the digest's
// comparison for every other file.
bool isShipped(std::string_view bytes, const std::string& digest) {
    for (const auto& shipped : kShippedModels)
        if (bytes.size() == shipped.size && digest == shipped.sha256) return true;
    return false;
}

struct RoleName {
    TrialRole role;
    const char* name;
};
constexpr std::array<RoleName, 5> kRoleNames = {{{TrialRole::tflite, "tflite"},
                                                 {TrialRole::landmarkerBundle, "landmarker"},
                                                 {TrialRole::shapePredictor, "predictor"},
                                                 {TrialRole::detector, "detector"},
                                                 {TrialRole::faceNetwork, "face-network"}}};

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGKILL: return "SIGKILL";
        case SIGXCPU: return "SIGXCPU";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
        default: return "シグナル " + std::to_string(signal);
    }
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return std::string(text) + "秒";
}

std::string megabytesText(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

std::string runWord(TrialRole role) {
    switch (role) {
        case TrialRole::shapePredictor: return "1回の予測";
        case TrialRole::detector: return "1回の検出";
        default: return "1回の推論";
    }
}

// The resident memory of process `pid` now, or 0 once it is gone.
std::uint64_t residentBytes(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// A sealed in-memory file holding `bytes`: the child reads exactly what the parent read, and nothing
// can change it after the seal (no temporary file a studio could swap).
files::Descriptor sealedCopy(std::string_view bytes) {
    files::Descriptor fd(memfd_create("kadrello-model", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.isOpen()) throw std::system_error(errno, std::generic_category(), "memfd_create");
    if (!files::writeAll(fd.get(), bytes.data(), bytes.size()))
        throw std::system_error(errno, std::generic_category(), "memfd write");
    if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        throw std::system_error(errno, std::generic_category(), "memfd seal");
    // The child may read it from its start like any file.
    if (lseek(fd.get(), 0, SEEK_SET) != 0) throw std::system_error(errno, std::generic_category(), "memfd seek");
    return fd;
}

void setHardLimit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    if (setrlimit(resource, &limit) != 0) _exit(127);
}

// Runs in the forked child before exec: only async-signal-safe calls. The limits are set as hard
// limits, which an unprivileged process can lower but never raise again.
[[noreturn]] void becomeTrial(const char* program, char* const argv[], char* const envp[], int model, int reply,
                              int nothing, const TrialLimits& limits) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a parent that dies takes its trial with it
    if (model == 3) fcntl(3, F_SETFD, 0);
    if (dup2(nothing, 0) < 0 || dup2(reply, 1) < 0 || dup2(nothing, 2) < 0 || (model != 3 && dup2(model, 3) < 0))
        _exit(127);
    close_range(4, ~0U, 0);
#if !defined(KADRELLO_ADDRESS_SANITIZER) && !defined(KADRELLO_THREAD_SANITIZER)
    // The sanitizers reserve terabytes of shadow address space: a checked build's child relies on the
    // resident watch alone.
    setHardLimit(RLIMIT_AS, limits.memoryBytes, limits.memoryBytes);
    setHardLimit(RLIMIT_DATA, limits.memoryBytes, limits.memoryBytes);
#endif
    const auto cpu = static_cast<rlim_t>(limits.cpuSeconds + 0.999);
    setHardLimit(RLIMIT_CPU, cpu, cpu + 1);
    setHardLimit(RLIMIT_CORE, 0, 0);
    setHardLimit(RLIMIT_FSIZE, 0, 0);
    execve(program, argv, envp);
    _exit(127);
}

// The child's whole environment: nothing of the parent's chooses what it loads or runs.
std::vector<std::string> trialEnvironment() {
    // The engines' own thread pools would make CPU time a multiple of the time the run sees.
    std::vector<std::string> environment{"OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1", "LC_ALL=C.UTF-8"};
#if defined(KADRELLO_ADDRESS_SANITIZER)
    // In a checked build a crash must still end the child by its signal, and what the engines leave
    // allocated at its exit is no fault of the file.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
#endif
    return environment;
}

struct Child {
    pid_t pid = -1;
    files::Descriptor reply;
};

Child startChild(const fs::path& program, std::string_view bytes, TrialRole role, const TrialLimits& limits,
                 const std::string& fileName) {
    if (access(program.c_str(), X_OK) != 0) throw std::runtime_error("no trial program at " + program.string());
    const files::Descriptor model = sealedCopy(bytes);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    files::Descriptor readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
    const files::Descriptor nothing(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nothing.isOpen()) throw std::system_error(errno, std::generic_category(), "/dev/null");
    // Everything the child needs is made before fork: a process with threads may not allocate there.
    std::string programText = program.string(), roleText = roleName(role), nameText = fileName;
    std::array<char*, 4> argv{programText.data(), roleText.data(), nameText.data(), nullptr};
    std::vector<std::string> environment = trialEnvironment();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0)
        becomeTrial(programText.c_str(), argv.data(), envp.data(), model.get(), writeEnd.get(), nothing.get(), limits);
    setpgid(pid, pid);  // also here, so that a kill reaches the group before the child gets to it
    return {pid, std::move(readEnd)};
}

struct Ending {
    int status = 0;
    rusage usage{};
    bool killedForTime = false;
    bool killedForMemory = false;
    bool abandoned = false;
    std::string reply;
    double seconds = 0;
    std::uint64_t watchedPeak = 0;
};

// Reads what is left in the reply pipe of an ended child, up to its end; a writer the group left
// behind (being killed) holds it at most `kDrainMilliseconds`.
constexpr int kDrainMilliseconds = 200;
void drainReply(int fd, std::string& reply) {
    for (;;) {
        pollfd watched{fd, POLLIN, 0};
        if (poll(&watched, 1, kDrainMilliseconds) <= 0) return;
        char buffer[1024];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return;
        if (reply.size() < kMaxReplyBytes) reply.append(buffer, std::size_t(got));
    }
}

// Waits for the child, reading its reply, and kills its whole group past the wall-clock limit or the
// resident-memory limit, or as soon as `abandon` is set.
Ending awaitChild(Child& child, const TrialLimits& limits, const std::atomic<bool>* abandon) {
    Ending ending;
    const auto start = Clock::now();
    bool replyOpen = true;
    for (;;) {
        if (replyOpen) {
            pollfd watched{child.reply.get(), POLLIN, 0};
            if (poll(&watched, 1, kPollMilliseconds) > 0) {
                char buffer[1024];
                const ssize_t got = read(child.reply.get(), buffer, sizeof buffer);
                if (got > 0 && ending.reply.size() < kMaxReplyBytes) ending.reply.append(buffer, std::size_t(got));
                if (got == 0) replyOpen = false;
            }
        } else {
            poll(nullptr, 0, kPollMilliseconds);
        }
        const pid_t done = wait4(child.pid, &ending.status, WNOHANG, &ending.usage);
        if (done == child.pid) break;
        ending.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::uint64_t resident = residentBytes(child.pid);
        ending.watchedPeak = std::max(ending.watchedPeak, resident);
        if (abandon && *abandon && !ending.abandoned) {
            ending.abandoned = true;
            kill(-child.pid, SIGKILL);
            kill(child.pid, SIGKILL);
        }
        const std::uint64_t residentLimit = limits.residentBytes ? limits.residentBytes : limits.memoryBytes;
        const bool late = ending.seconds > limits.wallSeconds, large = resident > residentLimit;
        if ((late || large) && !ending.killedForTime && !ending.killedForMemory && !ending.abandoned) {
            ending.killedForTime = late;
            ending.killedForMemory = large && !late;
            kill(-child.pid, SIGKILL);
            kill(child.pid, SIGKILL);
        }
    }
    // Whatever the group left running dies with it.
    kill(-child.pid, SIGKILL);
    // A child that wrote its reply just before it ended may have been reaped before the reply was read.
    if (replyOpen) drainReply(child.reply.get(), ending.reply);
    ending.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ending;
}

double cpuSecondsOf(const rusage& usage) {
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string timeOverrun(double limitSeconds) {
    return "試しに動かすと" + secondsText(limitSeconds) + "以内に終わりませんでした";
}

std::string memoryOverrun(std::uint64_t limitBytes) {
    return "試しに動かすとメモリーが上限の" + megabytesText(limitBytes) + "を超えました";
}

std::string figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The first line of the child's reply after `kind` and a space, or the whole line without it.
std::string replyText(const std::string& reply, const std::string& kind) {
    const std::string line = reply.substr(0, reply.find('\n'));
    return line.rfind(kind + " ", 0) == 0 ? line.substr(kind.size() + 1) : line;
}

// The kind and reason of a "load-error" reply: "<kind> <message>", or a bare message (a trial program
// of an earlier version) for a damaged file.
std::pair<ModelFault, std::string> loadErrorOf(const std::string& reply) {
    const std::string text = replyText(reply, "load-error");
    const std::size_t space = text.find(' ');
    if (const auto fault = faultNamed(text.substr(0, space)))
        return {*fault, space == std::string::npos ? std::string() : text.substr(space + 1)};
    return {ModelFault::damaged, text};
}

// The message and the refusal box's reason of a "run-error" reply: "<message>\t<reason>" for a model
// that ran but answered what the program cannot use, a bare message (no reason) for any other failure.
std::pair<std::string, std::string> runErrorOf(const std::string& reply) {
    const std::string text = replyText(reply, "run-error");
    const std::size_t tab = text.rfind('\t');
    if (tab == std::string::npos) return {text, std::string()};
    return {text.substr(0, tab), text.substr(tab + 1)};
}

// The verdict on a child that ended with `ending`.
TrialResult judge(const Ending& ending, TrialRole role, const TrialLimits& limits) {
    TrialResult result;
    result.seconds = ending.seconds;
    result.memoryLimitBytes = limits.residentBytes ? std::min(limits.residentBytes, limits.memoryBytes) : limits.memoryBytes;
    result.peakBytes = std::max(std::uint64_t(ending.usage.ru_maxrss) * 1024, ending.watchedPeak);
    const auto refuse = [&](ModelFault fault, std::string happened, std::string detail) {
        result.verdict = TrialResult::Verdict::refused;
        result.fault = fault;
        result.happened = std::move(happened);
        result.detail = std::move(detail);
        return result;
    };
    const auto tooMuchMemory = [&](const std::string& how) {
        return refuse(ModelFault::tooMuchMemory, memoryOverrun(result.memoryLimitBytes),
                      how + " (limit " + std::to_string(result.memoryLimitBytes >> 20) + " MB)");
    };
    if (ending.abandoned) {
        result.abandoned = true;
        return refuse(ModelFault::timedOut, "試すのをやめました", "the trial was given up");
    }
    if (ending.killedForTime)
        return refuse(ModelFault::timedOut, timeOverrun(limits.wallSeconds),
                      "killed past the wall-clock limit of " + figure(limits.wallSeconds) + " s");
    if (ending.killedForMemory) return tooMuchMemory("killed for its resident memory");
    if (WIFSIGNALED(ending.status)) {
        const int signal = WTERMSIG(ending.status);
        // The kernel ends a process past its CPU limit with SIGXCPU, then SIGKILL at the hard limit.
        if (signal == SIGXCPU || (signal == SIGKILL && cpuSecondsOf(ending.usage) >= limits.cpuSeconds))
            return refuse(ModelFault::timedOut, timeOverrun(limits.cpuSeconds),
                          "ended past the CPU limit of " + figure(limits.cpuSeconds) + " s");
        if (signal == SIGKILL) return tooMuchMemory("killed by the kernel's out-of-memory killer");
        return refuse(ModelFault::crashed, "試しに動かすと異常終了しました：" + signalName(signal),
                      "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")");
    }
    const int code = WIFEXITED(ending.status) ? WEXITSTATUS(ending.status) : -1;
    if (code == trial_exit::outOfMemory) {
        const std::string said = replyText(ending.reply, "out-of-memory");
        return tooMuchMemory("out of memory" + (said.empty() ? std::string() : ": " + said));
    }
    if (code == trial_exit::loadFailed) {
        auto [fault, message] = loadErrorOf(ending.reply);
        result.verdict = TrialResult::Verdict::loadFailed;
        result.fault = fault;
        result.happened = faultReason(fault);
        result.detail = "the load failed: " + message;
        return result;
    }
    if (code == trial_exit::runFailed) {
        const auto [message, reason] = runErrorOf(ending.reply);
        return refuse(ModelFault::damaged, reason.empty() ? "試しに動かすと失敗しました" : reason, "the run failed: " + message);
    }
    double runSeconds = -1;
    if (code != 0 || std::sscanf(ending.reply.c_str(), "ok %lf", &runSeconds) != 1)
        return refuse(ModelFault::crashed, "試しに動かすと異常終了しました：終了コード " + std::to_string(code),
                      "exited with status " + std::to_string(code) + ", saying: " + replyText(ending.reply, ""));
    result.runSeconds = runSeconds;
    if (runSeconds > limits.runSeconds)
        return refuse(ModelFault::timedOut,
                      runWord(role) + "に" + secondsText(runSeconds) + "かかります（上限" + secondsText(limits.runSeconds) + "）",
                      "one run took " + figure(runSeconds) + " s, more than the limit of " + figure(limits.runSeconds) + " s");
    result.verdict = TrialResult::Verdict::accepted;
    return result;
}

std::atomic<std::size_t> trialCount{0};

struct CachedTrial {
    std::mutex trying;
    std::optional<TrialResult> result;
};

// Keyed by the program too, so that what a test's stand-in made of some content never answers for the
// trial program itself.
std::shared_ptr<CachedTrial> cachedTrial(const std::string& digest, TrialRole role, const fs::path& program) {
    static std::mutex mutex;
    static std::map<std::tuple<std::string, TrialRole, fs::path>, std::shared_ptr<CachedTrial>> trials;
    std::lock_guard lock(mutex);
    auto& entry = trials[{digest, role, program}];
    if (!entry) entry = std::make_shared<CachedTrial>();
    return entry;
}

}  // namespace

std::optional<TrialRole> roleForFileName(const std::string& fileName) {
    if (endsWith(fileName, ".tflite")) return TrialRole::tflite;
    if (endsWith(fileName, ".task")) return TrialRole::landmarkerBundle;
    if (fileName == "varden_face_recognition_resnet_model_v1.dat") return TrialRole::faceNetwork;
    if (fileName == "my_predictor_waku.dat" || fileName == "shape_predictor_5_face_landmarks.dat")
        return TrialRole::shapePredictor;
    for (const char* detector : {"eye_obj.dat", "kuchi_obj.dat", "hana_obj.dat", "plate_obj.dat", "paper.dat", "paper_a5.dat"})
        if (fileName == detector) return TrialRole::detector;
    return std::nullopt;
}

std::optional<TrialRole> roleNamed(const std::string& name) {
    for (const auto& entry : kRoleNames)
        if (name == entry.name) return entry.role;
    return std::nullopt;
}

std::string roleName(TrialRole role) {
    for (const auto& entry : kRoleNames)
        if (entry.role == role) return entry.name;
    return "?";
}

TrialLimits programTrialLimits(TrialRole role) {
    // A checked build runs the engines several times slower (see also the detector's photograph in
    // src/model_trial/trial_roles.cpp).
    const double slower = kCheckedBuild ? kCheckedBuildSlowdown : 1.0;
    for (const auto& limits : kRoleLimits)
        if (limits.role == role)
            return {kTrialMemoryBytes, limits.cpuSeconds * slower, limits.wallSeconds * slower, limits.runSeconds * slower};
    throw std::logic_error("no limits for the role " + roleName(role));
}

TrialResult runTrial(const fs::path& program, std::string_view bytes, TrialRole role, const TrialLimits& limits,
                     const std::string& fileName, const std::atomic<bool>* abandon) {
    Child child;
    try {
        child = startChild(program, bytes, role, limits, fileName);
    } catch (const std::exception& e) {
        TrialResult result;
        result.happened = "試しに動かせませんでした";
        result.detail = std::string("the trial could not be started: ") + e.what();
        return result;
    }
    return judge(awaitChild(child, limits, abandon), role, limits);
}

std::optional<TrialRefusalReason> refusalOf(const TrialResult& result) {
    if (result.verdict == TrialResult::Verdict::accepted && !result.abandoned) return std::nullopt;
    return TrialRefusalReason{result.fault, result.happened, result.detail};
}

TrialResult tryAsTheProgramDoes(std::string_view bytes, TrialRole role, const std::string& fileName,
                                const std::atomic<bool>* abandon) {
    TrialLimits limits = programTrialLimits(role);
    TrialMemoryBudget& budget = programTrialBudget();
    const TrialMemoryBudget::Share share = budget.take(limits.memoryBytes, abandon);
    if (!share) {
        TrialResult result;
        result.abandoned = true;
        result.happened = "試すのをやめました";
        result.detail = "the trial was given up before it started";
        return result;
    }
    limits.memoryBytes = share.bytes();
    return runTrial(trialProgram(), bytes, role, limits, fileName, abandon);
}

namespace {

std::mutex standInMutex;
std::optional<fs::path> standInProgram;

}  // namespace

TrialProgramStandIn::TrialProgramStandIn(const fs::path& program) {
    std::lock_guard lock(standInMutex);
    standInProgram = program;
}

TrialProgramStandIn::~TrialProgramStandIn() {
    std::lock_guard lock(standInMutex);
    standInProgram.reset();
}

fs::path trialProgram() {
    {
        std::lock_guard lock(standInMutex);
        if (standInProgram) return *standInProgram;
    }
    std::error_code error;
    const fs::path beside = fs::read_symlink("/proc/self/exe", error).parent_path() / "kadrello-model-trial";
    if (!error && fs::exists(beside, error)) return beside;
    return KADRELLO_TRIAL_PROGRAM_BUILD_PATH;
}

bool isShippedModel(std::string_view bytes) { return isShipped(bytes, sha256Hex(bytes)); }

void passTrial(std::string_view bytes, TrialRole role, const std::string& fileName, const std::atomic<bool>* abandon) {
    const std::string digest = sha256Hex(bytes);
    if (isShipped(bytes, digest)) return;
    const auto entry = cachedTrial(digest, role, trialProgram());
    // Loads of the same content wait for one trial.
    std::lock_guard lock(entry->trying);
    if (!entry->result) {
        ++trialCount;
        entry->result = tryAsTheProgramDoes(bytes, role, fileName, abandon);
    }
    // A trial given up says nothing of the file: the next load tries it again.
    if (entry->result->abandoned) {
        entry->result.reset();
        return;
    }
    if (const auto refusal = refusalOf(*entry->result)) throw RefusedInTrial<ModelError>(fileName, *refusal);
}

std::size_t trialsRun() { return trialCount; }

}  // namespace kadrello::ml
