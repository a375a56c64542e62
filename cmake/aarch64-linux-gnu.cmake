# cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# (packages g++-aarch64-linux-gnu, qemu-user; scripts/setup --cross)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ENVPATCH_CROSS_TRIPLE aarch64-linux-gnu)
set(ENVPATCH_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
