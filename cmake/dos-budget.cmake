# Checks ENVPATCH.COM against its budget and prints its size, its stack
# margin and the room for the environment's copy. The program has no
# recursion and no calls through pointers, so the sum of every function's
# frame bounds any chain of calls from above.
file(SIZE ${DOS_DIR}/ENVPATCH.COM com_size)
file(GLOB su_files ${DOS_DIR}/*.su)
set(stack 0)
foreach(f ${su_files})
  file(STRINGS ${f} lines)
  foreach(line ${lines})
    if(line MATCHES "\t([0-9]+)\t")
      math(EXPR stack "${stack} + ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
math(EXPR stack "${stack} + 64")  # the start-up's call and DOS's own use of our stack
# The image's share of the segment (as the linker script's COM_SIZE_LIMIT),
# the smallest room kept for the environment's copy (32 KB, the most DOS
# gives; the linker script also keeps the count word and the program's
# path after it) and the least margin the stack keeps over its estimate.
set(com_limit 8256)
set(env_room_least 32768)
set(stack_margin_least 2048)
set(stack_kept 3584)
math(EXPR stack_margin "${stack_kept} - ${stack}")
# The environment's copy lives between .bss and the stack (the linker
# script's __heap_start and __heap_end, read from the map).
file(STRINGS ${DOS_DIR}/ENVPATCH.MAP heap_lines REGEX "__heap_(start|end) = ")
set(env_room "?")
if(heap_lines MATCHES "0x([0-9a-f]+) +__heap_start.*0x([0-9a-f]+) +__heap_end")
  math(EXPR env_room "0x${CMAKE_MATCH_2} - 0x${CMAKE_MATCH_1}")
endif()
message(STATUS "ENVPATCH.COM: ${com_size} of ${com_limit} bytes; stack: at most ${stack} of ${stack_kept} bytes used, margin ${stack_margin}; environment room ${env_room} bytes")
if(com_size GREATER com_limit)
  message(FATAL_ERROR "ENVPATCH.COM is ${com_size} bytes, over its ${com_limit}-byte budget")
endif()
if(stack_margin LESS stack_margin_least)
  message(FATAL_ERROR "ENVPATCH.COM may use ${stack} bytes of stack: a margin of ${stack_margin} "
                      "of the ${stack_kept} kept, under ${stack_margin_least}")
endif()
if(env_room STREQUAL "?" OR env_room LESS env_room_least)
  message(FATAL_ERROR "ENVPATCH.COM leaves ${env_room} bytes for the environment, under ${env_room_least}")
endif()
