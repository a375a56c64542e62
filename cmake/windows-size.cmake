# Prints envpatch.exe's size against its 32 KB target on every build.
file(SIZE ${EXE} exe_size)
set(exe_target 32768)
message(STATUS "envpatch.exe: ${exe_size} bytes (target: at most ${exe_target})")
if(exe_size GREATER exe_target)
  message(WARNING "envpatch.exe is ${exe_size} bytes, over its ${exe_target}-byte target")
endif()
