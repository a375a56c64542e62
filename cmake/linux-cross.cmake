# A Linux cross build with Debian's cross compilers: the target's triple in
# ENVPATCH_CROSS_TRIPLE and its processor in CMAKE_SYSTEM_PROCESSOR, set by
# the toolchain file that includes this one. Programs run under qemu-user,
# called directly (binfmt need not be mounted), with the target's libraries
# from /usr/<triple>.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ENVPATCH_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ENVPATCH_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ENVPATCH_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ENVPATCH_CROSS_QEMU} -L /usr/${ENVPATCH_CROSS_TRIPLE})
