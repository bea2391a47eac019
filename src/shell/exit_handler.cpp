/*
 * Holds a single process-wide callback in a function-local static, where a later registration
 * replaces an earlier one.
 */
#include "shell/exit_handler.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace kadrello::shell {
namespace {

std::function<void()>& registeredHandler()
{
    static std::function<void()> handler;
    return handler;
}

}  // namespace

void registerExitHandler(std::function<void()> handler)
{
    registeredHandler() = std::move(handler);
}

bool exitHandlerRegistered()
{
    return static_cast<bool>(registeredHandler());
}

void runExitHandler()
{
    // The slot is emptied before the call, so a second or nested run finds nothing and returns,
    // even after the handler threw.
    auto handler = std::exchange(registeredHandler(), nullptr);
    if (!handler)
        return;
    try {
        handler();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exit_handler: options not saved: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "exit_handler: options not saved\n");
    }
}

}  // namespace kadrello::shell
