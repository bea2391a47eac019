#!/bin/sh
# Regenerates docs/trimming-screen.png: the window tests start the real program on a virtual X server
# (Xvfb) and photograph it; the 1200 × 800 picture becomes the README's screenshot.
set -e
cd "$(dirname "$0")/.."
cmake --build build --target window_tests
./build/tests/window/window_tests --gtest_filter='RealWindow.*'
cp build/screenshots/trimming-1200x800.png docs/trimming-screen.png
