# How the product's own code is compiled: small, and with no use of the C++ run-time's
# exception machinery. The updater throws nothing and catches nothing, so the run-time's
# exception support, unwinder and thread library would only add size (app/runtime_support.cpp
# replaces the few hooks that would pull them in). _GLIBCXX_ASSERTIONS makes the strings be
# compiled here, with their bounds checks, instead of linked from the run-time. Data is aligned
# only as the ABI needs: the compiler's default pads every text and table of 32 bytes or more to
# a 32-byte boundary for vector loads, which the updater's few reads of them do not use.
set(KIV_PRODUCT_COMPILE_OPTIONS
  -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections
  -malign-data=abi)
set(KIV_PRODUCT_DEFINITIONS _GLIBCXX_ASSERTIONS)

function(kiv_product_code target)
  target_compile_options(${target} PRIVATE ${KIV_PRODUCT_COMPILE_OPTIONS})
  target_compile_definitions(${target} PRIVATE ${KIV_PRODUCT_DEFINITIONS})
endfunction()

# An executable of the product: unused sections dropped, symbols stripped.
function(kiv_product_executable target)
  kiv_product_code(${target})
  target_link_options(${target} PRIVATE -Wl,--gc-sections -s)
endfunction()
