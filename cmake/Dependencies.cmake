# Every external library is found once here; subsystem folders only name what they link.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus Test)
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc imgcodecs dnn ximgproc)
find_package(dlib REQUIRED)
# dlib ends the process at the second failed internal check it throws (fatal_error), even when the first
# was caught. A damaged model file a studio leaves in the models folder trips such a check on every
# load; it is reported as an unusable file, so the program must survive the next one too.
add_compile_definitions(DLIB_NO_ABORT_ON_2ND_FATAL_ERROR)
find_package(ZXing REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(FlatBuffers REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(PkgConfig REQUIRED)
# libzip's CMake package is broken on Debian 12 and exiv2 0.27 ships pkg-config data: use pkg-config for both.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
find_package(Fontconfig REQUIRED)
find_package(Freetype REQUIRED)
if(KADRELLO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KADRELLO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
