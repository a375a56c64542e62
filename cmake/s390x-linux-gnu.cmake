# cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
# Big-endian. (packages g++-s390x-linux-gnu, qemu-user; scripts/setup --cross)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ENVPATCH_CROSS_TRIPLE s390x-linux-gnu)
set(ENVPATCH_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
