// make_studio_models FOLDER: writes model files of the sizes a studio installs into FOLDER (see
// studio_models.h), to try them with kadrello-model-check or to put them into resources/models.
#include <cstdio>
#include <filesystem>

#include "studio_models.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_studio_models FOLDER\n");
        return 1;
    }
    std::filesystem::create_directories(argv[1]);
    kadrello::bench::writeStudioModels(argv[1]);
    return 0;
}
