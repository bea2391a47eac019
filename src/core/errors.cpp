#include "core/errors.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace kadrello {
namespace {

// One line per frame: the demangled function where the symbol table has it, else the raw entry.
std::string describeFrame(const char* raw)
{
    std::string text(raw);
    const auto open = text.find('(');
    const auto plus = text.find('+', open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return text;
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !name)
        return text;
    return text.substr(0, open) + " in " + name.get();
}

std::vector<std::string> captureStack()
{
    void* frames[48];
    const int count = backtrace(frames, 48);
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
    std::vector<std::string> stack;
    if (!symbols)
        return stack;
    // Skip this function and the constructor; list the outermost call first, as a traceback reads.
    for (int i = count - 1; i >= 2; --i)
        stack.push_back(describeFrame(symbols.get()[i]));
    return stack;
}

}  // namespace

Error::Error(const std::string& message) : std::runtime_error(message), stack_(captureStack()) {}

}  // namespace kadrello
