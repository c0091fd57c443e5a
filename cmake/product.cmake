# How the product's own code is compiled: small, and with no use of the C++ run-time's
# exception machinery. The updater throws nothing and catches nothing, so the run-time's
# exception support, unwinder and thread library would only add size (app/runtime_support.cpp
# replaces the few hooks that would pull them in). _GLIBCXX_ASSERTIONS makes the strings be
# compiled here, with their bounds checks, instead of linked from the run-time. Data is aligned
# only as the ABI needs: the compiler's default pads every text and table of 32 bytes or more to
# a 32-byte boundary for vector loads, which the updater's few reads of them do not use. So is
# the stack: 32-bit Windows promises 4 bytes, and the compiler's 16 padded every frame of a
# program that has no vector code (some 370 bytes).
set(KIV_PRODUCT_COMPILE_OPTIONS
  -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections
  -malign-data=abi -mpreferred-stack-boundary=2)
# KERNEL32's functions are called through the import library's one jump each rather than through
# the import table at every call: each such call needs an entry in the relocation table, and
# GetLastError alone is called from some thirty places (about 100 bytes of relocations, for some
# 200 of code).
set(KIV_PRODUCT_DEFINITIONS _GLIBCXX_ASSERTIONS WINBASEAPI=)

# The product's executables are optimised at link time as one program, some 17 KB smaller: the
# assertions' texts (a copy in every source file otherwise) go, since the run-time hooks never
# read them, and code is inlined and shared across files. So the product's objects carry the
# optimiser's form beside their plain code, and every other program that links them (the tests,
# the tools) links the plain code (-fno-lto): MinGW's linker cannot mix the two forms of one
# inline function, which a test's own objects hold as well.
set(KIV_WHOLE_PROGRAM_COMPILE_OPTIONS -flto -ffat-lto-objects)
add_link_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:KIV_WHOLE_PROGRAM>>>:-fno-lto>")
# A library's index lists what its plain code defines (--target). Read through the optimiser's
# plug-in, which ar loads when it finds one, it would also list inline functions that the plain
# code has inlined away, and a link that names the library twice would load its objects twice.
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> --target=pe-i386 qc <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> --target=pe-i386 q <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_FINISH "<CMAKE_AR> --target=pe-i386 s <TARGET>")

function(kiv_product_code target)
  target_compile_options(${target} PRIVATE ${KIV_PRODUCT_COMPILE_OPTIONS} ${KIV_WHOLE_PROGRAM_COMPILE_OPTIONS})
  target_compile_definitions(${target} PRIVATE ${KIV_PRODUCT_DEFINITIONS})
endfunction()

# An executable of the product: optimised as a whole with the same options, unused sections
# dropped, symbols stripped.
function(kiv_product_executable target)
  kiv_product_code(${target})
  set_property(TARGET ${target} PROPERTY KIV_WHOLE_PROGRAM TRUE)
  # One partition: the program is small, and MinGW's GCC 12 fails inside its own symbol table
  # (an internal compiler error in binds_to_current_def_p) when it splits this one up.
  target_link_options(${target} PRIVATE ${KIV_PRODUCT_COMPILE_OPTIONS} -flto -flto-partition=one -Wl,--gc-sections -s)
endfunction()
